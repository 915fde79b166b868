// SPDX-License-Identifier: BSD-2-Clause
// GUIDs of the S3 resume path that more than one component knows: the signals
// the resume module sends (as PPIs and as MM handler types) and the lock boxes
// and HOB through which the platform hands the resume records over.
#pragma once

#include "Base.h"

// The lock box holding the address of the ACPI S3 context; the same GUID names
// the GUID HOB whose data is the MMRAM descriptor of the SMM S3 resume record.
#define ACPI_S3_POINTER_GUID                                                       \
  {                                                                                \
    0xAF9FFD67, 0xEC10, 0x488A, { 0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E } \
  }
// The lock box holding the ACPI S3 context itself, restored in place.
#define ACPI_S3_CONTEXT_BOX_GUID                                                   \
  {                                                                                \
    0x0EF98D3A, 0x3E33, 0x497A, { 0xA4, 0x01, 0x77, 0xBE, 0x3E, 0xB7, 0x4F, 0x38 } \
  }
// The lock box holding the address of the boot script executor's record.
#define EXECUTOR_POINTER_BOX_GUID                                                  \
  {                                                                                \
    0x3079818C, 0x46D4, 0x4A73, { 0xAE, 0xF3, 0xE3, 0xE4, 0x6C, 0xF1, 0xEE, 0xDB } \
  }
// The lock box holding the boot script executor's own context, restored in
// place.
#define EXECUTOR_CONTEXT_BOX_GUID                                                  \
  {                                                                                \
    0x79CB58C4, 0xAC51, 0x442F, { 0xAF, 0xD7, 0x98, 0xE4, 0x7D, 0x2E, 0x99, 0x08 } \
  }

// S3SmmInitDone: SMRAM is closed and locked; installed as a PPI and sent to MM.
#define S3_SMM_INIT_DONE_GUID                                                      \
  {                                                                                \
    0x8F9D4825, 0x797D, 0x48FC, { 0x84, 0x71, 0x84, 0x50, 0x25, 0x79, 0x2E, 0xF6 } \
  }
// EndOfS3Resume: sent to MM just before the operating system is woken.
#define END_OF_S3_RESUME_GUID                                                      \
  {                                                                                \
    0x96F5296D, 0x05F7, 0x4F3C, { 0x84, 0x67, 0xE4, 0x56, 0x89, 0x0E, 0x0C, 0xB5 } \
  }
// Installed as a PPI once the boot script executor has come back.
#define BOOT_SCRIPT_REPLAYED_PPI_GUID                                              \
  {                                                                                \
    0x88C9D306, 0x0900, 0x4EB5, { 0x82, 0x60, 0x3E, 0x2D, 0xBE, 0xDA, 0x1F, 0x89 } \
  }
