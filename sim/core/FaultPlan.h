// SPDX-License-Identifier: BSD-2-Clause
// A counting fault plan: the k-th call to any service that can fail fails
// with that service's natural error (pool and pages run out, a file read
// meets a device error, a protocol or PPI is not found), and every other
// call is served as usual. One plan type serves the PEI, UEFI and DXE
// platforms: every services table and protocol they build from rows asks
// the plan before serving a call (ServiceTables::SetFaultPlan).
//
//   FaultPlan count;                       // fails nothing, counts calls
//   ... run the scenario ...
//   for (unsigned k = 1; k <= count.injectable(); ++k) {
//     FaultPlan plan(k);                    // call k fails
//     ... run it again with the plan ...
//   }
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base.h"

namespace corvane::sim {

// The error a service gives when it fails for reasons outside the caller's
// control, or none for a service the plan never fails. Names are as the
// call log shows them ("AllocatePool", "EFI_FILE_PROTOCOL.Read",
// "PeiServices.LocatePpi"); a prefix before the last '.' is looked up whole
// first, then the member alone.
std::optional<EFI_STATUS> NaturalError(std::string_view service);

class FaultPlan {
 public:
  // failCall 0: nothing fails, the plan only counts.
  explicit FaultPlan(unsigned failCall = 0) : failCall_(failCall) {}

  // Asked for every call: the status this call is to fail with, or none.
  std::optional<EFI_STATUS> Next(std::string_view service);

  // Calls of services that can fail seen so far.
  unsigned injectable() const { return injectable_; }
  // Their services, in call order.
  const std::vector<std::string> &calls() const { return calls_; }
  unsigned failCall() const { return failCall_; }
  // The service that failed and with what, once call failCall was reached.
  const std::string &failed() const { return failed_; }
  EFI_STATUS failedWith() const { return failedWith_; }

 private:
  unsigned failCall_ = 0;
  unsigned injectable_ = 0;
  std::vector<std::string> calls_;
  std::string failed_;
  EFI_STATUS failedWith_ = EFI_SUCCESS;
};

}  // namespace corvane::sim
