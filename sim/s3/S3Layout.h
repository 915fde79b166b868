// SPDX-License-Identifier: BSD-2-Clause
// Where the S3 platform keeps what it prepared before sleep: the records the
// resume path restores, the stacks it switches to, the routines it enters
// and the operating system's default waking vectors. The lock box area
// itself is fixed by the interface (LOCK_BOX_STORAGE_ADDRESS).
#pragma once

#include <stdint.h>  // plain C header: the QEMU PEI ROM includes this layout too

#include "sleep-resume/S3ResumeRecords.h"

namespace corvane::sim::s3::layout {

// ACPI NVS-like memory above the simulator's own areas, below 16 MiB. The stacks lie
// far enough apart for the stack gauge to tell them from each other.
inline constexpr uint64_t kFacs = 0x00C00000;
inline constexpr uint64_t kAcpiS3Context = 0x00C01000;
inline constexpr uint64_t kExecutorRecord = 0x00C02000;  // EfiBootScriptExecutorVariable
inline constexpr uint64_t kExecutorRecordSize = 32;      // entry point + the executor's context
inline constexpr uint64_t kIdtrProfile = 0x00C03000;     // printed only
inline constexpr uint64_t kDebugBuffer = 0x00C04000;     // printed only
inline constexpr uint64_t kSmmResumeRecord = 0x00C05000;
inline constexpr uint64_t kSmram = 0x00C05000;  // the SMRAM descriptor's region
inline constexpr uint64_t kSmramSize = 0x1000;
inline constexpr uint64_t kSmst = 0x00C05800;  // printed only
inline constexpr uint64_t kBootScriptStack = 0x00D00000;
inline constexpr uint64_t kBootScriptStackSize = 0x10000;
inline constexpr uint64_t kSmmResumeStack = 0x00D40000;
inline constexpr uint64_t kSmmResumeStackSize = 0x10000;
// An identity map of its own for the SMM resume code (CR3 of the record):
// PML4, PDPT and four directories of 2 MiB pages over the first 4 GiB.
inline constexpr uint64_t kSmmPageTables = 0x00C30000;
inline constexpr uint64_t kSmmPageTablesSize = 6 * 0x1000;
// The 32-bit SMM resume code's way back to long mode: code page, data page.
inline constexpr uint64_t kSmm32Code = 0x00C40000;
inline constexpr uint64_t kSmm32Data = 0x00C41000;
inline constexpr uint64_t kWakingVector32 = 0x00C50000;

// Real mode needs the first 64 KiB for the transfer routine (code and data on
// separate pages, its stack within the data page) and the first MiB for a
// 16-bit waking vector.
inline constexpr uint64_t kRealModeTransferCode = 0x00008000;
inline constexpr uint64_t kRealModeTransferData = 0x00009000;
inline constexpr uint64_t kWakingVector16 = 0x0009A000;

// The ranges above, claimed from guest memory before anything is written there.
struct Range {
  uint64_t base, size;
};
inline constexpr Range kPlatformRanges[] = {
    {0x00C00000, 0x00060000},  // records, SMRAM, page tables, 32-bit SMM entry, 32-bit vector page
    {kBootScriptStack, kBootScriptStackSize},
    {kSmmResumeStack, kSmmResumeStackSize},
    {kRealModeTransferCode, 0x2000},
    {LOCK_BOX_STORAGE_ADDRESS, 0x1000},  // the lock box area
};

}  // namespace corvane::sim::s3::layout
