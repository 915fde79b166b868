// SPDX-License-Identifier: BSD-2-Clause
#include "s3/S3Names.h"

#include <fmt/format.h>

#include "Guid/S3Resume.h"
#include "Ppi/EndOfPeiPhase.h"
#include "Ppi/MmAccess.h"
#include "Ppi/MmCommunication.h"
#include "Ppi/S3Resume2.h"
#include "core/Guid.h"
#include "core/StatusCodeNames.h"

namespace corvane::sim::s3 {
namespace {

// Turns the GUIDs and status codes met during a resume into readable text. Both lookups scan a
// small constant table from the top and return at the first match. A value without a row is not an
// error: it falls back to text built from the value itself, so the story still gets a line for it.
struct GuidRow {
  EFI_GUID guid;
  const char *name;
};

const GuidRow kGuids[] = {
    {S3_SMM_INIT_DONE_GUID, "S3SmmInitDone"},
    {END_OF_S3_RESUME_GUID, "EndOfS3Resume"},
    {BOOT_SCRIPT_REPLAYED_PPI_GUID, "BootScriptReplayed"},
    {EFI_PEI_END_OF_PEI_PHASE_PPI_GUID, "EndOfPeiPhase"},
    {EFI_PEI_S3_RESUME2_PPI_GUID, "S3Resume2"},
    {EFI_PEI_MM_ACCESS_PPI_GUID, "MmAccess"},
    {EFI_PEI_MM_COMMUNICATION_PPI_GUID, "MmCommunication"},
    {ACPI_S3_POINTER_GUID, "AcpiS3Pointer"},
};

struct CodeRow {
  uint32_t type, value;
  const char *meaning;
};

constexpr CodeRow kCodes[] = {
    {0x00000001, 0x03031005, "progress: boot script about to run"},
    {0x00000001, 0x03031006, "progress: waking the operating system"},
    {0x80000002, 0x03031005, "major error: S3 resume failed (no PeiS3ResumeState)"},
    {0x40000002, 0x03031003, "minor error: the boot script failed"},
    {0x80000002, 0x03031004, "major error: the operating system cannot be woken"},
};

}  // namespace

std::string GuidName(const EFI_GUID &guid) {
  for (const GuidRow &row : kGuids) {
    // In a format string a doubled brace prints one brace, so the three here are one literal brace
    // and one placeholder edge.
    if (GuidEqual(row.guid, guid)) return fmt::format("{} {{{}}}", row.name, FormatGuid(guid));
  }
  return fmt::format("{{{}}}", FormatGuid(guid));
}

std::string StatusCodeMeaning(uint32_t type, uint32_t value) {
  for (const CodeRow &row : kCodes) {
    // Both fields must match, because value 0x03031005 has two rows: progress under type
    // 0x00000001, a major error under 0x80000002.
    if (row.type == type && row.value == value) return row.meaning;
  }
  std::string t = StatusCodeTypeName(type), v = StatusCodeValueName(value);
  return fmt::format("{}, {}", t.empty() ? "unknown type" : t, v.empty() ? "unknown value" : v);
}

}  // namespace corvane::sim::s3
