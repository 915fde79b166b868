// SPDX-License-Identifier: BSD-2-Clause
// A boot service driver for the UEFI platform's tests. Its entry installs a
// small protocol of its own on its image handle, sets its Unload function,
// and waits for graphics output protocols the way a DXE driver does: a
// notify-signal event at TPL_CALLBACK registered for the GOP, signalled once
// at the entry. The notify function takes every GOP the registration
// reports, one LocateProtocol at a time, and keeps them in order. A variable
// "FailEntry" makes the entry fail after it installed its protocol.
#include "Protocol/GraphicsOutput.h"
#include "Protocol/LoadedImage.h"
#include "Uefi/UefiSpec.h"

#define PROBE __declspec(dllexport)

// {5C4D3B2A-1908-4F7E-8D6C-5B4A39281706}
#define TEST_DRIVER_PROTOCOL_GUID                                                  \
  {                                                                                \
    0x5C4D3B2A, 0x1908, 0x4F7E, { 0x8D, 0x6C, 0x5B, 0x4A, 0x39, 0x28, 0x17, 0x06 } \
  }

extern "C" {

struct TEST_DRIVER_PROTOCOL;
typedef UINT64(EFIAPI *TEST_DRIVER_ADD_ONE)(TEST_DRIVER_PROTOCOL *This, UINT64 Value);
struct TEST_DRIVER_PROTOCOL {
  UINT64 Revision;
  TEST_DRIVER_ADD_ONE AddOne;
};

static EFI_BOOT_SERVICES *gBS;
static EFI_RUNTIME_SERVICES *gRT;
static EFI_GUID mProtocolGuid = TEST_DRIVER_PROTOCOL_GUID;
static EFI_GUID mGopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
static EFI_GUID mLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
static EFI_EVENT mGopEvent;
static VOID *mGopRegistration;
static UINT64 mSeen[8];
static UINT64 mSeenCount;
static UINT64 mNotifyTpl;
static UINT64 mUnloadCount;
static UINT64 mAddOneCount;

static UINT64 EFIAPI AddOne(TEST_DRIVER_PROTOCOL *This, UINT64 Value) {
  ++mAddOneCount;
  return This->Revision == 1 ? Value + 1 : 0;
}

static TEST_DRIVER_PROTOCOL mProtocol = {1, AddOne};

static VOID EFIAPI OnGopInstalled(EFI_EVENT Event, VOID *Context) {
  // RaiseTPL gives the level the notify function runs at.
  mNotifyTpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(mNotifyTpl);
  for (;;) {
    VOID *Gop = nullptr;
    if (gBS->LocateProtocol(&mGopGuid, mGopRegistration, &Gop) != EFI_SUCCESS) break;
    if (mSeenCount < 8) mSeen[mSeenCount] = reinterpret_cast<UINT64>(Gop);
    ++mSeenCount;
  }
}

static EFI_STATUS EFIAPI TestDriverUnload(EFI_HANDLE ImageHandle) {
  ++mUnloadCount;
  gBS->CloseEvent(mGopEvent);
  return gBS->UninstallProtocolInterface(ImageHandle, &mProtocolGuid, &mProtocol);
}

PROBE EFI_STATUS EFIAPI TestDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(ImageHandle, &mLoadedImageGuid, reinterpret_cast<VOID **>(&Image));
  if (Status != EFI_SUCCESS) return Status;
  Image->Unload = TestDriverUnload;
  Status =
      gBS->InstallProtocolInterface(&ImageHandle, &mProtocolGuid, EFI_NATIVE_INTERFACE, &mProtocol);
  if (Status != EFI_SUCCESS) return Status;

  CHAR16 Name[] = u"FailEntry";
  UINT64 Size = 0;
  if (gRT->GetVariable(Name, &mProtocolGuid, nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL) {
    return EFI_DEVICE_ERROR;
  }

  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnGopInstalled, nullptr, &mGopEvent);
  if (Status != EFI_SUCCESS) return Status;
  Status = gBS->RegisterProtocolNotify(&mGopGuid, mGopEvent, &mGopRegistration);
  if (Status != EFI_SUCCESS) return Status;
  return gBS->SignalEvent(mGopEvent);
}

PROBE UINT64 EFIAPI SeenCount() { return mSeenCount; }
PROBE UINT64 EFIAPI Seen(UINT64 Index) { return Index < 8 ? mSeen[Index] : 0; }
PROBE UINT64 EFIAPI NotifyTpl() { return mNotifyTpl; }
PROBE UINT64 EFIAPI UnloadCount() { return mUnloadCount; }
PROBE UINT64 EFIAPI AddOneCount() { return mAddOneCount; }
// Signals the GOP event again, as a second installation's notification would.
PROBE UINT64 EFIAPI SignalAgain() { return gBS->SignalEvent(mGopEvent); }

// Calls the function at Offset of a record with two arguments, as an image
// calls a member of a table the platform built.
typedef UINT64(EFIAPI *MEMBER)(UINT64, UINT64);
PROBE UINT64 EFIAPI CallTableMember(UINT64 Record, UINT64 Offset, UINT64 A0, UINT64 A1) {
  MEMBER Member = *reinterpret_cast<MEMBER *>(Record + Offset);
  // Not a tail call: the member is called from here, not from the host.
  volatile UINT64 Result = Member(A0, A1);
  return Result;
}

}  // extern "C"
