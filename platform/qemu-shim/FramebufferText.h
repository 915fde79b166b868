// SPDX-License-Identifier: BSD-2-Clause
// Lines of text drawn into the graphics output protocol's framebuffer with a
// PSF1 font (8 pixels wide, the font's height tall), light on dark: where
// the platform's form browser shows its form besides the serial console.
#pragma once

#include "Base.h"

struct FramebufferText {
  volatile UINT32 *Pixels;  // null when there is no GOP or no usable font
  UINT32 Width, Height, Pitch;  // pixels; Pitch is pixels per scan line
  const UINT8 *Glyphs;  // 256 glyphs of Rows bytes each
  UINT32 Rows;
};

// Finds the GOP (its current mode) and checks the font (PSF1: magic 36 04,
// mode, glyph height, 256 glyphs); Pixels stays null when either is missing.
void FramebufferTextInit(FramebufferText &Screen, const UINT8 *Font, UINTN FontSize);

// Clears the framebuffer and draws Count lines of Length characters each
// (NUL-terminated within), the line Highlight (or none: ~0) inverted.
void FramebufferTextShow(const FramebufferText &Screen, const CHAR16 *Lines, UINTN Length,
                         UINTN Count, UINTN Highlight);
