// SPDX-License-Identifier: BSD-2-Clause
// Text in a PSF1 font's glyphs (8 pixels wide, `Rows` bytes each, glyph 0
// first): Plot(X, Y) is called for every pixel a glyph sets, each font pixel
// drawn Scale by Scale. Freestanding, so that the kernel and the simulator's
// form picture draw the same letters.
#pragma once

#include <stdint.h>

template <typename PlotFn>
void WriteGlyphs(const uint8_t *Glyphs, uint32_t Rows, uint32_t X, uint32_t Y, const char *S,
                 uint32_t Scale, PlotFn Plot) {
  for (; *S != '\0'; ++S, X += 8 * Scale) {
    const uint8_t *Glyph = Glyphs + static_cast<uint8_t>(*S) * Rows;
    for (uint32_t Row = 0; Row < Rows * Scale; ++Row) {
      for (uint32_t Col = 0; Col < 8 * Scale; ++Col) {
        if (Glyph[Row / Scale] & (0x80 >> (Col / Scale))) Plot(X + Col, Y + Row);
      }
    }
  }
}
