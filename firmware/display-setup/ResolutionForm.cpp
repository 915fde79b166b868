// SPDX-License-Identifier: BSD-2-Clause
// The resolution list and the one-of question built from it. The list comes
// from the first GOP, in installation order, that reports at least one mode,
// answers QueryMode for every mode, and whose list could be put into the form;
// after that the GOP event is closed and the list stays as built.
#include "Debug.h"
#include "DisplaySetup.h"
#include "Format.h"
#include "HiiPackageList.h"
#include "Memory.h"
#include "OpCodeBuffer.h"
#include "PlatformConfig.h"
#include "Protocol/GraphicsOutput.h"
#include "SetupForm.h"

GopModeEntry *mGopModes;
UINTN mGopModeCount;

namespace {

const EFI_GUID mGraphicsOutputProtocolGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

// Copies every mode of Gop into a new list; FALSE (nothing kept) when a
// QueryMode fails or there is no pool.
BOOLEAN ReadGopModes(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINT32 MaxMode) {
  mGopModeCount = MaxMode;
  mGopModes = static_cast<GopModeEntry *>(AllocatePoolBytes(MaxMode * sizeof(GopModeEntry)));
  if (mGopModes == NULL) {
    return FALSE;
  }
  for (UINT32 Mode = 0; Mode < MaxMode; Mode++) {
    UINTN SizeOfInfo = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = NULL;
    EFI_STATUS Status = Gop->QueryMode(Gop, Mode, &SizeOfInfo, &Info);
    if (EFI_ERROR(Status)) {
      gBS->FreePool(mGopModes);
      return FALSE;
    }
    mGopModes[Mode].HorizontalResolution = Info->HorizontalResolution;
    mGopModes[Mode].VerticalResolution = Info->VerticalResolution;
    gBS->FreePool(Info);
  }
  return TRUE;
}

// One option per mode into Options, its text a new string of the package list.
BOOLEAN AppendResolutionOptions(EFI_HII_HANDLE Handle, UINTN Count, const GopModeEntry *Modes,
                                OpCodeBuffer *Options) {
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 Text[RESOLUTION_TEXT_LENGTH];
    FormatIntoWide(Text, sizeof(Text), "%Ldx%Ld", (UINT64)Modes[Index].HorizontalResolution,
                   (UINT64)Modes[Index].VerticalResolution);
    EFI_STRING_ID TextId = SetStringInAllLanguages(Handle, 0, Text);
    if (TextId == 0) {
      return FALSE;
    }
    if (AppendOneOfOption(Options, TextId, 0, EFI_IFR_TYPE_NUM_SIZE_32, Index) == NULL) {
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

VOID EFIAPI OnGopInstalled(IN EFI_EVENT Event, [[maybe_unused]] IN VOID *Context) {
  ASSERT(Event == mGopEvent);
  for (;;) {
    mGopModeCount = 0;
    mGopModes = NULL;

    // The next GOP not yet handed out for this registration.
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = NULL;
    EFI_STATUS Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&mGraphicsOutputProtocolGuid),
                                            mGopRegistration, reinterpret_cast<VOID **>(&Gop));
    if (EFI_ERROR(Status)) {
      // None left: the event stays armed for the next installation.
      return;
    }
    UINT32 MaxMode = Gop->Mode->MaxMode;
    if (MaxMode == 0) {
      continue;
    }
    if (!ReadGopModes(Gop, MaxMode)) {
      continue;
    }
    Status = InsertResolutionQuestion(mPackageListHandle, mGopModeCount, mGopModes);
    if (EFI_ERROR(Status)) {
      gBS->FreePool(mGopModes);
      continue;
    }
    break;
  }

  EFI_STATUS Status = gBS->CloseEvent(mGopEvent);
  ASSERT_EFI_ERROR(Status);
  mGopEvent = NULL;
  mGopRegistration = NULL;
}

EFI_STATUS InsertResolutionQuestion(IN EFI_HII_HANDLE Handle, IN UINTN Count,
                                    IN const GopModeEntry *Modes) {
  OpCodeBuffer *Start = AllocateOpCodeBuffer();
  if (Start == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (AppendLabel(Start, RESOLUTION_LABEL) == NULL) {
    FreeOpCodeBuffer(Start);
    return EFI_OUT_OF_RESOURCES;
  }
  OpCodeBuffer *Options = AllocateOpCodeBuffer();
  if (Options == NULL) {
    FreeOpCodeBuffer(Start);
    return EFI_OUT_OF_RESOURCES;
  }

  // Strings already created stay in the package list when a later step fails.
  if (!AppendResolutionOptions(Handle, Count, Modes, Options) ||
      AppendOneOfQuestion(Start, QID_NEXT_RESOLUTION, MAIN_FORM_STATE_VARSTORE_ID,
                          offsetof(MainFormState, NextResolutionIndex), STR_NEXT_RESOLUTION_PROMPT,
                          STR_NEXT_RESOLUTION_HELP, 0, EFI_IFR_NUMERIC_SIZE_4, Options) == NULL) {
    FreeOpCodeBuffer(Options);
    FreeOpCodeBuffer(Start);
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS Status = UpdateFormAtLabel(Handle, &PlatformConfigGuid, MAIN_FORM_ID, Start);
  FreeOpCodeBuffer(Options);
  FreeOpCodeBuffer(Start);
  return Status;
}
