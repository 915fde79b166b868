// SPDX-License-Identifier: BSD-2-Clause
#include "s3/ResumeRecords.h"

#include <cstring>
#include <fmt/format.h>

#include "sleep-resume/S3ResumeRecords.h"
#include "s3/S3Layout.h"

namespace corvane::sim::s3 {
namespace {

// A size above sizeof(T) leaves the tail zero, and a smaller one cuts the record short.
template <typename T>
std::vector<uint8_t> BytesOf(const T &record, size_t size = sizeof(T)) {
  std::vector<uint8_t> bytes(size, 0);
  std::memcpy(bytes.data(), &record, std::min(size, sizeof(T)));
  return bytes;
}

}  // namespace

ResumeRecords PrepareResumeRecords(GuestMemory &memory, const S3Scenario &scenario,
                                   GuestAddress executorEntry) {
  ResumeRecords r;
  if (scenario.facs) {
    const FacsSpec &f = *scenario.facs;
    EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE facs{};
    std::memcpy(&facs.Signature, f.signature.data(), 4);
    facs.Length = sizeof(facs);
    facs.FirmwareWakingVector = f.wakingVector;
    facs.Flags = f.flags;
    facs.XFirmwareWakingVector = f.xWakingVector;
    facs.Version = f.version;
    facs.OspmFlags = f.ospmFlags;
    // The whole table must fit in guest RAM, so an address near its end is refused before a byte
    // is written.
    if (!memory.IsMapped(GuestAddress(f.address), sizeof(facs))) {
      throw ScenarioError(fmt::format("facs.address: 0x{:x} is not in guest RAM", f.address));
    }
    memory.Write(GuestAddress(f.address), facs);
    r.facs = GuestAddress(f.address);
  }

  r.acpiS3Context = GuestAddress(layout::kAcpiS3Context);
  AcpiS3Context context{};
  context.AcpiFacsTable = r.facs.value;
  context.IdtrProfile = layout::kIdtrProfile;
  context.S3NvsPageTableAddress = layout::kSmmPageTables;
  context.BootScriptStackBase = layout::kBootScriptStack;
  context.BootScriptStackSize = layout::kBootScriptStackSize;
  context.S3DebugBufferAddress = layout::kDebugBuffer;
  r.acpiS3ContextBytes = BytesOf(context);

  // The executor's record: its entry point, then context of its own.
  r.executorRecord = GuestAddress(layout::kExecutorRecord);
  EfiBootScriptExecutorVariable executor{};
  executor.BootScriptExecutorEntrypoint = executorEntry.value;
  r.executorRecordBytes = BytesOf(executor, layout::kExecutorRecordSize);
  // Each filler byte depends on its offset, so a shifted copy shows; the last of 32 is 0xE0 + 31 =
  // 0xFF, still within a byte.
  for (size_t i = sizeof(executor); i < r.executorRecordBytes.size(); ++i)
    r.executorRecordBytes[i] = static_cast<uint8_t>(0xE0 + i);
  return r;
}

}  // namespace corvane::sim::s3
