// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/GuestText.h"

namespace corvane::sim::dxe {

GuestAddress PoolText(uefi::UefiPlatform &p, std::u16string_view text) {
  uint64_t address = 0;
  if (EFI_ERROR(p.pool().Allocate(EfiBootServicesData, (text.size() + 1) * 2, address)))
    return GuestAddress();
  WriteText(p.memory(), GuestAddress(address), text);
  return GuestAddress(address);
}

void WriteText(GuestMemory &memory, GuestAddress at, std::u16string_view text) {
  for (size_t i = 0; i <= text.size(); ++i)
    memory.Write<uint16_t>(at + 2 * i, i < text.size() ? text[i] : 0);
}

std::optional<size_t> ProgressIndex(uint64_t progress, GuestAddress start, size_t length) {
  if (progress < start.value || progress > start.value + 2 * length ||
      (progress - start.value) % 2 != 0)
    return std::nullopt;
  return (progress - start.value) / 2;
}

}  // namespace corvane::sim::dxe
