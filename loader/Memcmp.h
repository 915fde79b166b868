// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "Efi.h"

// The byte comparison that the loader carries itself: apart from gnu-efi it
// links no runtime library. Bytes compare as unsigned values.
extern "C" int memcmp(const void *Left, const void *Right, UINTN Count);
