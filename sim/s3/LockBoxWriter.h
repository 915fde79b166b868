// SPDX-License-Identifier: BSD-2-Clause
// The lock box writer, as the platform ran it before sleep: it lays out the
// storage area at LOCK_BOX_STORAGE_ADDRESS from the scenario, before any
// module is dispatched. Each box's bytes go only into its saved copy; the
// range it was saved from is cleared, so a resume that works proves the
// module restored it. Slots after the last box are free (Size 0).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/GuestMemory.h"
#include "s3/ResumeRecords.h"
#include "s3/S3Scenario.h"

namespace corvane::sim::s3 {

struct LaidOutBox {
  std::optional<EFI_GUID> guid;  // nullopt: a free slot
  std::optional<StandardBox> standard;
  uint64_t from = 0, copy = 0;
  uint32_t size = 0;
  bool inPlace = false;
  // The saved bytes: these, then zeros up to `size` (kept short, so that a
  // box of 4 GiB whose ranges are given costs nothing on the host).
  std::vector<uint8_t> data;

  // A used slot with bytes the module is to put back where they were saved from.
  bool restoresInPlace() const { return guid && inPlace && size != 0; }
};

class LockBoxWriter {
 public:
  LockBoxWriter(GuestMemory &memory, const S3Scenario &scenario, const ResumeRecords &records);
  const std::vector<LaidOutBox> &boxes() const { return boxes_; }
  // Whether box i's saved bytes are back at the range it was saved from.
  bool Restored(size_t i) const;

 private:
  // KEY names the box in errors ("lock_boxes[2]").
  LaidOutBox Resolve(const LockBoxSpec &spec, const ResumeRecords &records,
                     const std::string &key);
  void Write(const LaidOutBox &box, size_t slot);

  GuestMemory &memory_;
  std::vector<LaidOutBox> boxes_;
};

}  // namespace corvane::sim::s3
