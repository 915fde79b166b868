// SPDX-License-Identifier: BSD-2-Clause
// EFI_PEI_MM_COMMUNICATION_PPI: messages from PEI to the MM handlers, and the
// header every message starts with.
#pragma once

#include "Pi/PiPeiServices.h"

#define EFI_PEI_MM_COMMUNICATION_PPI_GUID                                          \
  {                                                                                \
    0xAE933E1C, 0xCC47, 0x4E38, { 0x8F, 0x0E, 0xE2, 0xF6, 0x1D, 0x26, 0x05, 0xDF } \
  }

struct EFI_PEI_MM_COMMUNICATION_PPI;

// CommSize holds the size of the whole buffer, header included; the provider
// may write back to it.
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_COMMUNICATE)(CONST EFI_PEI_MM_COMMUNICATION_PPI *This,
                                                   VOID *CommBuffer, UINTN *CommSize);

struct EFI_PEI_MM_COMMUNICATION_PPI {
  EFI_PEI_MM_COMMUNICATE Communicate;
};
static_assert(sizeof(EFI_PEI_MM_COMMUNICATION_PPI) == 8);

// The start of every communication buffer: the handler type, then the number
// of data bytes that follow the header.
struct EFI_MM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  // MessageLength data bytes follow.
};
static_assert(offsetof(EFI_MM_COMMUNICATE_HEADER, HeaderGuid) == 0);
static_assert(offsetof(EFI_MM_COMMUNICATE_HEADER, MessageLength) == 16);
static_assert(sizeof(EFI_MM_COMMUNICATE_HEADER) == 24);
