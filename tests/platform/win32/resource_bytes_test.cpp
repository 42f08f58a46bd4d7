/*
 * Checks the Windows resource images the win32 platform builds in memory. Dialog templates are
 * read back word by word in the order the dialog manager walks them, in both the classic and the
 * extended layouts, against the template they came from. Further tests check that control styles
 * gain the child flag and their kind's type, how file dialog filters and default extensions are
 * rewritten, and icon files at fixed byte offsets: directory, bitmap header, palette, bottom-up
 * pixel rows and transparency mask. A cursor reader over 16-bit words drives the template test,
 * and two little-endian helpers read the icon bytes.
 */
#include "platform/win32/resource_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "resources/dialog_template.h"
#include "resources/resource_ids.h"

namespace {

namespace st = resources::style;

// Reads a dialog template image back the way the dialog manager walks it.
class TemplateReader {
 public:
  // Keeps a reference to the words, so the vector must outlive the reader. The cursor starts at
  // word 0.
  explicit TemplateReader(const std::vector<std::uint16_t>& words) : words_(words) {}

  // Reading past the end adds a failure and returns 0 instead of throwing, so a short template
  // shows as failed expectations and the test carries on.
  std::uint16_t Word() { return at_ < words_.size() ? words_[at_++] : Overrun(); }
  std::uint32_t Dword() {
    // The low word is read in its own statement because two Word calls in one expression would run
    // in an unspecified order. Words 0x0001 then 0x0002 give 0x00020001.
    const std::uint32_t low = Word();
    return low | static_cast<std::uint32_t>(Word()) << 16;
  }
  // Coordinates and sizes are signed 16-bit values, so the word 0xFFFF reads as -1.
  short Short() { return static_cast<short>(Word()); }
  std::string Text() {
    std::string text;
    // Reads until a zero word and consumes it. Each UTF-16 unit is narrowed to char, so only texts
    // in the first 256 code points read back unchanged.
    for (std::uint16_t c = Word(); c != 0; c = Word()) text.push_back(static_cast<char>(c));
    return text;
  }
  // A class or title: an ordinal after 0xFFFF, or a text.
  std::string ClassOrText() {
    // Peeks at the word without moving the cursor, so a text starting with any other word is read
    // whole by Text.
    if (at_ < words_.size() && words_[at_] == 0xFFFF) {
      Word();
      // An ordinal reads as "#" plus its decimal value: 0xFFFF 0x0080 gives "#128", the form
      // ExpectedClass uses.
      return std::string("#").append(std::to_string(Word()));
    }
    return Text();
  }
  // Each item starts on a 4-byte boundary, which with 2-byte words means an even word index, so at
  // most one zero pad word is skipped.
  void AlignToDword() {
    if (at_ % 2 != 0) {
      EXPECT_EQ(Word(), 0) << "padding";
    }
  }
  [[nodiscard]] bool AtEnd() const { return at_ == words_.size(); }
  [[nodiscard]] std::size_t position() const { return at_; }

 private:
  std::uint16_t Overrun() {
    ADD_FAILURE() << "read past the end of the template";
    return 0;
  }
  const std::vector<std::uint16_t>& words_;
  std::size_t at_ = 0;
};

// Predefined control classes appear as ordinals: 128 button, 129 edit, 130 static, 133 combo box.
// The list view is named by its class text.
std::string ExpectedClass(resources::ControlKind kind) {
  switch (kind) {
    case resources::ControlKind::GroupBox:
    case resources::ControlKind::PushButton:
    case resources::ControlKind::CheckBox:
      return "#128";
    case resources::ControlKind::Edit:
      return "#129";
    case resources::ControlKind::Static:
    case resources::ControlKind::Frame:
      return "#130";
    case resources::ControlKind::ComboBox:
      return "#133";
    case resources::ControlKind::ListView:
      return "SysListView32";
  }
  // Reached only for a value outside the listed kinds. "?" matches no class the builder writes, so
  // such a control fails the check.
  return "?";
}

TEST(DialogTemplateImage, EveryTemplateReadsBackAsTheDialogManagerWalksIt) {
  struct Case {
    int id;
    bool extended;
  };
  const Case cases[] = {{resources::IDD_MAIN, false},
                        {resources::IDD_ICTRL_CMD, false},
                        {resources::IDD_ECTRL_CMD, true},
                        {resources::IDD_RELAY_TEST, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("template " + std::to_string(c.id));
    const resources::DialogTemplate* dialog = resources::FindDialogTemplate(c.id);
    ASSERT_NE(dialog, nullptr);
    // This stops before reading if the template's layout differs from the one the case expects,
    // because the two headers order their fields differently.
    ASSERT_EQ(dialog->extended, c.extended);
    const std::vector<std::uint16_t> image = platform::win32::BuildDialogTemplate(*dialog);
    TemplateReader in(image);

    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    if (c.extended) {
      // The extended header opens with version 1 and the 0xFFFF signature, then the help id, then
      // the extended style before the style. The classic header puts the style first.
      EXPECT_EQ(in.Word(), 1);       // version
      EXPECT_EQ(in.Word(), 0xFFFF);  // signature
      EXPECT_EQ(in.Dword(), 0u);     // help id
      exStyle = in.Dword();
      style = in.Dword();
    } else {
      style = in.Dword();
      exStyle = in.Dword();
    }
    // The builder always adds DS_SETFONT, which is why a point size and typeface follow the
    // caption below.
    EXPECT_EQ(style, dialog->style | st::DS_SETFONT);
    EXPECT_EQ(exStyle, dialog->exStyle);
    // The item count must match the template's controls, so the loop reads exactly that many items
    // before AtEnd is checked.
    EXPECT_EQ(in.Word(), dialog->controls.size());
    in.Short();  // x
    in.Short();  // y
    EXPECT_EQ(in.Short(), dialog->cx);
    EXPECT_EQ(in.Short(), dialog->cy);
    EXPECT_EQ(in.ClassOrText(), "");  // no menu
    EXPECT_EQ(in.ClassOrText(), "");  // the standard dialog class
    EXPECT_EQ(in.Text(), dialog->caption);
    EXPECT_EQ(in.Word(), 8);  // points
    // Only the extended font block has a weight (400) and a word packing the italic flag and
    // character set.
    if (c.extended) {
      EXPECT_EQ(in.Word(), 400);  // weight
      EXPECT_EQ(in.Word(), 0);    // italic, character set
    }
    EXPECT_EQ(in.Text(), "MS Sans Serif");

    for (const resources::ControlTemplate& control : dialog->controls) {
      SCOPED_TRACE(std::string("control ") + std::to_string(control.id) + " \"" + control.text +
                   "\"");
      in.AlignToDword();
      EXPECT_EQ(in.position() % 2, 0u);
      std::uint32_t itemStyle = 0;
      std::uint32_t itemExStyle = 0;
      if (c.extended) {
        EXPECT_EQ(in.Dword(), 0u);  // help id
        itemExStyle = in.Dword();
        itemStyle = in.Dword();
      } else {
        itemStyle = in.Dword();
        itemExStyle = in.Dword();
      }
      EXPECT_EQ(itemStyle, platform::win32::ControlStyle(control));
      EXPECT_EQ(itemExStyle, control.exStyle);
      EXPECT_EQ(in.Short(), control.x);
      EXPECT_EQ(in.Short(), control.y);
      EXPECT_EQ(in.Short(), control.cx);
      EXPECT_EQ(in.Short(), control.cy);
      // Classic items store a 16-bit id, read signed; extended items store a 32-bit id.
      const int id = c.extended ? static_cast<int>(in.Dword()) : static_cast<short>(in.Word());
      EXPECT_EQ(id, control.id);
      EXPECT_EQ(in.ClassOrText(), ExpectedClass(control.kind));
      EXPECT_EQ(in.ClassOrText(), control.text);
      EXPECT_EQ(in.Word(), 0);  // no creation data
    }
    // Landing exactly on the end proves the builder wrote no stray or missing words after the last
    // item.
    EXPECT_TRUE(in.AtEnd());
  }
}

// The style given is kept, WS_CHILD is always added, and the kind's type is added unless it is
// already present. WS_VISIBLE appears only when given.
TEST(DialogTemplateImage, ControlStylesAreChildrenOfTheirKind) {
  struct Case {
    const char* name;
    resources::ControlKind kind;
    std::uint32_t style;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"group box", resources::ControlKind::GroupBox, st::WS_VISIBLE,
       st::WS_CHILD | st::WS_VISIBLE | st::BS_GROUPBOX},
      {"check box keeps its multi-line text", resources::ControlKind::CheckBox,
       st::WS_VISIBLE | st::BS_MULTILINE | st::BS_TOP | st::BS_LEFT,
       st::WS_CHILD | st::WS_VISIBLE | st::BS_MULTILINE | st::BS_TOP | st::BS_LEFT |
           st::BS_AUTOCHECKBOX},
      {"hidden check box stays hidden", resources::ControlKind::CheckBox, st::BS_AUTOCHECKBOX,
       st::WS_CHILD | st::BS_AUTOCHECKBOX},
      {"default push button", resources::ControlKind::PushButton, st::BS_DEFPUSHBUTTON,
       st::WS_CHILD | st::BS_DEFPUSHBUTTON},
      {"frame without a type is etched", resources::ControlKind::Frame, 0,
       st::WS_CHILD | st::SS_ETCHEDFRAME},
      {"centred text stays centred", resources::ControlKind::Static, st::SS_CENTER,
       st::WS_CHILD | st::SS_CENTER},
      {"combo box drops down", resources::ControlKind::ComboBox, st::WS_VSCROLL,
       st::WS_CHILD | st::WS_VSCROLL | st::CBS_DROPDOWN},
      {"list view is a report", resources::ControlKind::ListView, st::WS_BORDER,
       st::WS_CHILD | st::WS_BORDER | st::LVS_REPORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the kind and the style differ between cases.
    const resources::ControlTemplate control{1, c.kind, "", 0, 0, 1, 1, c.style, 0, {}};
    EXPECT_EQ(platform::win32::ControlStyle(control), c.expected);
  }
}

// Bars become NULs and the result always ends with an empty entry, so a filter without closing
// bars gains them, and a null filter gives just two NULs.
TEST(FileDialogSettings, FilterBecomesNulSeparatedListWithClosingEmptyEntry) {
  struct Case {
    const char* name;
    const char* filter;
    std::string expected;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"one entry with closing bars", "Binary files (*.bin)|*.bin||",
       "Binary files (*.bin)\0*.bin\0\0"s},
      {"closing bars missing", "Binary files (*.bin)|*.bin", "Binary files (*.bin)\0*.bin\0\0"s},
      {"two entries", "A|*.a|B|*.b||", "A\0*.a\0B\0*.b\0\0"s},
      {"none", nullptr, "\0\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::win32::FileDialogFilter(c.filter), c.expected);
  }
}

// Drops a leading "*" and ".", whichever are present. A null extension gives an empty string.
TEST(FileDialogSettings, DefaultExtensionLosesWildcardAndDot) {
  EXPECT_EQ(platform::win32::FileDialogDefaultExtension("*.bin"), "bin");
  EXPECT_EQ(platform::win32::FileDialogDefaultExtension(".bin"), "bin");
  EXPECT_EQ(platform::win32::FileDialogDefaultExtension("bin"), "bin");
  EXPECT_EQ(platform::win32::FileDialogDefaultExtension(nullptr), "");
}

// Little-endian, lowest byte first. at() throws if the file is too short, and gtest reports that
// as a failure.
std::uint32_t Dword(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
                                    bytes.at(at + 3) << 24);
}
std::uint16_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

TEST(IconFile, SmallImageIsStoredBottomUpWithItsMask) {
  // A 16x16 fixture: palette index = row number (0-15), with the top-left pixel transparent.
  std::array<std::uint8_t, 256> pixels{};
  std::array<bool, 256> transparent{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x)
      pixels[static_cast<std::size_t>(y * 16 + x)] = static_cast<std::uint8_t>(y);
  }
  pixels[1] = 9;  // top row, second pixel: the low nibble of the first byte of that row
  transparent[0] = true;
  const resources::IconImage image{16, pixels, transparent};
  const std::vector<std::uint8_t> file =
      platform::win32::BuildIconFile(std::span(&image, 1), resources::IconPalette());

  // The image is a 40-byte bitmap header, 16 palette entries of 4 bytes (64), then 16 rows of
  // 4-bit pixels at 8 bytes each. A 1-bit mask follows, with each 2-byte row padded to 4 bytes: 40
  // + 64 + 128 + 64 = 296.
  const std::size_t imageBytes = 40 + 64 + 16 * 8 + 16 * 4;
  // The image follows a 6-byte directory header and one 16-byte entry, making 318 bytes in all.
  ASSERT_EQ(file.size(), 6 + 16 + imageBytes);
  EXPECT_EQ(Word(file, 2), 1);  // an icon
  EXPECT_EQ(Word(file, 4), 1);  // one image
  EXPECT_EQ(file[6], 16);
  EXPECT_EQ(file[8], 16);        // colours
  EXPECT_EQ(Word(file, 12), 4);  // bits per pixel
  EXPECT_EQ(Dword(file, 14), imageBytes);
  const std::size_t header = Dword(file, 18);
  // The single image starts right after the directory: 6 + 16 = 22.
  EXPECT_EQ(header, 22u);
  EXPECT_EQ(Dword(file, header + 4), 16u);
  // The height is doubled, 2 × 16 = 32, because the colour rows and the mask rows are stacked in
  // one bitmap.
  EXPECT_EQ(Dword(file, header + 8), 32u);  // image and mask stacked

  // The palette follows as blue, green, red, zero.
  const resources::RgbColour red = resources::IconPalette()[9];
  // Entry 9 sits at header + 40 + 9 × 4, with blue at its first byte and red two bytes later.
  EXPECT_EQ(file[header + 40 + 9 * 4], red.b);
  EXPECT_EQ(file[header + 40 + 9 * 4 + 2], red.r);

  const std::size_t colours = header + 40 + 64;
  const std::size_t mask = colours + 16 * 8;
  // Rows are stored bottom-up, so the first colour byte holds two pixels of row 15, each index 15,
  // giving 0xFF.
  EXPECT_EQ(file[colours], 0xFF);  // bottom row first: index 15 twice
  const std::size_t topRow = colours + 15 * 8;
  // The top row is the last colour row. Its first byte packs pixel 0 in the high nibble, written
  // as 0 because it is transparent, and pixel 1 (index 9) in the low nibble.
  EXPECT_EQ(file[topRow], 0x09);  // transparent pixel black, then index 9
  EXPECT_EQ(file[topRow + 1], 0x00);
  // The mask is bottom-up too. The top row's first byte has its high bit set for the transparent
  // leftmost pixel, and the bottom row has no transparent pixels.
  EXPECT_EQ(file[mask + 15 * 4], 0x80);  // the top-left pixel shows through
  EXPECT_EQ(file[mask], 0x00);
}

TEST(IconFile, MainIconHoldsBothImagesBackToBack) {
  const std::vector<std::uint8_t> file =
      platform::win32::BuildIconFile(resources::MainIconImages(), resources::IconPalette());
  ASSERT_EQ(Word(file, 4), 2);
  // Directory entries are 16 bytes each, at 6 and 22, with the width in byte 0, the image size at
  // +8 and its offset at +12.
  const std::uint32_t bigSize = Dword(file, 6 + 8);
  const std::uint32_t bigOffset = Dword(file, 6 + 12);
  const std::uint32_t smallSize = Dword(file, 22 + 8);
  const std::uint32_t smallOffset = Dword(file, 22 + 12);
  EXPECT_EQ(file[6], 32);
  EXPECT_EQ(file[22], 16);
  // The 32-pixel image has 16 bytes per 4-bit row and a 4-byte mask row, giving 40 + 64 + 512 +
  // 128 = 744.
  EXPECT_EQ(bigSize, 40u + 64 + 32 * 16 + 32 * 4);
  // The small image follows the big one directly, and the file ends where the small image ends.
  EXPECT_EQ(smallOffset, bigOffset + bigSize);
  EXPECT_EQ(file.size(), smallOffset + smallSize);
}

TEST(IconFile, ImageWithShortDataIsLeftOut) {
  const std::array<std::uint8_t, 10> pixels{};
  const std::array<bool, 10> transparent{};
  const resources::IconImage image{16, pixels, transparent};
  const std::vector<std::uint8_t> file =
      platform::win32::BuildIconFile(std::span(&image, 1), resources::IconPalette());
  // Ten pixels cannot fill a 16×16 image of 256, so the image is dropped and only the 6-byte
  // header, with a count of 0, remains.
  EXPECT_EQ(file.size(), 6u);
  EXPECT_EQ(Word(file, 4), 0);
}

}  // namespace
