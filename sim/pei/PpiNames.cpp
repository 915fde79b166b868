// SPDX-License-Identifier: BSD-2-Clause
#include "pei/PpiNames.h"

#include "Guid/S3Resume.h"
#include "Ppi/EndOfPeiPhase.h"
#include "Ppi/MmAccess.h"
#include "Ppi/MmCommunication.h"
#include "Ppi/ReportStatusCodeHandler.h"
#include "Ppi/S3Resume2.h"
#include "Ppi/StatusCode.h"
#include "core/Guid.h"

namespace corvane::sim {

// Turns a PPI's GUID into text for people to read: a linear search through a small fixed table
// gives the name, and a GUID with no row comes back in its printed form, so the caller has
// something to show either way.
std::string PpiName(const EFI_GUID &guid) {
  struct Known {
    EFI_GUID guid;
    const char *name;
  };
  static const Known kKnown[] = {
      {EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID, "EFI_PEI_PROGRESS_CODE_PPI"},
      {EFI_PEI_RSC_HANDLER_PPI_GUID, "EFI_PEI_RSC_HANDLER_PPI"},
      {EFI_PEI_MM_ACCESS_PPI_GUID, "EFI_PEI_MM_ACCESS_PPI"},
      {EFI_PEI_MM_COMMUNICATION_PPI_GUID, "EFI_PEI_MM_COMMUNICATION_PPI"},
      {EFI_PEI_S3_RESUME2_PPI_GUID, "EFI_PEI_S3_RESUME2_PPI"},
      {EFI_PEI_END_OF_PEI_PHASE_PPI_GUID, "EFI_PEI_END_OF_PEI_PHASE_PPI"},
      {BOOT_SCRIPT_REPLAYED_PPI_GUID, "BOOT_SCRIPT_REPLAYED_PPI"},
  };
  // The first matching row wins, so a second row with the same GUID would never be reached.
  for (const Known &k : kKnown) {
    if (GuidEqual(k.guid, guid)) return k.name;
  }
  return FormatGuid(guid);
}

}  // namespace corvane::sim
