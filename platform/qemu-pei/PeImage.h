// SPDX-License-Identifier: BSD-2-Clause
// Loading a PE32+ image carried in the ROM: headers and sections copied to
// their place in RAM, base relocations applied for the new base, the entry
// point found. The images are the project's own modules, linked by lld-link
// with DIR64 relocations only.
#pragma once

#include "Base.h"

namespace qemu_pei {

struct LoadedImage {
  UINT64 Base;
  UINT64 Size;  // SizeOfImage
  UINT64 Entry;
};

// Loads File (Length bytes) at Destination, which has Room bytes. Returns
// NULL on success, or a message naming what was wrong.
const char *LoadPeImage(const UINT8 *File, UINT64 Length, UINT64 Destination, UINT64 Room,
                        LoadedImage *Image);

}  // namespace qemu_pei
