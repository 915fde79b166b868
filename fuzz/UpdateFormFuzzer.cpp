// SPDX-License-Identifier: BSD-2-Clause
// UpdateFormAtLabel over any exported package list. The HII database exports
// the input; the update it is given, if any, must be a list whose length
// field is its size and whose packages chain exactly to its end, grown by
// exactly the new opcodes after their label. Nothing is updated unless the
// result is success; every pool block is freed.
//
// Input: bytes 0-1 the form ID, byte 2 the label number, byte 3 how many end
// opcodes follow the label in the new opcodes (0-3); the rest is the list.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FakeMachine.h"
#include "FuzzDxe.h"
#include "HiiPackageList.h"
#include "OpCodeBuffer.h"
#include "PlatformConfig.h"

namespace {

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "update form fuzzer: %s\n", What);
  std::abort();
}

UINT32 Le32(const uint8_t *At) { return At[0] | At[1] << 8 | At[2] << 16 | UINT32{At[3]} << 24; }

void CheckList(const std::vector<uint8_t> &List) {
  if (List.size() < 20 || Le32(List.data() + 16) != List.size()) {
    Fail("the updated list's length field is not its size");
  }
  size_t At = 20;
  while (At < List.size()) {
    // A tail too short for a header is read as length 0, which fails below.
    const size_t Left = List.size() - At;
    const size_t Length = Left < 4 ? 0 : (List[At] | List[At + 1] << 8 | List[At + 2] << 16);
    if (Length < 4 || Length > Left) {
      Fail("the updated list's packages do not chain to its end");
    }
    At += Length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size <= 4) {
    return 0;
  }
  Machine().Reset();
  FuzzDxe Dxe;
  Dxe.Exported.assign(Data + 4, Data + Size);
  const EFI_FORM_ID FormId = static_cast<EFI_FORM_ID>(Data[0] | Data[1] << 8);

  OpCodeBuffer *NewOpCodes = AllocateOpCodeBuffer();
  if (NewOpCodes == nullptr || AppendLabel(NewOpCodes, Data[2]) == nullptr)
    Fail("no opcode buffer");
  for (unsigned I = 0; I < (Data[3] & 3); I++) AppendEnd(NewOpCodes);
  const size_t Inserted = NewOpCodes->Used - NewOpCodes->Data[1];

  EFI_STATUS Status = UpdateFormAtLabel(reinterpret_cast<EFI_HII_HANDLE>(1), &PlatformConfigGuid,
                                        FormId, NewOpCodes);
  FreeOpCodeBuffer(NewOpCodes);
  if (!Dxe.Blocks.empty() || Dxe.FreedUnknownBlock) Fail("pool blocks leaked or freed twice");
  if (Status != EFI_SUCCESS) {
    if (!Dxe.Updates.empty()) Fail("a failed update changed the list");
    return 0;
  }
  if (Dxe.Updates.size() != 1) Fail("success without exactly one update");
  const std::vector<uint8_t> &Updated = Dxe.Updates[0];
  CheckList(Updated);
  size_t Walked = std::min<size_t>(Le32(Dxe.Exported.data() + 16), Dxe.Exported.size());
  if (Updated.size() != Walked + Inserted ||
      std::memcmp(Updated.data(), Dxe.Exported.data(), 16) != 0) {
    Fail("the update is not the exported list grown by the new opcodes");
  }
  return 0;
}
