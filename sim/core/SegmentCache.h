// SPDX-License-Identifier: BSD-2-Clause
// The hidden parts of the segment registers (base, limit, attributes) and the
// processor's mode flags, which Unicorn 2.0.1 has no register id for. They are
// read from, and written into, the emulator's saved context, whose layout is
// checked against known values when the machine starts (a different emulator
// build fails loudly there instead of giving wrong readings).
#pragma once

#include <array>
#include <cstdint>

#include "core/ProcessorState.h"

struct uc_struct;
struct uc_context;

namespace corvane::sim {

enum class SegmentIndex { Es, Cs, Ss, Ds, Fs, Gs };

class SegmentCache {
 public:
  explicit SegmentCache(uc_struct *uc);
  ~SegmentCache();
  SegmentCache(const SegmentCache &) = delete;
  SegmentCache &operator=(const SegmentCache &) = delete;

  // Takes a copy of the processor's context; the readings below come from it.
  void Save();
  SegmentState segment(SegmentIndex index) const;
  uint32_t modeFlags() const;  // the emulator's hflags word
  // Changes a segment in the copy; Restore() loads the copy into the processor.
  void SetSegment(SegmentIndex index, const SegmentState &state);
  void Restore();

  // Mode flags bits that tell the processor mode.
  static constexpr uint32_t kCs32 = 1u << 4;
  static constexpr uint32_t kPe = 1u << 7;
  static constexpr uint32_t kLma = 1u << 14;
  static constexpr uint32_t kCs64 = 1u << 15;

 private:
  uint8_t *At(SegmentIndex index) const;
  uc_struct *uc_;
  uc_context *context_ = nullptr;
};

}  // namespace corvane::sim
