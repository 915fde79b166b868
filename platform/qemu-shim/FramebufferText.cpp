// SPDX-License-Identifier: BSD-2-Clause
#include "FramebufferText.h"

#include "Platform.h"

namespace {

constexpr UINT32 kInk = 0x00E0E0E0, kPaper = 0x00102040;  // 0x00RRGGBB, blue in the low byte
constexpr UINT32 kGlyphWidth = 8, kMargin = 16;

// Paints the whole cell, ink and paper, clipped at the right and bottom edges.
void DrawGlyph(const FramebufferText &S, UINT32 X, UINT32 Y, CHAR16 C, bool Inverted) {
  // Characters past the 256 glyphs show as a question mark. With 16 rows, 'A' (65) starts at byte
  // 1040.
  const UINT8 *Glyph = S.Glyphs + (C < 256 ? C : '?') * S.Rows;
  for (UINT32 R = 0; R < S.Rows && Y + R < S.Height; ++R) {
    volatile UINT32 *Row = S.Pixels + UINTN{Y + R} * S.Pitch + X;
    for (UINT32 Bit = 0; Bit < kGlyphWidth && X + Bit < S.Width; ++Bit) {
      // The top bit is the leftmost pixel.
      bool On = (Glyph[R] & (0x80 >> Bit)) != 0;
      Row[Bit] = On != Inverted ? kInk : kPaper;
    }
  }
}

}  // namespace

void FramebufferTextInit(FramebufferText &Screen, const UINT8 *Font, UINTN FontSize) {
  // Clears Pixels first, so each early return below leaves the screen marked unusable.
  Screen = FramebufferText{};
  EFI_GUID GopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  if (Font == nullptr || FontSize < 4 || Font[0] != 0x36 || Font[1] != 0x04) return;
  UINT32 Rows = Font[3];
  // A font 16 rows high needs at least 4 + 4096 bytes.
  if (Rows == 0 || FontSize < 4 + 256 * UINTN{Rows}) return;
  if (EFI_ERROR(gPlatformBS->LocateProtocol(&GopGuid, nullptr, reinterpret_cast<void **>(&Gop))) ||
      Gop->Mode == nullptr || Gop->Mode->Info == nullptr ||
      Gop->Mode->Info->PixelFormat != PixelBlueGreenRedReserved8BitPerColor)
    return;
  Screen.Pixels = reinterpret_cast<volatile UINT32 *>(Gop->Mode->FrameBufferBase);
  Screen.Width = Gop->Mode->Info->HorizontalResolution;
  Screen.Height = Gop->Mode->Info->VerticalResolution;
  Screen.Pitch = Gop->Mode->Info->PixelsPerScanLine;
  // Points into the caller's font, which must stay in place as long as Screen is used.
  Screen.Glyphs = Font + 4;
  Screen.Rows = Rows;
}

void FramebufferTextShow(const FramebufferText &Screen, const CHAR16 *Lines, UINTN Length,
                         UINTN Count, UINTN Highlight) {
  if (Screen.Pixels == nullptr) return;
  for (UINT32 Y = 0; Y < Screen.Height; ++Y) {
    // Steps by Pitch but fills only Width, leaving any padding at the end of a scan line alone.
    for (UINT32 X = 0; X < Screen.Width; ++X) Screen.Pixels[UINTN{Y} * Screen.Pitch + X] = kPaper;
  }
  for (UINTN L = 0; L < Count; ++L) {
    const CHAR16 *Text = Lines + L * Length;
    // Two spare rows separate the lines: with 16-row glyphs they start at 16, 34 and 52. Lines
    // below the screen are clipped by DrawGlyph.
    UINT32 Y = kMargin + static_cast<UINT32>(L) * (Screen.Rows + 2);
    for (UINTN K = 0; K < Length && Text[K] != u'\0'; ++K)
      DrawGlyph(Screen, kMargin + static_cast<UINT32>(K) * kGlyphWidth, Y, Text[K], L == Highlight);
  }
}
