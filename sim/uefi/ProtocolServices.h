// SPDX-License-Identifier: BSD-2-Clause
// The protocol handler services of boot services over the platform's
// protocol database: installing and uninstalling interfaces (one or several),
// HandleProtocol, OpenProtocol and CloseProtocol, RegisterProtocolNotify,
// LocateHandle, LocateHandleBuffer, LocateProtocol, ProtocolsPerHandle and
// InstallConfigurationTable.
#pragma once

#include <vector>

#include "uefi/UefiPlatform.h"

namespace corvane::sim::uefi {

class ProtocolServices {
 public:
  explicit ProtocolServices(UefiPlatform &platform) : p_(platform) {}
  // Its members of EFI_BOOT_SERVICES, bound to this model.
  std::vector<BoundService> Services();

  // The system table's configuration table; rewritten on every change.
  void InstallConfigurationTable(const EFI_GUID &guid, uint64_t table);

  // A platform snapshot's part: the configuration table's entries (the
  // table itself is guest memory).
  void Save() { savedConfiguration_ = configuration_; }
  void Restore() {
    configuration_.assign(savedConfiguration_.begin(), savedConfiguration_.end());
  }

 private:
  // The handles that the search in a LocateHandle or LocateHandleBuffer
  // call's first three arguments (type, protocol, registration) finds.
  EFI_STATUS FindHandles(ServiceCall &c, std::vector<uint64_t> &handles);

  uint64_t InstallProtocolInterface(ServiceCall &c, CallRecord &r);
  uint64_t ReinstallProtocolInterface(ServiceCall &c, CallRecord &r);
  uint64_t UninstallProtocolInterface(ServiceCall &c, CallRecord &r);
  uint64_t HandleProtocol(ServiceCall &c, CallRecord &r);
  uint64_t RegisterProtocolNotify(ServiceCall &c, CallRecord &r);
  uint64_t LocateHandle(ServiceCall &c, CallRecord &r);
  uint64_t InstallConfigurationTable(ServiceCall &c, CallRecord &r);
  uint64_t OpenProtocol(ServiceCall &c, CallRecord &r);
  uint64_t CloseProtocol(ServiceCall &c, CallRecord &r);
  uint64_t ProtocolsPerHandle(ServiceCall &c, CallRecord &r);
  uint64_t LocateHandleBuffer(ServiceCall &c, CallRecord &r);
  uint64_t LocateProtocol(ServiceCall &c, CallRecord &r);
  uint64_t InstallMultipleProtocolInterfaces(ServiceCall &c, CallRecord &r);
  uint64_t UninstallMultipleProtocolInterfaces(ServiceCall &c, CallRecord &r);

  UefiPlatform &p_;
  std::vector<EFI_CONFIGURATION_TABLE> configuration_;
  std::vector<EFI_CONFIGURATION_TABLE> savedConfiguration_;
};

}  // namespace corvane::sim::uefi
