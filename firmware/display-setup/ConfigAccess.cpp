// SPDX-License-Identifier: BSD-2-Clause
// The configuration access protocol: the browser reads MainFormState through
// ExtractConfig, stores the edited block through RouteConfig, and learns from
// Callback what the two action questions ask for. The text form of the block
// is made and parsed by the routing protocol's BlockToConfig and ConfigToBlock.
#include "ConfigAccess.h"

#include "ConfigRequest.h"
#include "Debug.h"
#include "DisplaySetup.h"
#include "Format.h"
#include "Memory.h"
#include "PlatformConfig.h"

// Turns the stored resolution preference into a form block and back again. FillMainFormState
// builds the block from the stored record and the mode list; ExtractConfig and RouteConfig both
// start from it, one to convert it to text, the other to overlay the submitted values before the
// chosen mode is written. Both need mHiiConfigRouting to be set beforehand, and the index in the
// block has meaning only against the current mGopModes list. Callback touches none of this state.
EFI_STATUS FillMainFormState(OUT MainFormState *State) {
  ZeroBytes(State, sizeof(*State));
  PlatformConfigRecord Record;
  UINT64 PresentElements = 0;
  EFI_STATUS Status = ReadPlatformConfig(&Record, &PresentElements);
  // No record and a record without a resolution are handled alike: the text reads Unset, the index
  // stays 0 from the zeroing above, and the call succeeds.
  if (Status == EFI_NOT_FOUND ||
      (!EFI_ERROR(Status) && (PresentElements & CONFIG_ELEMENT_RESOLUTION) == 0)) {
    FormatIntoWide(State->CurrentResolutionText, sizeof(State->CurrentResolutionText), "Unset");
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }

  FormatIntoWide(State->CurrentResolutionText, sizeof(State->CurrentResolutionText), "%Ldx%Ld",
                 (UINT64)Record.HorizontalResolution, (UINT64)Record.VerticalResolution);
  // The record holds a width and height, not a list position, so the index is looked up by size:
  // with modes 800x600 and 1024x768, a stored 1024x768 gives index 1. When nothing matches, index
  // 0 remains while the text still shows the stored size.
  for (UINTN Index = 0; Index < mGopModeCount; Index++) {
    if (mGopModes[Index].HorizontalResolution == Record.HorizontalResolution &&
        mGopModes[Index].VerticalResolution == Record.VerticalResolution) {
      State->NextResolutionIndex = (UINT32)Index;
      break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExtractConfig([[maybe_unused]] IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                IN CONST EFI_STRING Request, OUT EFI_STRING *Progress,
                                OUT EFI_STRING *Results) {
  DEBUG((DEBUG_LEVEL_VERBOSE, "%a: Request=\"%s\"\n", __func__, Request));
  MainFormState State;
  EFI_STATUS Status = FillMainFormState(&State);
  if (EFI_ERROR(Status)) {
    *Progress = Request;
    return Status;
  }

  // A request that names no element asks for the whole storage.
  EFI_STRING Built = NULL;
  if (ConfigRequestAsksForAll(Request)) {
    Built = BuildFullConfigRequest(Request);
    if (Built == NULL) {
      *Progress = Request;
      return EFI_OUT_OF_RESOURCES;
    }
  }

  // The routing protocol does not set Progress on every failure (out of
  // resources leaves it as it was): until it does, Progress is the start of
  // the string it is given.
  EFI_STRING Passed = Built != NULL ? Built : Request;
  *Progress = Passed;
  Status = mHiiConfigRouting->BlockToConfig(mHiiConfigRouting, Passed,
                                            reinterpret_cast<UINT8 *>(&State), sizeof(State),
                                            Results, Progress);
  if (Built != NULL) {
    *Progress = Status == EFI_DEVICE_ERROR ? Request
                                           : ProgressInCallersRequest(Request, Built, *Progress);
    gBS->FreePool(Built);
  }
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_ERROR, "%a: BlockToConfig(): %r, Progress=\"%s\"\n", __func__, Status,
           Status == EFI_DEVICE_ERROR ? NULL : *Progress));
  } else {
    DEBUG((DEBUG_LEVEL_VERBOSE, "%a: Results=\"%s\"\n", __func__, *Results));
  }
  return Status;
}

EFI_STATUS EFIAPI RouteConfig([[maybe_unused]] IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                              IN CONST EFI_STRING Configuration, OUT EFI_STRING *Progress) {
  DEBUG((DEBUG_LEVEL_VERBOSE, "%a: Configuration=\"%s\"\n", __func__, Configuration));
  // Values that the configuration does not carry keep their current value.
  MainFormState State;
  EFI_STATUS Status = FillMainFormState(&State);
  if (EFI_ERROR(Status)) {
    *Progress = Configuration;
    return Status;
  }

  UINTN BlockSize = sizeof(State);
  *Progress = Configuration;  // as in ExtractConfig: not every failure of the protocol sets it
  Status = mHiiConfigRouting->ConfigToBlock(
      mHiiConfigRouting, Configuration, reinterpret_cast<UINT8 *>(&State), &BlockSize, Progress);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_LEVEL_ERROR, "%a: ConfigToBlock(): %r, Progress=\"%s\"\n", __func__, Status,
           Status == EFI_BUFFER_TOO_SMALL ? NULL : *Progress));
    return Status;
  }

  // Only the index decides what is stored; the text is shown, never taken.
  if (State.NextResolutionIndex >= mGopModeCount) {
    *Progress = Configuration;
    return EFI_INVALID_PARAMETER;
  }
  PlatformConfigRecord Record;
  Record.HorizontalResolution = mGopModes[State.NextResolutionIndex].HorizontalResolution;
  Record.VerticalResolution = mGopModes[State.NextResolutionIndex].VerticalResolution;
  Status = WritePlatformConfig(&Record);
  if (EFI_ERROR(Status)) {
    *Progress = Configuration;
    return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Callback([[maybe_unused]] IN CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                           IN EFI_BROWSER_ACTION Action, IN EFI_QUESTION_ID QuestionId,
                           IN UINT8 Type, [[maybe_unused]] IN EFI_IFR_TYPE_VALUE *Value,
                           OUT EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  DEBUG((DEBUG_LEVEL_VERBOSE, "%a: Action=0x%Lx QuestionId=%d Type=%d\n", __func__, (UINT64)Action,
         (UINT64)QuestionId, (UINT64)Type));
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  switch (QuestionId) {
    case QID_COMMIT_AND_EXIT:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      break;
    case QID_DISCARD_AND_EXIT:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      break;
    // Other questions succeed with *ActionRequest left as the caller set it.
    default:
      break;
  }
  return EFI_SUCCESS;
}
