// Builds a HOB list in host memory for the HOB walks: generic HOBs, GUID
// extension HOBs and the end HOB, each 8-byte aligned.
#pragma once

#include <cstring>
#include <vector>

#include "Pi/PiHob.h"

class HobListBuilder {
 public:
  // A HOB of Type and Length bytes (header included, a multiple of 8).
  HobListBuilder &Add(UINT16 Type, UINT16 Length) {
    size_t At = Bytes_.size();
    Bytes_.resize(At + Length, 0);
    EFI_HOB_GENERIC_HEADER Header{Type, Length, 0};
    std::memcpy(Bytes_.data() + At, &Header, sizeof(Header));
    Offsets_.push_back(At);
    return *this;
  }

  HobListBuilder &AddGuid(const EFI_GUID &Name, UINT16 DataLength) {
    Add(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(GUID_HOB_HEADER_SIZE + DataLength));
    std::memcpy(Bytes_.data() + Offsets_.back() + 8, &Name, sizeof(Name));
    return *this;
  }

  // Ends the list and places it in aligned storage; the list stays valid as
  // long as the builder.
  VOID *Build() {
    Add(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
    Storage_.assign((Bytes_.size() + 7) / 8, 0);
    std::memcpy(Storage_.data(), Bytes_.data(), Bytes_.size());
    return Storage_.data();
  }

  // The Index-th HOB added (after Build).
  VOID *Hob(size_t Index) {
    return reinterpret_cast<UINT8 *>(Storage_.data()) + Offsets_.at(Index);
  }

 private:
  std::vector<UINT8> Bytes_;
  std::vector<size_t> Offsets_;
  std::vector<UINT64> Storage_;
};
