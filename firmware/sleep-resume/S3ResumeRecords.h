// SPDX-License-Identifier: BSD-2-Clause
// The records of the S3 resume path, shared with the separately built images
// and producers that meet the sleep resume module: the platform's ACPI S3
// context, the boot script executor's record and resume state, the SMM side's
// resume record and its MMRAM descriptor HOB, the lock box storage area and the
// SMM signal message. Every layout is pinned here; the simulator's models use
// this same header.
#pragma once

#include "Base.h"
#include "Guid/S3Resume.h"
#include "IndustryStandard/Acpi.h"
#include "Pi/PiHob.h"
#include "Pi/PiMultiPhase.h"
#include "Ppi/MmCommunication.h"

// The ACPI S3 context the platform prepared before sleep. The module only
// restores it from its lock box and reads it.
struct AcpiS3Context {
  EFI_PHYSICAL_ADDRESS AcpiFacsTable;  // the FACS (IndustryStandard/Acpi.h)
  UINT64 IdtrProfile;
  UINT64 S3NvsPageTableAddress;
  EFI_PHYSICAL_ADDRESS BootScriptStackBase;  // the executor's stack starts at
  UINT64 BootScriptStackSize;                // base + size
  EFI_PHYSICAL_ADDRESS S3DebugBufferAddress;
};
static_assert(offsetof(AcpiS3Context, AcpiFacsTable) == 0);
static_assert(offsetof(AcpiS3Context, IdtrProfile) == 8);
static_assert(offsetof(AcpiS3Context, S3NvsPageTableAddress) == 16);
static_assert(offsetof(AcpiS3Context, BootScriptStackBase) == 24);
static_assert(offsetof(AcpiS3Context, BootScriptStackSize) == 32);
static_assert(offsetof(AcpiS3Context, S3DebugBufferAddress) == 40);
static_assert(sizeof(AcpiS3Context) == 48);

// The boot script executor's record, published by its installer. Only its
// first field belongs to this interface; the rest is the executor's own.
struct EfiBootScriptExecutorVariable {
  EFI_PHYSICAL_ADDRESS BootScriptExecutorEntrypoint;
};
static_assert(offsetof(EfiBootScriptExecutorVariable, BootScriptExecutorEntrypoint) == 0);

// Selectors of the module's own GDT, ResumeGdt: nine descriptors, limit 0x47.
#define RESUME_GDT_CODE32_SELECTOR 0x10  // 32-bit flat code
#define RESUME_GDT_DATA32_SELECTOR 0x18  // 32-bit flat data: DS, ES, FS, GS, SS
#define RESUME_GDT_CODE16_SELECTOR 0x28
#define RESUME_GDT_DATA16_SELECTOR 0x30
#define RESUME_GDT_CODE64_SELECTOR 0x38  // 64-bit code
#define RESUME_GDT_LIMIT 0x47

// The SMRAM descriptor HOB: a GUID HOB named ACPI_S3_POINTER_GUID whose data is
// one MMRAM descriptor; its CpuStart is the address of the SmmS3ResumeRecord.
struct SmramDescriptorHob {
  EFI_HOB_GUID_TYPE Header;
  EFI_MMRAM_DESCRIPTOR Descriptor;
};
static_assert(offsetof(SmramDescriptorHob, Descriptor) == GUID_HOB_HEADER_SIZE);
static_assert(sizeof(SmramDescriptorHob) == 56);

// Signature values of SmmS3ResumeRecord: the mode the SMM resume code runs in.
#define SMM_S3_RESUME_SMM_32 0x32335F33534D4D53ULL  // "SMMS3_32"
#define SMM_S3_RESUME_SMM_64 0x34365F33534D4D53ULL  // "SMMS3_64"

// The SMM side's resume record. The module writes the five Return fields; the
// SMM resume code comes back by loading ReturnStackPointer into the stack
// pointer and calling ReturnEntryPoint(ReturnContext1, ReturnContext2) in the
// UEFI calling convention, as SwitchStack does (a 32-byte spill area and the
// return address below ReturnStackPointer).
#pragma pack(push, 1)
struct SmmS3ResumeRecord {
  UINT64 Signature;
  EFI_PHYSICAL_ADDRESS ResumeEntryPoint;
  EFI_PHYSICAL_ADDRESS StackBase;
  UINT64 StackSize;
  UINT64 Cr0;
  UINT64 Cr3;
  UINT64 Cr4;
  UINT16 ReturnCs;
  EFI_PHYSICAL_ADDRESS ReturnEntryPoint;
  EFI_PHYSICAL_ADDRESS ReturnContext1;
  EFI_PHYSICAL_ADDRESS ReturnContext2;
  EFI_PHYSICAL_ADDRESS ReturnStackPointer;
  EFI_PHYSICAL_ADDRESS Smst;
};
#pragma pack(pop)
static_assert(offsetof(SmmS3ResumeRecord, Signature) == 0);
static_assert(offsetof(SmmS3ResumeRecord, ResumeEntryPoint) == 8);
static_assert(offsetof(SmmS3ResumeRecord, StackBase) == 16);
static_assert(offsetof(SmmS3ResumeRecord, StackSize) == 24);
static_assert(offsetof(SmmS3ResumeRecord, Cr0) == 32);
static_assert(offsetof(SmmS3ResumeRecord, Cr3) == 40);
static_assert(offsetof(SmmS3ResumeRecord, Cr4) == 48);
static_assert(offsetof(SmmS3ResumeRecord, ReturnCs) == 56);
static_assert(offsetof(SmmS3ResumeRecord, ReturnEntryPoint) == 58);
static_assert(offsetof(SmmS3ResumeRecord, ReturnContext1) == 66);
static_assert(offsetof(SmmS3ResumeRecord, ReturnContext2) == 74);
static_assert(offsetof(SmmS3ResumeRecord, ReturnStackPointer) == 82);
static_assert(offsetof(SmmS3ResumeRecord, Smst) == 90);
static_assert(sizeof(SmmS3ResumeRecord) == 98);

// The record that goes to the boot script executor (its second argument) and
// comes back with it. The module clears it after allocation, then writes
// ReturnCs, ReturnEntryPoint, ReturnStackPointer and Idtr; the executor writes
// ReturnStatus and RealModeTransfer and comes back by loading
// ReturnStackPointer and calling ReturnEntryPoint(AcpiS3Context,
// PeiS3ResumeState) as SwitchStack does.
#pragma pack(push, 1)
struct PeiS3ResumeState {
  UINT16 ReturnCs;
  UINT64 ReturnStatus;
  EFI_PHYSICAL_ADDRESS ReturnEntryPoint;
  EFI_PHYSICAL_ADDRESS ReturnStackPointer;
  // The executor's routine that enters a 16-bit waking vector
  // (PEI_S3_REAL_MODE_TRANSFER).
  EFI_PHYSICAL_ADDRESS RealModeTransfer;
  IA32_DESCRIPTOR Idtr;
};
#pragma pack(pop)
static_assert(offsetof(PeiS3ResumeState, ReturnCs) == 0);
static_assert(offsetof(PeiS3ResumeState, ReturnStatus) == 2);
static_assert(offsetof(PeiS3ResumeState, ReturnEntryPoint) == 10);
static_assert(offsetof(PeiS3ResumeState, ReturnStackPointer) == 18);
static_assert(offsetof(PeiS3ResumeState, RealModeTransfer) == 26);
static_assert(offsetof(PeiS3ResumeState, Idtr) == 34);
static_assert(sizeof(PeiS3ResumeState) == 44);

// ReturnCs of PeiS3ResumeState: the 32-bit flat code selector of ResumeGdt.
#define PEI_S3_RESUME_STATE_RETURN_CS RESUME_GDT_CODE32_SELECTOR

// The executor's real-mode transfer routine, called from 64-bit mode in the
// UEFI calling convention with the 16-bit waking vector and 0. It switches the
// processor to real mode and jumps to the vector; it does not return.
typedef VOID(EFIAPI *PEI_S3_REAL_MODE_TRANSFER)(UINT32 WakingVector, UINT32 Zero);

// The SMM signal message: a communication header with no data, MessageLength 0.
// The size handed to Communicate is the header's size.
typedef EFI_MM_COMMUNICATE_HEADER SmmSignalMessage;
#define SMM_SIGNAL_MESSAGE_SIZE 24
static_assert(sizeof(SmmSignalMessage) == SMM_SIGNAL_MESSAGE_SIZE);

// The lock box storage area: a header whose first four bytes are "LBGS", then
// LOCK_BOX_SLOT_COUNT slots. The 8 header bytes after the signature belong to
// the lock box writer.
#define LOCK_BOX_STORAGE_ADDRESS 0x806000ULL
#define LOCK_BOX_STORAGE_SIGNATURE 0x5347424Cu  // "LBGS"
#define LOCK_BOX_SLOT_COUNT 92
// Attributes bit 0: the box may be restored to the range it was saved from.
#define LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE 0x1ULL

#pragma pack(push, 1)
struct LockBoxStorageHeader {
  UINT32 Signature;
  UINT8 WriterOwned[8];
};
#pragma pack(pop)
static_assert(offsetof(LockBoxStorageHeader, Signature) == 0);
static_assert(offsetof(LockBoxStorageHeader, WriterOwned) == 4);
static_assert(sizeof(LockBoxStorageHeader) == 12);

// One saved range. Used slots are contiguous from the first; the first slot
// with Size 0 ends the list.
#pragma pack(push, 1)
struct LockBoxEntry {
  EFI_GUID Guid;
  EFI_PHYSICAL_ADDRESS SavedFromAddress;
  EFI_PHYSICAL_ADDRESS SavedCopyAddress;
  UINT32 Size;
  UINT64 Attributes;
};
#pragma pack(pop)
static_assert(offsetof(LockBoxEntry, Guid) == 0);
static_assert(offsetof(LockBoxEntry, SavedFromAddress) == 16);
static_assert(offsetof(LockBoxEntry, SavedCopyAddress) == 24);
static_assert(offsetof(LockBoxEntry, Size) == 32);
static_assert(offsetof(LockBoxEntry, Attributes) == 36);
static_assert(sizeof(LockBoxEntry) == 44);

#pragma pack(push, 1)
struct LockBoxStorage {
  LockBoxStorageHeader Header;
  LockBoxEntry Slots[LOCK_BOX_SLOT_COUNT];
};
#pragma pack(pop)
static_assert(offsetof(LockBoxStorage, Slots) == 12);
static_assert(sizeof(LockBoxStorage) == 0xFDC);

#define LOCK_BOX_FIRST_SLOT_ADDRESS (LOCK_BOX_STORAGE_ADDRESS + offsetof(LockBoxStorage, Slots))
#define LOCK_BOX_SLOTS_END_ADDRESS (LOCK_BOX_STORAGE_ADDRESS + sizeof(LockBoxStorage))
static_assert(LOCK_BOX_FIRST_SLOT_ADDRESS == 0x80600C);
static_assert(LOCK_BOX_SLOTS_END_ADDRESS == 0x806FDC);
