// SPDX-License-Identifier: BSD-2-Clause
// ACPI tables that the firmware reads: the Firmware ACPI Control Structure
// (FACS) of ACPI 4.0 and later (version 2 and up of the table).
#pragma once

#include "Base.h"

#define EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE 0x53434146u  // "FACS"

// Flags.
#define EFI_ACPI_S4BIOS_F 0x00000001u
#define EFI_ACPI_64BIT_WAKE_SUPPORTED_F 0x00000002u
// OspmFlags.
#define EFI_ACPI_OSPM_64BIT_WAKE_F 0x00000001u

// The version of the table that knows 64-bit wakes.
#define EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_VERSION_64BIT_WAKE 0x02

#pragma pack(push, 1)
struct EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE {
  UINT32 Signature;
  UINT32 Length;
  UINT32 HardwareSignature;
  // Real-mode waking vector (a physical address below 1 MiB).
  UINT32 FirmwareWakingVector;
  UINT32 GlobalLock;
  UINT32 Flags;
  // Protected-mode (or, with both 64-bit flags, long-mode) waking vector.
  UINT64 XFirmwareWakingVector;
  UINT8 Version;
  UINT8 Reserved0[3];
  UINT32 OspmFlags;
  UINT8 Reserved1[24];
};
#pragma pack(pop)
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, Signature) == 0);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, Length) == 4);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, FirmwareWakingVector) == 12);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, GlobalLock) == 16);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, Flags) == 20);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, XFirmwareWakingVector) == 24);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, Version) == 32);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, OspmFlags) == 36);
static_assert(sizeof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE) == 64);
