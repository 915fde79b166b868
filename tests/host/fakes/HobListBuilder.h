// SPDX-License-Identifier: BSD-2-Clause
// A HOB list in one fixed host buffer, for every host test that walks or
// grows one. HOB addresses stay valid while the list grows: the end HOB is
// always last and new HOBs go in front of it, as CreateHob does; when the
// first HOB is a hand-off HOB its EfiEndOfHobList follows the end.
//
//   HobListBuilder List;
//   VOID *Start = List.AddHandoff().AddGuid(kName, 8).Add(EFI_HOB_TYPE_CPU, 16).Start();
//   List.Hob(1);  // the GUID HOB
#pragma once

#include <cstdint>
#include <vector>

#include "Base.h"
#include "Pi/PiHob.h"

class HobListBuilder {
 public:
  explicit HobListBuilder(size_t Capacity = 64 * 1024);

  // Appends a HOB of Type and Length bytes (header included, a multiple of
  // 8) and gives its start, or null when the buffer is full. Its data is
  // filled with kFreshByte, so a test sees which bytes a module wrote.
  EFI_HOB_GENERIC_HEADER *Append(UINT16 Type, UINT16 Length);
  // A GUID extension HOB named Name with DataLength bytes of data, or null.
  EFI_HOB_GUID_TYPE *AddGuidHob(const EFI_GUID &Name, UINT16 DataLength);

  // The same, for building a fixture in one expression; they throw when the
  // buffer is full.
  HobListBuilder &Add(UINT16 Type, UINT16 Length);
  HobListBuilder &AddGuid(const EFI_GUID &Name, UINT16 DataLength);
  // The PHIT HOB, with the boot mode of a full configuration.
  HobListBuilder &AddHandoff();
  // Count unrelated HOBs (resource descriptors of 48 bytes).
  HobListBuilder &AddFillers(size_t Count);

  VOID *Start() { return Buffer_.data(); }
  // The Index-th HOB added.
  VOID *Hob(size_t Index) { return Bytes() + Offsets_.at(Index); }
  // Every GUID HOB named Name, in list order.
  std::vector<EFI_HOB_GUID_TYPE *> GuidHobs(const EFI_GUID &Name);
  // HOBs in the list, the end HOB included.
  size_t HobCount();

  static constexpr UINT8 kFreshByte = 0xA5;

 private:
  UINT8 *Bytes() { return reinterpret_cast<UINT8 *>(Buffer_.data()); }
  void PlaceEnd(size_t Offset);

  std::vector<uint64_t> Buffer_;
  std::vector<size_t> Offsets_;
  size_t EndOffset_ = 0;
};
