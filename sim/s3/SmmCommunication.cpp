// SPDX-License-Identifier: BSD-2-Clause
#include "s3/SmmCommunication.h"

#include <cstddef>
#include <fmt/format.h>

#include "Ppi/MmCommunication.h"
#include "core/Guid.h"

namespace corvane::sim::s3 {

const ServiceRow<SmmCommunication> SmmCommunication::kRows[] = {
    {offsetof(EFI_PEI_MM_COMMUNICATION_PPI, Communicate), "Communicate",
     &SmmCommunication::Communicate},
};

SmmCommunication::SmmCommunication(PeiFoundation &pei, EFI_STATUS status, Listener listener)
    : pei_(pei), status_(status), listener_(std::move(listener)) {
  ppi_ = pei_.tables().Build(sizeof(EFI_PEI_MM_COMMUNICATION_PPI), *this, kRows,
                             "EFI_PEI_MM_COMMUNICATION_PPI.");
}

void SmmCommunication::Install() { pei_.InstallPpi(EFI_PEI_MM_COMMUNICATION_PPI_GUID, ppi_); }

uint64_t SmmCommunication::Communicate(ServiceCall &c, CallRecord &record) {
  GuestAddress buffer = c.argAddress(1), size = c.argAddress(2);
  // Both pointers are dereferenced below, so they are checked first. A bad call stops the run as a
  // fault and does not reach the listener.
  if (c.argAddress(0) != ppi_ || buffer.isNull() || size.isNull()) {
    c.machine().Stop(OutcomeKind::Fault,
                     fmt::format("{} called with This 0x{:x}, CommBuffer 0x{:x}, CommSize 0x{:x} "
                                 "(This should be 0x{:x}; neither pointer may be null)",
                                 c.name(), c.arg(0), buffer.value, size.value, ppi_.value));
    return EFI_INVALID_PARAMETER;
  }
  // Only the fixed header and the 8-byte size are read; the message body stays untouched.
  auto header = c.memory().Read<EFI_MM_COMMUNICATE_HEADER>(buffer);
  SmmMessage message{.guid = header.HeaderGuid,
                     .messageLength = header.MessageLength,
                     .size = c.memory().Read<uint64_t>(size),
                     .status = status_};
  record.args["HeaderGuid"] = FormatGuid(message.guid);
  record.args["CommSize"] = message.size;
  listener_(message);
  return status_;
}

}  // namespace corvane::sim::s3
