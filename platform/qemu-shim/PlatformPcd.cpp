// SPDX-License-Identifier: BSD-2-Clause
// The platform configuration database protocol, as far as this platform has
// entries: the graphics console's preferred resolution, tokens 34 and 35,
// 32 bits each, 0 until someone sets them. The shim reads them when it sets
// the graphics mode, as a graphics console does when it starts.
#include "DebugLine.h"
#include "Platform.h"
#include "PlatformServices.h"

namespace {

struct PcdEntry {
  UINTN Token;
  const char *Name;
  UINT32 Value;
};
PcdEntry mEntries[] = {
    {34, "ConsoleHorizontalResolution", 0},
    {35, "ConsoleVerticalResolution", 0},
};

PcdEntry *Find(UINTN Token) {
  for (PcdEntry &E : mEntries) {
    if (E.Token == Token) return &E;
  }
  return nullptr;
}

UINT32 EFIAPI Get32(UINTN Token) {
  PcdEntry *E = Find(Token);
  if (E == nullptr) {
    (Line() << "shim: pcd Get32 of unknown token ").Dec(Token).Send();
    return 0;
  }
  return E->Value;
}

UINTN EFIAPI GetSize(UINTN Token) { return Find(Token) != nullptr ? 4 : 0; }

EFI_STATUS EFIAPI Set32(UINTN Token, UINT32 Value) {
  PcdEntry *E = Find(Token);
  if (E == nullptr) {
    (Line() << "shim: pcd Set32 of unknown token ").Dec(Token).Send();
    return EFI_NOT_FOUND;
  }
  E->Value = Value;
  Line L;
  L << "shim: pcd set " << E->Name << " (";
  L.Dec(Token) << ") = ";
  L.Dec(Value).Send();
  return EFI_SUCCESS;
}

// Every other entry of the table: this platform has no such entries. The
// entries differ in their arguments, but all return in RAX and leave the
// stack to the caller, so one function serves as all of them.
EFI_STATUS EFIAPI Unprovided() {
  (Line() << "shim: pcd: a service the platform does not provide was called").Send();
  return EFI_UNSUPPORTED;
}

PLATFORM_CONFIG_DATABASE_PROTOCOL mPcd;

}  // namespace

EFI_STATUS InstallPlatformPcd() {
  auto **Slots = reinterpret_cast<void **>(&mPcd);
  for (UINTN I = 0; I < sizeof(mPcd) / sizeof(void *); ++I)
    Slots[I] = reinterpret_cast<void *>(&Unprovided);
  mPcd.Get32 = Get32;
  mPcd.GetSize = GetSize;
  mPcd.Set32 = Set32;
  EFI_HANDLE Handle = nullptr;
  return gPlatformBS->InstallProtocolInterface(&Handle, &gPcdGuid, EFI_NATIVE_INTERFACE, &mPcd);
}

bool PreferredResolution(uint32_t *Width, uint32_t *Height) {
  *Width = Find(34)->Value;
  *Height = Find(35)->Value;
  return *Width != 0 && *Height != 0;
}
