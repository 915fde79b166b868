// SPDX-License-Identifier: BSD-2-Clause
// The lock box walk over any storage area at 0x806000, with restores into a
// buffer, in place and all in place, checked against the walk as the writer
// defines it: used slots from the first up to the first one of Size 0 or the
// end of the 92 slots, the first slot with a GUID wins.
//
// The area is trusted to hold addresses the writer saved, so the fuzzer plays
// that writer for the addresses: each slot's SavedCopyAddress and
// SavedFromAddress are folded into two windows of host memory and its Size to
// at most 4 KiB (a Size of 0 stays 0). Everything else in the area is as the
// input has it. The bytes past the last slot are poisoned, so a walk that
// reads beyond slot 92 is reported.
//
// Input: byte 0 is the number of operations (low 3 bits), bytes 1..28 hold up
// to seven operations of 4 bytes (kind, slot whose GUID is asked for -- 92 or
// more asks for a GUID of 0xEE bytes -- and a 16-bit *Length), then the area.
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FakeMachine.h"
#include "SleepResume.h"

namespace {

constexpr size_t kOperationBytes = 1 + 7 * 4;
constexpr size_t kWindowSize = 0x4000;
constexpr UINT32 kLargestBox = 0x1000;

[[noreturn]] void Fail(const char *What, unsigned Operation) {
  std::fprintf(stderr, "lock box fuzzer: operation %u: %s\n", Operation, What);
  std::abort();
}

LockBoxStorage &Area() { return *reinterpret_cast<LockBoxStorage *>(LOCK_BOX_STORAGE_ADDRESS); }

void MapArea() {
  static bool Mapped = [] {
    void *Page = reinterpret_cast<void *>(LOCK_BOX_STORAGE_ADDRESS);
    if (mmap(Page, 0x1000, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) != Page) {
      std::fprintf(stderr, "lock box fuzzer: cannot map the area at 0x806000\n");
      std::abort();
    }
    return true;
  }();
  (void)Mapped;
}

struct Windows {
  std::vector<uint8_t> Copies = std::vector<uint8_t>(kWindowSize);
  std::vector<uint8_t> Ranges = std::vector<uint8_t>(kWindowSize);
};

// The slots the walk must visit, as the writer defines the list.
size_t UsedSlots(const LockBoxStorage &Storage) {
  size_t Used = 0;
  while (Used < LOCK_BOX_SLOT_COUNT && Storage.Slots[Used].Size != 0) {
    Used++;
  }
  return Used;
}

const LockBoxEntry *Expected(const LockBoxStorage &Storage, const EFI_GUID &Guid) {
  const size_t Used = UsedSlots(Storage);
  for (size_t I = 0; I < Used; I++) {
    if (std::memcmp(&Storage.Slots[I].Guid, &Guid, sizeof Guid) == 0) {
      return &Storage.Slots[I];
    }
  }
  return nullptr;
}

// Where a folded address lies in the model of the two windows.
uint8_t *ModelAt(Windows &Model, const Windows &Real, UINT64 Address) {
  if (Address >= reinterpret_cast<UINT64>(Real.Copies.data()) &&
      Address < reinterpret_cast<UINT64>(Real.Copies.data()) + kWindowSize) {
    return Model.Copies.data() + (Address - reinterpret_cast<UINT64>(Real.Copies.data()));
  }
  return Model.Ranges.data() + (Address - reinterpret_cast<UINT64>(Real.Ranges.data()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  MapArea();
  Machine().Reset();
  std::vector<uint8_t> Input(Data, Data + Size);
  Input.resize(kOperationBytes + sizeof(LockBoxStorage), 0);

  // Both windows start from a pattern made once (a loop here per input
  // would cost more than the walk).
  static const Windows kPattern = [] {
    Windows Pattern;
    for (size_t I = 0; I < kWindowSize; I++) {
      Pattern.Copies[I] = static_cast<uint8_t>(I * 13 + 1);
      Pattern.Ranges[I] = static_cast<uint8_t>(I * 7 + 3);
    }
    return Pattern;
  }();
  Windows Real = kPattern;

  std::memcpy(&Area(), Input.data() + kOperationBytes, sizeof(LockBoxStorage));
  for (LockBoxEntry &Slot : Area().Slots) {
    if (Slot.Size != 0) {
      Slot.Size = 1 + (Slot.Size - 1) % kLargestBox;
    }
    UINT64 Spread = kWindowSize - Slot.Size + 1;
    Slot.SavedCopyAddress =
        reinterpret_cast<UINT64>(Real.Copies.data()) + Slot.SavedCopyAddress % Spread;
    Slot.SavedFromAddress =
        reinterpret_cast<UINT64>(Real.Ranges.data()) + Slot.SavedFromAddress % Spread;
  }
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<void *>(LOCK_BOX_SLOTS_END_ADDRESS),
                            0x807000 - LOCK_BOX_SLOTS_END_ADDRESS);

  LockBoxStorage Before;
  std::memcpy(&Before, &Area(), sizeof Before);
  InitLockBoxStorage();
  if (Area().Header.Signature != LOCK_BOX_STORAGE_SIGNATURE ||
      std::memcmp(&Area().Slots, &Before.Slots, sizeof Before.Slots) != 0 ||
      std::memcmp(Area().Header.WriterOwned, Before.Header.WriterOwned, 8) != 0) {
    Fail("start-up changed more than the signature", 0);
  }

  Windows Model = Real;
  const unsigned Operations = Input[0] & 7;
  for (unsigned Op = 0; Op < Operations; Op++) {
    const uint8_t *Code = Input.data() + 1 + 4 * Op;
    EFI_GUID Guid;
    std::memset(&Guid, 0xEE, sizeof Guid);
    if (Code[1] < LOCK_BOX_SLOT_COUNT) {
      std::memcpy(&Guid, &Area().Slots[Code[1]].Guid, sizeof Guid);
    }
    const LockBoxEntry *Box = Expected(Area(), Guid);
    EFI_STATUS Status;
    switch (Code[0] & 3) {
      case 0: {  // into a buffer of *Length bytes
        UINT64 Room = Code[2] | (Code[3] << 8);
        std::vector<uint8_t> Buffer(Room == 0 ? 1 : Room, 0x5A);
        std::vector<uint8_t> Untouched = Buffer;
        UINT64 Length = Room;
        Status = RestoreLockBox(&Guid, Buffer.data(), &Length);
        if (Box == nullptr) {
          if (Status != EFI_NOT_FOUND || Length != Room || Buffer != Untouched) {
            Fail("a box that is not in the list was restored", Op);
          }
        } else if (Length != Box->Size) {
          Fail("*Length is not the box's size", Op);
        } else if (Room < Box->Size) {
          if (Status != EFI_BUFFER_TOO_SMALL || Buffer != Untouched) {
            Fail("a box larger than the buffer was copied", Op);
          }
        } else if (Status != EFI_SUCCESS ||
                   std::memcmp(Buffer.data(), ModelAt(Model, Real, Box->SavedCopyAddress),
                               Box->Size) != 0 ||
                   !std::equal(Buffer.begin() + Box->Size, Buffer.end(),
                               Untouched.begin() + Box->Size)) {
          Fail("the buffer does not hold exactly the saved bytes", Op);
        }
        break;
      }
      case 1:  // in place
        Status = RestoreLockBox(&Guid, NULL, NULL);
        if (Box == nullptr) {
          if (Status != EFI_NOT_FOUND) Fail("a box that is not in the list was found", Op);
        } else if ((Box->Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
          if (Status != EFI_WRITE_PROTECTED) Fail("a box without bit 0 went back in place", Op);
        } else {
          if (Status != EFI_SUCCESS) Fail("an in-place restore failed", Op);
          std::memmove(ModelAt(Model, Real, Box->SavedFromAddress),
                       ModelAt(Model, Real, Box->SavedCopyAddress), Box->Size);
        }
        break;
      case 2: {  // all in place
        Status = RestoreAllLockBoxInPlace();
        if (Status != EFI_SUCCESS) Fail("restoring all boxes did not succeed", Op);
        // The moves write the model's windows only, never the list.
        const size_t Used = UsedSlots(Area());
        for (size_t I = 0; I < Used; I++) {
          const LockBoxEntry &Slot = Area().Slots[I];
          if ((Slot.Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) != 0) {
            std::memmove(ModelAt(Model, Real, Slot.SavedFromAddress),
                         ModelAt(Model, Real, Slot.SavedCopyAddress), Slot.Size);
          }
        }
        break;
      }
      default: {  // a buffer without a length, a length without a buffer
        UINT64 Length = 0;
        uint8_t Byte = 0;
        if (RestoreLockBox(&Guid, &Byte, NULL) != EFI_INVALID_PARAMETER ||
            RestoreLockBox(&Guid, NULL, &Length) != EFI_INVALID_PARAMETER || Length != 0) {
          Fail("half a destination was accepted", Op);
        }
        break;
      }
    }
    if (Model.Copies != Real.Copies || Model.Ranges != Real.Ranges) {
      Fail("memory outside the restored range changed, or the range holds other bytes", Op);
    }
  }
  ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void *>(LOCK_BOX_SLOTS_END_ADDRESS),
                              0x807000 - LOCK_BOX_SLOTS_END_ADDRESS);
  return 0;
}
