// SPDX-License-Identifier: BSD-2-Clause
#include "s3/SmramAccess.h"

#include <algorithm>
#include <cstddef>
#include <fmt/format.h>
#include <string>

#include "Ppi/MmAccess.h"

namespace corvane::sim::s3 {

const ServiceRow<SmramAccess> SmramAccess::kRows[] = {
    {offsetof(EFI_PEI_MM_ACCESS_PPI, Open), "Open", &SmramAccess::Open},
    {offsetof(EFI_PEI_MM_ACCESS_PPI, Close), "Close", &SmramAccess::Close},
    {offsetof(EFI_PEI_MM_ACCESS_PPI, Lock), "Lock", &SmramAccess::Lock},
};

SmramAccess::SmramAccess(PeiFoundation &pei, uint32_t regions, Listener listener)
    : pei_(pei),
      regions_(regions),
      listener_(std::move(listener)),
      open_(regions, false),
      locked_(regions, false) {
  ppi_ = pei_.tables().Build(sizeof(EFI_PEI_MM_ACCESS_PPI), *this, kRows, "EFI_PEI_MM_ACCESS_PPI.");
}

void SmramAccess::Install() { pei_.InstallPpi(EFI_PEI_MM_ACCESS_PPI_GUID, ppi_); }

EFI_STATUS SmramAccess::Call(ServiceCall &c, CallRecord &record, const char *op) {
  // The caller's own view of the interface must be the one it was given.
  if (c.arg(0) != pei_.servicesPointer().value || c.argAddress(1) != ppi_) {
    // Wrong pointers end the run, and the listener hears nothing; a bad index is an ordinary
    // result that it does hear about.
    c.machine().Stop(
        OutcomeKind::Fault,
        fmt::format("{} called with PeiServices 0x{:x} and This 0x{:x} (expected 0x{:x}, 0x{:x})",
                    c.name(), c.arg(0), c.arg(1), pei_.servicesPointer().value, ppi_.value));
    return EFI_INVALID_PARAMETER;
  }
  uint64_t index = c.arg(2);
  record.args["DescriptorIndex"] = index;
  std::string what = op;
  EFI_STATUS status = EFI_SUCCESS;
  // This test must come first because the branches after it index the vectors. With 3 regions,
  // index 3 is rejected.
  if (index >= regions_) {
    status = EFI_INVALID_PARAMETER;
  } else if (what == "open" && locked_[index]) {
    status = EFI_ACCESS_DENIED;
  } else if (what == "open") {
    open_[index] = true;
  } else if (what == "close") {
    // Closing a region that is already closed, or locked, also succeeds.
    open_[index] = false;
  } else if (what == "lock") {
    // Locking leaves the open flag as it is, and no operation here clears a lock.
    locked_[index] = true;
  }
  if (status == EFI_SUCCESS) {
    // OpenState and LockState tell whether any region is open or locked.
    auto any = [](const std::vector<bool> &regions) -> uint8_t {
      return std::find(regions.begin(), regions.end(), true) != regions.end();
    };
    // With regions 0 and 1 open, closing 0 still writes 1 to OpenState; closing 1 as well writes
    // 0.
    if (what == "open" || what == "close")
      c.memory().Write<uint8_t>(ppi_ + offsetof(EFI_PEI_MM_ACCESS_PPI, OpenState), any(open_));
    if (what == "lock")
      c.memory().Write<uint8_t>(ppi_ + offsetof(EFI_PEI_MM_ACCESS_PPI, LockState), any(locked_));
  }
  listener_({what, index, status});
  return status;
}

}  // namespace corvane::sim::s3
