// Models of the processor's identification and model-specific registers.
// CPUID is answered from a table (leaves not in it read as zeros); RDMSR and
// WRMSR, which the emulator does not let us hook, are emulated at the
// addresses where images hold them (see LoadedImage::msrInstructions).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace corvane::sim {

struct CpuidResult {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

class CpuidModel {
 public:
  CpuidModel();  // a plain x86-64 processor, family 6, no hypervisor bit
  void Set(uint32_t leaf, uint32_t subleaf, CpuidResult result);
  void Set(uint32_t leaf, CpuidResult result) { Set(leaf, 0, result); }
  CpuidResult Get(uint32_t leaf, uint32_t subleaf) const;

 private:
  std::map<std::pair<uint32_t, uint32_t>, CpuidResult> leaves_;
};

class MsrTable {
 public:
  MsrTable();  // IA32_APIC_BASE 0xFEE00900 (enabled, xAPIC, boot processor)
  void Set(uint32_t msr, uint64_t value) { values_[msr] = value; }
  // Unset MSRs give nothing: the guest's RDMSR then faults (#GP) with a message.
  std::optional<uint64_t> Get(uint32_t msr) const;
  const std::map<uint32_t, uint64_t> &values() const { return values_; }

 private:
  std::map<uint32_t, uint64_t> values_;
};

}  // namespace corvane::sim
