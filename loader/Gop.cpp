// SPDX-License-Identifier: BSD-2-Clause
#include "Gop.h"

namespace {

// Handed to the kernel; lives in the loader's image data.
Framebuffer framebuffer;

}  // namespace

// Fills the one static record from the protocol's current mode and returns its address, so a later
// call overwrites what an earlier caller holds.
Framebuffer *InitializeGOP() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  EFI_STATUS Status =
      BS->LocateProtocol(&gEfiGraphicsOutputProtocolGuid, nullptr, reinterpret_cast<void **>(&Gop));
  if (EFI_ERROR(Status)) {
    Print(Utf16(u"FATAL ERROR: Unable to locate GOP\n\r"));
    return nullptr;
  }
  Print(Utf16(u"GOP located!\n\r"));

  framebuffer.Base = Gop->Mode->FrameBufferBase;
  framebuffer.Size = Gop->Mode->FrameBufferSize;
  framebuffer.Width = Gop->Mode->Info->HorizontalResolution;
  framebuffer.Height = Gop->Mode->Info->VerticalResolution;
  // May exceed Width: with 1376 against a Width of 1366, the second row starts at pixel 1376.
  framebuffer.PixelsPerScanline = Gop->Mode->Info->PixelsPerScanLine;
  return &framebuffer;
}
