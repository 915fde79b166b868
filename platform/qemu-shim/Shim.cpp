// The platform shim for the real boot under U-Boot's UEFI (not part of the
// system). U-Boot starts it as EFI/BOOT/BOOTX64.EFI; it fills the two gaps
// that a real x86-64 UEFI firmware does not have (SSE off, no graphics output
// protocol), then starts \EFI\corvane\loader.efi from its own volume and
// returns the loader's status. It reports on the debug console (port 0x402):
//   shim: gop <w>x<h> pps=<n> base=0x<hex> size=0x<hex>   (or: shim: gop none)
//   shim: loader base=0x<hex>   (where LoadImage put the loader, for a debugger)
//   shim: loader returned 0x<status>
//
// The mode comes from \EFI\corvane\mode.txt when present: "<w>x<h>", or
// "<w>x<h>:<pixels per scanline>" for padded lines, or "none" for no
// graphics output protocol at all. Without the file: 1024x768, unpadded.
//
// When \EFI\corvane\memmap.txt is present, the shim also writes the UEFI
// memory map as it stands with the loader image loaded, just before it starts:
//   shim: memmap type=<n> base=0x<hex> pages=0x<hex>   (one line a descriptor)
//   shim: memmap end
#include "BochsGop.h"
#include "Hardware.h"

namespace {

class Line {
 public:
  Line &operator<<(const char *S) {
    while (*S != '\0') Put(*S++);
    return *this;
  }
  Line &Hex(UINT64 V) {
    *this << "0x";
    char D[16];
    int N = 0;
    do {
      D[N++] = "0123456789abcdef"[V & 0xF];
      V >>= 4;
    } while (V != 0);
    while (N > 0) Put(D[--N]);
    return *this;
  }
  Line &Dec(UINT64 V) {
    char D[20];
    int N = 0;
    do {
      D[N++] = static_cast<char>('0' + V % 10);
      V /= 10;
    } while (V != 0);
    while (N > 0) Put(D[--N]);
    return *this;
  }
  void Send() {
    Put('\n');
    DebugWrite(Buffer);
  }

 private:
  void Put(char C) {
    if (Length + 1 < sizeof(Buffer)) {
      Buffer[Length++] = C;
      Buffer[Length] = '\0';
    }
  }
  char Buffer[200] = {};
  unsigned Length = 0;
};

struct ModeRequest {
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

// Reads the start of a file on the shim's own volume; false when it is absent.
bool ReadOwnFile(EFI_LOADED_IMAGE *Self, const CHAR16 *Path, char *Text, UINTN Size) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  if (EFI_ERROR(BS->HandleProtocol(Self->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid,
                                   reinterpret_cast<void **>(&Fs))) ||
      EFI_ERROR(Fs->OpenVolume(Fs, &Root))) {
    return false;
  }
  bool Found = !EFI_ERROR(Root->Open(Root, &File, (CHAR16 *)Path, EFI_FILE_MODE_READ, 0));
  if (Found) {
    if (EFI_ERROR(File->Read(File, &Size, Text))) Text[0] = '\0';
    File->Close(File);
  }
  Root->Close(Root);
  return Found;
}

void ReadModeRequest(EFI_LOADED_IMAGE *Self, ModeRequest &Request) {
  char Text[32] = {};
  if (ReadOwnFile(Self, (const CHAR16 *)L"\\EFI\\corvane\\mode.txt", Text, sizeof(Text) - 1) &&
      !ParseMode(Text, Request)) {
    (Line() << "shim: mode.txt not understood, using the default").Send();
  }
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

void InstallGop(const ModeRequest &Request) {
  if (!Request.Graphics) {
    (Line() << "shim: gop none").Send();
    return;
  }
  if (!BochsGopInit(Request.Scanline)) {
    (Line() << "shim: no standard VGA (PCI 1234:1111), no gop").Send();
    return;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = BochsGop();
  UINT32 Mode = kBochsDefaultMode;
  for (UINT32 I = 0; I < Gop->Mode->MaxMode; ++I) {
    if (kBochsModes[I].Width == Request.Width && kBochsModes[I].Height == Request.Height) Mode = I;
  }
  EFI_STATUS Status = Gop->SetMode(Gop, Mode);
  if (EFI_ERROR(Status)) {
    (Line() << "shim: SetMode failed: ").Hex(Status).Send();
    return;
  }
  EFI_HANDLE Handle = nullptr;
  Status = BS->InstallProtocolInterface(&Handle, &gEfiGraphicsOutputProtocolGuid,
                                        EFI_NATIVE_INTERFACE, Gop);
  if (EFI_ERROR(Status)) {
    (Line() << "shim: installing the gop failed: ").Hex(Status).Send();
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

}  // namespace

extern "C" EFI_STATUS efi_main(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EnableSse();
  InitializeLib(ImageHandle, SystemTable);

  EFI_LOADED_IMAGE *Self = nullptr;
  if (EFI_ERROR(BS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                   reinterpret_cast<void **>(&Self)))) {
    (Line() << "shim: no loaded image protocol").Send();
    return EFI_LOAD_ERROR;
  }
  ModeRequest Request;
  ReadModeRequest(Self, Request);
  InstallGop(Request);

  EFI_DEVICE_PATH *Path =
      FileDevicePath(Self->DeviceHandle, (CHAR16 *)L"\\EFI\\corvane\\loader.efi");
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
  char Flag[4] = {};
  if (ReadOwnFile(Self, (const CHAR16 *)L"\\EFI\\corvane\\memmap.txt", Flag, sizeof(Flag) - 1)) {
    DumpMemoryMap();
  }
  Status = BS->StartImage(Loader, nullptr, nullptr);
  (Line() << "shim: loader returned ").Hex(Status).Send();
  return Status;
}
