// SPDX-License-Identifier: BSD-2-Clause
// The HII database as the driver sees it, over U-Boot's: U-Boot refuses a
// package list that holds a forms package (NewPackageList and
// UpdatePackageList answer EFI_INVALID_PARAMETER) and cannot export one
// (ExportPackageLists answers EFI_NOT_FOUND or EFI_INVALID_PARAMETER). So the
// layer registers the list with U-Boot without its forms packages, keeps the
// forms packages itself under the handle U-Boot gave out, and answers
// ExportPackageLists and UpdatePackageList for those handles. Strings stay in
// U-Boot's database and go through U-Boot's string protocol.
//
// The layer is reinstalled over U-Boot's protocol on U-Boot's handle, so a
// driver's LocateProtocol finds it; every other member passes straight on.
#include "DebugLine.h"
#include "Platform.h"

namespace {

constexpr UINT8 kFormsPackage = 0x02;
constexpr UINTN kListHeaderSize = 20;  // GUID and PackageLength
constexpr UINT8 kEndPackage[4] = {0x04, 0x00, 0x00, 0xDF};

EFI_HII_DATABASE_PROTOCOL *mUboot;  // U-Boot's instance
EFI_HII_DATABASE_PROTOCOL mUbootTable;  // its members, as they were
EFI_HII_DATABASE_PROTOCOL mLayer;

constexpr UINTN kMaxRecords = 8;
FormsRecord mRecords[kMaxRecords];
UINTN mRecordCount;

UINT32 Read24(const UINT8 *P) { return P[0] | P[1] << 8 | P[2] << 16; }
UINT32 Read32(const UINT8 *P) { return P[0] | P[1] << 8 | P[2] << 16 | static_cast<UINT32>(P[3]) << 24; }
void Write32(UINT8 *P, UINT32 V) {
  for (int K = 0; K < 4; ++K) P[K] = static_cast<UINT8>(V >> (8 * K));
}

// Walks the packages of a list; false when a package runs past the list.
template <typename Visit>
bool EachPackage(const EFI_HII_PACKAGE_LIST_HEADER *List, Visit &&Visit_) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(List);
  UINT32 Total = Read32(Bytes + 16);
  for (UINTN At = kListHeaderSize; At + 4 <= Total;) {
    UINT32 Length = Read24(Bytes + At);
    if (Length < 4 || At + Length > Total) return false;
    Visit_(Bytes + At, Length, Bytes[At + 3]);
    if (Bytes[At + 3] == 0xDF) break;
    At += Length;
  }
  return true;
}

FormsRecord *Find(EFI_HII_HANDLE Handle) {
  for (UINTN I = 0; I < mRecordCount; ++I) {
    if (mRecords[I].Handle == Handle) return &mRecords[I];
  }
  return nullptr;
}

// The list's forms packages, back to back, in a new pool block (null when
// there are none or out of pool).
UINT8 *CopyForms(const EFI_HII_PACKAGE_LIST_HEADER *List, UINTN *Size) {
  *Size = 0;
  EachPackage(List, [&](const UINT8 *, UINT32 Length, UINT8 Type) {
    if (Type == kFormsPackage) *Size += Length;
  });
  if (*Size == 0) return nullptr;
  auto *Forms = static_cast<UINT8 *>(PoolAllocate(*Size));
  if (Forms == nullptr) return nullptr;
  UINTN At = 0;
  EachPackage(List, [&](const UINT8 *Package, UINT32 Length, UINT8 Type) {
    if (Type != kFormsPackage) return;
    CopyBytes(Forms + At, Package, Length);
    At += Length;
  });
  return Forms;
}

// The list without its forms packages, in a new pool block.
EFI_HII_PACKAGE_LIST_HEADER *WithoutForms(const EFI_HII_PACKAGE_LIST_HEADER *List) {
  UINTN Size = kListHeaderSize;
  EachPackage(List, [&](const UINT8 *, UINT32 Length, UINT8 Type) {
    if (Type != kFormsPackage) Size += Length;
  });
  auto *Out = static_cast<UINT8 *>(PoolAllocate(Size));
  if (Out == nullptr) return nullptr;
  CopyBytes(Out, List, kListHeaderSize);
  Write32(Out + 16, static_cast<UINT32>(Size));
  UINTN At = kListHeaderSize;
  EachPackage(List, [&](const UINT8 *Package, UINT32 Length, UINT8 Type) {
    if (Type == kFormsPackage) return;
    CopyBytes(Out + At, Package, Length);
    At += Length;
  });
  return reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Out);
}

EFI_STATUS EFIAPI NewPackageList(CONST EFI_HII_DATABASE_PROTOCOL *,
                                 CONST EFI_HII_PACKAGE_LIST_HEADER *List, EFI_HANDLE DriverHandle,
                                 EFI_HII_HANDLE *Handle) {
  if (List == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  if (!EachPackage(List, [](const UINT8 *, UINT32, UINT8) {})) return EFI_INVALID_PARAMETER;
  if (mRecordCount == kMaxRecords) return EFI_OUT_OF_RESOURCES;
  UINTN FormsSize;
  UINT8 *Forms = CopyForms(List, &FormsSize);
  if (Forms == nullptr && FormsSize != 0) return EFI_OUT_OF_RESOURCES;
  EFI_HII_PACKAGE_LIST_HEADER *Rest = WithoutForms(List);
  if (Rest == nullptr) {
    PoolFree(Forms);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = mUbootTable.NewPackageList(mUboot, Rest, DriverHandle, Handle);
  PoolFree(Rest);  // U-Boot keeps its own copy
  if (EFI_ERROR(Status)) {
    PoolFree(Forms);
    (Line() << "shim: hii: U-Boot refused the package list: ").Hex(Status).Send();
    return Status;
  }
  mRecords[mRecordCount++] = {*Handle, DriverHandle, List->PackageListGuid, Forms, FormsSize,
                              LastStringId(List)};
  Line L;
  L << "shim: hii: package list registered, U-Boot handle ";
  L.Hex(reinterpret_cast<UINTN>(*Handle)) << ", forms (";
  L.Dec(FormsSize) << " bytes) kept by the shim";
  L.Send();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RemovePackageList(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle) {
  EFI_STATUS Status = mUbootTable.RemovePackageList(mUboot, Handle);
  if (FormsRecord *R = Find(Handle)) {
    PoolFree(R->Forms);
    DropLayerStrings(Handle);
    *R = mRecords[--mRecordCount];
    Line L;
    L << "shim: hii: package list of U-Boot handle ";
    L.Hex(reinterpret_cast<UINTN>(Handle)) << " removed: ";
    L.Hex(Status).Send();
  }
  return Status;
}

// An update replaces the forms packages of a list the layer keeps. Other
// packages in it are not passed to U-Boot: our export holds none, and
// U-Boot's UpdatePackageList of a strings package has stopped the machine.
EFI_STATUS EFIAPI UpdatePackageList(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle,
                                    CONST EFI_HII_PACKAGE_LIST_HEADER *List) {
  FormsRecord *R = Find(Handle);
  if (R == nullptr || R->FormsSize == 0) return mUbootTable.UpdatePackageList(mUboot, Handle, List);
  if (List == nullptr || !EachPackage(List, [](const UINT8 *, UINT32, UINT8) {}))
    return EFI_INVALID_PARAMETER;
  UINTN Others = 0;
  EachPackage(List, [&](const UINT8 *, UINT32, UINT8 Type) {
    if (Type != kFormsPackage && Type != 0xDF) ++Others;
  });
  UINTN FormsSize;
  UINT8 *Forms = CopyForms(List, &FormsSize);
  if (Forms == nullptr && FormsSize != 0) return EFI_OUT_OF_RESOURCES;
  if (Forms != nullptr) {
    PoolFree(R->Forms);
    R->Forms = Forms;
    R->FormsSize = FormsSize;
  }
  Line L;
  L << "shim: hii: forms of U-Boot handle " ;
  L.Hex(reinterpret_cast<UINTN>(Handle)) << " updated (";
  L.Dec(R->FormsSize) << " bytes)";
  if (Others != 0) L << "; other packages not passed to U-Boot: ";
  if (Others != 0) L.Dec(Others);
  L.Send();
  return EFI_SUCCESS;
}

// A record as a package list: header, forms packages, end package.
UINTN ExportSize(const FormsRecord &R) { return kListHeaderSize + R.FormsSize + sizeof(kEndPackage); }
void ExportRecord(const FormsRecord &R, UINT8 *Out) {
  CopyBytes(Out, &R.ListGuid, sizeof(EFI_GUID));
  Write32(Out + 16, static_cast<UINT32>(ExportSize(R)));
  CopyBytes(Out + kListHeaderSize, R.Forms, R.FormsSize);
  CopyBytes(Out + kListHeaderSize + R.FormsSize, kEndPackage, sizeof(kEndPackage));
}

EFI_STATUS EFIAPI ExportPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle,
                                     UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Size = 0;
  if (Handle != nullptr) {
    FormsRecord *R = Find(Handle);
    if (R == nullptr) return mUbootTable.ExportPackageLists(mUboot, Handle, BufferSize, Buffer);
    Size = ExportSize(*R);
  } else {
    for (UINTN I = 0; I < mRecordCount; ++I) Size += ExportSize(mRecords[I]);
    if (Size == 0) return EFI_NOT_FOUND;
  }
  if (*BufferSize < Size) {
    *BufferSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  auto *Out = reinterpret_cast<UINT8 *>(Buffer);
  for (UINTN I = 0; I < mRecordCount; ++I) {
    if (Handle != nullptr && mRecords[I].Handle != Handle) continue;
    ExportRecord(mRecords[I], Out);
    Out += ExportSize(mRecords[I]);
  }
  *BufferSize = Size;
  return EFI_SUCCESS;
}

// The members that the layer passes on, with U-Boot's own instance as This.
EFI_STATUS EFIAPI ListPackageLists(CONST EFI_HII_DATABASE_PROTOCOL *, UINT8 Type,
                                   CONST EFI_GUID *Guid, UINTN *Length, EFI_HII_HANDLE *Handle) {
  return mUbootTable.ListPackageLists(mUboot, Type, Guid, Length, Handle);
}
EFI_STATUS EFIAPI RegisterPackageNotify(CONST EFI_HII_DATABASE_PROTOCOL *, UINT8 Type,
                                        CONST EFI_GUID *Guid, EFI_HII_DATABASE_NOTIFY Fn,
                                        EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                        EFI_HANDLE *NotifyHandle) {
  return mUbootTable.RegisterPackageNotify(mUboot, Type, Guid, Fn, NotifyType, NotifyHandle);
}
EFI_STATUS EFIAPI UnregisterPackageNotify(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HANDLE Notify) {
  return mUbootTable.UnregisterPackageNotify(mUboot, Notify);
}
EFI_STATUS EFIAPI FindKeyboardLayouts(CONST EFI_HII_DATABASE_PROTOCOL *, UINT16 *Length,
                                      EFI_GUID *Guids) {
  return mUbootTable.FindKeyboardLayouts(mUboot, Length, Guids);
}
EFI_STATUS EFIAPI GetKeyboardLayout(CONST EFI_HII_DATABASE_PROTOCOL *, CONST EFI_GUID *Guid,
                                    UINT16 *Length, EFI_HII_KEYBOARD_LAYOUT *Layout) {
  return mUbootTable.GetKeyboardLayout(mUboot, Guid, Length, Layout);
}
EFI_STATUS EFIAPI SetKeyboardLayout(CONST EFI_HII_DATABASE_PROTOCOL *, CONST EFI_GUID *Guid) {
  return mUbootTable.SetKeyboardLayout(mUboot, Guid);
}
EFI_STATUS EFIAPI GetPackageListHandle(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE List,
                                       EFI_HANDLE *Driver) {
  if (FormsRecord *R = Find(List)) {
    if (Driver == nullptr) return EFI_INVALID_PARAMETER;
    *Driver = R->DriverHandle;
    return EFI_SUCCESS;
  }
  return mUbootTable.GetPackageListHandle(mUboot, List, Driver);
}

}  // namespace

EFI_STATUS InstallHiiLayer() {
  EFI_HANDLE Owner;
  EFI_STATUS Status = FindUbootProtocol(&gHiiDatabaseGuid, &Owner, reinterpret_cast<void **>(&mUboot));
  if (EFI_ERROR(Status)) return Status;
  Status = InstallStringLayer();
  if (EFI_ERROR(Status)) return Status;
  mUbootTable = *mUboot;
  mLayer = {NewPackageList,      RemovePackageList,     UpdatePackageList,
            ListPackageLists,    ExportPackageLists,    RegisterPackageNotify,
            UnregisterPackageNotify, FindKeyboardLayouts, GetKeyboardLayout,
            SetKeyboardLayout,   GetPackageListHandle};
  return gPlatformBS->ReinstallProtocolInterface(Owner, &gHiiDatabaseGuid, mUboot, &mLayer);
}

const FormsRecord *HiiLayerRecords(UINTN *Count) {
  *Count = mRecordCount;
  return mRecords;
}

EFI_STRING_ID LastStringId(const EFI_HII_PACKAGE_LIST_HEADER *List) {
  UINTN Last = 0;
  bool Counted = true;
  EachPackage(List, [&](const UINT8 *Package, UINT32 Length, UINT8 Type) {
    if (Type != 0x04 || Length < 12) return;
    UINTN Id = 1;
    UINTN At = Read32(Package + 8);  // StringInfoOffset
    while (At < Length) {
      UINT8 Block = Package[At];
      if (Block == 0x00) break;  // end
      if (Block == 0x14) {       // one UCS-2 string
        At += 1;
        while (At + 1 < Length && (Package[At] | Package[At + 1]) != 0) At += 2;
        At += 2;
        ++Id;
      } else if (Block == 0x21 && At + 3 <= Length) {  // skip, 16-bit count
        Id += Package[At + 1] | Package[At + 2] << 8;
        At += 3;
      } else if (Block == 0x22 && At + 2 <= Length) {  // skip, 8-bit count
        Id += Package[At + 1];
        At += 2;
      } else {
        Counted = false;
        break;
      }
    }
    if (Id - 1 > Last) Last = Id - 1;
  });
  return Counted ? static_cast<EFI_STRING_ID>(Last) : 0;
}
