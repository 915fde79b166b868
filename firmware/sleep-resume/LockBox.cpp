// SPDX-License-Identifier: BSD-2-Clause
// Lock box restore over the storage area at LOCK_BOX_STORAGE_ADDRESS. The
// module only reads the boxes the lock box writer left there (and stamps the
// area's signature at start-up); the area is trusted as the writer laid it out.
#include "SleepResume.h"

#include "Memory.h"

namespace {

// The slot bounds, set by InitLockBoxStorage.
UINT64 mLockBoxSlotsStart;
UINT64 mLockBoxSlotsEnd;

LockBoxEntry *SlotAt(UINT64 Address) { return reinterpret_cast<LockBoxEntry *>(Address); }

const EFI_GUID *GuidOf(const LockBoxEntry *Box) {
  // The GUID is the slot's first field.
  return reinterpret_cast<const EFI_GUID *>(Box);
}

// The used slots run from the first slot up to the first free one (Size 0) or
// the end of the area.
template <typename Visit>
LockBoxEntry *WalkUsedSlots(Visit &&Visitor) {
  for (UINT64 Address = mLockBoxSlotsStart; Address < mLockBoxSlotsEnd;
       Address += sizeof(LockBoxEntry)) {
    LockBoxEntry *Box = SlotAt(Address);
    if (Box->Size == 0) {
      break;
    }
    if (Visitor(Box)) {
      return Box;
    }
  }
  return NULL;
}

LockBoxEntry *FindLockBox(CONST EFI_GUID *Guid) {
  return WalkUsedSlots([Guid](LockBoxEntry *Box) { return GuidEqual(GuidOf(Box), Guid) != 0; });
}

BOOLEAN RestorableInPlace(const LockBoxEntry *Box) {
  return (Box->Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) != 0 ? TRUE : FALSE;
}

}  // namespace

void InitLockBoxStorage() {
  mLockBoxSlotsStart = LOCK_BOX_FIRST_SLOT_ADDRESS;
  mLockBoxSlotsEnd = LOCK_BOX_SLOTS_END_ADDRESS;
  auto *Header = reinterpret_cast<LockBoxStorageHeader *>(LOCK_BOX_STORAGE_ADDRESS);
  if (Header->Signature != LOCK_BOX_STORAGE_SIGNATURE) {
    // Only the signature: the slots saved before sleep stay readable.
    Header->Signature = LOCK_BOX_STORAGE_SIGNATURE;
  }
}

EFI_STATUS RestoreLockBox(CONST EFI_GUID *Guid, VOID *Buffer, UINT64 *Length) {
  DEBUG((DEBUG_LEVEL_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreLockBox", Guid, Buffer));
  if ((Buffer == NULL) != (Length == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  LockBoxEntry *Box = FindLockBox(Guid);
  if (Box == NULL) {
    return EFI_NOT_FOUND;
  }

  VOID *Destination = Buffer;
  if (Buffer == NULL) {
    if (!RestorableInPlace(Box)) {
      return EFI_WRITE_PROTECTED;
    }
    Destination = reinterpret_cast<VOID *>(Box->SavedFromAddress);
  } else {
    UINT64 Room = *Length;
    *Length = Box->Size;
    if (Room < Box->Size) {
      return EFI_BUFFER_TOO_SMALL;
    }
  }
  CopyBytes(Destination, reinterpret_cast<const VOID *>(Box->SavedCopyAddress), Box->Size);
  return EFI_SUCCESS;
}

EFI_STATUS RestoreAllLockBoxInPlace() {
  WalkUsedSlots([](LockBoxEntry *Box) {
    if (RestorableInPlace(Box)) {
      CopyBytes(reinterpret_cast<VOID *>(Box->SavedFromAddress),
                reinterpret_cast<const VOID *>(Box->SavedCopyAddress), Box->Size);
      DEBUG((DEBUG_LEVEL_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreAllLockBoxInPlace",
             GuidOf(Box), Box->SavedFromAddress));
    }
    return false;
  });
  return EFI_SUCCESS;
}
