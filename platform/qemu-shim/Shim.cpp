// SPDX-License-Identifier: BSD-2-Clause
// The platform shim for the real boot under U-Boot's UEFI (not part of the
// system). U-Boot starts it as EFI/BOOT/BOOTX64.EFI; it fills the gaps that a
// real x86-64 UEFI firmware does not have, the way a platform's own drivers
// would, and boots in this order:
//   1. SSE on; the platform services U-Boot lacks: the platform configuration
//      database, HII config routing, and an HII layer over U-Boot's database
//      that keeps forms packages (PlatformServices.h);
//   2. LoadImage/StartImage of \EFI\corvane\display-setup.efi, which applies
//      the stored resolution to PCD 34/35 and publishes its form;
//   3. the graphics output protocol over QEMU's standard VGA, installed after
//      the driver runs (a GOP installed before its registration is never
//      handed to it) and at TPL_NOTIFY (see InstallGop);
//   4. the form browser, when \EFI\corvane\setup.txt asks for it, or
//      when a key comes at the prompt that \EFI\corvane\prompt.txt asks for
//      (it holds the prompt's time-out in milliseconds);
//   5. the graphics mode: the preferred resolution of PCD 34/35 when the GOP
//      has such a mode, else 1024x768;
//   6. \EFI\corvane\loader.efi, whose status the shim returns.
// It reports on the debug console (port 0x402), among others:
//   shim: gop <w>x<h> pps=<n> base=0x<hex> size=0x<hex>   (or: shim: gop none)
//   shim: loader base=0x<hex>   (where LoadImage put the loader, for a debugger)
//   shim: loader returned 0x<status>
//
// \EFI\corvane\mode.txt, when present, sets the mode instead of the PCD:
// "<w>x<h>", or "<w>x<h>:<pixels per scanline>" for padded lines, or "none"
// for no graphics output protocol at all.
//
// When \EFI\corvane\memmap.txt is present, the shim also writes the UEFI
// memory map as it stands with the loader image loaded, just before it starts:
//   shim: memmap type=<n> base=0x<hex> pages=0x<hex>   (one line a descriptor)
//   shim: memmap end
#include "BochsGop.h"
#include "DebugLine.h"
#include "Hardware.h"
#include "PlatformServices.h"

namespace {

struct ModeRequest {
  bool Given = false;  // mode.txt was there
  bool Graphics = true;
  UINT32 Width = kBochsModes[kBochsDefaultMode].Width;
  UINT32 Height = kBochsModes[kBochsDefaultMode].Height;
  UINT32 Scanline = 0;
};

// Parses a decimal number at Text[I]; false when there is none.
bool Number(const char *Text, UINTN &I, UINT32 &Value) {
  UINTN Start = I;
  Value = 0;
  while (Text[I] >= '0' && Text[I] <= '9')
    Value = Value * 10 + static_cast<UINT32>(Text[I++] - '0');
  return I != Start;
}

bool ParseMode(const char *Text, ModeRequest &Request) {
  if (Text[0] == 'n' && Text[1] == 'o' && Text[2] == 'n' && Text[3] == 'e') {
    Request.Graphics = false;
    return true;
  }
  UINTN I = 0;
  ModeRequest R;
  if (!Number(Text, I, R.Width) || Text[I++] != 'x' || !Number(Text, I, R.Height)) return false;
  if (Text[I] == ':' && !Number(Text, ++I, R.Scanline)) return false;
  Request = R;
  return true;
}

// Reads a small file of the shim's volume into Text (NUL-terminated); false
// when it is not there.
bool ReadVolumeFile(EFI_LOADED_IMAGE *Self, const CHAR16 *Path, char *Text, UINTN Capacity,
                    UINTN *Read = nullptr) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  if (EFI_ERROR(BS->HandleProtocol(Self->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid,
                                   reinterpret_cast<void **>(&Fs))) ||
      EFI_ERROR(Fs->OpenVolume(Fs, &Root)))
    return false;
  if (EFI_ERROR(Root->Open(Root, &File, const_cast<CHAR16 *>(Path), EFI_FILE_MODE_READ, 0))) {
    Root->Close(Root);
    return false;
  }
  UINTN Size = Capacity - 1;
  EFI_STATUS Status = File->Read(File, &Size, Text);
  Text[EFI_ERROR(Status) ? 0 : Size] = '\0';
  if (Read != nullptr) *Read = EFI_ERROR(Status) ? 0 : Size;
  File->Close(File);
  Root->Close(Root);
  return !EFI_ERROR(Status);
}

void ReadModeRequest(EFI_LOADED_IMAGE *Self, ModeRequest &Request) {
  char Text[32];
  if (!ReadVolumeFile(Self, (CHAR16 *)L"\\EFI\\corvane\\mode.txt", Text, sizeof(Text))) return;
  if (!ParseMode(Text, Request)) {
    (Line() << "shim: mode.txt not understood, using the default").Send();
    return;
  }
  Request.Given = true;
}

// The memory map as firmware gives it, one debug line a descriptor.
void DumpMemoryMap() {
  static UINT8 Map[32 * 1024];
  UINTN Size = sizeof(Map), Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  EFI_STATUS Status = BS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map), &Key,
                                       &DescriptorSize, &Version);
  if (EFI_ERROR(Status) || DescriptorSize == 0) {
    (Line() << "shim: memmap failed: ").Hex(Status).Send();
    return;
  }
  for (UINTN At = 0; At + DescriptorSize <= Size; At += DescriptorSize) {
    const auto *D = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(Map + At);
    Line L;
    L << "shim: memmap type=";
    L.Dec(D->Type) << " base=";
    L.Hex(D->PhysicalStart) << " pages=";
    L.Hex(D->NumberOfPages).Send();
  }
  (Line() << "shim: memmap end").Send();
}

EFI_STATUS StartDriver(EFI_HANDLE ImageHandle, EFI_LOADED_IMAGE *Self, EFI_HANDLE *Driver) {
  auto *Path = static_cast<EFI_DEVICE_PATH *>(
      VolumeFilePath(Self->DeviceHandle, u"\\EFI\\corvane\\display-setup.efi"));
  EFI_STATUS Status = BS->LoadImage(FALSE, ImageHandle, Path, nullptr, 0, Driver);
  if (EFI_ERROR(Status)) {
    (Line() << "shim: LoadImage of \\EFI\\corvane\\display-setup.efi failed: ").Hex(Status).Send();
    return Status;
  }
  Status = BS->StartImage(*Driver, nullptr, nullptr);
  (Line() << "shim: display-setup started: ").Hex(Status).Send();
  if (EFI_ERROR(Status)) *Driver = nullptr;  // a failed entry unloads the image
  return Status;
}

// The GOP is installed between RaiseTPL(TPL_NOTIFY) and RestoreTPL, so that
// the driver's notify function runs from RestoreTPL: U-Boot hangs when a
// notify function closes its own event (as display-setup's does once its
// list is built) while InstallProtocolInterface is still running.
bool InstallGop(const ModeRequest &Request) {
  if (!Request.Graphics) {
    (Line() << "shim: gop none").Send();
    return false;
  }
  if (!BochsGopInit(Request.Scanline)) {
    (Line() << "shim: no standard VGA (PCI 1234:1111), no gop").Send();
    return false;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = BochsGop();
  EFI_STATUS Status = Gop->SetMode(Gop, kBochsDefaultMode);
  if (EFI_ERROR(Status)) {
    (Line() << "shim: SetMode failed: ").Hex(Status).Send();
    return false;
  }
  EFI_HANDLE Handle = nullptr;
  EFI_TPL Old = BS->RaiseTPL(TPL_NOTIFY);
  Status = BS->InstallProtocolInterface(&Handle, &gEfiGraphicsOutputProtocolGuid,
                                        EFI_NATIVE_INTERFACE, Gop);
  BS->RestoreTPL(Old);
  if (EFI_ERROR(Status)) {
    (Line() << "shim: installing the gop failed: ").Hex(Status).Send();
    return false;
  }
  return true;
}

// The mode for the loader: mode.txt's, else the preferred resolution of
// PCD 34/35 when the GOP has it, else the default.
void SetGopMode(const ModeRequest &Request) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = BochsGop();
  UINT32 Width = Request.Width, Height = Request.Height;
  if (!Request.Given) {
    uint32_t W, H;
    if (PreferredResolution(&W, &H)) {
      Width = W;
      Height = H;
      Line L;
      L << "shim: preferred resolution (PCD 34/35) ";
      L.Dec(W) << "x";
      L.Dec(H).Send();
    }
  }
  UINT32 Mode = kBochsDefaultMode;
  bool Found = false;
  for (UINT32 I = 0; I < Gop->Mode->MaxMode; ++I) {
    if (kBochsModes[I].Width == Width && kBochsModes[I].Height == Height) {
      Mode = I;
      Found = true;
    }
  }
  if (!Found) {
    Line L;
    L << "shim: no gop mode ";
    L.Dec(Width) << "x";
    L.Dec(Height) << ", the default instead";
    L.Send();
  }
  EFI_STATUS Status = Gop->SetMode(Gop, Mode);
  if (EFI_ERROR(Status)) {
    (Line() << "shim: SetMode failed: ").Hex(Status).Send();
    return;
  }
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = Gop->Mode->Info;
  Line L;
  L << "shim: gop ";
  L.Dec(Info->HorizontalResolution) << "x";
  L.Dec(Info->VerticalResolution) << " pps=";
  L.Dec(Info->PixelsPerScanLine) << " base=";
  L.Hex(Gop->Mode->FrameBufferBase) << " size=";
  L.Hex(Gop->Mode->FrameBufferSize).Send();
}

char mScript[2048];
UINT8 mFont[8192];

// The boot font from the volume's root, for the form on the framebuffer;
// its size, 0 when it is not there.
UINTN ReadFont(EFI_LOADED_IMAGE *Self) {
  UINTN Size = 0;
  ReadVolumeFile(Self, (CHAR16 *)L"\\brix-light18.psf", reinterpret_cast<char *>(mFont), sizeof(mFont),
                 &Size);
  return Size;
}

}  // namespace

extern "C" EFI_STATUS efi_main(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EnableSse();
  InitializeLib(ImageHandle, SystemTable);
  AttachPlatform(ImageHandle, SystemTable);

  EFI_LOADED_IMAGE *Self = nullptr;
  if (EFI_ERROR(BS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                   reinterpret_cast<void **>(&Self)))) {
    (Line() << "shim: no loaded image protocol").Send();
    return EFI_LOAD_ERROR;
  }
  ModeRequest Request;
  ReadModeRequest(Self, Request);
  bool Setup =
      ReadVolumeFile(Self, (CHAR16 *)L"\\EFI\\corvane\\setup.txt", mScript, sizeof(mScript));
  char PromptText[16];
  bool Prompt =
      ReadVolumeFile(Self, (CHAR16 *)L"\\EFI\\corvane\\prompt.txt", PromptText, sizeof(PromptText));
  UINTN At = 0;
  UINT32 PromptMilliseconds = 2000, Parsed;
  if (Prompt && Number(PromptText, At, Parsed)) PromptMilliseconds = Parsed;
  // The files the browser may need are read before the driver runs (see
  // HiiStringLayer.cpp for U-Boot's file open).
  UINTN FontSize = Setup || Prompt ? ReadFont(Self) : 0;

  EFI_HANDLE Driver = nullptr;
  if (StartPlatformServices()) {
    if (Setup) RunStoreCommands(mScript);
    StartDriver(ImageHandle, Self, &Driver);
  }
  bool Graphics = InstallGop(Request);
  if (Prompt && !Setup && Driver != nullptr && SetupKeyPressed(PromptMilliseconds))
    RunFormBrowser(nullptr, mFont, FontSize);
  if (Setup && Driver != nullptr) {
    RunFormBrowser(mScript, mFont, FontSize);
    if (ScriptHas(mScript, "unload")) {
      UnloadDriverAndCheck(Driver);
      Driver = nullptr;
    }
  }
  if (Graphics) SetGopMode(Request);

  auto *Path =
      static_cast<EFI_DEVICE_PATH *>(VolumeFilePath(Self->DeviceHandle, u"\\EFI\\corvane\\loader.efi"));
  EFI_HANDLE Loader = nullptr;
  EFI_STATUS Status = BS->LoadImage(FALSE, ImageHandle, Path, nullptr, 0, &Loader);
  if (EFI_ERROR(Status)) {
    (Line() << "shim: LoadImage of \\EFI\\corvane\\loader.efi failed: ").Hex(Status).Send();
    return Status;
  }
  EFI_LOADED_IMAGE *Started = nullptr;
  if (!EFI_ERROR(BS->HandleProtocol(Loader, &gEfiLoadedImageProtocolGuid,
                                    reinterpret_cast<void **>(&Started)))) {
    (Line() << "shim: loader base=").Hex(reinterpret_cast<UINT64>(Started->ImageBase)).Send();
  }
  char Flag[4];
  if (ReadVolumeFile(Self, (CHAR16 *)L"\\EFI\\corvane\\memmap.txt", Flag, sizeof(Flag))) DumpMemoryMap();
  Status = BS->StartImage(Loader, nullptr, nullptr);
  (Line() << "shim: loader returned ").Hex(Status).Send();
  return Status;
}
