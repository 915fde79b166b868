// SPDX-License-Identifier: BSD-2-Clause
// Models of the processor's identification and model-specific registers.
// CPUID is answered from a table keyed by leaf and subleaf; RDMSR and WRMSR,
// which the emulator does not let us hook, are emulated at the addresses where
// images hold them (see LoadedImage::msrInstructions) from the MSR table and
// the devices attached to it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/Devices.h"

namespace corvane::sim {

struct CpuidResult {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

class CpuidModel {
 public:
  CpuidModel();  // a plain x86-64 processor, family 6, no hypervisor bit
  void Set(uint32_t leaf, uint32_t subleaf, CpuidResult result);
  void Set(uint32_t leaf, CpuidResult result) { Set(leaf, 0, result); }
  // Leaves that take a subleaf in ECX (4, 7, 0xB, 0xD, ...) answer only the
  // subleaves set (others read as zeros); the other leaves ignore ECX.
  CpuidResult Get(uint32_t leaf, uint32_t subleaf) const;

  // Leaf 0 EAX: the highest standard leaf.
  void SetHighestLeaf(uint32_t leaf);
  // Leaf 1 EAX bits 8-11 (family 0xF and above also sets the extended family).
  void SetFamily(unsigned family);
  // Leaf 1 EBX bits 31:24: the initial APIC ID.
  void SetInitialApicId(uint8_t id);

 private:
  std::map<std::pair<uint32_t, uint32_t>, CpuidResult> leaves_;
};

// One WRMSR of guest code, as it happened.
struct MsrWrite {
  uint32_t msr;
  uint64_t value;
  bool operator==(const MsrWrite &) const = default;
};

// The model-specific registers: a table of plain values, and devices that
// own ranges of registers (the local APIC owns 0x1B and 0x800..0x8FF, the
// processor itself EFER and the segment base registers). Get and Set from
// the host go the same way as the guest's RDMSR and WRMSR.
class MsrTable {
 public:
  void Set(uint32_t msr, uint64_t value);
  // Unset MSRs give nothing: the guest's RDMSR then faults with a message.
  std::optional<uint64_t> Get(uint32_t msr) const;
  // The plain values (registers no device owns).
  const std::map<uint32_t, uint64_t> &values() const { return values_; }

  // The newest device attached for a register wins.
  void Attach(uint32_t first, uint32_t last, MsrDevice *device);
  MsrDevice *DeviceFor(uint32_t msr) const;

  // Every WRMSR executed by guest code, in order.
  const std::vector<MsrWrite> &writes() const { return writes_; }
  void RecordWrite(MsrWrite write) { writes_.push_back(write); }
  // Every RDMSR executed by guest code with the value it gave, in order.
  const std::vector<MsrWrite> &reads() const { return reads_; }
  void RecordRead(MsrWrite read) { reads_.push_back(read); }

 private:
  struct Range {
    uint32_t first, last;
    MsrDevice *device;
  };
  std::map<uint32_t, uint64_t> values_;
  std::vector<Range> devices_;
  std::vector<MsrWrite> writes_;
  std::vector<MsrWrite> reads_;
};

}  // namespace corvane::sim
