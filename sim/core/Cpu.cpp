// SPDX-License-Identifier: BSD-2-Clause
#include "core/Cpu.h"

#include <algorithm>
#include <iterator>

namespace corvane::sim {
namespace {

// Leaves whose answer depends on the subleaf in ECX.
constexpr uint32_t kSubleafLeaves[] = {0x4, 0x7, 0xB, 0xD, 0xF, 0x10, 0x12, 0x14, 0x17, 0x18, 0x1F};

bool TakesSubleaf(uint32_t leaf) {
  return std::find(std::begin(kSubleafLeaves), std::end(kSubleafLeaves), leaf) !=
         std::end(kSubleafLeaves);
}

}  // namespace

CpuidModel::CpuidModel() {
  Set(0x00000000,
      {.eax = 0x0D, .ebx = 0x756E6547, .ecx = 0x6C65746E, .edx = 0x49656E69});  // GenuineIntel
  // Family 6; SSE3, SSSE3, SSE4.1, SSE4.2 in ECX (no hypervisor bit, no x2APIC);
  // FPU, TSC, MSR, PAE, APIC, PGE, CMOV, PAT, FXSR, SSE, SSE2 and more in EDX.
  Set(0x00000001, {.eax = 0x000306A9, .ebx = 0x00010800, .ecx = 0x00180201, .edx = 0x078BFBFF});
  Set(0x80000000, {.eax = 0x80000008});
  Set(0x80000001,
      {.ecx = 0x00000001, .edx = 0x28100800});  // LAHF; SYSCALL, NX, 1 GiB pages off, LM
  Set(0x80000008, {.eax = 0x00003028});         // 40 physical, 48 linear address bits
}

void CpuidModel::Set(uint32_t leaf, uint32_t subleaf, CpuidResult result) {
  leaves_[{leaf, TakesSubleaf(leaf) ? subleaf : 0}] = result;
}

CpuidResult CpuidModel::Get(uint32_t leaf, uint32_t subleaf) const {
  auto it = leaves_.find({leaf, TakesSubleaf(leaf) ? subleaf : 0});
  return it == leaves_.end() ? CpuidResult{} : it->second;
}

void CpuidModel::SetHighestLeaf(uint32_t leaf) {
  CpuidResult r = Get(0, 0);
  r.eax = leaf;
  Set(0, r);
}

void CpuidModel::SetFamily(unsigned family) {
  CpuidResult r = Get(1, 0);
  const uint32_t base = family >= 0xF ? 0xF : family;
  const uint32_t extended = family >= 0xF ? family - 0xF : 0;
  r.eax = (r.eax & ~0x0FF00F00u) | (base << 8) | (extended << 20);
  Set(1, r);
}

void CpuidModel::SetInitialApicId(uint8_t id) {
  CpuidResult r = Get(1, 0);
  r.ebx = (r.ebx & 0x00FFFFFFu) | (uint32_t{id} << 24);
  Set(1, r);
}

void MsrTable::Set(uint32_t msr, uint64_t value) {
  if (MsrDevice *d = DeviceFor(msr)) {
    d->WriteMsr(msr, value);
    return;
  }
  values_[msr] = value;
}

std::optional<uint64_t> MsrTable::Get(uint32_t msr) const {
  if (MsrDevice *d = DeviceFor(msr)) return d->ReadMsr(msr);
  auto it = values_.find(msr);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MsrTable::Attach(uint32_t first, uint32_t last, MsrDevice *device) {
  devices_.insert(devices_.begin(), Range{first, last, device});
}

MsrDevice *MsrTable::DeviceFor(uint32_t msr) const {
  for (const Range &r : devices_) {
    if (msr >= r.first && msr <= r.last) return r.device;
  }
  return nullptr;
}

}  // namespace corvane::sim
