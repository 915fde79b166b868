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
  std::vector<TableEntry> Entries();

  // The system table's configuration table; rewritten on every change.
  void InstallConfigurationTable(const EFI_GUID &guid, uint64_t table);

 private:
  uint64_t InstallMultiple(ServiceCall &c, CallRecord &r);
  uint64_t UninstallMultiple(ServiceCall &c, CallRecord &r);

  UefiPlatform &p_;
  std::vector<EFI_CONFIGURATION_TABLE> configuration_;
};

}  // namespace corvane::sim::uefi
