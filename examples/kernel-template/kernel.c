// SPDX-License-Identifier: BSD-2-Clause
/* A minimal kernel for the Corvane loader: copy this folder to start your own.
   It clears its .bss, draws a line of text with the font it receives, reports
   on the debug console (port 0x402) and ends the QEMU run through the
   isa-debug-exit device (port 0xf4). docs/kernel.md says what a kernel gets. */
#include "Corvane.h"

#define DEBUG_CONSOLE_PORT 0x402
#define EXIT_PORT 0xF4
#define EXIT_DONE 0x10 /* QEMU exits with (0x10 << 1) | 1 = 33 */

static const char Greeting[] = "Hello from kernel-template!";

extern char __bss_start[], __bss_end[]; /* from kernel.ld */
static char Line[128];                  /* in .bss: the loader leaves it as memory held */

static void OutByte(uint16_t Port, uint8_t Value) {
  __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port));
}

static void Say(const char *Text) {
  while (*Text != '\0') OutByte(DEBUG_CONSOLE_PORT, (uint8_t)*Text++);
}

static char *Append(char *At, const char *Text) {
  while (*Text != '\0') *At++ = *Text++;
  *At = '\0';
  return At;
}

static char *AppendDecimal(char *At, uint32_t Value) {
  char Digits[10];
  int Count = 0;
  do {
    Digits[Count++] = (char)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count > 0) *At++ = Digits[--Count];
  *At = '\0';
  return At;
}

static void PutPixel(Framebuffer *Fb, uint32_t X, uint32_t Y, uint32_t Colour) {
  if (X >= Fb->Width || Y >= Fb->Height) return;
  uint64_t Offset = ((uint64_t)Y * Fb->PixelsPerScanline + X) * 4;
  if (Offset + 4 > Fb->Size) return;
  *(volatile uint32_t *)(Fb->Base + Offset) = Colour;
}

/* A PSF1 glyph is 8 pixels wide, one byte a row, the leftmost pixel in bit 7. */
static void DrawText(Framebuffer *Fb, PSF1Font *Font, uint32_t X, uint32_t Y, const char *Text,
                     uint32_t Colour) {
  uint32_t Rows = Font->Header->charsize;
  for (; *Text != '\0'; ++Text, X += 8) {
    const uint8_t *Glyph = Font->GlyphBuffer + (uint8_t)*Text * Rows;
    for (uint32_t Row = 0; Row < Rows; ++Row) {
      for (uint32_t Column = 0; Column < 8; ++Column) {
        if (Glyph[Row] & (0x80 >> Column)) PutPixel(Fb, X + Column, Y + Row, Colour);
      }
    }
  }
}

__attribute__((sysv_abi, noreturn)) void KernelMain(Framebuffer *Fb, PSF1Font *Font) {
  /* The loader does not clear .bss: the memory past a segment's file bytes
     holds whatever was there before. */
  for (char *P = __bss_start; P < __bss_end; ++P) *P = 0;

  char *At = Append(Line, "kernel-template: ");
  if (Font != NULL) {
    DrawText(Fb, Font, 16, 16, Greeting, 0x00FFFFFF);
    At = Append(At, "drew \"");
    At = Append(At, Greeting);
    At = Append(At, "\" on ");
  } else {
    At = Append(At, "no font, nothing drawn on ");
  }
  At = AppendDecimal(At, Fb->Width);
  At = Append(At, "x");
  At = AppendDecimal(At, Fb->Height);
  Append(At, "\n");
  Say(Line);

  OutByte(EXIT_PORT, EXIT_DONE);
  for (;;) __asm__ volatile("cli; hlt");
}
