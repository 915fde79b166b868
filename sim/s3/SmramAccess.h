// SPDX-License-Identifier: BSD-2-Clause
// The platform's SMRAM access PPI (EFI_PEI_MM_ACCESS_PPI) over N regions:
// Open, Close and Lock work on one region each and fail with
// EFI_INVALID_PARAMETER for an index past the last region; a locked region
// cannot be opened again. OpenState and LockState tell whether any region is
// open or locked. Every call is recorded with its index and result.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/ServiceTable.h"
#include "pei/PeiFoundation.h"
#include "s3/S3Observations.h"

namespace corvane::sim::s3 {

class SmramAccess {
 public:
  using Listener = std::function<void(const SmramCall &)>;
  // Builds the PPI in guest memory; Install() puts it in the PPI database.
  SmramAccess(PeiFoundation &pei, uint32_t regions, Listener listener);
  void Install();
  GuestAddress ppi() const { return ppi_; }
  // Which regions are open and locked, and putting that back (the platform's snapshot).
  struct State {
    std::vector<bool> open, locked;
  };
  State state() const { return {open_, locked_}; }
  void Restore(const State &state) {
    open_ = state.open;
    locked_ = state.locked;
  }

 private:
  uint64_t Open(ServiceCall &c, CallRecord &r) { return Call(c, r, "open"); }
  uint64_t Close(ServiceCall &c, CallRecord &r) { return Call(c, r, "close"); }
  uint64_t Lock(ServiceCall &c, CallRecord &r) { return Call(c, r, "lock"); }
  EFI_STATUS Call(ServiceCall &c, CallRecord &r, const char *op);
  static const ServiceRow<SmramAccess> kRows[];

  PeiFoundation &pei_;
  uint32_t regions_;
  Listener listener_;
  GuestAddress ppi_;
  std::vector<bool> open_;  // per region, for OpenState
  std::vector<bool> locked_;
};

}  // namespace corvane::sim::s3
