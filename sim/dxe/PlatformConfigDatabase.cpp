// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/PlatformConfigDatabase.h"

#include "Protocol/PlatformConfigDatabase.h"

namespace corvane::sim::dxe {

// Serves a guest's protocol table over a map of tokens and keeps a log of the sets. The
// constructor makes one row per member name, at pointer-sized steps, so the names must follow the
// order of the protocol's members; only Set32 gets a function. That function holds `this`, so the
// object must stay in place while the table is in use.
PlatformConfigDatabase::PlatformConfigDatabase(uefi::UefiPlatform &p,
                                               std::map<uint64_t, uint32_t> entries,
                                               FaultPlan &faults)
    : entries_(std::move(entries)), faults_(faults) {
  std::vector<BoundService> rows;
  for (size_t i = 0; i < std::size(kPlatformConfigDatabaseEntryNames); ++i) {
    BoundService e{
        i * sizeof(void *),
        std::string("PLATFORM_CONFIG_DATABASE_PROTOCOL.") + kPlatformConfigDatabaseEntryNames[i],
        {}};
    if (e.offset == offsetof(PLATFORM_CONFIG_DATABASE_PROTOCOL, Set32))
      e.serve = [this](ServiceCall &c, uefi::CallRecord &r) { return Set32(c, r); };
    rows.push_back(std::move(e));
  }
  protocol_ = p.tables().Build(sizeof(PLATFORM_CONFIG_DATABASE_PROTOCOL), rows);
}

// (TokenNumber, Value): no This.
uint64_t PlatformConfigDatabase::Set32(ServiceCall &c, uefi::CallRecord &r) {
  PcdSet set{c.arg(0), c.arg32(1), EFI_SUCCESS};
  r.args["TokenNumber"] = set.token;
  r.args["Value"] = set.value;
  // A planned fault comes first and leaves the entry unchanged, even for a known token.
  if (const auto fail = faults_.Hit("Set32")) {
    set.status = *fail;
  } else if (auto it = entries_.find(set.token); it != entries_.end()) {
    it->second = set.value;
  } else {
    set.status = EFI_NOT_FOUND;
  }
  // Failed sets are logged too. Restore takes an unchanged count to mean unchanged entries, so no
  // entry may change without this append.
  sets_.push_back(set);
  return set.status;
}

}  // namespace corvane::sim::dxe
