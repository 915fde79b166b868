// SPDX-License-Identifier: BSD-2-Clause
// A graphics output protocol over QEMU's standard VGA (PCI 1234:1111) with
// its Bochs VBE registers: a few 32-bit modes, the scanline optionally padded
// through the VBE virtual width.
#pragma once

extern "C" {
#include <efi.h>
#include <efilib.h>
}

struct BochsMode {
  UINT32 Width;
  UINT32 Height;
};

inline constexpr BochsMode kBochsModes[] = {
    {640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024},
};
inline constexpr UINT32 kBochsDefaultMode = 2;  // 1024 x 768

// Finds the device and fills the protocol; false when there is no such VGA.
// Scanline pixels: 0 for unpadded, otherwise the virtual width for every mode
// that it is at least as wide as.
bool BochsGopInit(UINT32 ScanlinePixels);
EFI_GRAPHICS_OUTPUT_PROTOCOL *BochsGop();
