// SPDX-License-Identifier: BSD-2-Clause
// The platform layer's start, the setup script's commands that are not the
// browser's, the driver's checked unload, and the small helpers the layer's
// files share.
#include "PlatformServices.h"

#include "DebugLine.h"
#include "Platform.h"
#include "SetupScript.h"

// Holds the boot-services state and the helpers that the platform layer is built on.
// AttachPlatform fills the three globals and must run first, as pool, protocol and console calls
// go through them. StartPlatformServices then installs the protocols, after which the driver can
// be loaded; the store commands write the driver's variable before that. The key prompt and the
// unload check come later and report on the debug console, and VolumeFilePath builds the paths
// that images are loaded from.
EFI_SYSTEM_TABLE *gPlatformST;
EFI_BOOT_SERVICES *gPlatformBS;
EFI_HANDLE gPlatformImage;

void *PoolAllocate(UINTN Size) {
  void *Buffer = nullptr;
  return EFI_ERROR(gPlatformBS->AllocatePool(EfiBootServicesData, Size, &Buffer)) ? nullptr : Buffer;
}
void PoolFree(void *Buffer) {
  if (Buffer != nullptr) gPlatformBS->FreePool(Buffer);
}
// Copies upwards one byte at a time, so an overlapping To must not lie above From.
void CopyBytes(void *To, const void *From, UINTN Size) {
  auto *T = static_cast<UINT8 *>(To);
  const auto *F = static_cast<const UINT8 *>(From);
  for (UINTN I = 0; I < Size; ++I) T[I] = F[I];
}
bool SameBytes(const void *A, const void *B, UINTN Size) {
  const auto *X = static_cast<const UINT8 *>(A);
  const auto *Y = static_cast<const UINT8 *>(B);
  for (UINTN I = 0; I < Size; ++I) {
    if (X[I] != Y[I]) return false;
  }
  return true;
}
// Walks the nodes by their own little-endian lengths and counts the end node too: a 12-byte node
// and the 4-byte end node give 16. Path must not be null.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const auto *P = reinterpret_cast<const UINT8 *>(Path);
  UINTN Size = 0;
  for (;;) {
    UINTN Length = P[Size + 2] | P[Size + 3] << 8;
    if (Length < 4) return Size + 4;  // malformed: stop at this node
    // Only the end of the entire path stops the walk; an end-of-instance node has another subtype
    // and is stepped over like any node.
    bool End = P[Size] == END_DEVICE_PATH_TYPE && P[Size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Size += Length;
    if (End) return Size;
  }
}

// Call it before a layer is reinstalled over the protocol; afterwards the same search yields the
// layer's interface. Owner is the handle that the reinstall needs.
EFI_STATUS FindUbootProtocol(EFI_GUID *Guid, EFI_HANDLE *Owner, void **Interface) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gPlatformBS->LocateHandleBuffer(ByProtocol, Guid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) return Status;
  *Owner = Handles[0];
  // Only the array is freed; the handle copied to Owner stays valid.
  gPlatformBS->FreePool(Handles);
  return gPlatformBS->HandleProtocol(*Owner, Guid, Interface);
}

void AttachPlatform(void *ImageHandle, void *SystemTable) {
  gPlatformImage = ImageHandle;
  gPlatformST = static_cast<EFI_SYSTEM_TABLE *>(SystemTable);
  gPlatformBS = gPlatformST->BootServices;
}

// Stops at the first failure and leaves the services before it installed.
bool StartPlatformServices() {
  struct Service {
    const char *Name;
    EFI_STATUS (*Install)();
  };
  const Service kServices[] = {
      {"platform configuration database", InstallPlatformPcd},
      {"HII config routing", InstallConfigRouting},
      {"HII layer over U-Boot's database", InstallHiiLayer},
  };
  for (const Service &S : kServices) {
    EFI_STATUS Status = S.Install();
    Line L;
    L << "shim: " << S.Name << ": ";
    if (EFI_ERROR(Status)) {
      L << "failed ";
      L.Hex(Status).Send();
      return false;
    }
    L << "installed";
    L.Send();
  }
  return true;
}

namespace {

// Accepts digits, one 'x', digits and nothing else: "800x600" gives 800 and 600, while "800x",
// "x600" and "800x600 " fail. Width and Height may already be overwritten on failure.
bool ParseResolution(const char *Text, UINTN Length, UINT32 &Width, UINT32 &Height) {
  UINTN I = 0;
  auto Number = [&](UINT32 &V) {
    UINTN Start = I;
    V = 0;
    while (I < Length && Text[I] >= '0' && Text[I] <= '9') V = V * 10 + (Text[I++] - '0');
    return I != Start;
  };
  // The order matters: the bound is checked before Text[I] is read, since the line is not
  // NUL-terminated at Length.
  if (!Number(Width) || I >= Length || Text[I++] != 'x' || !Number(Height)) return false;
  return I == Length;
}

}  // namespace

bool ScriptHas(const char *Script, const char *Command) {
  bool Found = false;
  EachScriptLine(Script, [&](const char *Text, UINTN Length) {
    if (IsCommand(Text, Length, Command)) Found = true;
  });
  return Found;
}

void RunStoreCommands(const char *Script) {
  EachScriptLine(Script, [](const char *Text, UINTN Length) {
    if (!IsCommand(Text, Length, "store")) return;
    UINT32 Size[2];
    // Skips "store " (6 characters), so "store 800x600" leaves 7 to parse. A bare "store" leaves 0
    // and gets the usage message.
    if (!ParseResolution(Text + 6, Length < 6 ? 0 : Length - 6, Size[0], Size[1])) {
      (Line() << "shim: setup: store wants WxH").Send();
      // Leaves only this line's visit; later store lines still run, and the last good one decides
      // the variable's value.
      return;
    }
    // The driver's variable, written as another tool would write it.
    EFI_GUID Vendor = {0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
    CHAR16 Name[] = u"PlatformConfig";
    EFI_STATUS Status = gPlatformST->RuntimeServices->SetVariable(Name, &Vendor, 0x7, sizeof(Size), Size);
    Line L;
    L << "shim: setup: stored PlatformConfig ";
    L.Dec(Size[0]) << "x";
    L.Dec(Size[1]) << ": ";
    L.Hex(Status).Send();
  });
}

bool SetupKeyPressed(uint32_t Milliseconds) {
  CHAR16 Text[80];
  UINTN N = 0;
  auto Put = [&](const char *S) {
    while (*S != '\0') Text[N++] = static_cast<CHAR16>(*S++);
  };
  char Digits[11];
  // Digits are written backwards from the terminator; ten places hold the largest value,
  // 4294967295, and the do loop still prints "0" for zero.
  int D = 10;
  Digits[D] = '\0';
  UINT32 V = Milliseconds;
  do {
    Digits[--D] = static_cast<char>('0' + V % 10);
    V /= 10;
  } while (V != 0);
  Put("Press any key within ");
  Put(Digits + D);
  Put(" ms for the setup form\r\n");
  Text[N] = u'\0';
  gPlatformST->ConOut->OutputString(gPlatformST->ConOut, Text);

  EFI_EVENT Events[2] = {gPlatformST->ConIn->WaitForKey, nullptr};
  if (EFI_ERROR(gPlatformBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Events[1])))
    return false;
  // Widened to 64 bits before multiplying: 2000 ms is 20000000 units, but above 429496 ms the
  // product no longer fits 32 bits.
  gPlatformBS->SetTimer(Events[1], TimerRelative, UINT64{Milliseconds} * 10000);  // 100 ns units
  // Starts as the timer's index, so a wait that fails without setting it counts as no key.
  UINTN Index = 1;
  gPlatformBS->WaitForEvent(2, Events, &Index);
  gPlatformBS->CloseEvent(Events[1]);
  EFI_INPUT_KEY Key;
  // Reading the key takes it from the console, so the form does not receive it as its first input.
  bool Pressed = Index == 0 && !EFI_ERROR(gPlatformST->ConIn->ReadKeyStroke(gPlatformST->ConIn, &Key));
  (Line() << (Pressed ? "shim: setup prompt: a key, the form follows" : "shim: setup prompt: no key")).Send();
  return Pressed;
}

void UnloadDriverAndCheck(void *DriverImage) {
  EFI_HANDLE Image = DriverImage;
  UINTN Count;
  const FormsRecord *Records = HiiLayerRecords(&Count);
  EFI_HII_HANDLE Hii = nullptr;
  // Must precede UnloadImage: the record that links the driver to its package list can go with the
  // driver.
  for (UINTN I = 0; I < Count; ++I) {
    if (Records[I].DriverHandle == Image) Hii = Records[I].Handle;
  }
  EFI_STATUS Status = gPlatformBS->UnloadImage(Image);
  (Line() << "shim: unload: UnloadImage ").Hex(Status).Send();

  void *Interface = nullptr;
  // Only the statuses matter here, so the three lookups share Interface. They are reported as they
  // come, not judged.
  EFI_STATUS Access = gPlatformBS->HandleProtocol(Image, &gConfigAccessGuid, &Interface);
  EFI_STATUS Path = gPlatformBS->HandleProtocol(Image, &gDevicePathGuid, &Interface);
  EFI_STATUS Loaded = gPlatformBS->HandleProtocol(Image, &gLoadedImageGuid, &Interface);
  UINTN Handles = 0;
  EFI_HANDLE *Buffer = nullptr;
  if (!EFI_ERROR(gPlatformBS->LocateHandleBuffer(ByProtocol, &gConfigAccessGuid, nullptr, &Handles,
                                                 &Buffer)))
    PoolFree(Buffer);
  else
    Handles = 0;
  HiiLayerRecords(&Count);
  EFI_HII_DATABASE_PROTOCOL *Db = nullptr;
  gPlatformBS->LocateProtocol(&gHiiDatabaseGuid, nullptr, reinterpret_cast<void **>(&Db));
  UINTN Size = 0;
  // With a size of 0 and no buffer nothing is copied out; the status alone is wanted.
  EFI_STATUS Export = Db->ExportPackageLists(Db, Hii, &Size, nullptr);
  UINT8 Scratch[8];
  UINTN ScratchSize = sizeof(Scratch);
  // The string layer passes this straight to U-Boot, so the answer shows U-Boot's own view of the
  // list.
  EFI_STATUS Languages = HiiStrings()->GetLanguages(HiiStrings(), Hii, reinterpret_cast<CHAR8 *>(Scratch),
                                                    &ScratchSize);
  Line Protocols;
  Protocols << "shim: unload: image handle ";
  Protocols.Hex(Loaded) << ", config access ";
  Protocols.Hex(Access) << ", device path ";
  Protocols.Hex(Path) << ", config access handles ";
  Protocols.Dec(Handles).Send();
  Line Packages;
  Packages << "shim: unload: kept forms ";
  Packages.Dec(Count) << ", export ";
  Packages.Hex(Export) << ", U-Boot GetLanguages ";
  Packages.Hex(Languages).Send();
}

// The result is the caller's to free with PoolFree. For "\EFI\corvane\loader.efi", 23 characters,
// the name takes 48 bytes with its terminator and the node 52.
void *VolumeFilePath(void *DeviceHandle, const char16_t *Name) {
  EFI_DEVICE_PATH_PROTOCOL *Volume = nullptr;
  if (EFI_ERROR(gPlatformBS->HandleProtocol(DeviceHandle, &gDevicePathGuid,
                                            reinterpret_cast<void **>(&Volume))))
    return nullptr;
  UINTN VolumeSize = DevicePathSize(Volume) - 4;  // without its end node
  UINTN NameSize = 2;
  for (const char16_t *P = Name; *P != u'\0'; ++P) NameSize += 2;
  UINTN NodeSize = 4 + NameSize;
  auto *Path = static_cast<UINT8 *>(PoolAllocate(VolumeSize + NodeSize + 4));
  if (Path == nullptr) return nullptr;
  CopyBytes(Path, Volume, VolumeSize);
  UINT8 *Node = Path + VolumeSize;
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  // The length is stored low byte first and covers the 4-byte header as well as the name.
  Node[2] = static_cast<UINT8>(NodeSize);
  Node[3] = static_cast<UINT8>(NodeSize >> 8);
  CopyBytes(Node + 4, Name, NameSize);
  UINT8 *End = Node + NodeSize;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = 4;
  End[3] = 0;
  return Path;
}
