// SPDX-License-Identifier: BSD-2-Clause
#include "FuzzDxe.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "DisplaySetup.h"
#include "Memory.h"
#include "PlatformConfig.h"
#include "dxe/ConfigString.h"

// Backs the boot, runtime and HII services that a driver calls through its globals with host
// memory and a few plain fields. The constructor fills the service tables with the functions below
// and points the globals at them. Those functions receive no FuzzDxe object, so they reach its
// state through Current, and an object must be alive during every service call. A second object
// would take over both Current and the globals. Strings handed out by BlockToConfig are entered in
// the same block map as AllocatePool's, so the caller releases them with FreePool.
FuzzDxe *FuzzDxe::Current = nullptr;

namespace {

constexpr UINTN kLargestPool = 16 << 20;

FuzzDxe &Dxe() { return *FuzzDxe::Current; }

VOID *Allocate(UINTN Size) {
  if (Size > kLargestPool) return nullptr;
  // A request for 0 bytes still gets one host byte, because malloc(0) may return null and that
  // would read as out of resources. The map records the size asked for, 0.
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  Dxe().Blocks[Block] = Size;
  return Block;
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = Allocate(Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  auto It = Dxe().Blocks.find(Buffer);
  // An address that is not in the map, such as a block already freed, sets the flag and never
  // reaches std::free, so the run goes on and a fuzzer can check the flag afterwards.
  if (It == Dxe().Blocks.end()) {
    Dxe().FreedUnknownBlock = true;
    return EFI_INVALID_PARAMETER;
  }
  Dxe().Blocks.erase(It);
  std::free(Buffer);
  return EFI_SUCCESS;
}

bool IsPlatformConfig(const CHAR16 *Name, const EFI_GUID *Guid) {
  return std::u16string(reinterpret_cast<const char16_t *>(Name)) ==
             PLATFORM_CONFIG_VARIABLE_NAME &&
         std::memcmp(Guid, &PlatformConfigGuid, sizeof(EFI_GUID)) == 0;
}

EFI_STATUS EFIAPI GetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                              VOID *Data) {
  if (!IsPlatformConfig(Name, Guid) || !Dxe().HasVariable) return EFI_NOT_FOUND;
  if (Attributes != nullptr) *Attributes = Dxe().Attributes;
  // With 8 bytes stored and *DataSize 0, the caller gets 8 back and Data is not touched, so a size
  // query may pass a null Data.
  if (*DataSize < Dxe().Variable.size()) {
    *DataSize = Dxe().Variable.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = Dxe().Variable.size();
  if (!Dxe().Variable.empty()) std::memcpy(Data, Dxe().Variable.data(), Dxe().Variable.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                              VOID *Data) {
  if (!IsPlatformConfig(Name, Guid)) return EFI_INVALID_PARAMETER;
  // A size of 0 or attributes of 0 delete the variable: GetVariable then answers EFI_NOT_FOUND.
  Dxe().HasVariable = DataSize != 0 && Attributes != 0;
  Dxe().Attributes = Attributes;
  Dxe().Variable.assign(static_cast<uint8_t *>(Data), static_cast<uint8_t *>(Data) + DataSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExportPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE, UINTN *Size,
                                     EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  // A database's list is never empty, so a call without a buffer always
  // learns the size.
  if (*Size < Dxe().Exported.size() || Buffer == nullptr) {
    *Size = Dxe().Exported.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Dxe().Exported.size();
  if (!Dxe().Exported.empty()) std::memcpy(Buffer, Dxe().Exported.data(), Dxe().Exported.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UpdatePackageList(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE,
                                    CONST EFI_HII_PACKAGE_LIST_HEADER *List) {
  UINT32 Length;
  // The list's total length, header included, follows its 16-byte GUID. The whole list is copied,
  // so the caller may free its own afterwards.
  std::memcpy(&Length, reinterpret_cast<const uint8_t *>(List) + 16, 4);
  const auto *Bytes = reinterpret_cast<const uint8_t *>(List);
  Dxe().Updates.emplace_back(Bytes, Bytes + Length);
  return EFI_SUCCESS;
}

size_t Length(const CHAR16 *Text) {
  return std::char_traits<char16_t>::length(reinterpret_cast<const char16_t *>(Text));
}

EFI_STATUS EFIAPI BlockToConfig(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, CONST EFI_STRING Request,
                                CONST UINT8 *Block, UINTN BlockSize, EFI_STRING *Config,
                                EFI_STRING *Progress) {
  std::u16string_view Text(reinterpret_cast<const char16_t *>(Request), Length(Request));
  auto Result = corvane::sim::dxe::BlockToConfig(Text, std::span(Block, BlockSize));
  *Progress = Request + Result.progress;
  if (EFI_ERROR(Result.status)) return Result.status;
  // The extra unit holds the terminating NUL: 10 characters take 22 bytes.
  auto *Out = static_cast<CHAR16 *>(Allocate((Result.config.size() + 1) * sizeof(CHAR16)));
  if (Out == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(Out, Result.config.c_str(), (Result.config.size() + 1) * sizeof(CHAR16));
  *Config = Out;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfigToBlock(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *, CONST EFI_STRING Response,
                                UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress) {
  std::u16string_view Text(reinterpret_cast<const char16_t *>(Response), Length(Response));
  uint64_t Size = *BlockSize;
  auto Result = corvane::sim::dxe::ConfigToBlock(Text, std::span(Block, *BlockSize), Size);
  *BlockSize = Size;
  *Progress = Response + Result.progress;
  return Result.status;
}

}  // namespace

FuzzDxe::FuzzDxe() {
  Current = this;
  // Services not assigned here stay null from the members' empty initialisers, so the driver can
  // call only these.
  Bs.AllocatePool = AllocatePool;
  Bs.FreePool = FreePool;
  Rt.GetVariable = GetVariable;
  Rt.SetVariable = SetVariable;
  St.BootServices = &Bs;
  St.RuntimeServices = &Rt;
  Database.ExportPackageLists = ExportPackageLists;
  Database.UpdatePackageList = UpdatePackageList;
  Routing.BlockToConfig = BlockToConfig;
  Routing.ConfigToBlock = ConfigToBlock;
  gST = &St;
  gBS = &Bs;
  gRT = &Rt;
  mHiiDatabase = &Database;
  mHiiConfigRouting = &Routing;
}

FuzzDxe::~FuzzDxe() {
  // Frees what the driver left allocated; leak checks must read Blocks before this.
  for (auto &[Block, Size] : Blocks) std::free(Block);
  Current = nullptr;
}
