// SPDX-License-Identifier: BSD-2-Clause
// The fake DXE platform's services. Each thunk has the Microsoft x64 calling
// convention of the real table member and forwards to the current platform;
// a protocol has one instance, so the thunks leave its This unnamed.
#include "FakeDxe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ConfigAccess.h"
#include "DisplaySetup.h"
#include "FakeMachine.h"
#include "SetupForm.h"

namespace {

// Stands in for the firmware: real service tables filled with thunks, each of which forwards to
// the current FakeDxe object. Constructing a platform makes it current, fills the tables and puts
// the driver's globals back to their load values. Service methods log their name, then return an
// injected failure status if one is set, and otherwise act on simple containers that the tests
// read directly. Events are the active part: SignalEvent and InstallGop run the driver's
// notification synchronously, which calls back into LocateProtocol for the new GOP.
FakeDxe *gCurrent = nullptr;

// Gives the key used in ImageProtocols. Tests look entries up by literal text such as
// 330D4706-F2A0-4E4F-A369-B66FA8D54385, so the upper case and the dashes have to stay. The 36
// characters and the terminator fit the buffer.
std::string GuidKey(const EFI_GUID *Guid) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid->Data1,
                Guid->Data2, Guid->Data3, Guid->Data4[0], Guid->Data4[1], Guid->Data4[2],
                Guid->Data4[3], Guid->Data4[4], Guid->Data4[5], Guid->Data4[6], Guid->Data4[7]);
  return Text;
}

const EFI_GUID kHiiDatabaseGuid = EFI_HII_DATABASE_PROTOCOL_GUID;
const EFI_GUID kHiiStringGuid = EFI_HII_STRING_PROTOCOL_GUID;
const EFI_GUID kHiiConfigRoutingGuid = EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;
const EFI_GUID kPcdGuid = PLATFORM_CONFIG_DATABASE_PROTOCOL_GUID;
const EFI_GUID kGopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
// The namespace expected for the driver's variable. GetVariable and SetVariable fail the test when
// asked for another one.
const EFI_GUID kPlatformConfigGuid = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};

bool Same(const EFI_GUID *A, const EFI_GUID &B) { return std::memcmp(A, &B, sizeof B) == 0; }

// Usable only while a platform exists, because Current dereferences the pointer without a check.
FakeDxe &F() { return FakeDxe::Current(); }

// Boot services.
EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  // A wrong memory type marks the test as failed but does not stop the allocation.
  EXPECT_EQ(Type, EfiBootServicesData);
  *Buffer = F().Allocate(Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}
EFI_STATUS EFIAPI FreePoolThunk(VOID *Buffer) { return F().Free(Buffer); }
EFI_STATUS EFIAPI CreateEventThunk(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                   EFI_EVENT *Event) {
  return F().CreateEvent(Type, Tpl, Notify, Context, Event);
}
EFI_STATUS EFIAPI SignalEventThunk(EFI_EVENT Event) { return F().SignalEvent(Event); }
EFI_STATUS EFIAPI CloseEventThunk(EFI_EVENT Event) { return F().CloseEvent(Event); }
EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  return F().HandleProtocol(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI RegisterProtocolNotifyThunk(EFI_GUID *Protocol, EFI_EVENT Event,
                                              VOID **Registration) {
  return F().RegisterProtocolNotify(Protocol, Event, Registration);
}
EFI_STATUS EFIAPI LocateProtocolThunk(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return F().LocateProtocol(Protocol, Registration, Interface);
}

// Collects GUID and interface pairs up to the null GUID that ends the argument list. The null has
// no interface after it, so the loop must stop before reading one. The list is taken by reference
// and is used up by the reading.
std::vector<std::pair<EFI_GUID *, VOID *>> ReadPairs(__builtin_ms_va_list &Args) {
  std::vector<std::pair<EFI_GUID *, VOID *>> Pairs;
  for (;;) {
    EFI_GUID *Guid = __builtin_va_arg(Args, EFI_GUID *);
    if (Guid == nullptr) {
      break;
    }
    VOID *Interface = __builtin_va_arg(Args, VOID *);
    Pairs.push_back({Guid, Interface});
  }
  return Pairs;
}
EFI_STATUS EFIAPI InstallMultipleThunk(EFI_HANDLE *Handle, ...) {
  __builtin_ms_va_list Args;
  // The caller passes its arguments by the Microsoft convention, so they have to be read with the
  // ms_ variants; the plain va_list of a System V host has a different layout.
  __builtin_ms_va_start(Args, Handle);
  auto Pairs = ReadPairs(Args);
  __builtin_ms_va_end(Args);
  // Installing takes a pointer to the handle, while uninstalling takes the handle itself.
  return F().InstallPairs(*Handle, Pairs);
}
EFI_STATUS EFIAPI UninstallMultipleThunk(EFI_HANDLE Handle, ...) {
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  auto Pairs = ReadPairs(Args);
  __builtin_ms_va_end(Args);
  return F().UninstallPairs(Handle, Pairs);
}

// Runtime services.
EFI_STATUS EFIAPI GetVariableThunk(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes,
                                   UINTN *DataSize, VOID *Data) {
  return F().GetVariable(Name, Guid, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI SetVariableThunk(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                   VOID *Data) {
  return F().SetVariable(Name, Guid, Attributes, DataSize, Data);
}

// HII database and string.
EFI_STATUS EFIAPI NewPackageListThunk(CONST EFI_HII_DATABASE_PROTOCOL *,
                                      CONST EFI_HII_PACKAGE_LIST_HEADER *List, EFI_HANDLE Driver,
                                      EFI_HII_HANDLE *Handle) {
  return F().NewPackageList(List, Driver, Handle);
}
EFI_STATUS EFIAPI RemovePackageListThunk(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle) {
  return F().RemovePackageList(Handle);
}
EFI_STATUS EFIAPI UpdatePackageListThunk(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle,
                                         CONST EFI_HII_PACKAGE_LIST_HEADER *List) {
  return F().UpdatePackageList(Handle, List);
}
EFI_STATUS EFIAPI ExportPackageListsThunk(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle,
                                          UINTN *Size, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  return F().ExportPackageLists(Handle, Size, Buffer);
}
EFI_STATUS EFIAPI NewStringThunk(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE List,
                                 EFI_STRING_ID *Id, CONST CHAR8 *Language,
                                 CONST CHAR16 *LanguageName, CONST EFI_STRING Text,
                                 CONST EFI_FONT_INFO *Font) {
  return F().NewString(List, Id, Language, LanguageName, Text, Font);
}
EFI_STATUS EFIAPI SetStringThunk(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE List,
                                 EFI_STRING_ID Id, CONST CHAR8 *Language, CONST EFI_STRING Text,
                                 CONST EFI_FONT_INFO *Font) {
  return F().SetString(List, Id, Language, Text, Font);
}
EFI_STATUS EFIAPI GetLanguagesThunk(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE List,
                                    CHAR8 *Languages, UINTN *Size) {
  return F().GetLanguages(List, Languages, Size);
}

// Configuration routing.
EFI_STATUS EFIAPI BlockToConfigThunk(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *,
                                     CONST EFI_STRING Request, CONST UINT8 *Block,
                                     CONST UINTN BlockSize, EFI_STRING *Config,
                                     EFI_STRING *Progress) {
  return F().BlockToConfig(Request, Block, BlockSize, Config, Progress);
}
EFI_STATUS EFIAPI ConfigToBlockThunk(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *,
                                     CONST EFI_STRING Response, UINT8 *Block, UINTN *BlockSize,
                                     EFI_STRING *Progress) {
  return F().ConfigToBlock(Response, Block, BlockSize, Progress);
}

// Configuration database.
EFI_STATUS EFIAPI Set32Thunk(UINTN Token, UINT32 Value) { return F().Set32(Token, Value); }

// GOP: the protocol is the first member of its FakeGop.
EFI_STATUS EFIAPI QueryModeThunk(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode, UINTN *SizeOfInfo,
                                 EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  // This is needed here, unlike in the other thunks, because a platform can hold several GOPs with
  // different modes.
  return F().QueryMode(*reinterpret_cast<FakeGop *>(This), Mode, SizeOfInfo, Info);
}

}  // namespace

// Turns "20 03" into the bytes 0x20 and 0x03. Spaces are skipped between bytes, and text that is
// not hexadecimal makes stoul throw.
Bytes HexBytes(const std::string &Text) {
  Bytes Out;
  for (size_t i = 0; i < Text.size();) {
    if (Text[i] == ' ') {
      i++;
      continue;
    }
    Out.push_back((uint8_t)std::stoul(Text.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return Out;
}

// The reverse of HexBytes, with a space before each byte but the first, so an empty range gives an
// empty string. The buffer holds the space, two digits and the terminator.
std::string HexText(const uint8_t *Data, size_t Size) {
  std::string Out;
  char Byte[4];
  for (size_t i = 0; i < Size; i++) {
    std::snprintf(Byte, sizeof Byte, i == 0 ? "%02X" : " %02X", Data[i]);
    Out += Byte;
  }
  return Out;
}

std::u16string Wide(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// Keeps the low byte of each unit, which is enough for the ASCII text in these tests. A null
// pointer gives a visible marker, so a null request can be recorded like any other.
std::string Narrow(const CHAR16 *Text) {
  if (Text == nullptr) {
    return "<null>";
  }
  std::string Out;
  for (; *Text != 0; Text++) {
    Out += (char)*Text;
  }
  return Out;
}

// The order of a new load: clear the machine's records, become current, fill the tables, then
// reset the driver. A service that the driver starts to use needs its thunk assigned here, and a
// new module global needs its reset below, or state would carry over from one test to the next.
FakeDxe::FakeDxe() {
  Machine().Reset();
  // The newest platform takes over, even from one that a fixture still holds.
  gCurrent = this;
  St_.BootServices = &Bs_;
  St_.RuntimeServices = &Rt_;
  Bs_.AllocatePool = AllocatePoolThunk;
  Bs_.FreePool = FreePoolThunk;
  Bs_.CreateEvent = CreateEventThunk;
  Bs_.SignalEvent = SignalEventThunk;
  Bs_.CloseEvent = CloseEventThunk;
  Bs_.HandleProtocol = HandleProtocolThunk;
  Bs_.RegisterProtocolNotify = RegisterProtocolNotifyThunk;
  Bs_.LocateProtocol = LocateProtocolThunk;
  Bs_.InstallMultipleProtocolInterfaces = InstallMultipleThunk;
  Bs_.UninstallMultipleProtocolInterfaces = UninstallMultipleThunk;
  Rt_.GetVariable = GetVariableThunk;
  Rt_.SetVariable = SetVariableThunk;
  HiiDatabase.NewPackageList = NewPackageListThunk;
  HiiDatabase.RemovePackageList = RemovePackageListThunk;
  HiiDatabase.UpdatePackageList = UpdatePackageListThunk;
  HiiDatabase.ExportPackageLists = ExportPackageListsThunk;
  HiiString.NewString = NewStringThunk;
  HiiString.SetString = SetStringThunk;
  HiiString.GetLanguages = GetLanguagesThunk;
  HiiConfigRouting.BlockToConfig = BlockToConfigThunk;
  HiiConfigRouting.ConfigToBlock = ConfigToBlockThunk;
  Pcd.Set32 = Set32Thunk;

  // A fresh load of the driver: every module global at its load value.
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  mHiiString = nullptr;
  mHiiDatabase = nullptr;
  mHiiConfigRouting = nullptr;
  mPcd = nullptr;
  // Emptied so that only an entry that fills in the three function pointers can make them appear.
  mConfigAccessInstance = {};
  mPackageListHandle = nullptr;
  mGopEvent = nullptr;
  mGopRegistration = nullptr;
  // Only the pointer is dropped. The block stays in the table of the platform that allocated it
  // and is freed with that platform.
  mGopModes = nullptr;
  mGopModeCount = 0;
}

FakeDxe::~FakeDxe() {
  // Blocks the driver keeps (its mode list) are the driver's; the rest leak.
  for (auto &[Block, Size] : Blocks_) {
    std::free(Block);
  }
  // An earlier platform does not become current again, so after a second one is gone the driver's
  // services have nothing to forward to until another is built.
  gCurrent = nullptr;
}

FakeDxe &FakeDxe::Current() { return *gCurrent; }

// Gives the driver its service pointers without running the entry, for tests that call a single
// function. Nothing is published or registered, and mPcd stays null.
void FakeDxe::AttachDriver() {
  gImageHandle = ImageHandle();
  gST = &St_;
  gBS = &Bs_;
  gRT = &Rt_;
  mHiiString = &HiiString;
  mHiiDatabase = &HiiDatabase;
  mHiiConfigRouting = &HiiConfigRouting;
}

size_t FakeDxe::CallCount(const std::string &Service) const {
  size_t Count = 0;
  for (const auto &Call : Calls) {
    // The comparison adds 0 or 1. Names must match the logged text exactly, and calls that failed
    // count too.
    Count += Call == Service;
  }
  return Count;
}

// Nth counts from the next allocation, starting at 1, and 0 turns the failure off.
void FakeDxe::FailAllocation(int Nth, bool AndAllAfter) {
  FailNth_ = Nth;
  FailAfter_ = AndAllAfter;
}

VOID *FakeDxe::Allocate(UINTN Size) {
  // Counts attempts, so an allocation that is made to fail is included.
  Allocations++;
  // A countdown: with Nth = 2 the first call lowers it to 1 and succeeds, and the second lowers it
  // to 0 and fails. Setting it back to 1 makes each later call fail as well; left at 0,
  // allocations succeed again.
  if (FailNth_ > 0) {
    FailNth_--;
    if (FailNth_ == 0) {
      if (FailAfter_) {
        FailNth_ = 1;
      }
      return nullptr;
    }
  }
  // Fresh pool holds garbage, so a test sees which bytes the driver wrote.
  VOID *Block = std::malloc(Size == 0 ? 1 : Size);
  std::memset(Block, 0xA5, Size);
  // The key is the start address, so Free rejects a pointer into the middle of a block.
  Blocks_[Block] = Size;
  return Block;
}

// A pointer that is not in the table, such as null or a block freed before, is noted in PoolErrors
// and never reaches std::free. A double free thus becomes something a test can check instead of
// heap damage.
EFI_STATUS FakeDxe::Free(VOID *Block) {
  auto It = Blocks_.find(Block);
  if (It == Blocks_.end()) {
    PoolErrors.push_back("FreePool of a block that is not allocated");
    return EFI_INVALID_PARAMETER;
  }
  std::free(Block);
  Blocks_.erase(It);
  return EFI_SUCCESS;
}

// Looks only at the protocols installed on the image handle, not at those that LocateProtocol can
// find.
bool FakeDxe::Has(const EFI_GUID &Protocol) const {
  return ImageProtocols.count(GuidKey(&Protocol)) != 0;
}

// Has two kinds of lookup: a GOP is found only through the registration key, while the other
// protocols are found by GUID as long as their Installed flag is set. The interface pointer is
// written only on success.
EFI_STATUS FakeDxe::LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  Calls.push_back("LocateProtocol");
  if (Same(Protocol, kGopGuid)) {
    // With the registration key: the next GOP installed after the
    // registration that was not handed out yet.
    if (Registration == nullptr || Registration != &RegistrationTag_ || !Registered_) {
      return EFI_NOT_FOUND;
    }
    // GOPs that were there before the registration are skipped: with two already installed, the
    // first one handed out is number 2, counting from 0.
    if (GopCursor_ < GopsAtRegister_) {
      GopCursor_ = GopsAtRegister_;
    }
    // A notification can arrive with no new GOP, as it does when the entry signals the event
    // itself. A driver that loops until this status has seen them all.
    if (GopCursor_ >= Gops_.size()) {
      return EFI_NOT_FOUND;
    }
    *Interface = &Gops_[GopCursor_++]->Protocol;
    return EFI_SUCCESS;
  }
  VOID *Found = nullptr;
  // One flag covers all three HII protocols, so a test removes them together.
  if (Same(Protocol, kHiiDatabaseGuid) && HiiInstalled) {
    Found = &HiiDatabase;
  } else if (Same(Protocol, kHiiStringGuid) && HiiInstalled) {
    Found = &HiiString;
  } else if (Same(Protocol, kHiiConfigRoutingGuid) && HiiInstalled) {
    Found = &HiiConfigRouting;
  } else if (Same(Protocol, kPcdGuid) && PcdInstalled) {
    Found = &Pcd;
  }
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Interface = Found;
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxe::HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  Calls.push_back("HandleProtocol");
  // The loaded image on the driver's own handle is the only protocol served here.
  if (Handle != ImageHandle() || !Same(Protocol, kLoadedImageGuid)) {
    return EFI_UNSUPPORTED;
  }
  *Interface = &LoadedImage;
  return EFI_SUCCESS;
}

// Works as all or nothing: the first loop looks for a GUID that is already installed, and the
// second one writes. Merging the loops would leave some protocols installed after a failure.
EFI_STATUS FakeDxe::InstallPairs(EFI_HANDLE Handle,
                                 const std::vector<std::pair<EFI_GUID *, VOID *>> &Pairs) {
  Calls.push_back("InstallMultipleProtocolInterfaces");
  EXPECT_EQ(Handle, ImageHandle());
  if (EFI_ERROR(InstallStatus)) {
    return InstallStatus;
  }
  for (const auto &[Guid, Interface] : Pairs) {
    if (ImageProtocols.count(GuidKey(Guid)) != 0) {
      return EFI_INVALID_PARAMETER;
    }
  }
  for (const auto &[Guid, Interface] : Pairs) {
    ImageProtocols[GuidKey(Guid)] = Interface;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxe::UninstallPairs(EFI_HANDLE Handle,
                                   const std::vector<std::pair<EFI_GUID *, VOID *>> &Pairs) {
  Calls.push_back("UninstallMultipleProtocolInterfaces");
  EXPECT_EQ(Handle, ImageHandle());
  if (EFI_ERROR(UninstallStatus)) {
    return UninstallStatus;
  }
  for (const auto &[Guid, Interface] : Pairs) {
    auto It = ImageProtocols.find(GuidKey(Guid));
    // The interface has to be the one that was installed, so a matching GUID with another pointer
    // is refused. As this loop changes nothing, a refusal leaves the whole set in place.
    if (It == ImageProtocols.end() || It->second != Interface) {
      return EFI_INVALID_PARAMETER;
    }
  }
  for (const auto &[Guid, Interface] : Pairs) {
    ImageProtocols.erase(GuidKey(Guid));
  }
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxe::CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                EFI_EVENT *Event) {
  Calls.push_back("CreateEvent");
  if (EFI_ERROR(CreateEventStatus)) {
    return CreateEventStatus;
  }
  // Events are held by unique_ptr, so the address given out as the event handle stays valid when
  // the vector grows and after the event is closed.
  Events.push_back(std::make_unique<FakeDxe::Event>(FakeDxe::Event{Type, Tpl, Notify, Context}));
  *Event = Events.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxe::RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event,
                                           VOID **Registration) {
  Calls.push_back("RegisterProtocolNotify");
  if (EFI_ERROR(RegisterNotifyStatus)) {
    return RegisterNotifyStatus;
  }
  EXPECT_TRUE(Same(Protocol, kGopGuid));
  GopEvent_ = static_cast<FakeDxe::Event *>(Event);
  Registered_ = true;
  // The number of GOPs at this moment divides old from new for LocateProtocol, and the cursor
  // starts at that point.
  GopsAtRegister_ = Gops_.size();
  GopCursor_ = GopsAtRegister_;
  *Registration = &RegistrationTag_;
  return EFI_SUCCESS;
}

// Runs the notification before returning, so the calls it makes are logged right after
// SignalEvent. The task priority level is recorded but does not delay it. A closed event is
// refused without running anything.
EFI_STATUS FakeDxe::SignalEvent(EFI_EVENT Event) {
  Calls.push_back("SignalEvent");
  auto *E = static_cast<FakeDxe::Event *>(Event);
  if (E->Closed) {
    return EFI_INVALID_PARAMETER;
  }
  E->Notify(Event, E->Context);
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxe::CloseEvent(EFI_EVENT Event) {
  Calls.push_back("CloseEvent");
  auto *E = static_cast<FakeDxe::Event *>(Event);
  if (E->Closed) {
    return EFI_INVALID_PARAMETER;
  }
  // Only marked as closed, not destroyed, so tests can still inspect it and a second close is
  // reported as an error.
  E->Closed = true;
  // Closing the event also ends the registration: the old key finds no further GOP, and InstallGop
  // stops notifying.
  if (E == GopEvent_) {
    Registered_ = false;
  }
  return EFI_SUCCESS;
}

// Adds a GOP and, if the driver's event is registered and open, runs its notification before
// returning. The mode list is therefore complete, or has failed, by the time a test goes on.
FakeGop &FakeDxe::InstallGop(std::vector<std::pair<UINT32, UINT32>> Modes, int FailQueryModeAt) {
  // Allocated separately, so the pointer from Protocol to Mode and the reference returned to the
  // test stay valid when more GOPs are added.
  auto Gop = std::make_unique<FakeGop>();
  Gop->Modes = std::move(Modes);
  Gop->FailQueryModeAt = FailQueryModeAt;
  Gop->Mode.MaxMode = (UINT32)Gop->Modes.size();
  Gop->Protocol.Mode = &Gop->Mode;
  Gop->Protocol.QueryMode = QueryModeThunk;
  // Has to come before the notification, which looks for the new GOP in this list.
  Gops_.push_back(std::move(Gop));
  if (Registered_ && GopEvent_ != nullptr && !GopEvent_->Closed) {
    GopEvent_->Notify(GopEvent_, GopEvent_->Context);
  }
  return *Gops_.back();
}

EFI_STATUS FakeDxe::QueryMode(FakeGop &Gop, UINT32 Mode, UINTN *SizeOfInfo,
                              EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  Calls.push_back("QueryMode");
  // An injected index and one past the end give the same error, with no output written. With three
  // modes, 0 to 2 are valid.
  if ((int)Mode == Gop.FailQueryModeAt || Mode >= Gop.Modes.size()) {
    return EFI_DEVICE_ERROR;
  }
  // The block comes from the pool and becomes the caller's to free. The sizeof does not read
  // through Info, so its old value does not matter.
  auto *Block = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Allocate(sizeof(**Info)));
  *Block = {};
  Block->HorizontalResolution = Gop.Modes[Mode].first;
  Block->VerticalResolution = Gop.Modes[Mode].second;
  *SizeOfInfo = sizeof(**Info);
  *Info = Block;
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxe::GetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                VOID *Data) {
  Calls.push_back("GetVariable");
  EXPECT_TRUE(Same(Guid, kPlatformConfigGuid));
  // Each call uses up one entry of the script. EFI_SUCCESS means that the normal lookup goes
  // ahead, so a success followed by an error fails only the second read.
  if (!GetVariableScript.empty()) {
    EFI_STATUS Status = GetVariableScript.front();
    GetVariableScript.erase(GetVariableScript.begin());
    if (Status != EFI_SUCCESS) {
      return Status;
    }
  }
  auto It = Variables.find(std::u16string(Name));
  if (It == Variables.end()) {
    return EFI_NOT_FOUND;
  }
  if (Attributes != nullptr) {
    *Attributes = It->second.Attributes;
  }
  // The needed size is reported and no data is copied: a nine-byte record read into eight bytes
  // returns a size of 9. The attributes have already been delivered by then.
  if (*DataSize < It->second.Data.size()) {
    *DataSize = It->second.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = It->second.Data.size();
  // An empty vector may have a null data pointer, which must not be passed to memcpy even for zero
  // bytes.
  if (!It->second.Data.empty()) {
    std::memcpy(Data, It->second.Data.data(), It->second.Data.size());
  }
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxe::SetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                VOID *Data) {
  Calls.push_back("SetVariable");
  EXPECT_TRUE(Same(Guid, kPlatformConfigGuid));
  // An injected failure leaves before the store, so the old value and attributes remain.
  if (EFI_ERROR(SetVariableStatus)) {
    return SetVariableStatus;
  }
  auto *Begin = static_cast<uint8_t *>(Data);
  // Replaces data and attributes together, and keeps its own copy of the data.
  Variables[std::u16string(Name)] = {Bytes(Begin, Begin + DataSize), Attributes};
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxe::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, EFI_HANDLE Driver,
                                   EFI_HII_HANDLE *Handle) {
  Calls.push_back("NewPackageList");
  if (EFI_ERROR(NewPackageListStatus)) {
    return NewPackageListStatus;
  }
  auto *Begin = reinterpret_cast<const uint8_t *>(List);
  // The address of a tag serves as the handle. The index only goes up, so a removed list's handle
  // is not given out again.
  EFI_HII_HANDLE New = &HandleTags_[NextHandle_++];
  // The list's own length field says how much to copy. With a copy kept here, the caller may free
  // its buffer after the call.
  PackageLists[New] = Bytes(Begin, Begin + List->PackageLength);
  Drivers_[New] = Driver;
  *Handle = New;
  return EFI_SUCCESS;
}

// Still answers for a list that was removed, because removal does not touch this table.
EFI_HII_HANDLE FakeDxe::DriverHandleOf(EFI_HII_HANDLE List) const {
  auto It = Drivers_.find(List);
  return It == Drivers_.end() ? nullptr : It->second;
}

EFI_STATUS FakeDxe::RemovePackageList(EFI_HII_HANDLE Handle) {
  Calls.push_back("RemovePackageList");
  // The number of erased entries decides the status, so removing the same list twice gives
  // EFI_NOT_FOUND.
  return PackageLists.erase(Handle) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS FakeDxe::UpdatePackageList(EFI_HII_HANDLE Handle,
                                      const EFI_HII_PACKAGE_LIST_HEADER *List) {
  Calls.push_back("UpdatePackageList");
  auto *Begin = reinterpret_cast<const uint8_t *>(List);
  // Recorded before the injected failure is looked at, so a test can see what the driver tried to
  // send even when the update fails.
  Updates.push_back(Bytes(Begin, Begin + List->PackageLength));
  if (EFI_ERROR(UpdatePackageListStatus)) {
    return UpdatePackageListStatus;
  }
  // The new bytes take the place of the whole old list; packages are not merged one by one.
  PackageLists[Handle] = Updates.back();
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxe::ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *Size,
                                       EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  Calls.push_back("ExportPackageLists");
  if (EFI_ERROR(ExportStatus)) {
    return ExportStatus;
  }
  auto It = PackageLists.find(Handle);
  if (It == PackageLists.end()) {
    return EFI_NOT_FOUND;
  }
  // Supports the usual two calls: the first, with too small a buffer, learns the size, and the
  // second gets the bytes.
  if (*Size < It->second.size()) {
    *Size = It->second.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = It->second.size();
  std::memcpy(Buffer, It->second.data(), It->second.size());
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxe::NewString([[maybe_unused]] EFI_HII_HANDLE List, EFI_STRING_ID *Id,
                              const CHAR8 *Language, const CHAR16 *LanguageName, const CHAR16 *Text,
                              const EFI_FONT_INFO *Font) {
  Calls.push_back("NewString");
  EXPECT_EQ(LanguageName, nullptr);
  EXPECT_EQ(Font, nullptr);
  if (EFI_ERROR(NewStringStatus)) {
    return NewStringStatus;
  }
  *Id = NextStringId++;
  // The log is also the string store, as StringText reads the texts back from it. Calls that
  // failed are not in it.
  StringCalls.push_back({"NewString", Language, *Id, Narrow(Text)});
  return EFI_SUCCESS;
}

// Adds an entry to the log without checking that the identifier was ever created.
EFI_STATUS FakeDxe::SetString([[maybe_unused]] EFI_HII_HANDLE List, EFI_STRING_ID Id,
                              const CHAR8 *Language, const CHAR16 *Text,
                              const EFI_FONT_INFO *Font) {
  Calls.push_back("SetString");
  EXPECT_EQ(Font, nullptr);
  if (EFI_ERROR(SetStringStatus)) {
    return SetStringStatus;
  }
  StringCalls.push_back({"SetString", Language, Id, Narrow(Text)});
  return EFI_SUCCESS;
}

// The last logged text for an identifier wins, whatever its language, so a string set after its
// creation shows the new text. An identifier without an entry gives a marker rather than an empty
// string.
std::string FakeDxe::StringText(EFI_STRING_ID Id) const {
  std::string Text = "<no string>";
  for (const auto &Call : StringCalls) {
    if (Call.Id == Id) {
      Text = Call.Text;
    }
  }
  return Text;
}

EFI_STATUS FakeDxe::GetLanguages([[maybe_unused]] EFI_HII_HANDLE List, CHAR8 *Languages,
                                 UINTN *Size) {
  Calls.push_back("GetLanguages");
  if (EFI_ERROR(GetLanguagesStatus)) {
    return GetLanguagesStatus;
  }
  // The size counts the terminator: a five-character list needs 6 bytes. The parameter hides the
  // member of the same name, which is why the member is reached through this.
  if (*Size < this->Languages.size() + 1) {
    *Size = this->Languages.size() + 1;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Languages, this->Languages.c_str(), this->Languages.size() + 1);
  *Size = this->Languages.size() + 1;
  return EFI_SUCCESS;
}

// Records the request and a copy of the block, then answers with the fixed text in Results. The
// request is not parsed, so tests judge the driver by the recorded call and not by the answer.
EFI_STATUS FakeDxe::BlockToConfig(const CHAR16 *Request, const UINT8 *Block, UINTN BlockSize,
                                  EFI_STRING *Config, EFI_STRING *Progress) {
  Calls.push_back("BlockToConfig");
  BlockToConfigCalls.push_back({Narrow(Request), Bytes(Block, Block + BlockSize)});
  // The call is already recorded at this point. Progress is set for any failure status, and it is
  // up to the driver whether to use it.
  if (EFI_ERROR(BlockToConfigStatus)) {
    *Progress = const_cast<EFI_STRING>(Request) + ProgressOffset;
    return BlockToConfigStatus;
  }
  // A null request counts as length 0, so Progress stays null as well.
  size_t Length = Request == nullptr ? 0 : std::char_traits<char16_t>::length(Request);
  *Progress = const_cast<EFI_STRING>(Request) + Length;
  // Allocated from the fake pool with room for the terminator. The receiver has to free it, or it
  // remains as a live block.
  auto *Text = static_cast<CHAR16 *>(Allocate((Results.size() + 1) * sizeof(CHAR16)));
  std::memcpy(Text, Results.c_str(), (Results.size() + 1) * sizeof(CHAR16));
  *Config = Text;
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxe::ConfigToBlock(const CHAR16 *Response, UINT8 *Block, UINTN *BlockSize,
                                  EFI_STRING *Progress) {
  Calls.push_back("ConfigToBlock");
  ConfigToBlockCalls.push_back(Narrow(Response));
  // The driver must offer the whole block: 32 bytes of text and the four-byte index.
  EXPECT_EQ(*BlockSize, 36u);
  if (EFI_ERROR(ConfigToBlockStatus)) {
    *Progress = const_cast<EFI_STRING>(Response) + ProgressOffset;
    return ConfigToBlockStatus;
  }
  // Stands in for parsing the response: only the listed ranges are overwritten, and other bytes
  // keep what the driver put there. An entry at 32 holding 1, 0, 0, 0 sets the index to 1 and
  // leaves the text alone.
  for (const auto &[Offset, Data] : ConfigToBlockWrites) {
    std::memcpy(Block + Offset, Data.data(), Data.size());
  }
  *Progress = const_cast<EFI_STRING>(Response) + std::char_traits<char16_t>::length(Response);
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxe::Set32(UINTN Token, UINT32 Value) {
  Calls.push_back("Set32");
  // Recorded before the status is returned, so rejected writes appear here too and their order can
  // be checked.
  PcdSets.push_back({Token, Value});
  return Set32Status;
}
