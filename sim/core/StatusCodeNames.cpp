// SPDX-License-Identifier: BSD-2-Clause
#include "core/StatusCodeNames.h"

#include <fmt/format.h>

#include <iterator>

#include "Pi/PiStatusCode.h"

namespace corvane::sim {
namespace {

// Turns the type and value words of PI status codes into the names of their constants, for
// reports. A value is looked up through Find in fixed tables of these pairs, first by class and
// subclass together and then by class alone; a type goes through two switches, one for the kind of
// code and one for its severity. No state is kept between calls.
struct Name {
  uint32_t code;
  const char *name;
};

// The fallback for values whose subclass has no row. The subclass table covers computing units and
// software only, so a peripheral or I/O bus value is named from here.
constexpr Name kClasses[] = {
    {EFI_COMPUTING_UNIT, "EFI_COMPUTING_UNIT"},
    {EFI_PERIPHERAL, "EFI_PERIPHERAL"},
    {EFI_IO_BUS, "EFI_IO_BUS"},
    {EFI_SOFTWARE, "EFI_SOFTWARE"},
};

// Subclasses (class and subclass bytes) as the PI specification numbers them.
constexpr Name kSubclasses[] = {
    {0x00000000, "EFI_COMPUTING_UNIT_UNSPECIFIED"},
    {0x00010000, "EFI_COMPUTING_UNIT_HOST_PROCESSOR"},
    {0x00020000, "EFI_COMPUTING_UNIT_FIRMWARE_PROCESSOR"},
    {0x00030000, "EFI_COMPUTING_UNIT_IO_PROCESSOR"},
    {0x00040000, "EFI_COMPUTING_UNIT_CACHE"},
    {0x00050000, "EFI_COMPUTING_UNIT_MEMORY"},
    {0x00060000, "EFI_COMPUTING_UNIT_CHIPSET"},
    {0x03000000, "EFI_SOFTWARE_UNSPECIFIED"},
    {0x03010000, "EFI_SOFTWARE_SEC"},
    {0x03020000, "EFI_SOFTWARE_PEI_CORE"},
    {0x03030000, "EFI_SOFTWARE_PEI_MODULE"},
    {0x03040000, "EFI_SOFTWARE_DXE_CORE"},
    {0x03050000, "EFI_SOFTWARE_DXE_BS_DRIVER"},
    {0x03060000, "EFI_SOFTWARE_DXE_RT_DRIVER"},
    {0x03070000, "EFI_SOFTWARE_SMM_DRIVER"},
    {0x03080000, "EFI_SOFTWARE_EFI_APPLICATION"},
    {0x03090000, "EFI_SOFTWARE_EFI_OS_LOADER"},
    {0x030A0000, "EFI_SOFTWARE_EFI_RT"},
    {0x030B0000, "EFI_SOFTWARE_EFI_AL"},
    {0x030F0000, "EFI_SOFTWARE_PEI_SERVICE"},
    {0x03100000, "EFI_SOFTWARE_EFI_BOOT_SERVICE"},
    {0x03110000, "EFI_SOFTWARE_EFI_RUNTIME_SERVICE"},
    {0x03120000, "EFI_SOFTWARE_EFI_DXE_SERVICE"},
};

// Linear search over [begin, end); nullptr tells the caller to try a coarser table or give up.
const char *Find(const Name *begin, const Name *end, uint32_t code) {
  for (const Name *n = begin; n != end; ++n) {
    if (n->code == code) return n->name;
  }
  return nullptr;
}

}  // namespace

std::string StatusCodeTypeName(uint32_t type) {
  std::string name;
  switch (type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE:
      name = "EFI_PROGRESS_CODE";
      break;
    case EFI_ERROR_CODE:
      name = "EFI_ERROR_CODE";
      break;
    case EFI_DEBUG_CODE:
      name = "EFI_DEBUG_CODE";
      break;
    // Without a known kind the severity is not looked at, so the whole name is empty.
    default:
      return "";
  }
  switch (type & EFI_STATUS_CODE_SEVERITY_MASK) {
    // No severity bits: the kind stands alone, as for a plain progress code.
    case 0:
      break;
    case EFI_ERROR_MINOR:
      name += " | EFI_ERROR_MINOR";
      break;
    case EFI_ERROR_MAJOR:
      name += " | EFI_ERROR_MAJOR";
      break;
    case EFI_ERROR_UNRECOVERED:
      name += " | EFI_ERROR_UNRECOVERED";
      break;
    case EFI_ERROR_UNCONTAINED:
      name += " | EFI_ERROR_UNCONTAINED";
      break;
    // An unlisted severity is shown as a number, so the report does not lose it.
    default:
      name += fmt::format(" | severity 0x{:08X}", type & EFI_STATUS_CODE_SEVERITY_MASK);
      break;
  }
  return name;
}

std::string StatusCodeValueName(uint32_t value) {
  // The low 16 bits, the operation, are masked off first: 0x03030005 is looked up as 0x03030000
  // and gives EFI_SOFTWARE_PEI_MODULE.
  if (const char *sub =
          Find(std::begin(kSubclasses), std::end(kSubclasses),
               value & (EFI_STATUS_CODE_CLASS_MASK | EFI_STATUS_CODE_SUBCLASS_MASK))) {
    return sub;
  }
  if (const char *cls =
          Find(std::begin(kClasses), std::end(kClasses), value & EFI_STATUS_CODE_CLASS_MASK))
    return cls;
  return "";
}

}  // namespace corvane::sim
