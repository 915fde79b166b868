// SPDX-License-Identifier: BSD-2-Clause
#include "S3Producers.h"

#include "Console.h"
#include "RomLayout.h"
#include "s3/S3Layout.h"

namespace qemu_pei {
namespace {

// The same places the simulator's S3 platform uses, so that both print the
// same addresses on the same path.
namespace layout = corvane::sim::s3::layout;
constexpr UINT64 kFacs = layout::kFacs;
constexpr UINT64 kAcpiS3Context = layout::kAcpiS3Context;
constexpr UINT64 kExecutorRecord = layout::kExecutorRecord;
static_assert(layout::kExecutorRecordSize == sizeof(ExecutorRecord));

// SCI_EN of PM1a_CNT: the operating system's ACPI mode, which a wake clears.
constexpr UINT32 kSciEnable = 1;

struct SavedBox {
  EFI_GUID Guid;
  UINT64 From;
  UINT32 Size;
  bool InPlace;
};

}  // namespace

void ProduceS3Records(const PmChipset &Chipset) {
  auto *Facs = reinterpret_cast<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *>(kFacs);
  *Facs = {};
  Facs->Signature = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE;
  Facs->Length = sizeof(*Facs);
  Facs->Version = 2;

  auto *Context = reinterpret_cast<AcpiS3Context *>(kAcpiS3Context);
  *Context = {kFacs,
              layout::kIdtrProfile,
              layout::kSmmPageTables,
              layout::kBootScriptStack,
              layout::kBootScriptStackSize,
              layout::kDebugBuffer};

  // The script: SCI_EN again, and a mark the waking vector reports.
  auto *Script = reinterpret_cast<BootScriptEntry *>(ROM_BOOT_SCRIPT);
  const UINT16 Pm1Control = static_cast<UINT16>(PmBaseInUse(Chipset) + 4);
  Script[0] = {ScriptOp::IoWrite16, kSciEnable, Pm1Control};
  Script[1] = {ScriptOp::MemWrite32, kBootScriptMark, ROM_OS_CELLS + 8};
  Script[2] = {ScriptOp::End, 0, 0};

  auto *Executor = reinterpret_cast<ExecutorRecord *>(kExecutorRecord);
  *Executor = {{reinterpret_cast<UINT64>(&BootScriptExecutorEntry)}, ROM_BOOT_SCRIPT, {}};

  // The lock box writer: each box's bytes go into a copy, and the range it
  // was saved from is cleared, so a resume that works shows the module
  // restored it.
  static constexpr UINT64 kContextAddress = kAcpiS3Context, kExecutorAddress = kExecutorRecord;
  const SavedBox Boxes[] = {
      {ACPI_S3_POINTER_GUID, reinterpret_cast<UINT64>(&kContextAddress), 8, false},
      {ACPI_S3_CONTEXT_BOX_GUID, kAcpiS3Context, sizeof(AcpiS3Context), true},
      {EXECUTOR_POINTER_BOX_GUID, reinterpret_cast<UINT64>(&kExecutorAddress), 8, false},
      {EXECUTOR_CONTEXT_BOX_GUID, kExecutorRecord, sizeof(ExecutorRecord), true},
  };
  auto *Area = reinterpret_cast<LockBoxStorage *>(LOCK_BOX_STORAGE_ADDRESS);
  __builtin_memset(Area, 0, sizeof(*Area));
  Area->Header.Signature = LOCK_BOX_STORAGE_SIGNATURE;
  UINT64 Copy = ROM_LOCK_BOX_COPIES;
  for (UINTN I = 0; I < sizeof(Boxes) / sizeof(Boxes[0]); ++I) {
    const SavedBox &B = Boxes[I];
    __builtin_memcpy(reinterpret_cast<VOID *>(Copy), reinterpret_cast<const VOID *>(B.From), B.Size);
    Area->Slots[I] = {B.Guid, B.From, Copy, B.Size, B.InPlace ? LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE : 0};
    Copy += (B.Size + 15) & ~15u;
  }
  for (const SavedBox &B : Boxes) {
    if (B.InPlace) __builtin_memset(reinterpret_cast<VOID *>(B.From), 0, B.Size);
  }
  Say("S3 records saved: FACS 0xc00000, AcpiS3Context 0xc01000, executor 0xc02000, 4 lock boxes, boot script of 2 writes");
}

}  // namespace qemu_pei
