// SPDX-License-Identifier: BSD-2-Clause
// A demo kernel for the loader (not part of the system): it draws what it
// received into the framebuffer with the PSF1 font, writes one report line to
// the debug console, and ends the run through QEMU's exit device (or, built
// with CORVANE_KERNEL_RETURNS, returns to the loader).
//
// The report line, for scripts:
//   kernel: fb base=0x<hex> size=0x<hex> width=<n> height=<n> pps=<n> font=<rows>x<glyphs>|none
#include "Corvane.h"
#include "GlyphWriter.h"
#include "Port.h"
#include "Text.h"

extern "C" char __bss_start[];
extern "C" char __bss_end[];

// The compiler may turn loops into these calls.
extern "C" void *memset(void *Dest, int Value, unsigned long Count) {
  auto *D = static_cast<unsigned char *>(Dest);
  while (Count-- != 0) *D++ = static_cast<unsigned char>(Value);
  return Dest;
}
extern "C" void *memcpy(void *Dest, const void *Src, unsigned long Count) {
  auto *D = static_cast<unsigned char *>(Dest);
  const auto *S = static_cast<const unsigned char *>(Src);
  while (Count-- != 0) *D++ = *S++;
  return Dest;
}

namespace {

constexpr uint16_t DEBUG_CONSOLE_PORT = 0x402;
// QEMU's isa-debug-exit: the process exits with (value << 1) | 1, so 0x10 gives 33.
constexpr uint16_t EXIT_PORT = 0xF4;
constexpr uint8_t EXIT_DONE = 0x10;
// The run script sets this CMOS byte once it has taken its screenshot.
constexpr uint8_t CMOS_INDEX_PORT = 0x70;
constexpr uint8_t CMOS_DATA_PORT = 0x71;
constexpr uint8_t CMOS_GO_BYTE = 0x7E;
// Without a go signal the kernel ends anyway after about this many TSC ticks.
constexpr uint64_t GO_WAIT_TICKS = 6'000'000'000ULL;

constexpr uint32_t BACKGROUND = 0x00102040;
constexpr uint32_t FOREGROUND = 0x00E0E0E0;
constexpr uint32_t ACCENT = 0x00FFC040;

Text Line;  // in .bss: the segment's memory is larger than its file bytes

void DebugWrite(const char *S) {
  while (*S != '\0') OutByte(DEBUG_CONSOLE_PORT, static_cast<uint8_t>(*S++));
}

class Screen {
 public:
  Screen(Framebuffer *Fb, PSF1Font *Font) : Fb(Fb), Font(Font) {}

  // Every visible pixel that lies inside the framebuffer's size, a scanline
  // at a time and two pixels a store: the screen is most of what the kernel
  // writes.
  void Fill(uint32_t Colour) {
    const uint64_t Pair = (uint64_t{Colour} << 32) | Colour;
    for (uint32_t Y = 0; Y < Fb->Height; ++Y) {
      const uint64_t Start = uint64_t{Y} * Fb->PixelsPerScanline * 4;
      if (Start >= Fb->Size) return;
      uint64_t Bytes = uint64_t{Fb->Width} * 4;
      if (Bytes > Fb->Size - Start) Bytes = (Fb->Size - Start) & ~uint64_t{3};
      const uint64_t Row = Fb->Base + Start;
      uint64_t At = 0;
      if ((Row & 4) != 0 && Bytes >= 4) {
        *reinterpret_cast<volatile uint32_t *>(Row) = Colour;
        At = 4;
      }
      for (; At + 8 <= Bytes; At += 8) *reinterpret_cast<volatile uint64_t *>(Row + At) = Pair;
      if (At + 4 <= Bytes) *reinterpret_cast<volatile uint32_t *>(Row + At) = Colour;
    }
  }

  void Frame(uint32_t Inset, uint32_t Thickness, uint32_t Colour) {
    for (uint32_t Y = Inset; Y + Inset < Fb->Height; ++Y) {
      for (uint32_t X = Inset; X + Inset < Fb->Width; ++X) {
        bool Edge = Y < Inset + Thickness || Y + Inset + Thickness >= Fb->Height ||
                    X < Inset + Thickness || X + Inset + Thickness >= Fb->Width;
        if (Edge) Pixel(X, Y, Colour);
      }
    }
  }

  // Draws S with its top-left corner at (X, Y), every font pixel Scale wide.
  void Write(uint32_t X, uint32_t Y, const char *S, uint32_t Colour, uint32_t Scale) {
    WriteGlyphs(Font->GlyphBuffer, Font->Header->charsize, X, Y, S, Scale,
                [this, Colour](uint32_t PX, uint32_t PY) { Pixel(PX, PY, Colour); });
  }

 private:
  void Pixel(uint32_t X, uint32_t Y, uint32_t Colour) {
    if (X >= Fb->Width || Y >= Fb->Height) return;
    uint64_t Offset = (uint64_t{Y} * Fb->PixelsPerScanline + X) * 4;
    if (Offset + 4 > Fb->Size) return;
    *reinterpret_cast<volatile uint32_t *>(Fb->Base + Offset) = Colour;
  }

  Framebuffer *Fb;
  PSF1Font *Font;
};

void Draw(Framebuffer *Fb, PSF1Font *Font) {
  Screen S(Fb, Font);
  S.Fill(BACKGROUND);
  if (Font == nullptr) {
    S.Frame(16, 4, ACCENT);
    return;
  }
  uint32_t Rows = Font->Header->charsize;
  uint32_t Scale = Fb->Width >= 1024 ? 2 : 1;
  S.Write(32, 32, "=== Corvane V2 ===", ACCENT, 3);
  uint32_t Y = 32 + 3 * Rows + Rows;
  Line.Clear();
  Line << "Framebuffer base ";
  Line.Hex(Fb->Base) << ", size ";
  Line.Hex(Fb->Size) << " bytes";
  S.Write(32, Y, Line.CStr(), FOREGROUND, Scale);
  Y += Scale * Rows + 8;
  Line.Clear();
  Line.Dec(Fb->Width) << " x ";
  Line.Dec(Fb->Height) << " pixels, ";
  Line.Dec(Fb->PixelsPerScanline) << " pixels per scanline";
  S.Write(32, Y, Line.CStr(), FOREGROUND, Scale);
  Y += Scale * Rows + 8;
  Line.Clear();
  Line << "Font 8 x ";
  Line.Dec(Rows) << ", ";
  Line.Dec(PSF1GlyphCount(Font->Header->mode)) << " glyphs";
  S.Write(32, Y, Line.CStr(), FOREGROUND, Scale);
}

void Report(Framebuffer *Fb, PSF1Font *Font) {
  Line.Clear();
  Line << "kernel: fb base=";
  Line.Hex(Fb->Base) << " size=";
  Line.Hex(Fb->Size) << " width=";
  Line.Dec(Fb->Width) << " height=";
  Line.Dec(Fb->Height) << " pps=";
  Line.Dec(Fb->PixelsPerScanline) << " font=";
  if (Font == nullptr) {
    Line << "none";
  } else {
    Line.Dec(Font->Header->charsize) << "x";
    Line.Dec(PSF1GlyphCount(Font->Header->mode));
  }
  DebugWrite(Line.CStr());
  DebugWrite("\n");
}

#ifndef CORVANE_KERNEL_RETURNS
// Gives the run script time for its screenshot: waits until it sets the CMOS
// go byte, or until the wait runs out.
void WaitForGo() {
  uint64_t Start = ReadTsc();
  while (ReadTsc() - Start < GO_WAIT_TICKS) {
    OutByte(CMOS_INDEX_PORT, CMOS_GO_BYTE);
    if (InByte(CMOS_DATA_PORT) != 0) return;
    asm volatile("pause");
  }
}
#endif

}  // namespace

extern "C" __attribute__((section(".text.entry"), sysv_abi)) void KernelMain(Framebuffer *Fb,
                                                                             PSF1Font *Font) {
  memset(__bss_start, 0, static_cast<unsigned long>(__bss_end - __bss_start));
  Draw(Fb, Font);
  Report(Fb, Font);
#ifndef CORVANE_KERNEL_RETURNS
  WaitForGo();
  OutByte(EXIT_PORT, EXIT_DONE);
  for (;;) asm volatile("hlt");
#endif
}
