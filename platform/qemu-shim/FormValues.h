// SPDX-License-Identifier: BSD-2-Clause
// The form browser's copy of a form's varstore: read from the driver through
// the configuration routing protocol, written back on a submit. Once the
// driver has taken a submit, the copy is read again, as a setup screen does:
// the form then shows what the driver holds now, so a value stored for the
// next boot shows as pending rather than as it was before the submit.
//
// Freestanding but for two of the platform layer's helpers (Platform.h):
// PoolFree for the routing protocol's answers, and CopyBytes.
#pragma once

#include "Base.h"
#include "Protocol/HiiConfigRouting.h"

constexpr UINTN kMaxFormBlock = 256;  // the largest varstore the browser holds

struct FormValues {
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing;
  CHAR16 *Request;  // header and one element per question of the varstore
  UINT8 *Block;     // the copy, Size bytes (at most kMaxFormBlock)
  UINTN Size;
};

// ExtractConfig's status, then ConfigToBlock's (EFI_SUCCESS when not made).
// The copy changes only when both succeed.
struct FormValuesRead {
  EFI_STATUS Extract, ToBlock;
  bool Read() const { return !EFI_ERROR(Extract) && !EFI_ERROR(ToBlock); }
};
FormValuesRead ReadFormValues(const FormValues &Values);

// BlockToConfig's status, then RouteConfig's (EFI_NOT_STARTED when
// BlockToConfig failed), then the reading again, which is made only when
// RouteConfig succeeded (Reread; Again.Extract is EFI_NOT_STARTED when not).
struct FormValuesSubmit {
  EFI_STATUS ToConfig, Route;
  bool Reread;
  FormValuesRead Again;
};
FormValuesSubmit SubmitFormValues(const FormValues &Values);
