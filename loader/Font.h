// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "Corvane.h"
#include "Efi.h"

// Loads a PSF1 font: the 4-byte header and the glyphs after it, each in a
// pool buffer of its own, and the PSF1Font record that points to both.
// Gives null when the file is absent, its magic is wrong, or it could not be
// read completely.
PSF1Font *LoadPSF1Font(EFI_FILE_PROTOCOL *Directory, CHAR16 *Path, EFI_HANDLE ImageHandle,
                       EFI_SYSTEM_TABLE *SystemTable);
