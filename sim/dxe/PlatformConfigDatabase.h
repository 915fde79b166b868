// SPDX-License-Identifier: BSD-2-Clause
// The platform configuration database protocol as the display setup driver
// uses it: of its 31 members only Set32 (the eighteenth) is served, over the
// dynamic 32-bit entries the scenario gives (tokens 34 and 35, the console's
// preferred resolution, by default). Every set is recorded in order with its
// status; a token the database does not have gives EFI_NOT_FOUND. Any other
// member stops the run naming it.
#pragma once

#include <map>
#include <vector>

#include "dxe/Faults.h"
#include "uefi/UefiPlatform.h"

namespace corvane::sim::dxe {

struct PcdSet {
  uint64_t token = 0;
  uint32_t value = 0;
  EFI_STATUS status = EFI_SUCCESS;
};

class PlatformConfigDatabase {
 public:
  PlatformConfigDatabase(uefi::UefiPlatform &platform, std::map<uint64_t, uint32_t> entries,
                         FaultPlan &faults);
  GuestAddress protocol() const { return protocol_; }
  const std::vector<PcdSet> &sets() const { return sets_; }
  const std::map<uint64_t, uint32_t> &entries() const { return entries_; }

  uint64_t Set32(ServiceCall &c, uefi::CallRecord &r);

  // A platform snapshot's part: the entries and the list of sets of Save.
  void Save() { saved_ = {entries_, sets_.size()}; }
  void Restore() {
    if (sets_.size() == saved_.second) return;
    entries_ = saved_.first;
    sets_.resize(saved_.second);
  }

 private:
  std::map<uint64_t, uint32_t> entries_;
  FaultPlan &faults_;
  std::vector<PcdSet> sets_;
  GuestAddress protocol_;
  std::pair<std::map<uint64_t, uint32_t>, size_t> saved_;
};

}  // namespace corvane::sim::dxe
