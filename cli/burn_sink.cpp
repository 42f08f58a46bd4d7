/*
 * Reports one instrument's upload through Output as throttled progress lines, JSON progress events
 * and accumulated log text. It also keeps its ExchangeEnds slot updated with the time the exchange
 * should end. The slot is taken in the constructor and released in the destructor; copying is
 * deleted so it is released only once. Every estimate passes through ExpectEndIn.
 */
#include "cli/burn_sink.h"

#include <cstdio>
#include <string>

#include "cli/commands.h"

namespace cli {

CommandLineSink::CommandLineSink(device::DeviceLink& link, Output& output, int slot,
                                 std::int32_t restartAttempts, ExchangeEnds* exchangeEnds)
    : link_(link),
      output_(output),
      slot_(slot),
      restartAttempts_(restartAttempts),
      exchangeEnds_(exchangeEnds) {
  // Without exchangeEnds, endSlot_ stays kNoSlot and ExpectEndIn does nothing.
  if (exchangeEnds_ != nullptr) endSlot_ = exchangeEnds_->Take();
  // Until the image data's pace is known, only the waits after it are counted.
  ExpectEndIn(firmware::WaitsLeftMs(slot_, restartAttempts_));
}

CommandLineSink::~CommandLineSink() {
  if (exchangeEnds_ != nullptr) exchangeEnds_->Release(endSlot_);
}

void CommandLineSink::ExpectEndIn(std::uint64_t ms) {
  if (exchangeEnds_ != nullptr) exchangeEnds_->Set(endSlot_, link_.clock().NowMs() + ms);
}

void CommandLineSink::Log(std::string_view text) {
  output_.Log(text);
  // The text is kept as well as shown, so the burn record can store the procedure's whole log.
  log.append(text);
}

device::Search CommandLineSink::FindAgain(const device::Uid& uid, std::int32_t attempts,
                                          device::Uid& other) {
  output_.Progress("waiting for the instrument to restart");
  // A positive restartAttempts_ replaces the caller's attempt count.
  const std::int32_t scans = restartAttempts_ > 0 ? restartAttempts_ : attempts;
  ExpectEndIn(firmware::WaitsLeftMs(slot_, scans));
  return device::FindByUid(link_, uid, scans, &other, {}, awaitedVersion);
}

void CommandLineSink::Waiting(std::string_view reason) {
  ExpectEndIn(kBusyWaitMs + firmware::WaitsLeftMs(slot_, restartAttempts_));
  output_.EndLine();
  output_.Say(std::string(reason) + " (at most " + std::to_string(kBusyWaitMs / 1000) + " s)");
}

void CommandLineSink::PieceSent(std::size_t sent, std::size_t total) {
  // A progress event every twentieth of the image keeps the stream short for large images.
  const std::size_t step = total / 20 + 1;
  if (sent == total || sent / step != lastReported_ / step) {
    output_.Event({{"event", "progress"},
                   {"slot", SlotKey(slot_)},
                   {"stage", "sending"},
                   {"done", sent},
                   {"total", total}});
  }
  lastReported_ = sent;
  if (sent != 0) {
    const std::uint64_t spent = link_.clock().NowMs() - startMs_;
    // The rest is extrapolated linearly. For example, 200 of 1000 bytes sent in 400 ms gives
    // 400*800/200 = 1600 ms, plus the waits that remain.
    ExpectEndIn(spent * (total - sent) / sent + firmware::WaitsLeftMs(slot_, restartAttempts_));
  }
  // The final piece passes true to Due, so the 100% line is always drawn.
  if (sent == 0 || !Due(sent == total)) return;
  char line[96];
  std::snprintf(line, sizeof line, "[%3zu%%, %zu of %zu bytes, %s]", sent * 100 / total, sent,
                total, Elapsed().c_str());
  output_.Progress(line);
}

void CommandLineSink::BurnPolled(int poll, int limit) {
  ExpectEndIn(firmware::WaitsLeftMs(slot_, restartAttempts_, poll));
  // Burning events go out on polls 1, 11, 21 and so on.
  if (poll % 10 == 1) {
    output_.Event({{"event", "progress"},
                   {"slot", SlotKey(slot_)},
                   {"stage", "burning"},
                   {"done", poll},
                   {"total", limit}});
  }
  // The stage clock restarts at the first poll, so the elapsed time shown for burning does not
  // include the sending time.
  if (poll == 1) stageStartMs_ = link_.clock().NowMs();
  if (Due(false)) output_.Progress("[burning, " + Elapsed() + "]");
}

bool CommandLineSink::Due(bool last) {
  const std::uint64_t now = link_.clock().NowMs();
  // While drawnAtMs_ is zero, the first line is always drawn.
  if (!last && drawnAtMs_ != 0 && now - drawnAtMs_ < kRedrawEveryMs) return false;
  drawnAtMs_ = now;
  return true;
}

std::string CommandLineSink::Elapsed() const {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s",
                static_cast<double>(link_.clock().NowMs() - stageStartMs_) / 1000.0);
  return text;
}

}  // namespace cli
