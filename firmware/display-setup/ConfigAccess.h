// SPDX-License-Identifier: BSD-2-Clause
// The configuration access protocol's three functions, through which the form
// browser and the routing services reach MainFormState.
#pragma once

#include "Protocol/HiiConfigAccess.h"
#include "SetupForm.h"

EFI_STATUS EFIAPI ExtractConfig(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                IN CONST EFI_STRING Request, OUT EFI_STRING *Progress,
                                OUT EFI_STRING *Results);
EFI_STATUS EFIAPI RouteConfig(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                              IN CONST EFI_STRING Configuration, OUT EFI_STRING *Progress);
EFI_STATUS EFIAPI Callback(IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                           IN EFI_BROWSER_ACTION Action, IN EFI_QUESTION_ID QuestionId,
                           IN UINT8 Type, IN EFI_IFR_TYPE_VALUE *Value,
                           OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// The block as the stored preference and the resolution list give it.
EFI_STATUS FillMainFormState(OUT MainFormState *State);
