#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "device/bytes.h"
#include "device/device_link.h"
#include "device/protocol.h"

// How a reply is judged. The instrument answers its commands in different shapes, so there is
// more than one rule, and each caller uses the one the instrument's answer to its command calls
// for:
// - A plain command is *accepted* when the request succeeds and its one reply byte is REPLY_OK
//   alone (DeviceLink::RequestAccepted).
// - A reply that carries data behind its status byte, a piece of a relayed answer or a
//   calibration poll, is good when that byte is REPLY_OK or REPLY_LAST (StatusOkOrLast): the two
//   differ only in bit 0, which marks the last answer, so REPLY_OK alone would refuse the last.
// - The upload procedures keep every reply in one four-byte word and compare the whole word, so
//   that a status poll answering AA 01 00 00 counts as neither REPLY_OK nor REPLY_BUSY
//   (ReplyWord).
// - ExecuteCommand packs the last reply into a result word: its returned count in bits 24-31
//   and reply bytes 0-2 below, so one number says both what came back and how much of it.
namespace device {

// The status byte is REPLY_OK or REPLY_LAST: bit 0 aside, it is REPLY_OK.
[[nodiscard]] constexpr bool StatusOkOrLast(Byte status) {
  return (status & ~Byte{1}) == REPLY_OK;
}

// Result word of ExecuteCommand.
constexpr std::uint32_t RESULT_OK = 0x010000AA;  // one REPLY_OK byte
[[nodiscard]] constexpr std::uint32_t ResultCount(std::uint32_t result) {
  return result >> 24;
}
[[nodiscard]] constexpr Byte ResultStatus(std::uint32_t result) {
  return result & 0xFF;
}

// The word every reply of an upload procedure lands in. A reply overwrites only as many bytes,
// from byte 0 on, as the request returned; the bytes after it keep what an earlier reply left.
class ReplyWord {
 public:
  [[nodiscard]] std::uint32_t Value() const { return LoadLe32(bytes_); }

  // One command request with room for `capacity` reply bytes; false when it failed or
  // returned nothing.
  [[nodiscard]] bool Send(DeviceLink& link, std::span<const Byte> command, std::uint32_t capacity) {
    std::uint8_t reply[sizeof bytes_] = {};
    std::uint32_t returned = 0;
    const bool ok = link.Request(command, reply, capacity, returned);
    Take(reply, returned, capacity);
    return ok && returned != 0;
  }

  // The command went through, returned a byte, and the word is REPLY_OK.
  [[nodiscard]] bool Accepted(DeviceLink& link, std::span<const Byte> command) {
    return Send(link, command, 1) && Value() == REPLY_OK;
  }

  // Sends an image in pieces; the last piece's one reply byte lands in the word. False when a
  // piece failed or the last one returned nothing.
  [[nodiscard]] bool SendImage(DeviceLink& link, std::span<const std::uint8_t> image,
                               ChunkObserver* observer = nullptr) {
    std::uint8_t reply[1] = {};
    std::uint32_t returned = 0;
    const bool ok = link.WriteChunked(image, reply, sizeof reply, returned, observer);
    transferBroke_ = !ok;
    Take(reply, returned, sizeof reply);
    return ok && returned >= 1;
  }
  // The last SendImage failed partway: the instrument may still be waiting for image data.
  [[nodiscard]] bool TransferBroke() const { return transferBroke_; }

 private:
  void Take(const std::uint8_t* reply, std::uint32_t returned, std::uint32_t capacity) {
    std::uint32_t count = returned < capacity ? returned : capacity;
    if (count > sizeof bytes_) count = sizeof bytes_;
    std::memcpy(bytes_, reply, count);
  }

  std::uint8_t bytes_[4] = {};
  bool transferBroke_ = false;
};

}  // namespace device
