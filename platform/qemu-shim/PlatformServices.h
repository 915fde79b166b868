// SPDX-License-Identifier: BSD-2-Clause
// What the shim's start-up code (gnu-efi side) calls in the platform layer
// that fills U-Boot's gaps for display-setup. No UEFI header here: the two
// sides use different definitions of the same interfaces, so only plain
// types and opaque pointers cross.
//
// The platform layer's own code (PlatformPcd.cpp, HiiLayer.cpp,
// ConfigRouting.cpp, FormBrowser.cpp) is written against our definitions in
// firmware/include.
#pragma once

#include <stdint.h>

// Keeps the shim's image handle and system table for the platform layer;
// first of all.
void AttachPlatform(void *ImageHandle, void *SystemTable);

// Installs the platform configuration database protocol, the HII config
// routing protocol and the HII layer over U-Boot's HII database. False (with
// a line on the debug console) when U-Boot's HII database cannot be wrapped.
bool StartPlatformServices();

// Commands of a setup script (EFI/corvane/setup.txt), one a line:
//   store WxH       write PlatformConfig directly, before the driver starts
//                   (as another tool would: for a resolution no mode has)
//   select TEXT     choose the one-of option whose text is TEXT
//   commit|discard  press the action whose prompt begins "Commit"/"Discard"
//   interactive     hand the form to the keyboard (arrows, Enter, Esc)
//   unload          unload the driver after the browser and check it is gone
// Runs the "store" lines; called before the driver is loaded.
void RunStoreCommands(const char *Script);

// The form browser over the form sets the HII layer keeps: the script's
// lines drive it, or the keyboard when Script is null or says "interactive".
// The form is also drawn on the GOP's framebuffer with the PSF1 font given
// (none: null).
void RunFormBrowser(const char *Script, const void *Font, uint64_t FontSize);

// The setup prompt: "Press any key within <ms> ms for the setup form" on
// the console, then true when a key came in time (the key is taken).
bool SetupKeyPressed(uint32_t Milliseconds);

// Unloads the driver's image through UnloadImage and reports on the debug
// console whether its protocols, its packages and its handles are gone.
void UnloadDriverAndCheck(void *DriverImage);

// The preferred console resolution, PCD tokens 34 and 35; false while either
// is 0 (never set).
bool PreferredResolution(uint32_t *Width, uint32_t *Height);

// Whether a script holds a command (a whole line, or a line starting with
// the word and a space).
bool ScriptHas(const char *Script, const char *Command);

// The device path of a file on a volume: the volume's device path, a file
// path node with Name (e.g. u"\\EFI\\corvane\\loader.efi") and the end node,
// in pool; null when the volume has no device path or out of pool.
void *VolumeFilePath(void *DeviceHandle, const char16_t *Name);
