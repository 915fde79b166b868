// SPDX-License-Identifier: BSD-2-Clause
// A small DXE platform over host memory for the display setup driver's logic:
// boot services (pool with live-block accounting, protocols on the image
// handle, events and GOP notification), the variable services, the HII
// database and string protocols, a configuration routing protocol that
// records what it is given, the platform configuration database, and GOPs
// with mode lists. Every service can be made to fail with a chosen status.
//
// One platform at a time; it resets the fake machine and the driver's module
// state when it is made, so each test starts as a fresh load of the driver.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Protocol/GraphicsOutput.h"
#include "Protocol/HiiConfigRouting.h"
#include "Protocol/HiiDatabase.h"
#include "Protocol/HiiString.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/PlatformConfigDatabase.h"
#include "Uefi/Uefi.h"

using Bytes = std::vector<uint8_t>;

// "05 9A 07 00" -> bytes.
Bytes HexBytes(const std::string &Text);
std::string HexText(const uint8_t *Data, size_t Size);
inline std::string HexText(const Bytes &Data) { return HexText(Data.data(), Data.size()); }
std::u16string Wide(const std::string &Text);
std::string Narrow(const CHAR16 *Text);

struct FakeGop {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode{};
  std::vector<std::pair<UINT32, UINT32>> Modes;
  int FailQueryModeAt = -1;  // this mode number's QueryMode fails
};

struct StringCall {
  std::string Service;  // "NewString" or "SetString"
  std::string Language;
  EFI_STRING_ID Id;
  std::string Text;
};

class FakeDxe {
 public:
  FakeDxe();
  ~FakeDxe();

  EFI_SYSTEM_TABLE *SystemTable() { return &St_; }
  EFI_HANDLE ImageHandle() { return reinterpret_cast<EFI_HANDLE>(&ImageTag_); }
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage{};

  // Makes the driver's module globals point at this platform (what the entry
  // would do), for tests that call a part without the entry.
  void AttachDriver();

  // Services in call order, by UEFI name ("AllocatePool" and "FreePool" are
  // left out; see the pool counters).
  std::vector<std::string> Calls;
  size_t CallCount(const std::string &Service) const;

  // Pool: the Nth allocation from now (1-based) fails, or every one from the
  // Nth on. LiveBlocks counts blocks not yet freed.
  void FailAllocation(int Nth, bool AndAllAfter = false);
  size_t LiveBlocks() const { return Blocks_.size(); }
  size_t Allocations = 0;
  std::vector<std::string> PoolErrors;  // frees of unknown blocks

  // Variables of the PlatformConfig GUID, by name.
  struct Variable {
    Bytes Data;
    UINT32 Attributes;
  };
  std::map<std::u16string, Variable> Variables;
  void StoreConfig(const Bytes &Data, UINT32 Attributes = 7) {
    Variables[u"PlatformConfig"] = {Data, Attributes};
  }
  // Statuses that the next GetVariable calls return instead of their own.
  std::vector<EFI_STATUS> GetVariableScript;
  EFI_STATUS SetVariableStatus = EFI_SUCCESS;

  // Protocols installed on the image handle, by GUID text.
  std::map<std::string, VOID *> ImageProtocols;
  EFI_STATUS InstallStatus = EFI_SUCCESS;
  EFI_STATUS UninstallStatus = EFI_SUCCESS;
  bool Has(const EFI_GUID &Protocol) const;
  // Whether LocateProtocol finds the HII and configuration database
  // protocols.
  bool HiiInstalled = true;
  bool PcdInstalled = true;

  // Events.
  struct Event {
    UINT32 Type;
    EFI_TPL Tpl;
    EFI_EVENT_NOTIFY Notify;
    VOID *Context;
    bool Closed = false;
  };
  std::vector<std::unique_ptr<Event>> Events;
  EFI_STATUS CreateEventStatus = EFI_SUCCESS;
  EFI_STATUS RegisterNotifyStatus = EFI_SUCCESS;
  Event *GopEvent() const { return GopEvent_; }
  bool GopEventOpen() const { return GopEvent_ != nullptr && !GopEvent_->Closed; }

  // GOPs, in installation order. Installing one after the registration
  // signals the registered event, as the DXE core does.
  FakeGop &InstallGop(std::vector<std::pair<UINT32, UINT32>> Modes, int FailQueryModeAt = -1);

  // HII database: package lists by handle, as registered or updated.
  std::map<EFI_HII_HANDLE, Bytes> PackageLists;
  EFI_STATUS NewPackageListStatus = EFI_SUCCESS;
  EFI_STATUS UpdatePackageListStatus = EFI_SUCCESS;
  EFI_STATUS ExportStatus = EFI_SUCCESS;  // an error here fails both export calls
  std::vector<Bytes> Updates;             // lists passed to UpdatePackageList
  EFI_HII_HANDLE DriverHandleOf(EFI_HII_HANDLE List) const;
  // Replaces a registered list (as another driver's update would).
  void SetPackageList(EFI_HII_HANDLE Handle, Bytes List) { PackageLists[Handle] = std::move(List); }

  // HII string: the languages GetLanguages reports, and the string calls.
  std::string Languages = "en-US";
  EFI_STATUS GetLanguagesStatus = EFI_SUCCESS;
  EFI_STATUS NewStringStatus = EFI_SUCCESS;
  EFI_STATUS SetStringStatus = EFI_SUCCESS;
  EFI_STRING_ID NextStringId = 11;
  std::vector<StringCall> StringCalls;
  // Text of a string: the last NewString or SetString of that ID.
  std::string StringText(EFI_STRING_ID Id) const;

  // Configuration routing: what BlockToConfig and ConfigToBlock received.
  struct BlockToConfigCall {
    std::string Request;  // "<null>" for NULL
    Bytes Block;
  };
  std::vector<BlockToConfigCall> BlockToConfigCalls;
  std::vector<std::string> ConfigToBlockCalls;
  EFI_STATUS BlockToConfigStatus = EFI_SUCCESS;
  EFI_STATUS ConfigToBlockStatus = EFI_SUCCESS;
  size_t ProgressOffset = 0;  // where a failing call leaves Progress
  // Bytes that ConfigToBlock writes into the block, by offset.
  std::map<size_t, Bytes> ConfigToBlockWrites;
  std::u16string Results = u"RESULTS";

  // Platform configuration database: Set32 calls, in order.
  std::vector<std::pair<UINTN, UINT32>> PcdSets;
  EFI_STATUS Set32Status = EFI_SUCCESS;

  // Called by the service thunks.
  static FakeDxe &Current();
  VOID *Allocate(UINTN Size);
  EFI_STATUS Free(VOID *Block);
  EFI_STATUS LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS InstallPairs(EFI_HANDLE Handle,
                          const std::vector<std::pair<EFI_GUID *, VOID *>> &Pairs);
  EFI_STATUS UninstallPairs(EFI_HANDLE Handle,
                            const std::vector<std::pair<EFI_GUID *, VOID *>> &Pairs);
  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                         EFI_EVENT *Event);
  EFI_STATUS RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  EFI_STATUS GetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                         VOID *Data);
  EFI_STATUS SetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                         VOID *Data);
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, EFI_HANDLE Driver,
                            EFI_HII_HANDLE *Handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle);
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *List);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *Size,
                                EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  EFI_STATUS NewString(EFI_HII_HANDLE List, EFI_STRING_ID *Id, const CHAR8 *Language,
                       const CHAR16 *LanguageName, const CHAR16 *Text, const EFI_FONT_INFO *Font);
  EFI_STATUS SetString(EFI_HII_HANDLE List, EFI_STRING_ID Id, const CHAR8 *Language,
                       const CHAR16 *Text, const EFI_FONT_INFO *Font);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE List, CHAR8 *Languages, UINTN *Size);
  EFI_STATUS BlockToConfig(const CHAR16 *Request, const UINT8 *Block, UINTN BlockSize,
                           EFI_STRING *Config, EFI_STRING *Progress);
  EFI_STATUS ConfigToBlock(const CHAR16 *Response, UINT8 *Block, UINTN *BlockSize,
                           EFI_STRING *Progress);
  EFI_STATUS Set32(UINTN Token, UINT32 Value);
  EFI_STATUS QueryMode(FakeGop &Gop, UINT32 Mode, UINTN *SizeOfInfo,
                       EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);

  EFI_HII_DATABASE_PROTOCOL HiiDatabase{};
  EFI_HII_STRING_PROTOCOL HiiString{};
  EFI_HII_CONFIG_ROUTING_PROTOCOL HiiConfigRouting{};
  PLATFORM_CONFIG_DATABASE_PROTOCOL Pcd{};

 private:
  EFI_SYSTEM_TABLE St_{};
  EFI_BOOT_SERVICES Bs_{};
  EFI_RUNTIME_SERVICES Rt_{};
  int ImageTag_ = 0;
  std::map<VOID *, size_t> Blocks_;
  int FailNth_ = 0;
  bool FailAfter_ = false;
  std::vector<std::unique_ptr<FakeGop>> Gops_;
  Event *GopEvent_ = nullptr;
  int RegistrationTag_ = 0;
  size_t GopCursor_ = 0;  // next GOP handed out for the registration
  size_t GopsAtRegister_ = 0;
  bool Registered_ = false;
  int HandleTags_[16] = {};
  size_t NextHandle_ = 0;
  std::map<EFI_HII_HANDLE, EFI_HANDLE> Drivers_;
};
