// SPDX-License-Identifier: BSD-2-Clause
// The PEI services table and the PPI descriptor (PI specification, volume 1).
#pragma once

#include "Base.h"
#include "Pi/PiHob.h"
#include "Pi/PiStatusCode.h"

// Declared ahead of its definition because the service pointer types below take the table as a
// parameter, while the table itself is built from those pointer types.
struct EFI_PEI_SERVICES;
// File and volume handles are opaque: obtain them from the find services and pass them back
// unchanged. Both are plain VOID pointers, so the compiler does not notice when one is passed in
// place of the other.
typedef VOID *EFI_PEI_FILE_HANDLE;
typedef VOID *EFI_PEI_FV_HANDLE;
typedef UINT32 EFI_MEMORY_TYPE_PEI;

#define EFI_PEI_PPI_DESCRIPTOR_PIC 0x00000001
#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK 0x00000020
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH 0x00000040
// A mask covering both notify kinds, 0x20 | 0x40 = 0x60, for testing whether a descriptor is a
// notification of either sort.
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES 0x00000060
// Descriptor lists carry no count, so the last entry must have this bit or the walk runs on past
// the array. A list with a single PPI therefore uses 0x10 | 0x80000000 = 0x80000010.
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000

// The PEI core records pointers to installed descriptors instead of copying them, so the
// descriptor, its GUID and the interface must outlive the installing function; a descriptor on the
// stack would dangle.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  VOID *Ppi;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 24);
static_assert(offsetof(EFI_PEI_PPI_DESCRIPTOR, Guid) == 8);
static_assert(offsetof(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 16);

// The callback type and the descriptor refer to each other, so one of them has to be declared
// first.
struct EFI_PEI_NOTIFY_DESCRIPTOR;
typedef EFI_STATUS(EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                                        VOID *Ppi);
// Has the same shape as the PPI descriptor, with Flags and Guid at the same offsets and a function
// in place of the interface pointer. Flags is thus what tells the two kinds apart.
struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 24);

// A PEI module's entry point.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                  CONST EFI_PEI_SERVICES **PeiServices);

// PeiServices is a pointer to the pointer to the table, here and in the other services that take
// it. Pass on the value the module received, not the table's own address.
typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
// OldPpi identifies the descriptor already installed, and NewPpi takes its place; notifications
// registered for the new GUID run again.
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                                  CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
// Instance counts from zero among the PPIs with the same GUID. To visit them all, raise it by one
// per call until EFI_NOT_FOUND comes back. PpiDescriptor is an optional output.
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                               CONST EFI_GUID *Guid, UINTN Instance,
                                               EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                               CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_BOOT_MODE)(CONST EFI_PEI_SERVICES **PeiServices,
                                                  EFI_BOOT_MODE *BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SET_BOOT_MODE)(CONST EFI_PEI_SERVICES **PeiServices,
                                                  EFI_BOOT_MODE BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(CONST EFI_PEI_SERVICES **PeiServices,
                                                 VOID **HobList);
// Length is the full block size, header included, and has only 16 bits, so larger data must be
// stored elsewhere and referred to by address. For a GUID HOB holding one 32-byte
// EFI_MMRAM_DESCRIPTOR it is 24 + 32 = 56.
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type,
                                               UINT16 Length, VOID **Hob);
// Volumes are enumerated by index, starting at zero, unlike files, whose search continues from a
// handle.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_NEXT_VOLUME2)(CONST EFI_PEI_SERVICES **PeiServices,
                                                          UINTN Instance,
                                                          EFI_PEI_FV_HANDLE *VolumeHandle);
// FileHandle is both input and output: set it to NULL to start at the first file of the volume,
// then leave the returned handle in place so that the next call continues after it.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_NEXT_FILE2)(CONST EFI_PEI_SERVICES **PeiServices,
                                                        UINT8 SearchType,
                                                        EFI_PEI_FV_HANDLE VolumeHandle,
                                                        EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA2)(CONST EFI_PEI_SERVICES **PeiServices,
                                                           UINT8 SectionType,
                                                           EFI_PEI_FILE_HANDLE FileHandle,
                                                           VOID **SectionData);
// Announces the permanent memory that PEI moves to. Data in temporary memory can change address
// afterwards, so pointers into it should not be kept across the move.
typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PEI_MEMORY)(CONST EFI_PEI_SERVICES **PeiServices,
                                                       EFI_PHYSICAL_ADDRESS MemoryBegin,
                                                       UINT64 MemoryLength);
// Pages are 4 KiB units, not bytes, so round sizes up: 10000 bytes need 3 pages.
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_PAGES)(CONST EFI_PEI_SERVICES **PeiServices,
                                                   EFI_MEMORY_TYPE_PEI MemoryType, UINTN Pages,
                                                   EFI_PHYSICAL_ADDRESS *Memory);
// The table has no matching call to release pool memory; only page allocations have one,
// FreePages.
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_POOL)(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size,
                                                  VOID **Buffer);
typedef VOID(EFIAPI *EFI_PEI_COPY_MEM)(VOID *Destination, VOID *Source, UINTN Length);
// Size comes before Value, the reverse of the C memset order. Clearing 64 bytes is SetMem(Buffer,
// 64, 0); swapping the last two arguments still compiles but writes nothing.
typedef VOID(EFIAPI *EFI_PEI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REPORT_STATUS_CODE)(CONST EFI_PEI_SERVICES **PeiServices,
                                                       EFI_STATUS_CODE_TYPE Type,
                                                       EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                       CONST EFI_GUID *CallerId,
                                                       CONST EFI_STATUS_CODE_DATA *Data);
typedef EFI_STATUS(EFIAPI *EFI_PEI_RESET_SYSTEM)(CONST EFI_PEI_SERVICES **PeiServices);
// Takes no PeiServices argument, so the file name GUID comes first. The same holds for the file
// and volume information calls and for the shadow registration.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_BY_NAME)(CONST EFI_GUID *FileName,
                                                     EFI_PEI_FV_HANDLE VolumeHandle,
                                                     EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_FILE_INFO)(EFI_PEI_FILE_HANDLE FileHandle,
                                                      VOID *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_VOLUME_INFO)(EFI_PEI_FV_HANDLE VolumeHandle,
                                                        VOID *VolumeInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REGISTER_FOR_SHADOW)(EFI_PEI_FILE_HANDLE FileHandle);
// Extends the earlier section search with SectionInstance, a zero-based index among sections of
// the same type, and with an output for the authentication status of the section found.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA3)(CONST EFI_PEI_SERVICES **PeiServices,
                                                           UINT8 SectionType, UINTN SectionInstance,
                                                           EFI_PEI_FILE_HANDLE FileHandle,
                                                           VOID **SectionData,
                                                           UINT32 *AuthenticationStatus);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_FILE_INFO2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                       VOID *FileInfo);
// Returns VOID, unlike the older reset service, so a caller gets no status to act on. DataSize is
// the byte length of ResetData.
typedef VOID(EFIAPI *EFI_PEI_RESET2_SYSTEM)(UINT32 ResetType, EFI_STATUS ResetStatus,
                                            UINTN DataSize, VOID *ResetData);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FREE_PAGES)(CONST EFI_PEI_SERVICES **PeiServices,
                                               EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);

// Stored little-endian, the lowest byte 0x50 ('P') comes first in memory, which makes the text
// readable from left to right in a dump.
#define PEI_SERVICES_SIGNATURE 0x5652455320494550ULL  // "PEI SERV"

// Modules built separately call through fixed offsets in this table, so the member order is a
// binary contract: inserting, removing or swapping entries would send calls to the wrong service.
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // PPI functions
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  // Boot mode functions
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  // HOB functions
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  // Firmware volume functions
  EFI_PEI_FFS_FIND_NEXT_VOLUME2 FfsFindNextVolume;
  EFI_PEI_FFS_FIND_NEXT_FILE2 FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA2 FfsFindSectionData;
  // PEI memory functions
  EFI_PEI_INSTALL_PEI_MEMORY InstallPeiMemory;
  EFI_PEI_ALLOCATE_PAGES AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_COPY_MEM CopyMem;
  EFI_PEI_SET_MEM SetMem;
  // Status code
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
  // Reset
  EFI_PEI_RESET_SYSTEM ResetSystem;
  // I/O abstractions (EFI_PEI_CPU_IO_PPI, EFI_PEI_PCI_CFG2_PPI)
  VOID *CpuIo;
  // Untyped because the two interface types are not declared here; a user must cast the pointer
  // first. Its size is the same either way, so the offsets after it do not depend on the type.
  VOID *PciCfg;
  // Later additions
  EFI_PEI_FFS_FIND_BY_NAME FfsFindFileByName;
  EFI_PEI_FFS_GET_FILE_INFO FfsGetFileInfo;
  EFI_PEI_FFS_GET_VOLUME_INFO FfsGetVolumeInfo;
  EFI_PEI_REGISTER_FOR_SHADOW RegisterForShadow;
  EFI_PEI_FFS_FIND_SECTION_DATA3 FindSectionData3;
  EFI_PEI_FFS_GET_FILE_INFO2 FfsGetFileInfo2;
  EFI_PEI_RESET2_SYSTEM ResetSystem2;
  EFI_PEI_FREE_PAGES FreePages;
};
// After the 24-byte header, slot n (from zero) lies at 24 + 8 * n. GetHobList is slot 6, giving 24
// + 48 = 72.
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 24);
static_assert(offsetof(EFI_PEI_SERVICES, ReInstallPpi) == 32);
static_assert(offsetof(EFI_PEI_SERVICES, LocatePpi) == 40);
static_assert(offsetof(EFI_PEI_SERVICES, NotifyPpi) == 48);
static_assert(offsetof(EFI_PEI_SERVICES, GetBootMode) == 56);
static_assert(offsetof(EFI_PEI_SERVICES, GetHobList) == 72);
static_assert(offsetof(EFI_PEI_SERVICES, CreateHob) == 80);
static_assert(offsetof(EFI_PEI_SERVICES, FfsFindNextVolume) == 88);
static_assert(offsetof(EFI_PEI_SERVICES, InstallPeiMemory) == 112);
static_assert(offsetof(EFI_PEI_SERVICES, AllocatePages) == 120);
static_assert(offsetof(EFI_PEI_SERVICES, AllocatePool) == 128);
static_assert(offsetof(EFI_PEI_SERVICES, CopyMem) == 136);
static_assert(offsetof(EFI_PEI_SERVICES, ReportStatusCode) == 152);
static_assert(offsetof(EFI_PEI_SERVICES, ResetSystem) == 160);
static_assert(offsetof(EFI_PEI_SERVICES, CpuIo) == 168);
static_assert(offsetof(EFI_PEI_SERVICES, PciCfg) == 176);
static_assert(offsetof(EFI_PEI_SERVICES, FfsFindFileByName) == 184);
static_assert(offsetof(EFI_PEI_SERVICES, FreePages) == 240);
// The header plus 28 pointers: 24 + 28 * 8 = 248. A new member at the end changes only this total,
// while one placed earlier also shifts the offsets checked above.
static_assert(sizeof(EFI_PEI_SERVICES) == 248);
