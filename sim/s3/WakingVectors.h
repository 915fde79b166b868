// The operating system's waking vectors: an arrival probe at each vector the
// FACS names (XFirmwareWakingVector, and the 16-bit FirmwareWakingVector at
// its linear address segment * 16 + offset). Reaching one ends the run; the
// processor state there says how the operating system was entered.
#pragma once

#include <cstdint>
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
  uint64_t cr0 = 0, efer = 0;
  uint64_t esp = 0;  // ESP, or SP in real mode
  bool interrupts = false;
};

class WakingVectors {
 public:
  WakingVectors(Machine &machine, const std::optional<FacsSpec> &facs);
  // The wake, when the run ended at one of the probes.
  std::optional<Wake> Reached() const;

 private:
  Machine &machine_;
};

// "protected32", "real16", ... for a processor mode.
const char *ModeName(ProcessorMode mode);

}  // namespace corvane::sim::s3
