// SPDX-License-Identifier: BSD-2-Clause
// The platform's SMM communication PPI (EFI_PEI_MM_COMMUNICATION_PPI): each
// message is recorded with its header GUID, its MessageLength and the size
// the caller passed, and answered with the scenario's status.
#pragma once

#include <functional>

#include "core/ServiceTable.h"
#include "pei/PeiFoundation.h"
#include "s3/S3Observations.h"

namespace corvane::sim::s3 {

class SmmCommunication {
 public:
  using Listener = std::function<void(const SmmMessage &)>;
  SmmCommunication(PeiFoundation &pei, EFI_STATUS status, Listener listener);
  void Install();
  GuestAddress ppi() const { return ppi_; }

 private:
  uint64_t Communicate(ServiceCall &c, CallRecord &r);
  static const ServiceRow<SmmCommunication> kRows[];

  PeiFoundation &pei_;
  EFI_STATUS status_;
  Listener listener_;
  GuestAddress ppi_;
};

}  // namespace corvane::sim::s3
