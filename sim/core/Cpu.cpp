#include "core/Cpu.h"

namespace corvane::sim {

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
  leaves_[{leaf, subleaf}] = result;
}

CpuidResult CpuidModel::Get(uint32_t leaf, uint32_t subleaf) const {
  if (auto it = leaves_.find({leaf, subleaf}); it != leaves_.end()) return it->second;
  if (auto it = leaves_.find({leaf, 0}); it != leaves_.end()) return it->second;
  return {};
}

MsrTable::MsrTable() {
  Set(0x1B, 0xFEE00900);  // IA32_APIC_BASE: base 0xFEE00000, enabled, boot processor
}

std::optional<uint64_t> MsrTable::Get(uint32_t msr) const {
  auto it = values_.find(msr);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvane::sim
