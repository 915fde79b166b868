// SPDX-License-Identifier: BSD-2-Clause
// Builds PSF1 font files for the loader tests: the 4-byte header and glyph
// bitmaps whose bytes say where they are (glyph g, row r holds g * 7 + r), so
// a test can tell which part of the file reached the glyph buffer.
#pragma once

#include <cstdint>
#include <vector>

namespace corvane::test {

struct PsfBuilder {
  uint8_t magic0 = 0x36;
  uint8_t magic1 = 0x04;
  uint8_t mode = 0;
  uint8_t charsize = 16;
  unsigned glyphs = 256;       // glyphs written to the file
  unsigned trailingBytes = 0;  // 0xEE bytes after the glyphs (must never be read)

  static uint8_t GlyphByte(unsigned glyph, unsigned row) {
    return static_cast<uint8_t>(glyph * 7 + row);
  }

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> out = {magic0, magic1, mode, charsize};
    for (unsigned g = 0; g < glyphs; ++g) {
      for (unsigned r = 0; r < charsize; ++r) out.push_back(GlyphByte(g, r));
    }
    out.insert(out.end(), trailingBytes, 0xEE);
    return out;
  }
};

}  // namespace corvane::test
