/*
 * Reads a trace, from a file in 64 KiB pieces or from text in memory, one line at a time, and
 * turns each line into an Event. Open or Start first reads and checks the header line (format and
 * origin). Next then yields one event per call and skips blank lines. At the end it returns false
 * with an empty error; at a fault it returns false with a message naming the line. The fault is
 * kept in fault_, so every later call repeats it. Fields reads one parsed JSON object, and
 * ParseTrace and ReadTraceFile run a reader to the end.
 */
#include "platform/trace/trace_reader.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

namespace platform::trace {

namespace {

using Json = nlohmann::json;

// Either case is accepted. The -1 for anything else is what callers treat as "not hex".
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hex digits, blanks between them optional.
bool ParseHex(const std::string& text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  // The recorder's form takes three characters per byte less one, so "03 04" (5 characters)
  // reserves 2.
  bytes.reserve(text.size() / 3 + 1);
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const int high = HexDigit(text[i]);
    // A digit without a partner fails, whether a blank follows it or it ends the text: "3 04" and
    // "030" are both rejected.
    const int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
  }
  return true;
}

// The recorder writes each byte from 0x80 of a path as the code point of the same value; those
// code points become single bytes again. Anything above U+00FF stays as its UTF-8 bytes.
std::string BytesOf(const std::string& utf8) {
  std::string bytes;
  bytes.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // 0xC2 and 0xC3 lead the UTF-8 forms of U+0080 to U+00FF. C3 A9 gives ((3 & 3) << 6) | 0x29 =
    // 0xE9, and C2 80 gives 0x80. Other lead bytes, including those of higher code points, are
    // copied unchanged.
    if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      bytes += static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F));
      ++i;
    } else {
      bytes += utf8[i];
    }
  }
  return bytes;
}

// Reads the fields of one line, remembering the first thing that is wrong.
class Fields {
 public:
  // Keeps a reference to the parsed object, which must outlive it; each use here lives within one
  // parsing function.
  explicit Fields(const Json& object) : object_(object) {}

  [[nodiscard]] const std::string& problem() const { return problem_; }

  // With required false, an absent key returns true and leaves value as it was. A negative or
  // fractional number, or one above max, is wrong.
  bool Unsigned(const char* key, std::uint64_t& value, std::uint64_t max, bool required = true) {
    const auto it = object_.find(key);
    if (it == object_.end()) return !required || Missing(key);
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > max) {
      return Wrong(key, "is not a count in range");
    }
    value = it->get<std::uint64_t>();
    return true;
  }
  bool U32(const char* key, std::uint32_t& value) {
    std::uint64_t wide = 0;
    // Always required; the range check makes the narrowing cast exact.
    if (!Unsigned(key, wide, std::numeric_limits<std::uint32_t>::max())) return false;
    value = static_cast<std::uint32_t>(wide);
    return true;
  }
  // An unsigned value is checked against the handle's largest value, a signed one against its
  // smallest.
  bool Handle(DeviceHandle& handle) {
    const auto it = object_.find("h");
    if (it == object_.end()) return Missing("h");
    if (!it->is_number_integer()) return Wrong("h", "is not a whole number");
    if (it->is_number_unsigned()) {
      if (it->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<DeviceHandle>::max())) {
        return Wrong("h", "is too large for a handle");
      }
      handle = static_cast<DeviceHandle>(it->get<std::uint64_t>());
      return true;
    }
    const std::int64_t value = it->get<std::int64_t>();
    if (value < std::numeric_limits<DeviceHandle>::min()) {
      return Wrong("h", "is too small for a handle");
    }
    handle = static_cast<DeviceHandle>(value);
    return true;
  }
  bool Bool(const char* key, bool& value) {
    const auto it = object_.find(key);
    if (it == object_.end()) return Missing(key);
    if (!it->is_boolean()) return Wrong(key, "is not true or false");
    value = it->get<bool>();
    return true;
  }
  bool String(const char* key, std::string& value) {
    const auto it = object_.find(key);
    if (it == object_.end()) return Missing(key);
    if (!it->is_string()) return Wrong(key, "is not a string");
    value = it->get_ref<const std::string&>();
    return true;
  }
  bool Hex(const char* key, std::vector<std::uint8_t>& bytes) {
    std::string text;
    if (!String(key, text)) return false;
    if (!ParseHex(text, bytes)) return Wrong(key, "is not hex bytes");
    return true;
  }
  bool Code(std::uint32_t& code) {
    std::string text;
    if (!String("code", text)) return false;
    // "0x" and one to eight digits, so the value never needs more than 32 bits. "0x220018" gives
    // 0x220018.
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' ||
        (text[1] != 'x' && text[1] != 'X')) {
      return Wrong("code", "is not a hex number 0x...");
    }
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
      const int digit = HexDigit(text[i]);
      if (digit < 0) return Wrong("code", "is not a hex number 0x...");
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    code = value;
    return true;
  }
  [[nodiscard]] bool Has(const char* key) const { return object_.contains(key); }
  // The reason of a failed request; a trace written before reasons were recorded has none.
  bool Failure(RequestFailure& why) {
    // An absent reason becomes Unknown; only a present one must be a known name.
    why = RequestFailure::Unknown;
    if (!Has("why")) return true;
    std::string name;
    if (!String("why", name)) return false;
    if (!ParseRequestFailure(name, why)) return Wrong("why", "names no reason a request fails for");
    return true;
  }
  // Keeps only the first problem, and always returns false so a caller can return its result
  // directly.
  bool Wrong(const char* key, const char* what) {
    if (problem_.empty()) problem_ = std::string("\"") + key + "\" " + what;
    return false;
  }

 private:
  bool Missing(const char* key) { return Wrong(key, "is missing"); }

  const Json& object_;
  std::string problem_;
};

// A line as a JSON object and its event's name ("ev"); what is wrong with it, or nothing.
std::string ParseLine(std::string_view text, Json& object, std::string& name) {
  // Parsing with exceptions off turns malformed text into a discarded value instead of throwing.
  object = Json::parse(text.begin(), text.end(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) return "not a JSON object";
  Fields fields(object);
  if (!fields.String("ev", name)) return fields.problem();
  return {};
}

bool ParseEvent(const std::string& name, Event& event, Fields& fields) {
  constexpr std::uint64_t maxTime = std::numeric_limits<std::uint64_t>::max();
  // "t" is required on every event. An absent "d" leaves durationMs at the default set in Next.
  if (!fields.Unsigned("t", event.atMs, maxTime) ||
      !fields.Unsigned("d", event.durationMs, maxTime, false)) {
    return false;
  }
  if (name == "begin") {
    event.kind = EventKind::BeginEnumeration;
    return fields.Bool("ok", event.ok);
  }
  if (name == "path") {
    event.kind = EventKind::InterfacePath;
    std::string result;
    if (!fields.U32("i", event.index) || !fields.String("r", result)) return false;
    if (result == "found") {
      event.found = EnumResult::Found;
      if (!fields.String("path", event.path)) return false;
      // Undoes the recorder's one-code-point-per-byte form, so the path compares equal to the
      // bytes a program asks for.
      event.path = BytesOf(event.path);
      return true;
    }
    if (result == "none") {
      event.found = EnumResult::NoMoreItems;
      return true;
    }
    if (result == "skip") {
      event.found = EnumResult::Skip;
      return true;
    }
    return fields.Wrong("r", "is none of found, none, skip");
  }
  if (name == "end") {
    event.kind = EventKind::EndEnumeration;
    return true;
  }
  if (name == "open") {
    event.kind = EventKind::Open;
    if (!fields.String("path", event.path) || !fields.Bool("ok", event.ok)) return false;
    event.path = BytesOf(event.path);
    // A refused open carries no handle.
    if (!event.ok) return true;
    if (!fields.Handle(event.handle)) return false;
    // A recorded handle equal to kInvalidHandle would read back in a replay as a refused open.
    if (event.handle == kInvalidHandle) return fields.Wrong("h", "is the invalid handle");
    return true;
  }
  if (name == "ctl") {
    event.kind = EventKind::Control;
    if (!fields.Handle(event.handle) || !fields.Code(event.code) ||
        !fields.Hex("in", event.input) || !fields.U32("cap", event.capacity) ||
        !fields.Bool("ok", event.ok)) {
      return false;
    }
    // A failed request has no reply; its reason is optional.
    if (!event.ok) return fields.Failure(event.why);
    if (fields.Has("why")) return fields.Wrong("why", "is given for a request that went well");
    if (!fields.U32("n", event.returned) || !fields.Hex("out", event.output)) return false;
    // The recorder writes at most the smaller of n and cap bytes: with n 1 and cap 4, "out" may
    // hold 1 byte.
    if (event.output.size() > event.returned || event.output.size() > event.capacity) {
      return fields.Wrong("out", "holds more bytes than were returned or asked for");
    }
    return true;
  }
  if (name == "close") {
    event.kind = EventKind::Close;
    return fields.Handle(event.handle);
  }
  return fields.Wrong("ev", "names no event of the driver port");
}

}  // namespace

// Uppercase pairs with one blank between them and none at the end, as the recorder writes: {0x03,
// 0x04} gives "03 04", and no bytes give "".
std::string HexText(const std::uint8_t* data, std::size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(length * 3);
  for (std::size_t i = 0; i < length; ++i) {
    if (i != 0) text += ' ';
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
  }
  return text;
}

namespace {

// The file is read in pieces of this size; a line may span several.
constexpr std::size_t kReadPieceBytes = 64 * 1024;

// What a path that is no regular file is, for a message; nullptr for a regular file.
const char* NotAFile(const std::filesystem::file_status& status) {
  switch (status.type()) {
    case std::filesystem::file_type::regular:
      return nullptr;
    case std::filesystem::file_type::directory:
      return "is a directory, not a trace file";
    case std::filesystem::file_type::fifo:
      return "is a named pipe (FIFO), not a trace file";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
      return "is a device, not a trace file";
    case std::filesystem::file_type::socket:
      return "is a socket, not a trace file";
    default:
      return "is not a regular file, so not a trace file";
  }
}

bool IsBlank(std::string_view line) {
  // Only blanks and tabs count; a CR has been removed before this is asked.
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

TraceReader::~TraceReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TraceReader::Open(const std::string& path, std::string& error) {
  error.clear();
  path_ = path;
  std::error_code code;
  // The error_code form does not throw. On an error other than not found, the type check is
  // skipped and fopen decides.
  const std::filesystem::file_status status = std::filesystem::status(path, code);
  if (status.type() == std::filesystem::file_type::not_found) {
    return Fail(error, "cannot open " + path + ": no such file");
  }
  // Looked at before the open: opening a named pipe would wait for a writer.
  if (const char* what = code ? nullptr : NotAFile(status)) return Fail(error, path + " " + what);
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return Fail(error, "cannot open " + path);
  // The buffer is sized once and reused for every piece.
  buffer_.resize(kReadPieceBytes);
  return ReadHeader(error);
}

bool TraceReader::Start(std::string_view text, std::string& error) {
  error.clear();
  text_ = text;
  return ReadHeader(error);
}

bool TraceReader::Fail(std::string& error, const std::string& what) {
  fault_ = what;
  error = what;
  return false;
}

bool TraceReader::FailAtLine(std::string& error, const std::string& what) {
  // lineNumber_ counts blank lines too, so the number is the line's place in the file.
  return Fail(error, "line " + std::to_string(lineNumber_) + ": " + what);
}

TraceReader::Line TraceReader::NextLine(std::string& error) {
  const auto tooLong = [&] {
    // lineNumber_ + 1, because the offending line has not been counted yet.
    Fail(error, "line " + std::to_string(lineNumber_ + 1) + ": longer than " + MAX_TRACE_LINE_TEXT +
                    " (" + std::to_string(MAX_TRACE_LINE_BYTES) +
                    " bytes), the most a trace line may hold");
    return Line::Fault;
  };
  for (;;) {
    if (file_ == nullptr) {
      // After a last line without a newline, textAt_ is one past the end, which >= also covers.
      if (textAt_ >= text_.size()) return Line::End;
      std::size_t end = text_.find('\n', textAt_);
      if (end == std::string_view::npos) end = text_.size();
      // One byte more may be the CR of a CR LF line end.
      if (end - textAt_ > MAX_TRACE_LINE_BYTES + 1) return tooLong();
      lineView_ = text_.substr(textAt_, end - textAt_);
      textAt_ = end + 1;
    } else {
      line_.clear();
      bool ended = false;  // by its line end, or by the end of the file after some bytes
      while (!ended) {
        if (bufferAt_ == bufferEnd_) {
          // Keeps a file that has already reported its end from being read again.
          if (fileEnded_) break;
          bufferAt_ = 0;
          bufferEnd_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
          if (bufferEnd_ == 0) {
            if (std::ferror(file_) != 0) {
              Fail(error, "cannot read " + path_);
              return Line::Fault;
            }
            fileEnded_ = true;
            break;
          }
        }
        const char* from = buffer_.data() + bufferAt_;
        const std::size_t available = bufferEnd_ - bufferAt_;
        const auto* newline = static_cast<const char*>(std::memchr(from, '\n', available));
        const std::size_t taken =
            newline != nullptr ? static_cast<std::size_t>(newline - from) : available;
        // Checked before appending, so a file without newlines never grows line_ much past the
        // limit.
        if (line_.size() + taken > MAX_TRACE_LINE_BYTES + 1) return tooLong();
        line_.append(from, taken);
        bufferAt_ += taken;
        if (newline != nullptr) {
          ++bufferAt_;
          ended = true;
        }
      }
      // End only when nothing at all was read; a last line without a newline is still returned.
      if (!ended && line_.empty()) return Line::End;
      lineView_ = line_;
    }
    // CR LF line ends read like LF ones.
    if (!lineView_.empty() && lineView_.back() == '\r') lineView_.remove_suffix(1);
    if (lineView_.size() > MAX_TRACE_LINE_BYTES) return tooLong();
    ++lineNumber_;
    // Blank lines are skipped but still counted.
    if (!IsBlank(lineView_)) return Line::Read;
  }
}

bool TraceReader::ReadHeader(std::string& error) {
  const Line line = NextLine(error);
  if (line == Line::Fault) return false;
  // A file that is empty or holds only blank lines.
  if (line == Line::End) return Fail(error, "the trace is empty");
  Json object;
  std::string name;
  if (std::string problem = ParseLine(lineView_, object, name); !problem.empty()) {
    return FailAtLine(error, problem);
  }
  if (name != "trace") return FailAtLine(error, "the trace's first line is missing");
  Fields fields(object);
  std::uint64_t format = 0;
  // Capped at the int maximum so the cast to format_ is exact; the range check then admits only
  // formats 1 to TRACE_FORMAT.
  if (!fields.Unsigned("format", format, std::numeric_limits<int>::max())) {
    return FailAtLine(error, fields.problem());
  }
  if (format < 1 || format > static_cast<std::uint64_t>(TRACE_FORMAT)) {
    return FailAtLine(error, "trace format " + std::to_string(format) + ", this reader knows " +
                                 std::to_string(TRACE_FORMAT));
  }
  format_ = static_cast<int>(format);
  if (!fields.String("program", origin_.program) || !fields.String("version", origin_.version)) {
    return FailAtLine(error, fields.problem());
  }
  return true;
}

bool TraceReader::Next(Event& event, std::string& error) {
  // A reader that has failed keeps failing with the same message.
  error = fault_;
  if (!fault_.empty()) return false;
  const Line line = NextLine(error);
  // At the end the error stays empty, which tells the end apart from a fault.
  if (line != Line::Read) return false;
  Json object;
  std::string name;
  if (std::string problem = ParseLine(lineView_, object, name); !problem.empty()) {
    return FailAtLine(error, problem);
  }
  Fields fields(object);
  // Reset, so no field of a previous event carries over into a line that lacks it; ReadAll reuses
  // one event after moving from it.
  event = Event{};
  event.line = lineNumber_;
  if (!ParseEvent(name, event, fields)) return FailAtLine(error, fields.problem());
  return true;
}

namespace {

bool ReadAll(TraceReader& reader, Trace& trace, std::string& error) {
  trace.origin = reader.origin();
  trace.format = reader.format();
  Event event;
  while (reader.Next(event, error)) trace.events.push_back(std::move(event));
  // The loop stops at the end or at a fault, and only a fault leaves a message.
  return error.empty();
}

}  // namespace

bool ParseTrace(std::string_view text, Trace& trace, std::string& error) {
  // On failure the trace keeps the events read before the faulty line.
  trace = Trace{};
  TraceReader reader;
  return reader.Start(text, error) && ReadAll(reader, trace, error);
}

bool ReadTraceFile(const std::string& path, Trace& trace, std::string& error) {
  trace = Trace{};
  TraceReader reader;
  return reader.Open(path, error) && ReadAll(reader, trace, error);
}

}  // namespace platform::trace
