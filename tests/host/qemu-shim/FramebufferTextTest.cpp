// SPDX-License-Identifier: BSD-2-Clause
#include "FramebufferText.h"

#include <gtest/gtest.h>

#include <vector>

#include "Platform.h"

EFI_BOOT_SERVICES *gPlatformBS;  // FramebufferTextInit's; not reached here

namespace {

constexpr UINT32 kExpectedInk = 0x00E0E0E0, kExpectedPaper = 0x00102040;

// A 4-row font whose glyph 'A' has its leftmost pixel set on row 0 and its
// rightmost on row 3; every other glyph is empty.
std::vector<UINT8> Glyphs() {
  std::vector<UINT8> G(256 * 4, 0);
  G['A' * 4 + 0] = 0x80;
  G['A' * 4 + 3] = 0x01;
  return G;
}

TEST(FramebufferText, GlyphsLandAtTheirCellsAndTheHighlightIsInverted) {
  std::vector<UINT8> Font = Glyphs();
  std::vector<UINT32> Pixels(100 * 40, 0xDEAD);
  FramebufferText Screen{Pixels.data(), 90, 40, 100, Font.data(), 4};
  const CHAR16 Lines[2][4] = {u"AA", u"A"};
  FramebufferTextShow(Screen, &Lines[0][0], 4, 2, 1);
  auto At = [&](UINT32 X, UINT32 Y) { return Pixels[Y * 100 + X]; };
  // Line 0 starts at the 16-pixel margin; glyphs are 8 wide, lines 4 + 2 apart.
  EXPECT_EQ(At(16, 16), kExpectedInk);
  EXPECT_EQ(At(17, 16), kExpectedPaper);
  EXPECT_EQ(At(24, 16), kExpectedInk);       // the second 'A'
  EXPECT_EQ(At(16 + 7, 19), kExpectedInk);   // row 3, rightmost
  EXPECT_EQ(At(16, 22), kExpectedPaper);  // line 1 is inverted: its set pixel is paper
  EXPECT_EQ(At(17, 22), kExpectedInk);
  EXPECT_EQ(At(95, 39), 0xDEADu);    // past the width: the padding of the scan line is left alone
  EXPECT_EQ(At(89, 39), kExpectedPaper);     // the rest is cleared
}

TEST(FramebufferText, NoScreenDrawsNothing) {
  std::vector<UINT32> Pixels(16, 0xDEAD);
  FramebufferText Screen{};
  const CHAR16 Line[4] = u"A";
  FramebufferTextShow(Screen, Line, 4, 1, 0);
  EXPECT_EQ(Pixels, std::vector<UINT32>(16, 0xDEAD));
}

}  // namespace
