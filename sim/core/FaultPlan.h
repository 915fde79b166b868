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

#include <map>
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
// The same for a member name alone ("LocatePpi", "Read"): the first
// interface's error that has such a member.
std::optional<EFI_STATUS> NaturalErrorOfMember(std::string_view member);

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

// A failure a run is told to inject (fwsim's --fail): a service, by its
// member name ("SetVariable", "LocatePpi", "Read" for EFI_FILE_PROTOCOL.Read),
// fails on every call or on its n-th call, with a chosen status.
struct ServiceFault {
  std::string service;
  unsigned call = 0;  // 1-based; 0 fails every call
  EFI_STATUS status = EFI_DEVICE_ERROR;
};

// The member name a service is counted under: "EFI_HII_DATABASE_PROTOCOL.NewPackageList"
// and "PeiServices.LocatePpi" count as "NewPackageList" and "LocatePpi".
std::string ServiceMemberName(const std::string &service);

class ServiceFaultPlan {
 public:
  ServiceFaultPlan() = default;
  explicit ServiceFaultPlan(std::vector<ServiceFault> faults) : faults_(std::move(faults)) {}

  // Counts one call of the service; the status it is to fail with, if any.
  std::optional<EFI_STATUS> Hit(const std::string &service);
  const std::vector<ServiceFault> &faults() const { return faults_; }

  // A platform snapshot's part: the call counts go back to those of Save.
  void Save() { savedCalls_ = calls_; }
  void Restore();

 private:
  std::vector<ServiceFault> faults_;
  std::map<std::string, unsigned> calls_;
  std::map<std::string, unsigned> savedCalls_;
};

}  // namespace corvane::sim
