// SPDX-License-Identifier: BSD-2-Clause
// The operating system's waking vectors: an arrival probe at each vector the
// FACS names (XFirmwareWakingVector, and the 16-bit FirmwareWakingVector at
// the linear address real mode reaches for it). Reaching one ends the run;
// the processor state there says how the operating system was entered.
//
// A wake counts only when the module's own hand-off reaches the vector:
// after S3RestoreConfig2 was entered, the 32-bit vector in 32-bit protected
// mode (where the module's transfer puts it), the 16-bit vector in real mode
// through the executor's real-mode transfer. Any other arrival there ends
// the run as a fault that says how it came. A vector inside the machine's
// own areas, an image or a model's code is refused before the run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/Machine.h"
#include "s3/S3Scenario.h"

namespace corvane::sim::s3 {

struct Wake {
  std::string vectorName;  // "x_waking_vector" or "waking_vector"
  std::string mode;        // "protected32", "real16", "long64", ...
  uint64_t vector = 0;     // the address reached
  uint16_t cs = 0;
  unsigned csBits = 0;
  uint16_t ds = 0, es = 0, ss = 0, fs = 0, gs = 0;  // the data selectors
  uint64_t gdtrBase = 0;
  uint16_t gdtrLimit = 0;
  uint64_t cr0 = 0, efer = 0;
  uint64_t esp = 0;  // ESP, or SP in real mode
  bool interrupts = false;
};

// "DS 0x18, ES 0x18, SS 0x18, FS 0x18, GS 0x18, GDTR 0x47 at 0xd2f000"
std::string DataSegmentsText(const Wake &w);

// What the probes ask of the rest of the S3 platform when a vector is reached.
struct WakeWitness {
  std::function<bool()> resuming;             // S3RestoreConfig2 is running
  std::function<bool()> realModeTransferred;  // the real-mode transfer was entered
};

// The linear address real mode reaches for a 16-bit vector: segment
// vector >> 4 and offset vector & 0xF, the segment truncated to 16 bits.
uint64_t RealModeLinear(uint32_t vector);

class WakingVectors {
 public:
  // Throws ScenarioError naming the key of a vector that lies in memory the
  // platform or an image owns.
  WakingVectors(Machine &machine, const std::optional<FacsSpec> &facs, WakeWitness witness);
  // The wake, when the run ended at one of the probes.
  std::optional<Wake> Reached() const;

 private:
  Machine &machine_;
  WakeWitness witness_;
};

// "protected32", "real16", ... for a processor mode.
const char *ModeName(ProcessorMode mode);

}  // namespace corvane::sim::s3
