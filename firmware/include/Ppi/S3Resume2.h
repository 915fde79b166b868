// SPDX-License-Identifier: BSD-2-Clause
// EFI_PEI_S3_RESUME2_PPI: the PPI through which the PEI phase's hand-off code
// carries an S3 resume boot on to the operating system.
#pragma once

#include "Pi/PiPeiServices.h"

#define EFI_PEI_S3_RESUME2_PPI_GUID                                                \
  {                                                                                \
    0x6D582DBC, 0xDB85, 0x4514, { 0x8F, 0xCC, 0x5A, 0xDF, 0x62, 0x27, 0xB1, 0x47 } \
  }

struct EFI_PEI_S3_RESUME2_PPI;

// Restores the saved configuration and transfers to the waking vector; it does
// not return when the resume succeeds.
typedef EFI_STATUS(EFIAPI *EFI_PEI_S3_RESUME_RESTORE_CONFIG2)(EFI_PEI_S3_RESUME2_PPI *This);

struct EFI_PEI_S3_RESUME2_PPI {
  EFI_PEI_S3_RESUME_RESTORE_CONFIG2 S3RestoreConfig2;
};
static_assert(sizeof(EFI_PEI_S3_RESUME2_PPI) == 8);
