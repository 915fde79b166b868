// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/Faults.h"

namespace corvane::sim::dxe {

namespace {

std::string ShortName(const std::string &service) {
  const size_t dot = service.rfind('.');
  return dot == std::string::npos ? service : service.substr(dot + 1);
}

}  // namespace

std::optional<EFI_STATUS> FaultPlan::Hit(const std::string &service) {
  const std::string name = ShortName(service);
  const unsigned n = ++calls_[name];
  for (const ServiceFault &f : faults_) {
    if (f.service == name && (f.call == 0 || f.call == n)) return f.status;
  }
  return std::nullopt;
}

EFI_STATUS DefaultFailure(const std::string &service) {
  const std::string name = ShortName(service);
  if (name == "AllocatePool" || name == "NewPackageList" || name == "NewString" ||
      name == "CreateEvent" || name == "RegisterProtocolNotify" ||
      name == "InstallMultipleProtocolInterfaces" || name == "BlockToConfig") {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_DEVICE_ERROR;
}

// Services are never taken out of the counts, so counts of the same size
// name the same services and the values can be put back in place.
void FaultPlan::Restore() {
  if (calls_.size() != savedCalls_.size()) {
    calls_ = savedCalls_;
    return;
  }
  auto saved = savedCalls_.begin();
  for (auto &[name, n] : calls_) n = (saved++)->second;
}

}  // namespace corvane::sim::dxe
