/*
 * Looks a GUID up in a small fixed table by linear search; a new PPI needs only a row there, and
 * one without a row is shown as formatted GUID text.
 */
#include "pei/PpiNames.h"

#include "Ppi/ReportStatusCodeHandler.h"
#include "Ppi/StatusCode.h"
#include "core/Guid.h"

namespace corvane::sim {

std::string PpiName(const EFI_GUID &guid) {
  struct Known {
    EFI_GUID guid;
    const char *name;
  };
  static const Known kKnown[] = {
      {EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID, "EFI_PEI_PROGRESS_CODE_PPI"},
      {EFI_PEI_RSC_HANDLER_PPI_GUID, "EFI_PEI_RSC_HANDLER_PPI"},
  };
  for (const Known &k : kKnown) {
    if (GuidEqual(k.guid, guid)) return k.name;
  }
  return FormatGuid(guid);
}

}  // namespace corvane::sim
