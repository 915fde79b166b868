// SPDX-License-Identifier: BSD-2-Clause
// The router's handler table: a chain of GUID HOBs named RscCallbackHobGuid,
// each holding one RscCallbackPacket of 64 handler slots. The table lives in
// the HOB list, so later boot phases (and the simulator's tools) read it from
// there; its layout is pinned here.
#pragma once

#include "Base.h"
#include "Pi/PiHob.h"
#include "Ppi/ReportStatusCodeHandler.h"

#define RSC_CALLBACK_HOB_GUID                                                      \
  {                                                                                \
    0xE701458C, 0x4900, 0x4CA5, { 0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27 } \
  }

// Handler slots per packet.
#define RSC_CALLBACK_PACKET_CAPACITY 64

struct RscCallbackPacket {
  // Slots in use or once used (0..64); never decreases. Slots at and above it
  // are undefined and never read.
  UINTN NumberOfEntries;
  // The handlers; a slot whose handler was unregistered holds null.
  EFI_PEI_RSC_HANDLER_CALLBACK Callbacks[RSC_CALLBACK_PACKET_CAPACITY];
};
static_assert(sizeof(EFI_PEI_RSC_HANDLER_CALLBACK) == 8);
static_assert(offsetof(RscCallbackPacket, NumberOfEntries) == 0);
static_assert(offsetof(RscCallbackPacket, Callbacks) == 8);
static_assert(sizeof(RscCallbackPacket) == 520);

// Data bytes requested for each packet HOB, and the HOB's whole length.
#define RSC_CALLBACK_PACKET_DATA_LENGTH 520
#define RSC_CALLBACK_HOB_LENGTH (GUID_HOB_HEADER_SIZE + RSC_CALLBACK_PACKET_DATA_LENGTH)
static_assert(RSC_CALLBACK_PACKET_DATA_LENGTH == sizeof(RscCallbackPacket));
static_assert(RSC_CALLBACK_HOB_LENGTH == 544);
