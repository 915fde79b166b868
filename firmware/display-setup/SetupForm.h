// SPDX-License-Identifier: BSD-2-Clause
// The setup form: its identifiers, the form storage MainFormState, and the
// resolution list built from the first usable graphics output protocol.
#pragma once

#include "Base.h"
#include "Uefi/HiiPackages.h"

#define MAIN_FORM_ID 1
#define MAIN_FORM_STATE_VARSTORE_ID 1
#define RESOLUTION_LABEL 1
#define QID_CURRENT_RESOLUTION 1
#define QID_NEXT_RESOLUTION 2
#define QID_COMMIT_AND_EXIT 3
#define QID_DISCARD_AND_EXIT 4

// String IDs of the strings package.
#define STR_LANGUAGE_NAME 1
#define STR_FORM_SET_TITLE 2
#define STR_FORM_SET_HELP 3
#define STR_FORM_TITLE 4
#define STR_CURRENT_RESOLUTION_PROMPT 5
#define STR_CURRENT_RESOLUTION_HELP 6
#define STR_NEXT_RESOLUTION_PROMPT 7
#define STR_NEXT_RESOLUTION_HELP 8
#define STR_COMMIT_AND_EXIT 9
#define STR_DISCARD_AND_EXIT 10

// Characters of CurrentResolutionText, the NUL included.
#define RESOLUTION_TEXT_LENGTH 16

// The buffer behind varstore 1, as the form browser reads and writes it. Its
// natural layout has no gaps, so it needs no packing (and the text stays
// aligned for the 16-bit formatter).
struct MainFormState {
  CHAR16 CurrentResolutionText[RESOLUTION_TEXT_LENGTH];  // stored resolution, or "Unset"
  UINT32 NextResolutionIndex;                            // index into mGopModes
};
static_assert(sizeof(MainFormState) == 36);
static_assert(offsetof(MainFormState, NextResolutionIndex) == 32);

// One mode of the graphics output protocol, in pixels.
struct GopModeEntry {
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
};
static_assert(sizeof(GopModeEntry) == 8);
static_assert(offsetof(GopModeEntry, VerticalResolution) == 4);

// Entry i is mode number i of the GOP the list came from; NULL and 0 while no
// list exists. Written only by OnGopInstalled, freed by the unload.
extern GopModeEntry *mGopModes;
extern UINTN mGopModeCount;

// Notify function of mGopEvent: builds the list from the next usable GOP and
// puts the resolution question into the form, then closes the event.
VOID EFIAPI OnGopInstalled(IN EFI_EVENT Event, IN VOID *Context);

// Inserts the one-of question with one option per mode after the form's label.
EFI_STATUS InsertResolutionQuestion(IN EFI_HII_HANDLE Handle, IN UINTN Count,
                                    IN const GopModeEntry *Modes);
