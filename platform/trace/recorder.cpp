#include "platform/trace/recorder.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace platform::trace {

namespace {

// Lines wait in memory until this much has gathered or this long has passed on the clock, so
// that the image pieces of an upload, hundreds a second, cost no write of their own, while a
// slow exchange (a status poll every 50 ms) reaches the file within a tenth of a second.
constexpr std::size_t kFlushBytes = 64 * 1024;
constexpr std::uint64_t kFlushIntervalMs = 100;
// A line of the instrument's largest request is some 1.6 KiB (512 input bytes as hex); the
// buffer keeps room for a batch and one more such line, so that it does not grow while recording.
constexpr std::size_t kBufferReserve = kFlushBytes + 4096;

// "00 " to "FF ", four bytes an entry so that each is copied with one store.
constexpr std::array<char, 4 * 256> kHexPairs = [] {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<char, 4 * 256> pairs{};
  for (std::size_t b = 0; b < 256; ++b) {
    pairs[4 * b] = kDigits[b >> 4];
    pairs[4 * b + 1] = kDigits[b & 0x0F];
    pairs[4 * b + 2] = ' ';
    pairs[4 * b + 3] = ' ';
  }
  return pairs;
}();

const char* EnumResultName(EnumResult result) {
  switch (result) {
    case EnumResult::Found:
      return "found";
    case EnumResult::NoMoreItems:
      return "none";
    case EnumResult::Skip:
      return "skip";
  }
  return "none";
}

}  // namespace

Recorder::~Recorder() {
  Finish();
}

bool Recorder::Start(const std::string& path, const TraceOrigin& origin) {
  Finish();
  path_ = path;
  problemReported_ = false;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    Fail("Cannot create the trace file \"" + path + "\": " + std::strerror(errno) + ".");
    return false;
  }
  buffer_.clear();
  buffer_.reserve(kBufferReserve);
  startMs_ = clock_.NowMs();
  lastFlushMs_ = startMs_;
  Text(R"({"ev":"trace","format":)");
  Number(TRACE_FORMAT);
  Text(R"(,"program":)");
  String(origin.program);
  Text(R"(,"version":)");
  String(origin.version);
  Text("}\n");
  // The first line goes out at once: a file that cannot take it is reported now.
  Flush();
  return recording();
}

void Recorder::Finish() {
  if (file_ == nullptr) return;
  Flush();
  if (file_ != nullptr && std::fclose(file_) != 0) {
    file_ = nullptr;
    Fail("Cannot finish the trace file \"" + path_ + "\": " + std::strerror(errno) + ".");
  }
  file_ = nullptr;
}

// --- platform::Driver ------------------------------------------------------------------------

bool Recorder::BeginEnumeration() {
  const std::uint64_t at = clock_.NowMs();
  const bool ok = inner_.BeginEnumeration();
  if (!recording()) return ok;
  BeginLine("begin", at);
  Text(ok ? R"(,"ok":true)" : R"(,"ok":false)");
  EndLine(at, false);
  return ok;
}

EnumResult Recorder::InterfacePath(std::uint32_t index, std::string& path) {
  const std::uint64_t at = clock_.NowMs();
  const EnumResult result = inner_.InterfacePath(index, path);
  if (!recording()) return result;
  BeginLine("path", at);
  Text(R"(,"i":)");
  Number(index);
  Text(R"(,"r":")");
  Text(EnumResultName(result));
  Text("\"");
  if (result == EnumResult::Found) {
    Text(R"(,"path":)");
    String(path);
  }
  EndLine(at, false);
  return result;
}

void Recorder::EndEnumeration() {
  const std::uint64_t at = clock_.NowMs();
  inner_.EndEnumeration();
  if (!recording()) return;
  BeginLine("end", at);
  EndLine(at, true);
}

DeviceHandle Recorder::Open(const std::string& path) {
  const std::uint64_t at = clock_.NowMs();
  const DeviceHandle handle = inner_.Open(path);
  if (!recording()) return handle;
  BeginLine("open", at);
  Text(R"(,"path":)");
  String(path);
  if (handle == kInvalidHandle) {
    Text(R"(,"ok":false)");
  } else {
    Text(R"(,"ok":true,"h":)");
    SignedNumber(handle);
  }
  EndLine(at, false);
  return handle;
}

bool Recorder::Control(DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
                       std::uint32_t inputLength, std::uint8_t* output,
                       std::uint32_t outputCapacity, std::uint32_t& returned) {
  const std::uint64_t at = clock_.NowMs();
  if (!recording()) {
    return inner_.Control(handle, code, input, inputLength, output, outputCapacity, returned);
  }
  // The request is written before it is sent: a caller may pass one buffer for the command
  // and its reply, and the reply overwrites the command.
  BeginLine("ctl", at);
  Text(R"(,"h":)");
  SignedNumber(handle);
  Text(R"(,"code":"0x)");
  // Six hex digits at least, as the control codes are written elsewhere.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  int digits = 6;
  while (digits < 8 && (code >> (4 * digits)) != 0) ++digits;
  for (int i = digits - 1; i >= 0; --i) buffer_ += kDigits[(code >> (4 * i)) & 0x0F];
  Text("\"");
  Text(R"(,"in":)");
  Bytes(input, inputLength);
  Text(R"(,"cap":)");
  Number(outputCapacity);

  const bool ok =
      inner_.Control(handle, code, input, inputLength, output, outputCapacity, returned);
  const std::uint64_t done = clock_.NowMs();
  if (ok) {
    Text(R"(,"ok":true,"n":)");
    Number(returned);
    Text(R"(,"out":)");
    // What the backend put into the caller's buffer, never more than the buffer holds.
    const std::uint32_t stored = output == nullptr           ? 0
                                 : returned < outputCapacity ? returned
                                                             : outputCapacity;
    Bytes(output, stored);
  } else {
    Text(R"(,"ok":false)");
    // A reason the backend does not know is left out, as in a trace from before reasons.
    const RequestFailure why = inner_.LastFailure();
    if (why != RequestFailure::None && why != RequestFailure::Unknown) {
      Text(R"(,"why":")");
      Text(RequestFailureName(why));
      Text("\"");
    }
  }
  if (done > at) {
    Text(R"(,"d":)");
    Number(done - at);
  }
  EndLine(done, false);
  return ok;
}

void Recorder::Close(DeviceHandle handle) {
  const std::uint64_t at = clock_.NowMs();
  inner_.Close(handle);
  if (!recording()) return;
  BeginLine("close", at);
  Text(R"(,"h":)");
  SignedNumber(handle);
  EndLine(at, true);
}

// --- Lines -------------------------------------------------------------------------------------

void Recorder::BeginLine(const char* event, std::uint64_t nowMs) {
  Text(R"({"ev":")");
  Text(event);
  Text(R"(","t":)");
  Number(nowMs >= startMs_ ? nowMs - startMs_ : 0);
}

void Recorder::EndLine(std::uint64_t nowMs, bool flushNow) {
  Text("}\n");
  if (flushNow || buffer_.size() >= kFlushBytes || nowMs >= lastFlushMs_ + kFlushIntervalMs) {
    lastFlushMs_ = nowMs;
    Flush();
  }
}

void Recorder::Flush() {
  if (file_ == nullptr || buffer_.empty()) return;
  const std::size_t written = std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
  const bool ok = written == buffer_.size() && std::fflush(file_) == 0;
  buffer_.clear();
  if (ok) return;
  const int error = errno;
  std::fclose(file_);
  file_ = nullptr;
  Fail("Cannot write the trace file \"" + path_ + "\": " + std::strerror(error) + ".");
}

void Recorder::Fail(const std::string& what) {
  if (problemReported_) return;
  problemReported_ = true;
  if (onProblem) onProblem(what + " The tool goes on without a trace.");
}

void Recorder::Number(std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  buffer_.append(digits, end);
}

void Recorder::SignedNumber(std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  buffer_.append(digits, end);
}

// A JSON string. Bytes from 0x80 are written as the code points U+0080 to U+00FF, one each:
// device paths are bytes in whatever code page the system uses, and the reader turns them back
// into the same bytes.
void Recorder::String(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  buffer_ += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      buffer_ += '\\';
      buffer_ += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      buffer_ += "\\u00";
      buffer_ += kDigits[byte >> 4];
      buffer_ += kDigits[byte & 0x0F];
    } else {
      buffer_ += c;
    }
  }
  buffer_ += '"';
}

void Recorder::Bytes(const std::uint8_t* data, std::uint32_t length) {
  if (data == nullptr) length = 0;
  const std::size_t at = buffer_.size();
  // The quotes, two digits and a blank per byte, and one spare byte for the last pair's copy.
  buffer_.resize(at + 3 + 3 * std::size_t{length});
  char* out = buffer_.data() + at;
  *out++ = '"';
  for (std::uint32_t i = 0; i < length; ++i) {
    std::memcpy(out, kHexPairs.data() + 4 * std::size_t{data[i]}, 4);
    out += 3;
  }
  // The blank after the last pair becomes the closing quote.
  if (length != 0) --out;
  *out++ = '"';
  buffer_.resize(static_cast<std::size_t>(out - buffer_.data()));
}

}  // namespace platform::trace
