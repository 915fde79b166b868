// SPDX-License-Identifier: BSD-2-Clause
// The records the platform prepared before sleep: the ACPI FACS (written in
// place: it is not in a lock box), and the bytes of the ACPI S3 context and of
// the boot script executor's record, which only the lock box writer puts
// into guest memory, in their saved copies.
#pragma once

#include <cstdint>
#include <vector>

#include "core/GuestMemory.h"
#include "s3/S3Scenario.h"

namespace corvane::sim::s3 {

struct ResumeRecords {
  GuestAddress facs;  // null without a FACS
  GuestAddress acpiS3Context;
  std::vector<uint8_t> acpiS3ContextBytes;
  GuestAddress executorRecord;
  std::vector<uint8_t> executorRecordBytes;
};

// Writes the FACS and gives the two records' addresses and bytes.
ResumeRecords PrepareResumeRecords(GuestMemory &memory, const S3Scenario &scenario,
                                   GuestAddress executorEntry);

}  // namespace corvane::sim::s3
