// SPDX-License-Identifier: BSD-2-Clause
// A boot service driver that does with memory what a firmware module must
// never do, one fault per export, so that the simulator's memory checking can
// be shown to catch each on a real image and to name the allocation's site.
// The entry only keeps the tables and sets the Unload function; the host
// calls the exports.
#include "Memory.h"
#include "Protocol/GraphicsOutput.h"
#include "Protocol/LoadedImage.h"
#include "Uefi/UefiSpec.h"

#define PROBE __declspec(dllexport)

// gBS is the support library's; its pool wrappers call through it.



namespace {

const EFI_GUID mLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const CHAR16 mResolution[] = u"1024x768";
UINT8 mStaticBuffer[32];

// Not inlined, so that each fault has a frame of its own in the messages.
__attribute__((noinline)) void CopyWide(CHAR16 *Destination, const CHAR16 *Source) {
  volatile CHAR16 *Out = Destination;
  do {
    *Out++ = *Source;
  } while (*Source++ != 0);
}

EFI_STATUS EFIAPI MemoryFaultsUnload(EFI_HANDLE) { return EFI_SUCCESS; }

}  // namespace

extern "C" {

PROBE EFI_STATUS EFIAPI MemoryFaultsEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gBS = SystemTable->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, const_cast<EFI_GUID *>(&mLoadedImageGuid),
                                          reinterpret_cast<VOID **>(&Image));
  if (Status != EFI_SUCCESS) return Status;
  Image->Unload = MemoryFaultsUnload;
  return EFI_SUCCESS;
}

// The string and its terminator into a buffer sized without the terminator.
PROBE UINT64 EFIAPI CopyIntoShortBuffer() {
  auto *Text = static_cast<CHAR16 *>(AllocatePoolBytes(sizeof(mResolution) - sizeof(CHAR16)));
  if (Text == nullptr) return 0;
  CopyWide(Text, mResolution);
  gBS->FreePool(Text);
  return 1;
}

// The same copy into a buffer of the right size, freed once: no fault.
PROBE UINT64 EFIAPI CopyIntoRightBuffer() {
  auto *Text = static_cast<CHAR16 *>(AllocatePoolBytes(sizeof(mResolution)));
  if (Text == nullptr) return 0;
  CopyWide(Text, mResolution);
  gBS->FreePool(Text);
  return 1;
}

PROBE UINT64 EFIAPI FreeTwice() {
  VOID *Buffer = nullptr;
  if (gBS->AllocatePool(EfiBootServicesData, 40, &Buffer) != EFI_SUCCESS) return 0;
  gBS->FreePool(Buffer);
  gBS->FreePool(Buffer);
  return 1;
}

PROBE UINT64 EFIAPI FreeStaticBuffer() {
  gBS->FreePool(mStaticBuffer);
  return 1;
}

PROBE UINT64 EFIAPI ReadAfterFree() {
  VOID *Buffer = nullptr;
  if (gBS->AllocatePool(EfiBootServicesData, 24, &Buffer) != EFI_SUCCESS) return 0;
  auto *Words = static_cast<volatile UINT64 *>(Buffer);
  Words[1] = 7;
  gBS->FreePool(Buffer);
  return Words[1];
}

// A store one byte past the end of a page range.
PROBE UINT64 EFIAPI StorePastPages() {
  EFI_PHYSICAL_ADDRESS Pages = 0;
  if (gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &Pages) != EFI_SUCCESS) return 0;
  auto *Bytes = reinterpret_cast<volatile UINT8 *>(Pages);
  Bytes[2 * 4096] = 1;
  return 1;
}

// Reads a pool word nobody wrote.
PROBE UINT64 EFIAPI ReadUnwritten() {
  VOID *Buffer = nullptr;
  if (gBS->AllocatePool(EfiBootServicesData, 16, &Buffer) != EFI_SUCCESS) return 0;
  UINT64 Value = *static_cast<volatile UINT64 *>(Buffer);
  gBS->FreePool(Buffer);
  return Value;
}

// Reads every mode of Gop and keeps each QueryMode Info: one leak per mode.
PROBE UINT64 EFIAPI ListModesKeepingInfo(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  UINT64 Pixels = 0;
  for (UINT32 Mode = 0; Mode < Gop->Mode->MaxMode; Mode++) {
    UINTN SizeOfInfo = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    if (Gop->QueryMode(Gop, Mode, &SizeOfInfo, &Info) != EFI_SUCCESS) return 0;
    Pixels += UINT64{Info->HorizontalResolution} * Info->VerticalResolution;
  }
  return Pixels;
}

}  // extern "C"
