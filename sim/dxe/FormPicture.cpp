// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/FormPicture.h"

#include <cstring>
#include <stdexcept>

#include "kernel/GlyphWriter.h"
#include "loader/Corvane.h"
#include "image/HostFile.h"
#include "uefi/GraphicsOutput.h"

namespace corvane::sim::dxe {

namespace {

// Paints a grid of styled character cells as an RGB image and saves it as a PNG. The font loader
// checks the file's header and glyph bytes, because the drawing code indexes the glyphs by the row
// count it is given and checks nothing again. Drawing gives each cell a block 8 pixels wide and
// one font height tall, with colours from a single style table. The writer then copies the
// finished pixels into the framebuffer of a short-lived graphics output, which produces the file.
constexpr uint32_t kBackground = 0x102040;
constexpr uint32_t kForeground = 0xE0E0E0;
constexpr uint32_t kAccent = 0xFFC040;
constexpr uint32_t kBar = 0xC0C8D0;

struct Colours {
  uint32_t background, foreground;
};

Colours StyleColours(CellStyle style) {
  switch (style) {
    case CellStyle::Normal:
      return {kBackground, kForeground};
    case CellStyle::TitleBar:
    case CellStyle::Hints:
      return {kBar, kBackground};
    case CellStyle::Heading:
      return {kBackground, kAccent};
    case CellStyle::ReadOnly:
      return {kBackground, 0x8898A8};
    case CellStyle::Selected:
      return {kForeground, kBackground};
    case CellStyle::Help:
      return {kBackground, 0xA0C8F0};
    case CellStyle::Popup:
      return {0x28487A, kForeground};
    case CellStyle::PopupSelected:
      return {kAccent, kBackground};
    case CellStyle::Status:
      return {kBackground, 0x90F090};
  }
  // Reached only by a value outside the enumerators, which is then shown as Normal; a new style
  // needs its own case above.
  return {kBackground, kForeground};
}

}  // namespace

uint32_t StyleBackground(CellStyle style) { return StyleColours(style).background; }
uint32_t StyleForeground(CellStyle style) { return StyleColours(style).foreground; }

Psf1Font LoadPsf1Font(const std::filesystem::path &path) {
  // A PSF1 font of 512 glyphs of 255 rows with a Unicode table is far below this.
  constexpr uint64_t kMaxFontFileSize = 1 << 20;
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadHostFile(path.string(), kMaxFontFileSize, "font");
  } catch (const HostFileError &e) {
    // Callers are promised std::runtime_error, so only the message of the reader's own exception
    // goes on.
    throw std::runtime_error(e.what());
  }
  PSF1Header header{};
  // The header is copied only when the file is long enough to hold it; a shorter file fails the
  // next test on its size and is reported as not PSF1.
  if (bytes.size() >= sizeof header) std::memcpy(&header, bytes.data(), sizeof header);
  if (bytes.size() < sizeof header || header.magic[0] != PSF1_MAGIC0 ||
      header.magic[1] != PSF1_MAGIC1)
    throw std::runtime_error(path.string() + ": not a PSF1 font");
  Psf1Font font;
  font.rows = header.charsize;
  font.count = (header.mode & PSF1_MODE512) != 0 ? 512 : 256;  // other bits: a Unicode table
  if (font.rows == 0) throw std::runtime_error(path.string() + ": the font's glyphs have no rows");
  // One byte per glyph row: 16 rows and 256 glyphs ask for 4096 bytes after the header.
  const uint64_t size = uint64_t{font.rows} * font.count;
  const uint64_t glyphBytes = bytes.size() - sizeof header;
  if (glyphBytes < size)
    throw std::runtime_error(path.string() + ": " + std::to_string(glyphBytes) +
                             " bytes of glyphs where the header asks for " + std::to_string(size));
  const auto glyphs = bytes.begin() + sizeof header;
  // Bytes past the last glyph, such as a Unicode table, are dropped, so glyphs holds exactly rows
  // * count bytes.
  font.glyphs.assign(glyphs, glyphs + static_cast<ptrdiff_t>(size));
  return font;
}

Picture DrawScreen(const ScreenGrid &grid, const Psf1Font &font) {
  Picture p;
  p.width = ScreenGrid::kColumns * 8;
  // The height follows the font: 16 rows per glyph give a picture of 640 by 400.
  p.height = ScreenGrid::kRows * font.rows;
  p.pixels.assign(uint64_t{p.width} * p.height, kBackground);
  for (int row = 0; row < ScreenGrid::kRows; ++row) {
    for (int column = 0; column < ScreenGrid::kColumns; ++column) {
      const Cell &cell = grid.at(row, column);
      const Colours colours = StyleColours(cell.style);
      const uint32_t x0 = static_cast<uint32_t>(column) * 8;
      const uint32_t y0 = static_cast<uint32_t>(row) * font.rows;
      // The background has to go down first, since it covers the whole cell and would wipe out a
      // glyph drawn before it.
      for (uint32_t y = y0; y < y0 + font.rows; ++y)
        for (uint32_t x = x0; x < x0 + 8; ++x)
          p.pixels[uint64_t{y} * p.width + x] = colours.background;
      const char text[2] = {cell.ch, '\0'};
      WriteGlyphs(font.glyphs.data(), font.rows, x0, y0, text, 1, [&](uint32_t x, uint32_t y) {
        p.pixels[uint64_t{y} * p.width + x] = colours.foreground;
      });
    }
  }
  return p;
}

void WriteFormPicture(uefi::UefiPlatform &platform, const ScreenGrid &grid, const Psf1Font &font,
                      const std::string &path) {
  const Picture picture = DrawScreen(grid, font);
  uefi::GopSpec spec;
  // The scan line is as long as the picture is wide, so rows follow each other without padding and
  // one block copy fills the framebuffer.
  spec.modes = {{picture.width, picture.height, picture.width}};
  uefi::GraphicsOutput gop(platform, spec);
  std::vector<uint8_t> bytes;
  bytes.reserve(picture.pixels.size() * 4);
  // Lowest byte first: 0x102040 is stored as 40 20 10 00.
  for (uint32_t pixel : picture.pixels) {  // BGRX
    bytes.push_back(static_cast<uint8_t>(pixel));
    bytes.push_back(static_cast<uint8_t>(pixel >> 8));
    bytes.push_back(static_cast<uint8_t>(pixel >> 16));
    bytes.push_back(0);
  }
  platform.memory().WriteBytes(gop.frameBufferBase(), bytes);
  gop.WritePng(path);
}

}  // namespace corvane::sim::dxe
