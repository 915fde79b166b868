// SPDX-License-Identifier: BSD-2-Clause
// EFI_HII_STRING_PROTOCOL over the platform's package lists: NewString (the
// next string ID of the list), GetString and GetLanguages with their size
// queries, SetString. GetSecondaryLanguages stops the run.
#pragma once

#include "dxe/Faults.h"
#include "dxe/PackageLists.h"
#include "uefi/UefiPlatform.h"

namespace corvane::sim::dxe {

class HiiString {
 public:
  HiiString(uefi::UefiPlatform &platform, PackageLists &lists, FaultPlan &faults);
  GuestAddress protocol() const { return protocol_; }

  uint64_t NewString(ServiceCall &c, uefi::CallRecord &r);
  uint64_t GetString(ServiceCall &c, uefi::CallRecord &r);
  uint64_t SetString(ServiceCall &c, uefi::CallRecord &r);
  uint64_t GetLanguages(ServiceCall &c, uefi::CallRecord &r);

 private:
  PackageLists &lists_;
  FaultPlan &faults_;
  GuestAddress protocol_;
};

}  // namespace corvane::sim::dxe
