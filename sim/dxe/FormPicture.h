// SPDX-License-Identifier: BSD-2-Clause
// The setup screen as a picture: the 80×25 cells drawn with a PSF1 font (the
// boot font, build/kernel/brix-light18.psf) into a graphics output
// framebuffer of the screen's size, and written out as a PNG.
//
//   Psf1Font font = LoadPsf1Font("build/kernel/brix-light18.psf");
//   WriteFormPicture(dxe.uefi(), session.Draw(), font, "setup-form.png");
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dxe/FormScreen.h"
#include "uefi/UefiPlatform.h"

namespace corvane::sim::dxe {

struct Psf1Font {
  uint32_t rows = 0;  // bytes per glyph; glyphs are 8 pixels wide
  uint32_t count = 0;
  std::vector<uint8_t> glyphs;
};

// Throws std::runtime_error naming the file when it cannot be read, is not
// PSF1, or is shorter than its glyphs.
Psf1Font LoadPsf1Font(const std::filesystem::path &path);

// Pixels as 0x00RRGGBB, row after row.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(uint32_t x, uint32_t y) const { return pixels[uint64_t{y} * width + x]; }
};

// Background and foreground colour of each cell style.
uint32_t StyleBackground(CellStyle style);
uint32_t StyleForeground(CellStyle style);

Picture DrawScreen(const ScreenGrid &grid, const Psf1Font &font);

// Puts a graphics output protocol framebuffer of the picture's size into the
// platform, draws the screen into it and writes its PNG. Throws
// std::runtime_error naming the file when it cannot be written.
void WriteFormPicture(uefi::UefiPlatform &platform, const ScreenGrid &grid, const Psf1Font &font,
                      const std::string &path);

}  // namespace corvane::sim::dxe
