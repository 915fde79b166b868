// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/Faults.h"

namespace corvane::sim::dxe {

EFI_STATUS DefaultFailure(const std::string &service) {
  const std::string name = ServiceMemberName(service);
  if (name == "AllocatePool" || name == "NewPackageList" || name == "NewString" ||
      name == "CreateEvent" || name == "RegisterProtocolNotify" ||
      name == "InstallMultipleProtocolInterfaces" || name == "BlockToConfig") {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_DEVICE_ERROR;
}

}  // namespace corvane::sim::dxe
