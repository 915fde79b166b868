// SPDX-License-Identifier: BSD-2-Clause
#include "FormValues.h"

#include "Platform.h"

// The driver's answer to Request is laid over a copy of Block, so bytes that no element names keep
// their old values. Block itself is written last, once both calls have succeeded.
FormValuesRead ReadFormValues(const FormValues &V) {
  FormValuesRead R = {EFI_SUCCESS, EFI_SUCCESS};
  EFI_STRING Progress = nullptr, Results = nullptr;
  R.Extract = V.Routing->ExtractConfig(V.Routing, V.Request, &Progress, &Results);
  if (EFI_ERROR(R.Extract)) return R;
  // Into a scratch block first, which holds the copy's bytes that the answer
  // leaves alone: a malformed answer may stop half-way.
  UINT8 Scratch[kMaxFormBlock];
  const UINTN Size = V.Size <= kMaxFormBlock ? V.Size : kMaxFormBlock;
  CopyBytes(Scratch, V.Block, Size);
  // Goes in as the room in Scratch; the value handed back is not used.
  UINTN Written = Size;
  R.ToBlock = V.Routing->ConfigToBlock(V.Routing, Results, Scratch, &Written, &Progress);
  PoolFree(Results);
  if (!EFI_ERROR(R.ToBlock)) CopyBytes(V.Block, Scratch, Size);
  return R;
}

FormValuesSubmit SubmitFormValues(const FormValues &V) {
  FormValuesSubmit S = {EFI_SUCCESS, EFI_NOT_STARTED, false, {EFI_NOT_STARTED, EFI_SUCCESS}};
  EFI_STRING Config = nullptr, Progress = nullptr;
  S.ToConfig = V.Routing->BlockToConfig(V.Routing, V.Request, V.Block, V.Size, &Config, &Progress);
  if (EFI_ERROR(S.ToConfig)) return S;
  S.Route = V.Routing->RouteConfig(V.Routing, Config, &Progress);
  // Freed before Route is checked, so both outcomes release it; Progress is not read afterwards.
  PoolFree(Config);
  if (EFI_ERROR(S.Route)) return S;
  S.Reread = true;
  // A failure here does not undo the routing: Route still reports success and Block keeps the
  // submitted values.
  S.Again = ReadFormValues(V);
  return S;
}
