/*
 * Checks how the Send CMD text becomes command bytes, one table row at a time. `ParseTypedCommand`
 * reads the typed text, the console mode, the command form and an optional channel. The command
 * starts with 07 02 in InputsCtrl mode or 08 02 in ExtCtrl mode, followed by up to sixteen parsed
 * bytes. The IdDevice form inserts A5 first and puts the channel into the top three bits of the
 * first typed byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/ctrl_cmd_dialog.h"
#include "testing/fake/fake_driver.h"

namespace {

using service::CommandForm;
using service::ConsoleMode;
using testing::fake::Hex;

// The typed text of "Send CMD" and the exact command it becomes ("" when nothing is sent).
struct Case {
  const char* name = "";
  std::string typed;
  ConsoleMode mode = ConsoleMode::InputsCtrl;
  CommandForm form = CommandForm::Plain;
  // -1 means no channel. In that case IdDevice leaves the first typed byte as typed.
  int channel = -1;
  const char* command = "";
};

// Blanks and commas separate tokens, and each token is read like `strtol` with base detection on a
// lower-case "0x" prefix. Out-of-range values clamp to the 32-bit limits and then keep their low
// byte. For example, 99999999999 becomes 0x7FFFFFFF, which gives FF, and its negative becomes 00.
// Only the first 79 characters are read. With "12" ending at character 80, only "1" survives. A
// token that starts after character 79 leaves nothing to send.
const Case kCases[] = {
    {.name = "empty text", .typed = ""},
    {.name = "only separators", .typed = " ,, ,"},
    {.name = "one decimal", .typed = "5", .command = "07 02 05"},
    {.name = "mode one", .typed = "5", .mode = ConsoleMode::ExtCtrl, .command = "08 02 05"},
    {.name = "blanks and commas, runs are one break",
     .typed = " 1,2 ,, 3  ,4,",
     .command = "07 02 01 02 03 04"},
    {.name = "hex prefix", .typed = "0x1f 0xAa", .command = "07 02 1F AA"},
    {.name = "upper-case X is decimal and stops at X", .typed = "0X1f", .command = "07 02 00"},
    {.name = "hex without digits", .typed = "0x", .command = "07 02 00"},
    {.name = "no digits", .typed = "abc", .command = "07 02 00"},
    {.name = "digits then junk", .typed = "12ab", .command = "07 02 0C"},
    {.name = "low eight bits", .typed = "256 257 0x1FF", .command = "07 02 00 01 FF"},
    {.name = "negative decimal", .typed = "-1", .command = "07 02 FF"},
    {.name = "plus sign", .typed = "+7", .command = "07 02 07"},
    {.name = "hex with sign after the prefix", .typed = "0x-1", .command = "07 02 FF"},
    {.name = "beyond 32 bits takes the 32-bit limit",
     .typed = "99999999999 -99999999999",
     .command = "07 02 FF 00"},
    {.name = "tab is no separator", .typed = "1\t2", .command = "07 02 01"},
    {.name = "sixteen bytes at most",
     .typed = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
     .command = "07 02 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
    {.name = "79 characters are read", .typed = std::string(77, ' ') + "12", .command = "07 02 0C"},
    {.name = "the 80th character is cut",
     .typed = std::string(78, ' ') + "12",
     .command = "07 02 01"},
    {.name = "a token past 79 characters is lost", .typed = std::string(79, ' ') + "1"},
    {.name = "ID device with channel puts it in the top bits",
     .typed = "0xFF 0x34 9",
     .form = CommandForm::IdDevice,
     .channel = 7,
     .command = "07 02 A5 FF 34"},
    {.name = "ID device channel zero clears the top bits",
     .typed = "0xE1 2",
     .form = CommandForm::IdDevice,
     .channel = 0,
     .command = "07 02 A5 01 02"},
    {.name = "ID device channel three",
     .typed = "1 2",
     .form = CommandForm::IdDevice,
     .channel = 3,
     .command = "07 02 A5 61 02"},
    {.name = "ID device with one typed byte still carries the channel",
     .typed = "1",
     .form = CommandForm::IdDevice,
     .channel = 2,
     .command = "07 02 A5 41"},
    {.name = "ID device without tokens still sends A5",
     .typed = " , ",
     .form = CommandForm::IdDevice,
     .channel = 1,
     .command = "07 02 A5"},
    {.name = "ID device without channel takes fifteen typed bytes",
     .typed = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16",
     .form = CommandForm::IdDevice,
     .command = "07 02 A5 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
    {.name = "plain form ignores the channel",
     .typed = "0xE1 2",
     .channel = 5,
     .command = "07 02 E1 02"},
};

// For IdDevice, the channel is shifted into bits 5 to 7. For example, channel 3 with byte 1 gives
// 0x60 | 0x01 = 0x61, and channel 0 with 0xE1 gives 0x01.
TEST(SendCmdParse, TypedTextBecomesTheCommandBytes) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const service::TypedCommand command =
        service::ParseTypedCommand(c.typed, c.mode, c.form, c.channel);
    EXPECT_EQ(Hex(command.Bytes()), c.command);
  }
}

}  // namespace
