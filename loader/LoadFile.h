// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "Efi.h"

// Opens Path for reading, relative to Directory or, when Directory is null,
// to the root of the volume that the loader image was loaded from. Gives the
// open file, or null when it could not be opened.
EFI_FILE_PROTOCOL *LoadFile(EFI_FILE_PROTOCOL *Directory, CHAR16 *Path, EFI_HANDLE ImageHandle,
                            EFI_SYSTEM_TABLE *SystemTable);
