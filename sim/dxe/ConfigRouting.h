// SPDX-License-Identifier: BSD-2-Clause
// EFI_HII_CONFIG_ROUTING_PROTOCOL's two block conversions, BlockToConfig and
// ConfigToBlock, over the host-side configuration strings (ConfigString.h)
// with their statuses and Progress rules; a refused string's record in the
// call log says which element was wrong and where. ExtractConfig,
// ExportConfig, RouteConfig and GetAltConfig stop the run: the browser of
// this platform calls the driver's configuration access protocol itself.
#pragma once

#include "dxe/Faults.h"
#include "uefi/UefiPlatform.h"

namespace corvane::sim::dxe {

class ConfigRouting {
 public:
  ConfigRouting(uefi::UefiPlatform &platform, FaultPlan &faults);
  GuestAddress protocol() const { return protocol_; }

  uint64_t BlockToConfig(ServiceCall &c, uefi::CallRecord &r);
  uint64_t ConfigToBlock(ServiceCall &c, uefi::CallRecord &r);

 private:
  uefi::UefiPlatform &p_;
  FaultPlan &faults_;
  GuestAddress protocol_;
};

}  // namespace corvane::sim::dxe
