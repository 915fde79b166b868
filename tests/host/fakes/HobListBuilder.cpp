// SPDX-License-Identifier: BSD-2-Clause
#include "HobListBuilder.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "GuidHelpers.h"

namespace {

constexpr UINT16 kEndHobLength = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr UINT16 kFillerHobLength = 48;

}  // namespace

// Capacity is rounded down to a multiple of 8 and must be at least 8, since the end HOB is written
// at once.
HobListBuilder::HobListBuilder(size_t Capacity) : Buffer_(Capacity / 8, 0) { PlaceEnd(0); }

void HobListBuilder::PlaceEnd(size_t Offset) {
  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Bytes() + Offset);
  *End = {EFI_HOB_TYPE_END_OF_HOB_LIST, kEndHobLength, 0};
  EndOffset_ = Offset;
  auto *First = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Bytes());
  // At offset 0 the end HOB itself is the first entry. A hand-off HOB is kept up to date only if
  // it comes first.
  if (Offset != 0 && First->Header.HobType == EFI_HOB_TYPE_HANDOFF) {
    First->EfiEndOfHobList = reinterpret_cast<UINTN>(End);
  }
}

EFI_HOB_GENERIC_HEADER *HobListBuilder::Append(UINT16 Type, UINT16 Length) {
  if (Length < sizeof(EFI_HOB_GENERIC_HEADER) || Length % 8 != 0) {
    throw std::invalid_argument("HobListBuilder: HOB length " + std::to_string(Length) +
                                " is not a multiple of 8 of at least 8");
  }
  const size_t At = EndOffset_;
  // Room for the new end HOB counts too. With 64 bytes, a 48-byte HOB and an 8-byte one fit (48 +
  // 8 + 8 = 64), and nothing more.
  if (At + Length + kEndHobLength > Buffer_.size() * 8) return nullptr;
  auto *Hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Bytes() + At);
  std::memset(Hob, kFreshByte, Length);
  *Hob = {Type, Length, 0};
  Offsets_.push_back(At);
  PlaceEnd(At + Length);
  return Hob;
}

EFI_HOB_GUID_TYPE *HobListBuilder::AddGuidHob(const EFI_GUID &Name, UINT16 DataLength) {
  // The length rule of Append applies to the sum, so DataLength must be a multiple of 8 as well.
  // The data keeps the fresh fill.
  auto *Hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(
      Append(EFI_HOB_TYPE_GUID_EXTENSION, GUID_HOB_HEADER_SIZE + DataLength));
  if (Hob != nullptr) Hob->Name = Name;
  return Hob;
}

HobListBuilder &HobListBuilder::Add(UINT16 Type, UINT16 Length) {
  if (Append(Type, Length) == nullptr) {
    throw std::length_error("HobListBuilder: no room for a HOB of type " + std::to_string(Type) +
                            " and length " + std::to_string(Length));
  }
  return *this;
}

HobListBuilder &HobListBuilder::AddGuid(const EFI_GUID &Name, UINT16 DataLength) {
  if (AddGuidHob(Name, DataLength) == nullptr) {
    throw std::length_error("HobListBuilder: no room for GUID HOB " + GuidText(Name));
  }
  return *this;
}

HobListBuilder &HobListBuilder::AddHandoff() {
  Add(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  auto *Handoff = static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Hob(Offsets_.size() - 1));
  std::memset(reinterpret_cast<UINT8 *>(Handoff) + sizeof(EFI_HOB_GENERIC_HEADER), 0,
              sizeof(*Handoff) - sizeof(EFI_HOB_GENERIC_HEADER));
  Handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  // The memset above wiped the end address that Append had stored, so it is written again.
  PlaceEnd(EndOffset_);
  return *this;
}

HobListBuilder &HobListBuilder::AddFillers(size_t Count) {
  for (size_t i = 0; i < Count; i++) Add(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, kFillerHobLength);
  return *this;
}

std::vector<EFI_HOB_GUID_TYPE *> HobListBuilder::GuidHobs(const EFI_GUID &Name) {
  std::vector<EFI_HOB_GUID_TYPE *> Found;
  for (size_t Offset : Offsets_) {
    auto *Guid = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Bytes() + Offset);
    // The type is tested first, because a shorter HOB has no Name and the read would run into its
    // neighbour.
    if (Guid->Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && SameGuid(Guid->Name, Name)) {
      Found.push_back(Guid);
    }
  }
  return Found;
}

// The extra one is the end HOB, which Offsets_ leaves out; an empty list counts 1.
size_t HobListBuilder::HobCount() { return Offsets_.size() + 1; }
