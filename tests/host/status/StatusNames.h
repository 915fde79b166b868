// SPDX-License-Identifier: BSD-2-Clause
// EFI_STATUS values by name, so a failing expectation reads
// "EFI_ALREADY_STARTED" rather than 9223372036854775828.
#pragma once

#include <cstdio>
#include <string>

#include "Base.h"

// Turns a status into its name by a linear search of a fixed table. A status outside the table
// becomes its hex value, and the two macros compare these texts.
inline std::string StatusName(EFI_STATUS Status) {
  struct Named {
    EFI_STATUS Status;
    const char *Name;
  };
  static const Named kNames[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_NOT_AVAILABLE_YET, "EFI_NOT_AVAILABLE_YET"},
  };
  for (const Named &Entry : kNames) {
    if (Entry.Status == Status) {
      return Entry.Name;
    }
  }
  // The longest text is 9 characters, 16 hex digits and the terminator, 26 bytes in all.
  char Text[32];
  std::snprintf(Text, sizeof Text, "status 0x%llx", static_cast<unsigned long long>(Status));
  return Text;
}

// Unlisted statuses still compare by value, since different values give different hex texts.
#define EXPECT_STATUS(Expected, Actual) EXPECT_EQ(StatusName(Expected), StatusName(Actual))
#define ASSERT_STATUS(Expected, Actual) ASSERT_EQ(StatusName(Expected), StatusName(Actual))
