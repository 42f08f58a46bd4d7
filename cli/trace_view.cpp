/*
 * Turns a recorded trace of driver-port calls into readable lines, one exchange a line. The View
 * class takes events in order through Add. It holds a scan open until a non-path event arrives,
 * follows an accepted upload's pieces in transfer_, and remembers in busyWith_ the command that
 * status polls follow. Every finished line goes through Line or PieceLine, which fold repeats into
 * run_; a line is written only when Flush finds its run has ended, so Finish must follow the last
 * event or the open scan and run are lost. LiveTraceView wraps a View for events as they arrive,
 * DecodeTrace feeds it a trace held in memory, and WriteDecodedTraceFile streams a file through it
 * in two readings.
 */
#include "cli/trace_view.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <span>

#include "device/bytes.h"
#include "device/input_event.h"
#include "device/protocol.h"
#include "device/version.h"

namespace cli {

namespace {

using platform::trace::Event;
using platform::trace::EventKind;
using Bytes = std::span<const std::uint8_t>;

std::string Hex(Bytes bytes) {
  return platform::trace::HexText(bytes.data(), bytes.size());
}

// True for an empty prefix; a prefix longer than the bytes is rejected before std::equal could
// read past them.
bool StartsWith(Bytes bytes, Bytes prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Exact match: same length and same bytes, so a command followed by arguments is not taken for the
// bare command.
bool Is(Bytes bytes, Bytes command) {
  return bytes.size() == command.size() && StartsWith(bytes, command);
}

std::string Number(std::uint64_t value) {
  return std::to_string(value);
}

// A text from the trace with its control characters shown as '?', so that it stays on its line.
std::string OneLine(std::string text) {
  // Bytes from 0x80 up are kept as they are; only C0 controls and DEL are replaced, so a newline
  // or tab in a path cannot split the output line.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

// Unknown status bytes are shown in two-digit hex, for example a status of 0x07 gives "refused
// (status 07)".
std::string StatusText(std::uint8_t status) {
  switch (status) {
    case device::REPLY_OK:
      return "OK";
    case device::REPLY_BUSY:
      return "busy";
    case device::REPLY_LAST:
      return "OK, last";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "refused (status %02X)", static_cast<unsigned>(status));
      return text;
    }
  }
}

// A failed request, with its reason when the trace gives one: "failed (timeout)".
std::string FailedText(const Event& e) {
  // Both None and Unknown give the bare word, since neither names a reason worth showing.
  if (e.why == platform::RequestFailure::None || e.why == platform::RequestFailure::Unknown) {
    return "failed";
  }
  std::string text = "failed (";
  return text.append(platform::RequestFailureName(e.why)).append(")");
}

// A raw read that returned fewer bytes than its reply always has.
std::string ShortReply(Bytes reply) {
  // An empty reply gets its own wording; otherwise the bytes that did come are shown in hex.
  return reply.empty() ? "no reply" : "short reply " + Hex(reply);
}

// Payload bytes as hex, and as text too when every byte is printable.
std::string PayloadText(Bytes payload) {
  // The text form is added only when every byte is 0x20 to 0x7E and there is at least one, so an
  // empty payload never shows a pair of empty quotes.
  std::string text = Hex(payload);
  const bool printable = std::all_of(payload.begin(), payload.end(),
                                     [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; });
  if (printable && !payload.empty()) {
    text += " \"" + std::string(payload.begin(), payload.end()) + "\"";
  }
  return text;
}

// The input events of a CMD_READ_INPUT_EVENTS reply: one 16-bit word each.
std::string InputEvents(Bytes reply) {
  // A trailing odd byte is dropped: a 5-byte reply gives two events, and a 1-byte reply gives "no
  // input events".
  const std::size_t count = reply.size() / 2;
  if (count == 0) return "no input events";
  std::string text = Number(count) + (count == 1 ? " input event:" : " input events:");
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t word = device::LoadLe16(reply.data() + 2 * i);
    const device::InputEvent event = device::DecodeInputEvent(word);
    char line[40];
    std::snprintf(line, sizeof line, "%s ch %d %s 0x%03X", i == 0 ? "" : ",", event.channel,
                  event.tag != nullptr ? event.tag : "??", event.value);
    text += line;
  }
  return text;
}

// The image an accepted upload start announced, while its pieces are on the way.
struct Transfer {
  // Only while active are command requests offered to Piece; size, sent and pieces are counted in
  // bytes and pieces of the one image.
  bool active = false;
  const char* check = "";  // what the instrument does once the image is complete
  std::uint32_t size = 0;
  std::uint32_t sent = 0;
  std::uint32_t pieces = 0;
  std::uint32_t number = 0;  // of the last piece sent
};

// A run of lines that fold into one: the same text again, or consecutive image pieces of the
// same size and outcome.
struct Run {
  // A run is either a text run, counted by count, or a piece run, spanning firstPiece to
  // lastPiece; pieces says which, and the other group's fields are unused.
  bool open = false;
  std::uint64_t firstMs = 0;
  std::uint64_t lastMs = 0;
  std::string text{};
  int count = 0;
  bool pieces = false;
  std::uint32_t firstPiece = 0;
  std::uint32_t lastPiece = 0;
  std::uint32_t total = 0;
  std::uint32_t pieceSize = 0;
  std::string outcome{};
};

// Decodes the events one at a time, in order, and hands each finished line to `write`; a scan
// and a run of lines that fold together wait until what follows them shows where they end.
class View {
 public:
  using Write = std::function<void(std::string_view)>;
  View(const TraceViewOptions& options, Write write)
      : options_(options), write_(std::move(write)) {}

  void Add(const Event& e) {
    // Interface paths inside an open scan are gathered into one line; any other event first ends
    // the scan, so the scan line is written before whatever follows it.
    if (scan_.open) {
      if (e.kind == EventKind::InterfacePath) {
        ScanPath(e);
        return;
      }
      EndScan();
      // The end of a scan says nothing more; what came between path and end (opens, identify
      // requests) is shown in its own lines.
      if (e.kind == EventKind::EndEnumeration) return;
    }
    switch (e.kind) {
      case EventKind::BeginEnumeration:
        if (e.ok) {
          // Only a successful start opens a scan; a failed one is written at once and later paths
          // appear on their own lines.
          scan_ = {.open = true, .atMs = e.atMs};
        } else {
          Line(e.atMs, "scan -> failed");
        }
        break;
      case EventKind::InterfacePath:
        Line(e.atMs, "scan, interface " + Number(e.index) + " -> " + PathResult(e));
        break;
      case EventKind::EndEnumeration:
        break;
      case EventKind::Open:
        Line(e.atMs, "open " + OneLine(e.path) + " -> " +
                         (e.ok ? "handle " + std::to_string(e.handle) : std::string("refused")));
        break;
      case EventKind::Close:
        Line(e.atMs, "close handle " + std::to_string(e.handle));
        break;
      case EventKind::Control:
        Control(e);
        break;
    }
  }

  // Writes what still waits.
  void Finish() {
    if (scan_.open) EndScan();
    Flush();
  }

 private:
  // A scan that went well: the interface paths it read, shown on one line once it ends.
  struct Scan {
    bool open = false;
    std::uint64_t atMs = 0;
    std::string found{};
  };

  // The final return covers an enum value outside the three cases, giving an empty result.
  static std::string PathResult(const Event& e) {
    switch (e.found) {
      case platform::EnumResult::Found:
        return OneLine(e.path);
      case platform::EnumResult::Skip:
        return "unreadable, skipped";
      case platform::EnumResult::NoMoreItems:
        return "no more";
    }
    return "";
  }

  void ScanPath(const Event& e) {
    std::string item;
    // NoMoreItems leaves item empty and adds nothing, so the scan line lists only found or
    // unreadable interfaces.
    if (e.found == platform::EnumResult::Found) item = OneLine(e.path);
    if (e.found == platform::EnumResult::Skip)
      item = "interface " + Number(e.index) + " unreadable";
    if (item.empty()) return;
    scan_.found += (scan_.found.empty() ? "" : ", ") + item;
  }

  void EndScan() {
    // scan_ is reset before Line is called, so no later event sees the scan as still open.
    const Scan scan = std::move(scan_);
    scan_ = Scan{};
    Line(scan.atMs, "scan -> " + (scan.found.empty() ? std::string("no instrument") : scan.found));
  }

  void Control(const Event& e) {
    if (e.code == device::IOCTL_DEVICE_IDENTIFY) {
      std::string meaning = FailedText(e);
      // The description is read from the second byte up to the first zero byte, or to the end when
      // none occurs; a successful reply of one byte or less counts as "no description".
      if (e.ok && e.output.size() > 1) {
        const auto end = std::find(e.output.begin() + 1, e.output.end(), std::uint8_t{0});
        meaning = "\"" + OneLine(std::string(e.output.begin() + 1, end)) + "\"";
      } else if (e.ok) {
        meaning = "no description";
      }
      Line(e.atMs, "identify -> " + meaning + BytesSuffix(e));
      return;
    }
    if (e.code != device::IOCTL_DEVICE_COMMAND) {
      char name[48];
      std::snprintf(name, sizeof name, "control 0x%06X", static_cast<unsigned>(e.code));
      Line(e.atMs, name + std::string(" -> ") + Generic(e) + BytesSuffix(e));
      return;
    }
    // A request that does not fit as the next piece ends the transfer, and it is then decoded
    // below as an ordinary command.
    if (transfer_.active && Piece(e)) return;
    transfer_.active = false;

    const Bytes in(e.input);
    if (Is(in, device::CMD_STATUS_POLL)) {
      std::string name = "status poll";
      if (!busyWith_.empty()) name += " (" + busyWith_ + ")";
      const std::string meaning = StatusPoll(e);
      Line(e.atMs, name + " -> " + meaning + BytesSuffix(e));
      // busyWith_ stays set only while polls keep answering busy; any failure, empty reply or
      // other status drops it, so the next poll carries no name.
      if (!e.ok || e.returned == 0 || e.output.empty() || e.output[0] != device::REPLY_BUSY) {
        busyWith_.clear();
      }
      return;
    }
    busyWith_.clear();
    const std::string name = CommandName(in);
    const std::string meaning = Meaning(in, e);
    Line(e.atMs, name + " -> " + meaning + BytesSuffix(e));
    // A busy reply makes later status polls show this command's name, which also keeps identical
    // polls folding into one run.
    if (e.ok && !e.output.empty() && e.output[0] == device::REPLY_BUSY) busyWith_ = name;
    StartTransfer(in, e);
  }

  // An accepted upload start: the pieces of the image follow.
  void StartTransfer(Bytes in, const Event& e) {
    // Only a reply of exactly one REPLY_OK byte to a four-byte request starts a transfer.
    const bool accepted = e.ok && e.output.size() == 1 && e.output[0] == device::REPLY_OK;
    if (!accepted || in.size() != 4) return;
    if (in[0] == device::CMD_APP_UPLOAD_START) {
      transfer_ = {.active = true, .check = "image check", .size = device::LoadLe24(in.data() + 1)};
    } else if (in[0] == device::GROUP_ICTRL && in[1] == device::CMD_ICTRL_UPLOAD_START) {
      transfer_ = {.active = true, .check = "burning", .size = device::LoadLe16(in.data() + 2)};
    } else {
      return;
    }
    // Rounds up: with a MAX_COMMAND_SIZE of 512, a 70000-byte image gives (70000 + 511) / 512 =
    // 137 pieces, the last of 368 bytes. A zero-byte image sets no transfer going.
    transfer_.pieces = (transfer_.size + device::MAX_COMMAND_SIZE - 1) / device::MAX_COMMAND_SIZE;
    if (transfer_.size == 0) transfer_.active = false;
  }

  // The next piece of the image on its way, when the request is one. False when the request
  // does not fit the image (the tool stopped sending it).
  bool Piece(const Event& e) {
    // sent never passes size, because each piece adds at most what is left, so left cannot wrap;
    // the expected length is a full piece until the last.
    const std::uint32_t left = transfer_.size - transfer_.sent;
    const std::uint32_t expected = std::min(left, device::MAX_COMMAND_SIZE);
    if (e.input.size() != expected) return false;
    transfer_.sent += expected;
    ++transfer_.number;
    const bool last = transfer_.sent == transfer_.size;
    std::string outcome;
    if (!e.ok) {
      outcome = FailedText(e);
    } else if (e.capacity == 0) {
      outcome = "sent";
    } else {
      outcome = Generic(e);
    }
    PieceLine(e.atMs, transfer_.number, transfer_.pieces, expected, outcome);
    // A failed piece ends the transfer, so a resent piece after it is no longer taken as part of
    // the image.
    if (!e.ok || last) transfer_.active = false;
    // A busy reply to the last piece names the check the start chose ("image check" or "burning")
    // for the status polls that follow.
    if (last && e.ok && !e.output.empty() && e.output[0] == device::REPLY_BUSY) {
      busyWith_ = transfer_.check;
    }
    return true;
  }

  static std::string CommandName(Bytes in) {
    if (in.empty()) return "empty command";
    if (Is(in, device::CMD_READ_VERSIONS)) return "read versions";
    if (Is(in, device::CMD_READ_UID)) return "read UID";
    if (Is(in, device::CMD_READ_INPUT_EVENTS)) return "read input events";
    if (Is(in, device::CMD_ICTRL_LEAVE)) return "ICTRL leave";
    if (Is(in, device::CMD_ICTRL_ENTER)) return "ICTRL enter";
    if (Is(in, device::CMD_ICTRL_READ_VERSION)) return "ICTRL read version";
    if (Is(in, device::CMD_ICTRL_MONITOR_START)) return "ICTRL monitoring start";
    if (Is(in, device::CMD_ICTRL_MONITOR_STOP)) return "ICTRL monitoring stop";
    if (Is(in, device::CMD_ICTRL_RECALIBRATE)) return "ICTRL recalibrate";
    if (Is(in, device::CMD_ICTRL_EXCHANGE)) return "ICCmd mode enter";
    if (Is(in, device::CMD_CROSSBAR_POWER_ON)) return "crossbar power on";
    if (Is(in, device::CMD_CROSSBAR_POWER_OFF)) return "crossbar power off";
    if (Is(in, device::CMD_CROSSBAR_POWER_ID_DEV)) return "crossbar power on, ID dev";
    if (Is(in, device::CMD_CROSSBAR_POWER_MODE_END)) return "crossbar power mode end";
    if (Is(in, device::CMD_EXT_STATUS)) return "ECTRL status";
    if (Is(in, device::CMD_EXT_STATUS_CLEAR)) return "ECTRL status, clear counters";
    if (Is(in, device::CMD_RELAY_READ)) return "relay read";
    if (Is(in, device::CMD_EXT_CALIBRATION_POLL)) return "calibration poll";
    if (Is(in, device::CMD_EXT_CALIBRATION_START)) return "calibration start";
    if (Is(in, device::CMD_EXT_CALIBRATION_STOP)) return "calibration stop";
    if (in.size() == 4 && in[0] == device::CMD_APP_UPLOAD_START) {
      return "general app. upload start, " + Number(device::LoadLe24(in.data() + 1)) + " bytes";
    }
    if (in.size() == 4 && in[0] == device::GROUP_ICTRL && in[1] == device::CMD_ICTRL_UPLOAD_START) {
      return "inputs controller upload start, " + Number(device::LoadLe16(in.data() + 2)) +
             " bytes";
    }
    if (in.size() == 6 && in[0] == device::GROUP_EXT && in[1] == device::CMD_EXT_EXCHANGE) {
      return "ExICCmd mode enter, " + Number(device::LoadLe16(in.data() + 2)) + " baud";
    }
    if (in.size() == 4 && StartsWith(in, device::CMD_EXT_PASSTHROUGH) &&
        in[2] == device::EXT_RELAY_SWITCH) {
      char text[32];
      std::snprintf(text, sizeof text, "relay switch %02X", static_cast<unsigned>(in[3]));
      return text;
    }
    if (in.size() >= 3 && StartsWith(in, device::CMD_ICTRL_PASSTHROUGH) &&
        in[2] == device::CMD_ICTRL_ID_DEV) {
      std::string name = "ICTRL ID dev command";
      // The top three bits of the fourth byte give the channel, counted from one: 0x45 >> 5 is 2,
      // shown as channel 3.
      if (in.size() >= 4) name += ", channel " + Number((in[3] >> 5) + 1u);
      return name + (in.size() > 3 ? ": " + Hex(in.subspan(3)) : "");
    }
    // These general passthrough checks come after the specific forms above, which share the same
    // prefix and would otherwise be caught here.
    if (StartsWith(in, device::CMD_ICTRL_PASSTHROUGH)) {
      return "ICTRL command" + (in.size() > 2 ? " " + Hex(in.subspan(2)) : "");
    }
    if (StartsWith(in, device::CMD_EXT_PASSTHROUGH)) {
      return "ECTRL command" + (in.size() > 2 ? " " + Hex(in.subspan(2)) : "");
    }
    return "command " + Hex(in);
  }

  static std::string Meaning(Bytes in, const Event& e) {
    if (!e.ok) return FailedText(e);
    const Bytes out(e.output);
    if (Is(in, device::CMD_READ_VERSIONS)) {
      // The general app. version is the first little-endian 16-bit word; the hardware number is
      // shown only when a second word follows.
      if (out.size() < 2) return ShortReply(out);
      std::string text =
          "general app. " + device::FormatVersionNumber(device::LoadLe16(out.data()));
      if (out.size() >= 4) text += ", hardware " + Number(device::LoadLe16(out.data() + 2));
      return text;
    }
    if (Is(in, device::CMD_READ_UID)) {
      if (out.size() < device::UID_SIZE) return ShortReply(out);
      return Hex(out);
    }
    if (Is(in, device::CMD_READ_INPUT_EVENTS)) return InputEvents(out);
    if (Is(in, device::CMD_RELAY_READ) || Is(in, device::CMD_EXT_CALIBRATION_POLL)) {
      if (out.empty()) return "no reply";
      // The first byte is the status and the rest is payload: REPLY_OK marks a part of a longer
      // answer, REPLY_LAST its final part.
      const Bytes payload = out.subspan(1);
      if (out[0] == device::REPLY_OK) {
        return payload.empty() ? "nothing yet" : "part: " + PayloadText(payload);
      }
      if (out[0] == device::REPLY_LAST) {
        return payload.empty() ? "end of the answer" : "last part: " + PayloadText(payload);
      }
      return StatusText(out[0]) + (payload.empty() ? "" : ", " + Hex(payload));
    }
    return Generic(e);
  }

  // A reply judged by its status byte, with any further bytes after it.
  static std::string Generic(const Event& e) {
    if (!e.ok) return FailedText(e);
    // With no reply bytes, a zero capacity means none were expected ("sent"); otherwise the
    // instrument sent nothing back ("no reply").
    if (e.output.empty()) return e.capacity == 0 ? "sent" : "no reply";
    std::string text = StatusText(e.output[0]);
    if (e.output.size() > 1) text += ", " + Hex(Bytes(e.output).subspan(1));
    return text;
  }

  std::string StatusPoll(const Event& e) const {
    if (!e.ok) return FailedText(e);
    const Bytes out(e.output);
    if (out.empty()) return "no reply";
    // A reply of a single status byte counts as all zeros after it, so a lone REPLY_BUSY reads
    // plainly as "busy".
    const bool restZero =
        std::all_of(out.begin() + 1, out.end(), [](std::uint8_t b) { return b == 0; });
    if (out[0] == device::REPLY_BUSY && restZero) return "busy";
    if (out[0] == device::REPLY_OK && restZero) return "OK";
    std::string text = StatusText(out[0]);
    if (out.size() > 1) text += ", " + Hex(out.subspan(1));
    // After ICTRL read version, a three-byte OK reply carries the inputs controller's version in
    // bytes 1 and 2, little-endian.
    if (out[0] == device::REPLY_OK && out.size() == 3 && busyWith_ == "ICTRL read version") {
      text +=
          ": inputs controller " + device::FormatVersionNumber(device::LoadLe16(out.data() + 1));
    }
    return text;
  }

  std::string BytesSuffix(const Event& e) const {
    if (!options_.showBytes) return "";
    // Appended piece by piece: GCC 12 at -O3 takes a join of a literal and a string for an
    // overlapping copy.
    std::string text = "  [";
    text.append(Hex(e.input)).append(" |");
    // The reply bytes are shown only for a call that succeeded; a failed one shows its input
    // followed by a bare "|".
    if (e.ok) text.append(" ").append(Hex(e.output));
    return text.append("]");
  }

  // --- Folding ---------------------------------------------------------------------------------

  void Line(std::uint64_t atMs, std::string line) {
    // Only text runs fold by identical text; a piece run is always flushed before a text line
    // starts.
    if (run_.open && !run_.pieces && run_.text == line) {
      ++run_.count;
      run_.lastMs = atMs;
      return;
    }
    Flush();
    run_ = {.open = true, .firstMs = atMs, .lastMs = atMs, .text = std::move(line), .count = 1};
  }

  void PieceLine(std::uint64_t atMs, std::uint32_t number, std::uint32_t total, std::uint32_t size,
                 const std::string& outcome) {
    // A piece joins the run only when it directly follows the last one and has the same total,
    // size and outcome, so the shorter last piece or a different result starts a new line.
    if (run_.open && run_.pieces && run_.lastPiece + 1 == number && run_.total == total &&
        run_.pieceSize == size && run_.outcome == outcome) {
      run_.lastPiece = number;
      run_.lastMs = atMs;
      return;
    }
    Flush();
    run_ = {.open = true,
            .firstMs = atMs,
            .lastMs = atMs,
            .pieces = true,
            .firstPiece = number,
            .lastPiece = number,
            .total = total,
            .pieceSize = size,
            .outcome = outcome};
  }

  void Flush() {
    if (!run_.open) return;
    std::string line;
    if (run_.pieces) {
      if (run_.firstPiece == run_.lastPiece) {
        line = "image piece " + Number(run_.firstPiece) + " of " + Number(run_.total) + ", " +
               Number(run_.pieceSize) + " bytes -> " + run_.outcome;
      } else {
        line = "image pieces " + Number(run_.firstPiece) + " to " + Number(run_.lastPiece) +
               " of " + Number(run_.total) + ", " + Number(run_.pieceSize) + " bytes each -> " +
               run_.outcome;
      }
    } else {
      line = run_.text;
      if (run_.count > 1) line += ", " + Number(run_.count) + " times";
    }
    // The run's first time leads the line; its last time is added only when they differ.
    if (run_.lastMs != run_.firstMs) line += " until " + Number(run_.lastMs) + " ms";
    char time[32];
    // The time is right-aligned in eight columns so the lines' text starts in the same column.
    std::snprintf(time, sizeof time, "%8" PRIu64 " ms  ", run_.firstMs);
    write_(time + line + "\n");
    // The run is reset so a second Flush, as Finish may call, writes nothing.
    run_ = Run{};
  }

  const TraceViewOptions& options_;
  Write write_;
  Scan scan_;
  Transfer transfer_;
  std::string busyWith_;  // the command whose work the status polls follow
  Run run_;
};

std::string TraceHeading(const platform::trace::TraceOrigin& origin, std::size_t calls) {
  return "Trace of " + origin.program + " " + origin.version + ", " + Number(calls) +
         " calls of the driver port\n";
}

}  // namespace

struct LiveTraceView::State {
  // options is declared before view, so it is constructed first and the reference the view holds
  // points at this copy, not at the caller's argument.
  State(std::function<void(std::string_view)> write, const TraceViewOptions& given)
      : options(given), view(options, std::move(write)) {}
  TraceViewOptions options;  // the view keeps a reference to it
  View view;
};

LiveTraceView::LiveTraceView(std::function<void(std::string_view)> write,
                             const TraceViewOptions& options)
    : state_(std::make_unique<State>(std::move(write), options)) {}

LiveTraceView::~LiveTraceView() = default;

void LiveTraceView::Add(const platform::trace::Event& event) {
  state_->view.Add(event);
}

void LiveTraceView::Finish() {
  state_->view.Finish();
}

// The heading counts every event in the trace, including opens, closes and scan events.
std::string DecodeTrace(const platform::trace::Trace& trace, const TraceViewOptions& options) {
  std::string text = TraceHeading(trace.origin, trace.events.size());
  View view(options, [&text](std::string_view line) { text += line; });
  for (const Event& e : trace.events) view.Add(e);
  view.Finish();
  return text;
}

bool WriteDecodedTraceFile(const std::string& path,
                           const std::function<void(std::string_view)>& write, std::string& error,
                           const TraceViewOptions& options) {
  // The first reading checks every line and counts the calls, which the heading names; only a
  // trace that reads whole is decoded, in the second.
  std::size_t calls = 0;
  {
    platform::trace::TraceReader reader;
    if (!reader.Open(path, error)) return false;
    Event event;
    while (reader.Next(event, error)) ++calls;
    if (!error.empty()) return false;
  }
  // A fresh reader starts again from the top; the heading uses the origin this second reading
  // reports.
  platform::trace::TraceReader reader;
  if (!reader.Open(path, error)) return false;
  write(TraceHeading(reader.origin(), calls));
  // The view writes each line as its run ends, so no more than one line's worth of decoded text is
  // held.
  View view(options, write);
  Event event;
  while (reader.Next(event, error)) view.Add(event);
  // The file changed between the two readings.
  if (!error.empty()) return false;
  view.Finish();
  return true;
}

bool DecodeTraceFile(const std::string& path, std::string& text, std::string& error,
                     const TraceViewOptions& options) {
  text.clear();
  // The decoded text is gathered apart, so `text` stays empty when either reading fails.
  std::string decoded;
  const bool read = WriteDecodedTraceFile(
      path, [&decoded](std::string_view piece) { decoded += piece; }, error, options);
  if (read) text = std::move(decoded);
  return read;
}

}  // namespace cli
