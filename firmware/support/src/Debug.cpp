// SPDX-License-Identifier: BSD-2-Clause
// The debug output channel: leveled messages and assertion lines on the debug
// console port, and the halt loop of a failed assertion.
#include "Debug.h"

#include "Arch.h"
#include "DebugConsoleState.h"
#include "Format.h"

// Filters and formats text into a stack buffer, then sends it to the console port in one block.
// Messages and assertion reports share the cached probe, so a missing console costs one port read.
// A failed assertion enters the halt loop even when nothing can be printed.
DebugConsoleCache mDebugConsole;

BOOLEAN DebugConsolePresent() {
  if (mDebugConsole.Probed) {
    return mDebugConsole.Present;
  }
  UINT8 Answer = IoRead8(DEBUG_CONSOLE_PORT);
  mDebugConsole.Probed = TRUE;
  mDebugConsole.Present = Answer == DEBUG_CONSOLE_PRESENT_VALUE;
  return mDebugConsole.Present;
}

void DebugMessage(UINTN Level, const CHAR8 *Format, ...) {
  if ((Level & DEBUG_PRINT_LEVEL_MASK) == 0) {
    return;
  }
  if (!DebugConsolePresent()) {
    return;
  }
  CHAR8 Buffer[DEBUG_MESSAGE_BUFFER_SIZE];
  va_list Arguments;
  va_start(Arguments, Format);
  UINTN Length = FormatEngine(Buffer, sizeof(Buffer), 1, Format, Arguments);
  va_end(Arguments);
  PortWriteBlock8(DEBUG_CONSOLE_PORT, Length, Buffer);
}

void AssertFailed(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  CHAR8 Buffer[DEBUG_MESSAGE_BUFFER_SIZE];
  UINTN Length = FormatIntoAscii(Buffer, sizeof(Buffer), "ASSERT %a(%Lu): %a\n", FileName,
                                 static_cast<UINT64>(LineNumber), Description);
  if (DebugConsolePresent()) {
    PortWriteBlock8(DEBUG_CONSOLE_PORT, Length, Buffer);
  }
  HaltForDebugger();
}

void HaltForDebugger() {
  // Volatile forces a fresh load on each test; a debugger's store is invisible to the compiler,
  // which could otherwise assume the word stays zero.
  volatile UINTN Released = 0;
  while (Released == 0) {
    ArchHaltLoopTurn(&Released);
  }
}
