/*
 * Turns the resource data into the byte layouts Windows reads: a dialog template as 16-bit words,
 * an .ico file as bytes, and the two strings a file dialog takes. WordWriter and ByteWriter each
 * append to one vector and hand it over with Take, which moves it out, so each writer serves one
 * result. BuildDialogTemplate writes the header, then each control with ControlStyle's full style
 * and WriteClass's class. BuildIconFile drops unusable images, writes the directory with running
 * offsets, then each image through WriteImage in that same order, so the offsets match the data.
 */
#include "platform/win32/resource_bytes.h"

#include "platform/bytes.h"

namespace platform::win32 {

namespace {

// Style bits used here that the resources do not name.
constexpr std::uint32_t kWsChild = 0x40000000;
// DialogStyle adds this whenever the dialog names a font; only with it set does the template carry
// point size and face after the caption.
constexpr std::uint32_t kDsSetFont = 0x0040;
constexpr std::uint32_t kButtonTypeMask = 0x000F;
constexpr std::uint32_t kStaticTypeMask = 0x001F;
constexpr std::uint32_t kComboTypeMask = 0x0003;
constexpr std::uint32_t kListViewTypeMask = 0x0003;
constexpr std::uint32_t kBsGroupBox = 0x0007;
constexpr std::uint32_t kBsAutoCheckBox = 0x0003;
constexpr std::uint32_t kSsEtchedFrame = 0x0012;
constexpr std::uint32_t kCbsDropDown = 0x0002;
constexpr std::uint32_t kLvsReport = 0x0001;
constexpr std::uint16_t kFontWeightNormal = 400;

// Everything goes out in whole 16-bit units; a Dword is split low half first, so it reads back as
// a little-endian dword.
class WordWriter {
 public:
  void Word(std::uint16_t value) { words_.push_back(value); }
  void Short(short value) { Word(static_cast<std::uint16_t>(value)); }
  void Dword(std::uint32_t value) {
    Word(static_cast<std::uint16_t>(value & 0xFFFF));
    Word(static_cast<std::uint16_t>(value >> 16));
  }
  // Texts are ASCII; each byte becomes one UTF-16 unit, then the terminating zero.
  void Text(const char* text) {
    // A null text writes only the terminator, an empty string in the template.
    if (text != nullptr) {
      for (const char* p = text; *p != '\0'; ++p) Word(static_cast<unsigned char>(*p));
    }
    Word(0);
  }
  // The 0xFFFF marker tells the dialog manager that a class atom follows instead of a name.
  void Ordinal(std::uint16_t atom) {
    Word(0xFFFF);
    Word(atom);
  }
  // Alignment counts from the vector's start: an odd word count means the next item would start 2
  // bytes past a 4-byte boundary, so one zero word pads it.
  void AlignToDword() {
    if (words_.size() % 2 != 0) Word(0);
  }
  std::vector<std::uint16_t> Take() { return std::move(words_); }

 private:
  std::vector<std::uint16_t> words_;
};

void WriteClass(WordWriter& out, resources::ControlKind kind) {
  switch (kind) {
    case resources::ControlKind::GroupBox:
    case resources::ControlKind::PushButton:
    case resources::ControlKind::CheckBox:
      out.Ordinal(kButtonAtom);
      return;
    case resources::ControlKind::Static:
    case resources::ControlKind::Frame:
      out.Ordinal(kStaticAtom);
      return;
    case resources::ControlKind::Edit:
      out.Ordinal(kEditAtom);
      return;
    case resources::ControlKind::ComboBox:
      out.Ordinal(kComboBoxAtom);
      return;
    case resources::ControlKind::ListView:
      out.Text(kListViewClass);
      return;
  }
}

// Sets the type only when the field under `mask` is zero: a check box styled 0x00010000 gets type
// 3, one already carrying type 2 keeps it.
std::uint32_t WithType(std::uint32_t style, std::uint32_t mask, std::uint32_t type) {
  return (style & mask) == 0 ? style | type : style;
}

std::uint32_t DialogStyle(const resources::DialogTemplate& dialog) {
  return dialog.fontName != nullptr ? dialog.style | kDsSetFont : dialog.style;
}

}  // namespace

std::uint32_t ControlStyle(const resources::ControlTemplate& control) {
  const std::uint32_t style = control.style | kWsChild;
  switch (control.kind) {
    case resources::ControlKind::GroupBox:
      // A group box always ends up BS_GROUPBOX, whatever type the template gave: type 5 becomes 7.
      return (style & ~kButtonTypeMask) | kBsGroupBox;
    case resources::ControlKind::CheckBox:
      return WithType(style, kButtonTypeMask, kBsAutoCheckBox);
    case resources::ControlKind::Frame:
      return WithType(style, kStaticTypeMask, kSsEtchedFrame);
    case resources::ControlKind::ComboBox:
      return WithType(style, kComboTypeMask, kCbsDropDown);
    case resources::ControlKind::ListView:
      return WithType(style, kListViewTypeMask, kLvsReport);
    case resources::ControlKind::Static:
    case resources::ControlKind::Edit:
    case resources::ControlKind::PushButton:
      return style;
  }
  // Reached only for a kind value outside the listed enumerators.
  return style;
}

std::vector<std::uint16_t> BuildDialogTemplate(const resources::DialogTemplate& dialog) {
  WordWriter out;
  const std::uint32_t style = DialogStyle(dialog);
  const auto count = static_cast<std::uint16_t>(dialog.controls.size());
  // The position is left at 0,0: the dialog manager centres a window with DS_CENTER, and
  // otherwise the owner's position decides, as for any template.
  if (dialog.extended) {
    // The extended form starts with version 1, the signature and a help ID, and puts exStyle
    // before style, the reverse of the plain DLGTEMPLATE.
    out.Word(1);       // dlgVer
    out.Word(0xFFFF);  // signature of the extended form
    out.Dword(0);      // helpID
    out.Dword(dialog.exStyle);
    out.Dword(style);
  } else {
    out.Dword(style);
    out.Dword(dialog.exStyle);
  }
  out.Word(count);
  out.Short(0);
  out.Short(0);
  out.Short(dialog.cx);
  out.Short(dialog.cy);
  out.Word(0);  // no menu
  out.Word(0);  // the standard dialog class
  out.Text(dialog.caption);
  // The font fields exist only with DS_SETFONT; if the template's own style sets it without a font
  // name, Text writes an empty face.
  if ((style & kDsSetFont) != 0) {
    out.Word(static_cast<std::uint16_t>(dialog.pointSize));
    // The zero word covers two bytes at once, italic and character set.
    if (dialog.extended) {
      out.Word(kFontWeightNormal);
      out.Word(0);  // not italic; the default character set
    }
    out.Text(dialog.fontName);
  }

  for (const resources::ControlTemplate& control : dialog.controls) {
    // Each item must start on a 4-byte boundary, and the caption or the previous item's text can
    // end on any word.
    out.AlignToDword();
    if (dialog.extended) {
      out.Dword(0);  // helpID
      out.Dword(control.exStyle);
      out.Dword(ControlStyle(control));
    } else {
      out.Dword(ControlStyle(control));
      out.Dword(control.exStyle);
    }
    out.Short(control.x);
    out.Short(control.y);
    out.Short(control.cx);
    out.Short(control.cy);
    if (dialog.extended) {
      // The extended item's ID is a DWORD, the plain one's a WORD.
      out.Dword(static_cast<std::uint32_t>(control.id));
    } else {
      out.Word(static_cast<std::uint16_t>(control.id));
    }
    WriteClass(out, control.kind);
    out.Text(control.text);
    // This word is the creation-data size; zero ends the item.
    out.Word(0);  // no creation data
  }
  return out.Take();
}

// Example: "A|b" becomes "A\0b", gains a NUL because it ends in 'b', then another because the one
// before is 'b': "A\0b\0\0". "A|b||" already ends "\0\0" and stays; null or empty input gives
// "\0\0".
std::string FileDialogFilter(const char* barSeparated) {
  std::string filter = barSeparated != nullptr ? barSeparated : "";
  for (char& c : filter) {
    if (c == '|') c = '\0';
  }
  // The list ends with an empty entry: two NULs in a row, the string's own one included.
  if (filter.empty() || filter.back() != '\0') filter.push_back('\0');
  if (filter.size() < 2 || filter[filter.size() - 2] != '\0') filter.push_back('\0');
  return filter;
}

// "*.txt", ".txt" and "*txt" all give "txt"; null gives an empty string.
std::string FileDialogDefaultExtension(const char* extension) {
  std::string_view text = extension != nullptr ? extension : "";
  if (text.starts_with("*")) text.remove_prefix(1);
  if (text.starts_with(".")) text.remove_prefix(1);
  return std::string(text);
}

}  // namespace platform::win32

namespace platform::win32 {

namespace {

// Stores words and dwords through StoreLe16 and StoreLe32 into freshly appended room.
class ByteWriter {
 public:
  void Byte(std::uint8_t value) { bytes_.push_back(value); }
  void Word(std::uint16_t value) { StoreLe16(Grow(2), value); }
  void Dword(std::uint32_t value) { StoreLe32(Grow(4), value); }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  // Appends `count` bytes and returns where they start.
  std::uint8_t* Grow(std::size_t count) {
    bytes_.resize(bytes_.size() + count);
    // The pointer is taken after the resize, which may move the storage, and is used at once
    // before the next write.
    return bytes_.data() + bytes_.size() - count;
  }

  std::vector<std::uint8_t> bytes_;
};

constexpr std::uint32_t kIconDirSize = 6;
constexpr std::uint32_t kIconDirEntrySize = 16;
constexpr std::uint32_t kBitmapInfoHeaderSize = 40;
constexpr std::uint32_t kPaletteSize = 16 * 4;
constexpr std::uint16_t kBitsPerPixel = 4;

// Bitmap rows are padded to whole 32-bit words.
std::uint32_t RowBytes(int width, int bitsPerPixel) {
  // A 16-pixel row takes (64 + 31) / 32 * 4 = 8 bytes at 4 bits and 4 bytes at 1 bit; 24 pixels at
  // 1 bit also round up to 4.
  return static_cast<std::uint32_t>((width * bitsPerPixel + 31) / 32 * 4);
}

// Header, palette, colour rows and mask rows: 40 + 64 + 16 * 8 + 16 * 4 = 296 bytes for a 16-pixel
// image.
std::uint32_t ImageBytes(const resources::IconImage& image) {
  const auto rows = static_cast<std::uint32_t>(image.size);
  return kBitmapInfoHeaderSize + kPaletteSize + rows * RowBytes(image.size, kBitsPerPixel) +
         rows * RowBytes(image.size, 1);
}

void WriteImage(ByteWriter& out, const resources::IconImage& image,
                std::span<const resources::RgbColour, 16> palette) {
  const int size = image.size;
  out.Dword(kBitmapInfoHeaderSize);
  out.Dword(static_cast<std::uint32_t>(size));
  out.Dword(static_cast<std::uint32_t>(size * 2));  // the colour image and the mask, stacked
  out.Word(1);                                      // planes
  out.Word(kBitsPerPixel);
  out.Dword(0);  // no compression
  // Only the two bitmaps' rows count here: 192 bytes for a 16-pixel image.
  out.Dword(ImageBytes(image) - kBitmapInfoHeaderSize - kPaletteSize);
  out.Dword(0);
  out.Dword(0);
  out.Dword(16);  // colours used
  out.Dword(0);
  // Each entry is blue, green, red, then a zero byte.
  for (const resources::RgbColour& colour : palette) {
    out.Byte(colour.b);
    out.Byte(colour.g);
    out.Byte(colour.r);
    out.Byte(0);
  }
  // Both bitmaps are stored bottom row first. A transparent pixel is black in the colour image,
  // so that the mask alone decides what shows through.
  const auto at = [&](int x, int y) { return static_cast<std::size_t>(y * size + x); };
  for (int y = size - 1; y >= 0; --y) {
    std::uint32_t written = 0;
    for (int x = 0; x < size; x += 2) {
      std::uint8_t pair = 0;
      for (int half = 0; half < 2; ++half) {
        const int px = x + half;
        if (px >= size) break;
        const std::uint8_t index = image.transparent[at(px, y)]
                                       ? 0
                                       : static_cast<std::uint8_t>(image.pixels[at(px, y)] & 0x0F);
        // The left pixel of a pair takes the high nibble: indices 3 and 10 give 0x3A; with an odd
        // width the last low nibble stays 0.
        pair = static_cast<std::uint8_t>(pair | (half == 0 ? index << 4 : index));
      }
      out.Byte(pair);
      ++written;
    }
    // Pads the row to RowBytes: 20 pixels write 10 bytes, then 2 zeros to reach 12.
    for (; written < RowBytes(size, kBitsPerPixel); ++written) out.Byte(0);
  }
  for (int y = size - 1; y >= 0; --y) {
    std::uint32_t written = 0;
    for (int x = 0; x < size; x += 8) {
      std::uint8_t bits = 0;
      for (int bit = 0; bit < 8 && x + bit < size; ++bit) {
        // The leftmost pixel of each group of eight is bit 0x80; a set bit lets the background
        // show.
        if (image.transparent[at(x + bit, y)])
          bits = static_cast<std::uint8_t>(bits | (0x80 >> bit));
      }
      out.Byte(bits);
      ++written;
    }
    for (; written < RowBytes(size, 1); ++written) out.Byte(0);
  }
}

}  // namespace

std::vector<std::uint8_t> BuildIconFile(std::span<const resources::IconImage> allImages,
                                        std::span<const resources::RgbColour, 16> palette) {
  std::vector<resources::IconImage> images;
  for (const resources::IconImage& image : allImages) {
    const auto pixelCount =
        static_cast<std::size_t>(image.size) * static_cast<std::size_t>(image.size);
    // Images of size 0 or over 256, or with too few pixel or mask entries, are dropped before the
    // count is written, so the directory lists only the kept ones.
    if (image.size > 0 && image.size <= 256 && image.pixels.size() >= pixelCount &&
        image.transparent.size() >= pixelCount) {
      images.push_back(image);
    }
  }
  ByteWriter out;
  out.Word(0);  // reserved
  out.Word(1);  // an icon, not a cursor
  out.Word(static_cast<std::uint16_t>(images.size()));
  // The first image begins right after the directory: with two images, at 6 + 2 * 16 = 38.
  std::uint32_t offset =
      kIconDirSize + kIconDirEntrySize * static_cast<std::uint32_t>(images.size());
  for (const resources::IconImage& image : images) {
    // A size of 256 is written as 0.
    out.Byte(static_cast<std::uint8_t>(image.size));
    out.Byte(static_cast<std::uint8_t>(image.size));
    out.Byte(16);  // colours
    out.Byte(0);
    out.Word(1);  // planes
    out.Word(kBitsPerPixel);
    out.Dword(ImageBytes(image));
    out.Dword(offset);
    // Offsets run on in directory order, which is also the order the last loop writes the images,
    // so each entry points at its own bitmap.
    offset += ImageBytes(image);
  }
  for (const resources::IconImage& image : images) WriteImage(out, image, palette);
  return out.Take();
}

}  // namespace platform::win32
