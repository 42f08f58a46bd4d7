/*
 * Implements the test double of the driver port. Tests add pretend devices and script replies, and
 * the platform calls (enumerate, open, control, close) answer from that script while logging
 * everything. Control numbers each request, asks Answer for a reply, then applies the faults set
 * for that number. Answer checks the handle, the device's presence, identify, the oldest
 * expectation, then responders newest first. Anything off-script goes through Note into
 * `unexpected` and onUnexpected, and Problems adds the expectations still pending.
 */
#include "testing/fake/fake_driver.h"

#include <algorithm>
#include <cstdio>

namespace testing::fake {

namespace {

// Value of one hex digit of either case; -1 for any other character, which Bytes treats as
// malformed.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One line naming a request or expectation for Problems: code 0x22 with capacity 4 and input 07 01
// gives "code 0x000022, capacity 4: 07 01".
std::string Describe(std::uint32_t code, std::span<const std::uint8_t> input,
                     std::optional<std::uint32_t> capacity) {
  char head[64];
  if (capacity) {
    std::snprintf(head, sizeof head, "code 0x%06X, capacity %u: ", static_cast<unsigned>(code),
                  static_cast<unsigned>(*capacity));
  } else {
    std::snprintf(head, sizeof head, "code 0x%06X, any capacity: ", static_cast<unsigned>(code));
  }
  return head + (input.empty() ? std::string("(no input)") : Hex(input));
}

std::string Describe(const Request& request) {
  return Describe(request.code, request.input, request.outputCapacity);
}

std::string Describe(const Exchange& exchange) {
  return Describe(exchange.code, exchange.input, exchange.capacity);
}

}  // namespace

// Blanks are skipped only between pairs: "07 0A" and "070A" both give {0x07, 0x0A}, but "7 0A"
// fails because the blank falls inside a pair. On the first bad pair or an odd trailing digit,
// valid becomes false and the bytes read so far stay in data.
Bytes::Bytes(const char* hex) {
  std::string_view text = hex == nullptr ? std::string_view() : std::string_view(hex);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const int high = HexDigit(text[i]);
    const int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    if (high < 0 || low < 0) {
      valid = false;
      return;
    }
    data.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
  }
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::vector<std::uint8_t> IdentifyReplyFor(std::string_view description) {
  // Zero-filled to the text's length plus 2, with the text copied from index 1, so byte 0 and the
  // last byte stay zero: "AB" gives 00 41 42 00.
  std::vector<std::uint8_t> reply(description.size() + 2, 0x00);
  std::copy(description.begin(), description.end(), reply.begin() + 1);
  return reply;
}

// --- Devices -------------------------------------------------------------------------------

FakeDevice& FakeDriver::AddDevice(std::string path, std::string_view description) {
  return AddDeviceWithReply(std::move(path), Reply::Answer(IdentifyReplyFor(description)));
}

FakeDevice& FakeDriver::AddDeviceWithReply(std::string path, Reply identify) {
  // A deque keeps the references handed out for earlier devices valid as more are added.
  devices_.push_back(FakeDevice{std::move(path), std::move(identify)});
  return devices_.back();
}

FakeDevice* FakeDriver::Find(const std::string& path) {
  for (auto& device : devices_) {
    if (device.path == path) return &device;
  }
  return nullptr;
}

// --- Script ----------------------------------------------------------------------------------

Exchange& FakeDriver::Expect(Bytes input) {
  return ExpectCode(device::IOCTL_DEVICE_COMMAND, std::move(input));
}

Exchange& FakeDriver::ExpectCode(std::uint32_t code, Bytes input) {
  // Malformed hex is only reported; the expectation is still queued with whatever bytes were read
  // before the fault.
  CheckValid(input, "Expect");
  expected_.push_back(Exchange{code, std::move(input.data), std::nullopt, Reply{}});
  return expected_.back();
}

void FakeDriver::Always(Bytes input, Bytes reply) {
  CheckValid(input, "Always");
  CheckValid(reply, "Always");
  // A standing answer is just a responder matching the command code and the exact input, so an
  // Always or Respond added later for the same input takes precedence over it.
  Respond([input = std::move(input.data),
           reply = Reply::Answer(std::move(reply))](const Request& r) -> std::optional<Reply> {
    if (r.code != device::IOCTL_DEVICE_COMMAND || r.input != input) return std::nullopt;
    return reply;
  });
}

void FakeDriver::AlwaysFail(Bytes input) {
  CheckValid(input, "AlwaysFail");
  Respond([input = std::move(input.data)](const Request& r) -> std::optional<Reply> {
    if (r.code != device::IOCTL_DEVICE_COMMAND || r.input != input) return std::nullopt;
    return Reply::Failure();
  });
}

void FakeDriver::Respond(Responder responder) {
  responders_.push_back(std::move(responder));
}

void FakeDriver::ClearScript() {
  expected_.clear();
  responders_.clear();
}

// Numbers count every Control call from 0, identify included; setting the same number twice keeps
// the last value.
void FakeDriver::FailRequest(std::size_t number, platform::RequestFailure why) {
  failRequests_[number] = why;
}

void FakeDriver::ShortenRequest(std::size_t number, std::uint32_t returnedCount) {
  shortenRequests_[number] = returnedCount;
}

// --- What happened ---------------------------------------------------------------------------

std::vector<Request> FakeDriver::Commands() const {
  std::vector<Request> commands;
  for (const auto& request : requests) {
    // Identify requests are dropped, so command logs and counts are unaffected by how often the
    // code under test identifies devices.
    if (request.code != device::IOCTL_DEVICE_IDENTIFY) commands.push_back(request);
  }
  return commands;
}

std::vector<std::string> FakeDriver::CommandLog() const {
  std::vector<std::string> log;
  for (const auto& request : Commands()) log.push_back(request.InputHex());
  return log;
}

int FakeDriver::CountCommands(Bytes input) const {
  const auto commands = Commands();
  return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                        [&](const Request& r) { return r.input == input.data; }));
}

std::vector<platform::DeviceHandle> FakeDriver::OpenHandles() const {
  std::vector<platform::DeviceHandle> handles;
  for (const auto& [handle, device] : openHandles_) handles.push_back(handle);
  return handles;
}

bool FakeDriver::IsOpen(const std::string& path) const {
  // Linear scan over the open handles; Open uses it to refuse a second open of a path that is
  // already open.
  return std::any_of(openHandles_.begin(), openHandles_.end(),
                     [&](const auto& entry) { return devices_[entry.second].path == path; });
}

std::string FakeDriver::Problems() const {
  std::string text;
  // Off-script lines come first, in the order they happened, then one line for each expectation
  // still queued.
  for (const auto& line : unexpected) text += line + "\n";
  for (const auto& exchange : expected_) {
    text += "expected request never made: " + Describe(exchange) + "\n";
  }
  return text;
}

void FakeDriver::Note(std::string line) {
  unexpected.push_back(line);
  if (onUnexpected) onUnexpected(line);
}

void FakeDriver::CheckValid(const Bytes& bytes, const char* where) {
  if (!bytes.valid) Note(std::string("malformed hex text given to ") + where);
}

// --- platform::Driver ------------------------------------------------------------------------

bool FakeDriver::BeginEnumeration() {
  // The count rises and the snapshot is cleared even when beginFails is set, so InterfacePath
  // after a failed begin finds no devices.
  ++beginCount;
  snapshot_.clear();
  if (enumerationFaults.beginFails) return false;
  // The snapshot holds device numbers of present devices only: with A, B (unplugged) and C, index
  // 1 is C.
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].present) snapshot_.push_back(i);
  }
  return true;
}

platform::EnumResult FakeDriver::InterfacePath(std::uint32_t index, std::string& path) {
  enumeratedIndexes.push_back(index);
  // Faults are checked before the snapshot, so they hit indexes that do have a device; a skipped
  // index does not shift the later ones.
  if (enumerationFaults.noMoreFrom && index >= *enumerationFaults.noMoreFrom) {
    return platform::EnumResult::NoMoreItems;
  }
  if (enumerationFaults.skipAt.count(index) != 0) return platform::EnumResult::Skip;
  if (index >= snapshot_.size()) return platform::EnumResult::NoMoreItems;
  // The path is read now, not at BeginEnumeration, so a path changed in between is the one
  // reported.
  path = devices_[snapshot_[index]].path;
  return platform::EnumResult::Found;
}

void FakeDriver::EndEnumeration() {
  ++endCount;
}

platform::DeviceHandle FakeDriver::Open(const std::string& path) {
  openedPaths.push_back(path);
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const FakeDevice& device = devices_[i];
    if (device.path != path) continue;
    // The device is opened without sharing: a second open of it fails.
    if (!device.present || device.refuseOpen || IsOpen(path)) return platform::kInvalidHandle;
    // Handles count up from nextHandle_ and are not reused after Close.
    const platform::DeviceHandle handle = nextHandle_++;
    openHandles_[handle] = i;
    return handle;
  }
  return platform::kInvalidHandle;
}

bool FakeDriver::Control(platform::DeviceHandle handle, std::uint32_t code,
                         const std::uint8_t* input, std::uint32_t inputLength, std::uint8_t* output,
                         std::uint32_t outputCapacity, std::uint32_t& returned) {
  // The request's number is its index in `requests`, taken before it is appended, which is what
  // FailRequest and ShortenRequest key on.
  const std::size_t number = requests.size();
  Request request;
  request.handle = handle;
  request.code = code;
  if (input != nullptr) request.input.assign(input, input + inputLength);
  request.outputCapacity = outputCapacity;
  request.atMs = clock_ != nullptr ? clock_->NowMs() : 0;

  // Answer runs even when a fault is set for this number, so a matching expectation is used up and
  // off-script lines are noted before the fault replaces the reply.
  std::optional<Reply> reply = Answer(request);
  if (const auto fault = failRequests_.find(number); fault != failRequests_.end()) {
    reply = Reply::Failure(fault->second);
  }
  const auto shorten = shortenRequests_.find(number);
  // Shortening applies only to successes and only cuts: a returnedCount at or above the reply's
  // length leaves it as it is.
  if (reply && reply->ok && shorten != shortenRequests_.end() &&
      shorten->second < reply->bytes.size()) {
    reply->bytes.resize(shorten->second);
  }

  returned = 0;
  request.ok = reply.has_value() && reply->ok;
  if (!request.ok) {
    // A failure the script gives no reason for, and a request it has no answer for.
    request.why = reply.has_value() && reply->why != platform::RequestFailure::None
                      ? reply->why
                      : platform::RequestFailure::Unknown;
  } else {
    // Cut to the caller's capacity, so a 3-byte reply into capacity 2 returns 2; output bytes past
    // that are not touched, and a null output returns 0 even on success.
    returned =
        std::min<std::uint32_t>(outputCapacity, static_cast<std::uint32_t>(reply->bytes.size()));
    if (output != nullptr)
      std::copy_n(reply->bytes.begin(), returned, output);
    else
      returned = 0;
  }
  request.returned = returned;
  requests.push_back(std::move(request));
  return requests.back().ok;
}

std::optional<Reply> FakeDriver::Answer(const Request& request) {
  const auto open = openHandles_.find(request.handle);
  // A handle never opened, or already closed, fails with NotOpen and is noted as off-script.
  if (open == openHandles_.end()) {
    Note("request on a handle that is not open: " + Describe(request));
    return Reply::Failure(platform::RequestFailure::NotOpen);
  }
  const FakeDevice& device = devices_[open->second];
  // An unplugged instrument's handle stays open but every request on it fails.
  if (!device.present) return Reply::Failure(platform::RequestFailure::Closed);
  // Identify skips expectations and responders entirely, so it never uses up a scripted exchange.
  if (request.code == device::IOCTL_DEVICE_IDENTIFY) return device.identify;

  // Only the oldest expectation is tried; a request matching a later one is not taken from further
  // back, so Expect calls fix the required order.
  if (!expected_.empty()) {
    const Exchange& next = expected_.front();
    if (next.code == request.code && next.input == request.input &&
        (!next.capacity || *next.capacity == request.outputCapacity)) {
      Reply reply = next.reply;
      expected_.pop_front();
      return reply;
    }
  }
  for (auto it = responders_.rbegin(); it != responders_.rend(); ++it) {
    if (auto reply = (*it)(request)) return reply;
  }
  // Returning nothing makes Control fail with Unknown.
  std::string line = "unexpected request: " + Describe(request);
  if (!expected_.empty()) line += "; expected " + Describe(expected_.front());
  Note(std::move(line));
  return std::nullopt;
}

void FakeDriver::Close(platform::DeviceHandle handle) {
  closedHandles.push_back(handle);
  // The handle is logged in closedHandles before the check, so double closes appear both there and
  // in `unexpected`.
  if (openHandles_.erase(handle) == 0) Note("close of a handle that is not open");
}

}  // namespace testing::fake
