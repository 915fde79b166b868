// SPDX-License-Identifier: BSD-2-Clause
// Faults a DXE scenario injects into the platform's services: a service
// (by its short UEFI name, "SetVariable", "NewPackageList", "Set32") fails
// on every call or on its n-th call, with a chosen status.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Base.h"

namespace corvane::sim::dxe {

struct ServiceFault {
  std::string service;
  unsigned call = 0;  // 1-based; 0 fails every call
  EFI_STATUS status = EFI_DEVICE_ERROR;
};

class FaultPlan {
 public:
  FaultPlan() = default;
  explicit FaultPlan(std::vector<ServiceFault> faults) : faults_(std::move(faults)) {}

  // Counts one call of the service ("EFI_HII_DATABASE_PROTOCOL.NewPackageList"
  // counts as "NewPackageList"); the status it is to fail with, if any.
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

// The status a service fails with when the scenario names none.
EFI_STATUS DefaultFailure(const std::string &service);

}  // namespace corvane::sim::dxe
