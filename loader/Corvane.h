// SPDX-License-Identifier: BSD-2-Clause
// The records that the loader hands to the kernel. This header is the whole
// interface between the two: the kernel is built separately and includes it
// as well, so it depends on nothing but the compiler's own <stddef.h> and
// <stdint.h>, and a kernel may be written in C (C11) or C++.
//
// The kernel entry is called in the System V AMD64 convention:
//   KernelEntry(Framebuffer* fb /* RDI */, PSF1Font* font /* RSI, or null */)
#pragma once

#include <stddef.h>
#include <stdint.h>

// The layout checks below, in either language.
#ifdef __cplusplus
#define CORVANE_LAYOUT_CHECK(Condition) static_assert(Condition)
#else
#define CORVANE_LAYOUT_CHECK(Condition) _Static_assert(Condition, #Condition)
typedef struct Framebuffer Framebuffer;
typedef struct PSF1Header PSF1Header;
typedef struct PSF1Font PSF1Font;
#endif

// The linear framebuffer of the graphics mode in force when the loader ran.
struct Framebuffer {
  uint64_t Base;               // physical address of the first pixel
  uint64_t Size;               // bytes
  uint32_t Width;              // visible pixels per line
  uint32_t Height;             // visible lines
  uint32_t PixelsPerScanline;  // pixels from one line's start to the next
};
CORVANE_LAYOUT_CHECK(sizeof(Framebuffer) == 32);
CORVANE_LAYOUT_CHECK(offsetof(Framebuffer, Base) == 0);
CORVANE_LAYOUT_CHECK(offsetof(Framebuffer, Size) == 8);
CORVANE_LAYOUT_CHECK(offsetof(Framebuffer, Width) == 16);
CORVANE_LAYOUT_CHECK(offsetof(Framebuffer, Height) == 20);
CORVANE_LAYOUT_CHECK(offsetof(Framebuffer, PixelsPerScanline) == 24);

// The first four bytes of a PSF1 font file, as they stand.
struct PSF1Header {
  uint8_t magic[2];  // 0x36, 0x04
  uint8_t mode;      // 1: 512 glyphs; any other value: 256
  uint8_t charsize;  // bytes per glyph = rows per glyph (glyphs are 8 pixels wide)
};
CORVANE_LAYOUT_CHECK(sizeof(PSF1Header) == 4);
CORVANE_LAYOUT_CHECK(offsetof(PSF1Header, magic) == 0);
CORVANE_LAYOUT_CHECK(offsetof(PSF1Header, mode) == 2);
CORVANE_LAYOUT_CHECK(offsetof(PSF1Header, charsize) == 3);

#ifdef __cplusplus
inline constexpr uint8_t PSF1_MAGIC0 = 0x36;
inline constexpr uint8_t PSF1_MAGIC1 = 0x04;
inline constexpr uint8_t PSF1_MODE512 = 0x01;
#else
enum { PSF1_MAGIC0 = 0x36, PSF1_MAGIC1 = 0x04, PSF1_MODE512 = 0x01 };
#endif

// A loaded font: the header copy and the glyph bitmaps, glyph 0 first.
struct PSF1Font {
  PSF1Header *Header;
  uint8_t *GlyphBuffer;
};
CORVANE_LAYOUT_CHECK(sizeof(PSF1Font) == 16);
CORVANE_LAYOUT_CHECK(offsetof(PSF1Font, Header) == 0);
CORVANE_LAYOUT_CHECK(offsetof(PSF1Font, GlyphBuffer) == 8);

// Glyphs in a font whose header has this mode byte: only the exact value 1
// selects 512.
#ifdef __cplusplus
constexpr uint32_t PSF1GlyphCount(uint8_t mode) { return mode == PSF1_MODE512 ? 512 : 256; }

using KernelEntry = __attribute__((sysv_abi)) void (*)(Framebuffer *, PSF1Font *);
#else
static inline uint32_t PSF1GlyphCount(uint8_t mode) { return mode == PSF1_MODE512 ? 512 : 256; }

typedef __attribute__((sysv_abi)) void (*KernelEntry)(Framebuffer *, PSF1Font *);
#endif
