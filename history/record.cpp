/*
 * Fills and checks the fields of a burn row. Fixed tables map the slot and outcome enums to their
 * texts and back. The calendar helpers parse ISO 8601 input and write every time through Format in
 * one UTC form with milliseconds. libgcrypt supplies SHA-256 digests and random row ids; each
 * function that calls it first runs InitGcrypt, which must come before any other libgcrypt call.
 * Digests and ids leave as lowercase hex through Hex, and ValidText rewrites arbitrary bytes into
 * well-formed UTF-8 without NUL bytes.
 */
#include "history/record.h"

#include <gcrypt.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace history {

namespace {

// Indexed by the enum's value, so each table must keep the order of its enum; SlotText,
// OutcomeText and the Parse loops all depend on it.
constexpr const char* kSlotTexts[] = {"general", "inputs"};
constexpr const char* kOutcomeTexts[] = {"burnt", "failed", "unconfirmed", "interrupted",
                                         "skipped"};

// libgcrypt wants its version checked before any other call, once per process; the record uses
// no secure memory.
void InitGcrypt() {
  static std::once_flag once;
  // call_once runs the setup a single time even when several threads hash at once;
  // INITIALIZATION_FINISHED must come last, after secure memory is turned off.
  std::call_once(once, [] {
    (void)gcry_check_version(GCRYPT_VERSION);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  // Each byte becomes two digits, high nibble first: 0xA5 gives "a5", so the result is always
  // twice the input's length.
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

// Reads `count` decimal digits at `pos`; false when any is no digit.
bool Digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  // The bounds check comes first so a short text fails instead of reading past its end; on failure
  // `pos` is left unmoved, though `value` may hold a partial number.
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool Take(std::string_view text, std::size_t& pos, char wanted) {
  if (pos >= text.size() || text[pos] != wanted) return false;
  ++pos;
  return true;
}

bool LeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Callers pass a month already checked to lie in 1 to 12; February gets 29 days in a year
  // divisible by 400, but 28 in one divisible by 100 only.
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

std::string Format(std::time_t seconds, int milliseconds) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections; the buffer leaves room for
  // years wider than four digits.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, milliseconds);
  return text;
}

}  // namespace

const char* SlotText(Slot slot) {
  return kSlotTexts[static_cast<int>(slot)];
}

const char* OutcomeText(Outcome outcome) {
  return kOutcomeTexts[static_cast<int>(outcome)];
}

std::optional<Slot> ParseSlot(std::string_view text) {
  // Exact comparison against both slot texts; anything else, including differently cased text,
  // gives nullopt.
  for (int i = 0; i < 2; ++i) {
    if (text == kSlotTexts[i]) return static_cast<Slot>(i);
  }
  return std::nullopt;
}

std::optional<Outcome> ParseOutcome(std::string_view text) {
  for (int i = 0; i < 5; ++i) {
    if (text == kOutcomeTexts[i]) return static_cast<Outcome>(i);
  }
  return std::nullopt;
}

std::string NowUtc() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // Split into whole seconds and the remainder: 5250 ms since the epoch gives 5 seconds and 250
  // milliseconds.
  return Format(static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000));
}

bool CanonicalTime(std::string_view text, std::string& canonical) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  if (!Digits(text, pos, 4, year) || !Take(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Take(text, pos, '-') || !Digits(text, pos, 2, day)) {
    return false;
  }
  // The day is checked against its real month length, so the 30th of February fails, and the 29th
  // passes only in a leap year.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  int offsetMinutes = 0;
  if (pos < text.size()) {
    // A date alone is accepted; after it only 'T', 't' or a space may introduce the time.
    if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return false;
    ++pos;
    if (!Digits(text, pos, 2, hour) || !Take(text, pos, ':') || !Digits(text, pos, 2, minute)) {
      return false;
    }
    if (Take(text, pos, ':')) {
      if (!Digits(text, pos, 2, second)) return false;
      if (Take(text, pos, '.') || Take(text, pos, ',')) {
        // Milliseconds are kept; further digits are cut off.
        int digits = 0;
        // Only the first three fraction digits count: ".3456" gives 345, and ".5" is padded below
        // to 500.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          if (digits < 3) ms = ms * 10 + (text[pos] - '0');
          ++digits;
          ++pos;
        }
        if (digits == 0) return false;
        for (; digits < 3; ++digits) ms *= 10;
      }
    }
    // Range checks wait until here because the seconds are optional and stay 0 when absent.
    if (hour > 23 || minute > 59 || second > 59) return false;
    if (Take(text, pos, 'Z') || Take(text, pos, 'z')) {
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      const int sign = text[pos++] == '-' ? -1 : 1;
      int offsetHours = 0, offsetMins = 0;
      if (!Digits(text, pos, 2, offsetHours)) return false;
      (void)Take(text, pos, ':');
      if (!Digits(text, pos, 2, offsetMins) || offsetHours > 23 || offsetMins > 59) return false;
      // For "09:30+01:00" offsetMinutes is 60, and the subtraction below yields 08:30 UTC.
      offsetMinutes = sign * (offsetHours * 60 + offsetMins);
    }
  }
  // Any trailing character, such as a second zone designator, rejects the whole text.
  if (pos != text.size()) return false;
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // timegm reads the fields as UTC; an offset that crosses midnight is handled because it is
  // applied to the seconds count, not to the fields.
  const std::time_t local = timegm(&fields);
  canonical = Format(local - static_cast<std::time_t>(offsetMinutes) * 60, ms);
  return true;
}

std::string StationName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte is held back so the name stays terminated even if gethostname truncates it without
  // adding a NUL.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

std::string Sha256Hex(const void* data, std::size_t size) {
  InitGcrypt();
  std::array<unsigned char, 32> digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), data, size);
  return Hex(digest.data(), digest.size());
}

bool Sha256File(const std::string& path, std::string& hex, std::string& message) {
  InitGcrypt();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    message = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  gcry_md_hd_t digest = nullptr;
  if (gcry_md_open(&digest, GCRY_MD_SHA256, 0) != 0) {
    std::fclose(file);
    message = "cannot compute a SHA-256 digest";
    return false;
  }
  // Large packages are read in pieces rather than held whole.
  std::array<unsigned char, 65536> piece{};
  std::size_t got = 0;
  // fread returns 0 both at end of file and on error; ferror afterwards tells them apart.
  while ((got = std::fread(piece.data(), 1, piece.size(), file)) > 0) {
    gcry_md_write(digest, piece.data(), got);
  }
  const bool failed = std::ferror(file) != 0;
  // errno is saved before fclose, which may overwrite it.
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    gcry_md_close(digest);
    message = "cannot read " + path + ": " + std::strerror(readErrno);
    return false;
  }
  // The digest is read before gcry_md_close, which frees the buffer that gcry_md_read points into.
  hex = Hex(gcry_md_read(digest, GCRY_MD_SHA256), 32);
  gcry_md_close(digest);
  return true;
}

std::string NewRowId() {
  InitGcrypt();
  std::array<unsigned char, 16> bytes{};
  // 16 nonce bytes make 32 hex digits, the id length Row expects.
  gcry_create_nonce(bytes.data(), bytes.size());
  return Hex(bytes.data(), bytes.size());
}

std::string ValidText(std::string_view text) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string valid;
  valid.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // NUL bytes are dropped rather than replaced.
    if (lead == 0) {
      ++i;
      continue;
    }
    if (lead < 0x80) {
      valid += static_cast<char>(lead);
      ++i;
      continue;
    }
    // The length of the sequence and the range its second byte must fall in, so that overlong
    // forms, surrogates and code points past U+10FFFF are refused.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // Leads 0x80 to 0xC1 and 0xF5 upward get no length and are replaced; 0xC0 and 0xC1 could only
    // start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // A sequence cut short by the end of the text counts as invalid.
    bool whole = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      whole = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    }
    if (whole) {
      valid.append(text.substr(i, length));
      i += length;
    } else {
      valid += kReplacement;
      // Only the lead byte is consumed on failure, so the following bytes are judged on their own:
      // the overlong E0 80 80 becomes three replacement characters.
      ++i;
    }
  }
  return valid;
}

}  // namespace history
