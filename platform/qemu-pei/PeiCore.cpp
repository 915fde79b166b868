// SPDX-License-Identifier: BSD-2-Clause
#include "PeiCore.h"

#include "Console.h"
#include "Hardware.h"
#include "PpiDatabase.h"
#include "Ppi/StatusCode.h"
#include "RomLayout.h"

namespace qemu_pei {
namespace {

constexpr UINT64 kPageSize = 0x1000;

struct PeiCoreState {
  EFI_PEI_SERVICES Services;
  const EFI_PEI_SERVICES *ServicesPointer;
  EFI_HOB_HANDOFF_INFO_TABLE *Handoff;
  PpiDatabase Ppis;
  UINT64 NextPage;
  UINT64 FileHandles[4];
  UINTN Started;
};
constinit PeiCoreState mCore = {};

struct IdtDescriptor {
  UINT16 Limit;
  UINT64 Base;
} __attribute__((packed));

EFI_STATUS AppendHob(UINT16 Type, UINT16 Length, VOID **Hob) {
  *Hob = NULL;
  const UINT32 Rounded = (UINT32{Length} + 7) & ~7u;
  if (Length < sizeof(EFI_HOB_GENERIC_HEADER) || Rounded > 0xFFF8) return EFI_INVALID_PARAMETER;
  EFI_HOB_HANDOFF_INFO_TABLE *H = mCore.Handoff;
  const UINT64 At = H->EfiEndOfHobList;
  if (At + Rounded + sizeof(EFI_HOB_GENERIC_HEADER) > H->EfiFreeMemoryTop) return EFI_OUT_OF_RESOURCES;
  auto *Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(At);
  *Header = {Type, static_cast<UINT16>(Rounded), 0};
  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(At + Rounded);
  *End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  H->EfiEndOfHobList = At + Rounded;
  H->EfiFreeMemoryBottom = At + Rounded + sizeof(EFI_HOB_GENERIC_HEADER);
  *Hob = Header;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiInstallPpi(const EFI_PEI_SERVICES **, const EFI_PEI_PPI_DESCRIPTOR *List) {
  return InstallPpiList(mCore.Ppis, List);
}

EFI_STATUS EFIAPI PeiReInstallPpi(const EFI_PEI_SERVICES **, const EFI_PEI_PPI_DESCRIPTOR *Old,
                                  const EFI_PEI_PPI_DESCRIPTOR *New) {
  return ReinstallPpi(mCore.Ppis, Old, New);
}

EFI_STATUS EFIAPI PeiLocatePpi(const EFI_PEI_SERVICES **, const EFI_GUID *Guid, UINTN Instance,
                               EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  return LocatePpiInstance(mCore.Ppis, Guid, Instance, Descriptor, Ppi);
}

EFI_STATUS EFIAPI PeiNotifyPpi(const EFI_PEI_SERVICES **, const EFI_PEI_NOTIFY_DESCRIPTOR *List) {
  return RegisterNotifyList(mCore.Ppis, List);
}

EFI_STATUS EFIAPI PeiGetBootMode(const EFI_PEI_SERVICES **, EFI_BOOT_MODE *BootMode) {
  if (BootMode == NULL) return EFI_INVALID_PARAMETER;
  *BootMode = mCore.Handoff->BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiSetBootMode(const EFI_PEI_SERVICES **, EFI_BOOT_MODE BootMode) {
  mCore.Handoff->BootMode = BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiGetHobList(const EFI_PEI_SERVICES **, VOID **HobList) {
  if (HobList == NULL) return EFI_INVALID_PARAMETER;
  *HobList = mCore.Handoff;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiCreateHob(const EFI_PEI_SERVICES **, UINT16 Type, UINT16 Length, VOID **Hob) {
  if (Hob == NULL) return EFI_INVALID_PARAMETER;
  return AppendHob(Type, Length, Hob);
}

// Pool lives in memory pool HOBs: it stays valid for the rest of the boot path.
EFI_STATUS EFIAPI PeiAllocatePool(const EFI_PEI_SERVICES **, UINTN Size, VOID **Buffer) {
  if (Buffer == NULL) return EFI_INVALID_PARAMETER;
  if (Size > 0xFFF0 - sizeof(EFI_HOB_GENERIC_HEADER)) return EFI_OUT_OF_RESOURCES;
  VOID *Hob;
  EFI_STATUS Status = AppendHob(EFI_HOB_TYPE_MEMORY_POOL,
                                static_cast<UINT16>(Size + sizeof(EFI_HOB_GENERIC_HEADER)), &Hob);
  if (EFI_ERROR(Status)) return Status;
  *Buffer = static_cast<UINT8 *>(Hob) + sizeof(EFI_HOB_GENERIC_HEADER);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiAllocatePages(const EFI_PEI_SERVICES **, EFI_MEMORY_TYPE_PEI MemoryType,
                                   UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  if (Memory == NULL) return EFI_INVALID_PARAMETER;
  if (Pages > (ROM_PAGES + ROM_PAGES_SIZE - mCore.NextPage) / kPageSize) return EFI_OUT_OF_RESOURCES;
  VOID *Hob;
  EFI_STATUS Status = AppendHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION), &Hob);
  if (EFI_ERROR(Status)) return Status;
  auto *Allocation = static_cast<EFI_HOB_MEMORY_ALLOCATION *>(Hob);
  Allocation->AllocDescriptor = {{}, mCore.NextPage, Pages * kPageSize, MemoryType, {}};
  *Memory = mCore.NextPage;
  mCore.NextPage += Pages * kPageSize;
  return EFI_SUCCESS;
}

VOID EFIAPI PeiCopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  __builtin_memmove(Destination, Source, Length);
}

VOID EFIAPI PeiSetMem(VOID *Buffer, UINTN Size, UINT8 Value) { __builtin_memset(Buffer, Value, Size); }

EFI_STATUS EFIAPI PeiReportStatusCode(const EFI_PEI_SERVICES **Services, EFI_STATUS_CODE_TYPE Type,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                      const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  static constexpr EFI_GUID kStatusCodePpi = EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID;
  VOID *Ppi;
  if (EFI_ERROR(PeiLocatePpi(Services, &kStatusCodePpi, 0, NULL, &Ppi))) return EFI_NOT_AVAILABLE_YET;
  return static_cast<EFI_PEI_PROGRESS_CODE_PPI *>(Ppi)->ReportStatusCode(Services, Type, Value,
                                                                          Instance, CallerId, Data);
}

// A reset through the reset control register, on both chipsets.
EFI_STATUS EFIAPI PeiResetSystem(const EFI_PEI_SERVICES **) {
  OutByte(0xCF9, 0x02);
  OutByte(0xCF9, 0x06);
  Halt();
}

// Every service the modules do not use: named on the console, refused.
EFI_STATUS EFIAPI PeiUnsupported() {
  Say("a module called a PEI service that this foundation does not provide");
  return EFI_UNSUPPORTED;
}

template <typename T>
T Unsupported() {
  return reinterpret_cast<T>(&PeiUnsupported);
}

}  // namespace

const EFI_PEI_SERVICES **PeiServices() { return &mCore.ServicesPointer; }

void InitPeiCore(EFI_BOOT_MODE BootMode, UINT64 MemorySize) {
  mCore = {};
  EFI_PEI_SERVICES &S = mCore.Services;
  S.Hdr = {PEI_SERVICES_SIGNATURE, (1u << 16) | 80, sizeof(EFI_PEI_SERVICES), 0, 0};
  S.InstallPpi = PeiInstallPpi;
  S.ReInstallPpi = PeiReInstallPpi;
  S.LocatePpi = PeiLocatePpi;
  S.NotifyPpi = PeiNotifyPpi;
  S.GetBootMode = PeiGetBootMode;
  S.SetBootMode = PeiSetBootMode;
  S.GetHobList = PeiGetHobList;
  S.CreateHob = PeiCreateHob;
  S.FfsFindNextVolume = Unsupported<EFI_PEI_FFS_FIND_NEXT_VOLUME2>();
  S.FfsFindNextFile = Unsupported<EFI_PEI_FFS_FIND_NEXT_FILE2>();
  S.FfsFindSectionData = Unsupported<EFI_PEI_FFS_FIND_SECTION_DATA2>();
  S.InstallPeiMemory = Unsupported<EFI_PEI_INSTALL_PEI_MEMORY>();
  S.AllocatePages = PeiAllocatePages;
  S.AllocatePool = PeiAllocatePool;
  S.CopyMem = PeiCopyMem;
  S.SetMem = PeiSetMem;
  S.ReportStatusCode = PeiReportStatusCode;
  S.ResetSystem = PeiResetSystem;
  S.FfsFindFileByName = Unsupported<EFI_PEI_FFS_FIND_BY_NAME>();
  S.FfsGetFileInfo = Unsupported<EFI_PEI_FFS_GET_FILE_INFO>();
  S.FfsGetVolumeInfo = Unsupported<EFI_PEI_FFS_GET_VOLUME_INFO>();
  S.RegisterForShadow = Unsupported<EFI_PEI_REGISTER_FOR_SHADOW>();
  S.FindSectionData3 = Unsupported<EFI_PEI_FFS_FIND_SECTION_DATA3>();
  S.FfsGetFileInfo2 = Unsupported<EFI_PEI_FFS_GET_FILE_INFO2>();
  S.ResetSystem2 = Unsupported<EFI_PEI_RESET2_SYSTEM>();
  S.FreePages = Unsupported<EFI_PEI_FREE_PAGES>();
  mCore.ServicesPointer = &mCore.Services;
  mCore.Ppis.Services = PeiServices();
  mCore.NextPage = ROM_PAGES;

  // The hand-off HOB first, then the system memory the ROM found.
  auto *H = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(ROM_HOB_LIST);
  *H = {};
  H->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(*H), 0};
  H->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  H->BootMode = BootMode;
  H->EfiMemoryTop = MemorySize;
  H->EfiMemoryBottom = ROM_HOB_LIST;
  H->EfiFreeMemoryTop = ROM_HOB_LIST + ROM_HOB_LIST_SIZE;
  H->EfiEndOfHobList = ROM_HOB_LIST + sizeof(*H);
  H->EfiFreeMemoryBottom = H->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  *reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(H->EfiEndOfHobList) = {
      EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  mCore.Handoff = H;
  VOID *Hob;
  AppendHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR), &Hob);
  auto *Memory = static_cast<EFI_HOB_RESOURCE_DESCRIPTOR *>(Hob);
  Memory->Owner = {};
  Memory->ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
  Memory->ResourceAttribute = EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
                              EFI_RESOURCE_ATTRIBUTE_TESTED;
  Memory->PhysicalStart = 0;
  Memory->ResourceLength = MemorySize;

  // An empty IDT: nothing is taken in PEI, but its base is how modules find the services.
  __builtin_memset(reinterpret_cast<VOID *>(ROM_IDT), 0, ROM_IDT_SIZE);
  *reinterpret_cast<const EFI_PEI_SERVICES ***>(ROM_IDT - 8) = PeiServices();
  IdtDescriptor Idt = {ROM_IDT_SIZE - 1, ROM_IDT};
  __asm__ volatile("lidt %0" ::"m"(Idt));
}

EFI_STATUS StartPeim(UINT64 Entry) {
  // Each module gets its own file handle: a token naming nothing else.
  VOID *Handle = &mCore.FileHandles[mCore.Started++ % 4];
  return reinterpret_cast<EFI_PEIM_ENTRY_POINT2>(Entry)(Handle, PeiServices());
}

EFI_STATUS LocatePpi(const EFI_GUID &Guid, VOID **Ppi) {
  return PeiLocatePpi(PeiServices(), &Guid, 0, NULL, Ppi);
}

EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR *List) { return PeiInstallPpi(PeiServices(), List); }

EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  return PeiReportStatusCode(PeiServices(), Type, Value, 0, NULL, NULL);
}

const EFI_HOB_GUID_TYPE *FirstGuidHob(const EFI_GUID &Guid) {
  const UINT8 *At = reinterpret_cast<const UINT8 *>(mCore.Handoff);
  for (;;) {
    auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(At);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return NULL;
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      auto *G = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(At);
      if (SameGuid(G->Name, Guid)) return G;
    }
    At += Header->HobLength;
  }
}

UINT64 HobListEnd() { return mCore.Handoff->EfiEndOfHobList; }

}  // namespace qemu_pei
