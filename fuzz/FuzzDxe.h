// SPDX-License-Identifier: BSD-2-Clause
// The few DXE services that the display setup fuzzers reach, over host
// memory: pool with live-block accounting (blocks of exactly the size asked
// for, so an overrun is a heap overflow), the variable "PlatformConfig", an
// HII database that exports one list and records updates, and configuration
// routing by the simulator's routing model.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Protocol/HiiConfigRouting.h"
#include "Protocol/HiiDatabase.h"
#include "Uefi/Uefi.h"

struct FuzzDxe {
  FuzzDxe();  // attaches the driver's globals to this platform
  ~FuzzDxe();

  std::map<void *, size_t> Blocks;  // live pool blocks
  bool FreedUnknownBlock = false;

  bool HasVariable = false;
  std::vector<uint8_t> Variable;
  UINT32 Attributes = 0;

  std::vector<uint8_t> Exported;  // what ExportPackageLists gives
  std::vector<std::vector<uint8_t>> Updates;

  EFI_BOOT_SERVICES Bs{};
  EFI_RUNTIME_SERVICES Rt{};
  EFI_SYSTEM_TABLE St{};
  EFI_HII_DATABASE_PROTOCOL Database{};
  EFI_HII_CONFIG_ROUTING_PROTOCOL Routing{};

  static FuzzDxe *Current;
};
