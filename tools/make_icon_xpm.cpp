// Writes the program's icon (icon 128, its 32x32 image) as an XPM file, for the Linux desktop
// entry: the icon data is C++ in resources/, and desktops read image files.
#include <cstdio>
#include <span>

#include "resources/dialog_template.h"

namespace {

// One character per palette index, and one for the transparent pixels.
constexpr char kColourKeys[] = "0123456789abcdef";
constexpr char kTransparentKey = '.';
constexpr int kPaletteSize = 16;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.xpm\n", argv[0]);
    return 2;
  }
  const std::span<const resources::IconImage> images = resources::MainIconImages();
  if (images.empty()) {
    std::fprintf(stderr, "%s: the resources hold no icon\n", argv[0]);
    return 1;
  }
  const resources::IconImage& image = images.front();
  const std::span<const resources::RgbColour, kPaletteSize> palette = resources::IconPalette();

  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "/* XPM */\nstatic char* veltra_updater[] = {\n\"%d %d %d 1\",\n", image.size,
               image.size, kPaletteSize + 1);
  std::fprintf(out, "\"%c c None\",\n", kTransparentKey);
  for (int index = 0; index < kPaletteSize; ++index) {
    const resources::RgbColour& colour = palette[static_cast<std::size_t>(index)];
    std::fprintf(out, "\"%c c #%02X%02X%02X\",\n", kColourKeys[index], colour.r, colour.g,
                 colour.b);
  }
  for (int y = 0; y < image.size; ++y) {
    std::fputc('"', out);
    for (int x = 0; x < image.size; ++x) {
      const std::size_t at = static_cast<std::size_t>(y * image.size + x);
      std::fputc(image.transparent[at] ? kTransparentKey : kColourKeys[image.pixels[at] & 0x0F],
                 out);
    }
    std::fputs(y + 1 < image.size ? "\",\n" : "\"\n", out);
  }
  std::fputs("};\n", out);
  if (std::ferror(out) != 0 || std::fclose(out) != 0) {
    std::fprintf(stderr, "%s: cannot write the icon\n", argv[1]);
    return 1;
  }
  return 0;
}
