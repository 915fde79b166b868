// SPDX-License-Identifier: BSD-2-Clause
// EFI_HII_DATABASE_PROTOCOL over the platform's package lists:
// NewPackageList (checks the list and keeps a copy; a scenario's languages
// are applied to it right away), RemovePackageList, UpdatePackageList and
// ExportPackageLists with its size query. The other members stop the run.
#pragma once

#include <functional>

#include "dxe/Faults.h"
#include "dxe/PackageLists.h"
#include "uefi/UefiPlatform.h"

namespace corvane::sim::dxe {

class HiiDatabase {
 public:
  HiiDatabase(uefi::UefiPlatform &platform, PackageLists &lists, FaultPlan &faults);
  GuestAddress protocol() const { return protocol_; }
  // Called with the handle of every list NewPackageList registers.
  std::function<void(uint64_t handle)> onNewPackageList;

  uint64_t NewPackageList(ServiceCall &c, uefi::CallRecord &r);
  uint64_t RemovePackageList(ServiceCall &c, uefi::CallRecord &r);
  uint64_t UpdatePackageList(ServiceCall &c, uefi::CallRecord &r);
  uint64_t ExportPackageLists(ServiceCall &c, uefi::CallRecord &r);

 private:
  // The list at `at` in guest memory, its length taken from its header.
  std::vector<uint8_t> ReadList(GuestMemory &memory, GuestAddress at, uefi::CallRecord &r);

  PackageLists &lists_;
  FaultPlan &faults_;
  GuestAddress protocol_;
};

}  // namespace corvane::sim::dxe
