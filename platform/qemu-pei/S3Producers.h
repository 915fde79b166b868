// SPDX-License-Identifier: BSD-2-Clause
// What a platform leaves in RAM on a cold boot for a later S3 resume, as the
// resume module expects it: the FACS, the AcpiS3Context and the boot script
// executor's record, saved by the lock box writer into the four standard
// boxes, and the boot script that the executor replays.
#pragma once

#include "Chipset.h"
#include "S3ResumeRecords.h"

namespace qemu_pei {

// One write of the boot script. The script ends at an entry of kind End.
enum class ScriptOp : UINT32 { End = 0, IoWrite16 = 1, PciWrite8 = 2, MemWrite32 = 3 };
struct BootScriptEntry {
  ScriptOp Op;
  UINT32 Value;
  UINT64 Address;  // port, PCI configuration address (mechanism 1), or memory
};
static_assert(sizeof(BootScriptEntry) == 16);

// The executor's record: the entry point the module calls, then the
// executor's own context, where its script is.
struct ExecutorRecord {
  EfiBootScriptExecutorVariable Variable;
  UINT64 Script;  // first BootScriptEntry
  UINT64 Reserved[2];
};
static_assert(sizeof(ExecutorRecord) == 32);

// The value the boot script writes into the OS cells: the waking vector
// sees it only if the script ran.
inline constexpr UINT32 kBootScriptMark = 0x53435250;  // "PRCS"

void ProduceS3Records(const PmChipset &Chipset);

// The executor's entry (BootScriptExecutorEntrypoint).
extern "C" VOID EFIAPI BootScriptExecutorEntry(AcpiS3Context *Context, PeiS3ResumeState *State);

}  // namespace qemu_pei
