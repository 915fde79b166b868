// SPDX-License-Identifier: BSD-2-Clause
// The debug output channel: leveled messages and assertion reports written as
// 8-bit text to the debug console port, the halt that follows a failed
// assertion, and the block port transfers that carry the text.
//
// Each module image carries its own copy and its own console presence cache.
#pragma once

#include <stdarg.h>

#include "Base.h"
#include "AssertText.h"

#define DEBUG_CONSOLE_PORT 0x402
#define DEBUG_CONSOLE_PRESENT_VALUE 0xE9

#define DEBUG_LEVEL_ERROR 0x80000000ULL
#define DEBUG_LEVEL_INFO 0x00000040ULL
#define DEBUG_LEVEL_VERBOSE 0x00400000ULL

// Levels printed in this build: bits 0, 1, 2, 3, 6 and 31.
#define DEBUG_PRINT_LEVEL_MASK 0x8000004FULL

// One message or assertion line: at most 255 characters and the terminator.
#define DEBUG_MESSAGE_BUFFER_SIZE 256

// True when the console answered the first probe with 0xE9. Only the first
// call of a module reads the port.
BOOLEAN DebugConsolePresent();

// Formats a message and writes it to the console when Level shares a bit with
// DEBUG_PRINT_LEVEL_MASK and the console is present. Every "\n" in Format
// reaches the port as CR LF.
void DebugMessage(UINTN Level, const CHAR8 *Format, ...);

// Writes "ASSERT <file>(<line>): <description>" and CR LF, then halts.
// Returns only when a debugger releases the halt.
void AssertFailed(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);

// Spins on a volatile word until a debugger stores a non-zero value in it.
void HaltForDebugger();

// The description is the condition exactly as written, with every NULL spelled
// out as ((void *) 0), e.g. "PeiServices != ((void *) 0)".
#define ASSERT(Expression)                                                                  \
  do {                                                                                      \
    if (!(Expression)) {                                                                    \
      static constexpr auto AssertDescription_ =                                            \
          ::AssertText::Describe< ::AssertText::DescribedLength(#Expression)>(#Expression); \
      AssertFailed(__FILE__, __LINE__, AssertDescription_.Text);                            \
    }                                                                                       \
  } while (false)

// An error status prints an empty line and its name, then fails the assertion
// "!EFI_ERROR (<expression>)". Success and warnings pass silently.
#define ASSERT_EFI_ERROR(StatusParameter)                                                   \
  do {                                                                                      \
    EFI_STATUS AssertStatus_ = (StatusParameter);                                           \
    if (EFI_ERROR(AssertStatus_)) {                                                         \
      DebugMessage(DEBUG_LEVEL_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", AssertStatus_); \
      AssertFailed(__FILE__, __LINE__, "!EFI_ERROR (" #StatusParameter ")");                \
    }                                                                                       \
  } while (false)

#define ASSERT_RETURN_ERROR(StatusParameter)                                                   \
  do {                                                                                         \
    RETURN_STATUS AssertStatus_ = (StatusParameter);                                           \
    if (RETURN_ERROR(AssertStatus_)) {                                                         \
      DebugMessage(DEBUG_LEVEL_ERROR, "\nASSERT_RETURN_ERROR (Status = %r)\n", AssertStatus_); \
      AssertFailed(__FILE__, __LINE__, "!RETURN_ERROR (" #StatusParameter ")");                \
    }                                                                                          \
  } while (false)

// DEBUG ((Level, Format, ...)): a message, with its arguments in a second pair
// of parentheses.
#define DEBUG(Arguments) DebugMessage Arguments

// Block transfers between one I/O port and a buffer of Count elements. One
// repeated string instruction moves the whole buffer unless PortIoMustUnroll()
// asks for single transfers, which then go in increasing buffer order.
void PortReadBlock8(UINTN Port, UINTN Count, void *Buffer);
void PortReadBlock16(UINTN Port, UINTN Count, void *Buffer);
void PortReadBlock32(UINTN Port, UINTN Count, void *Buffer);
void PortWriteBlock8(UINTN Port, UINTN Count, const void *Buffer);
void PortWriteBlock16(UINTN Port, UINTN Count, const void *Buffer);
void PortWriteBlock32(UINTN Port, UINTN Count, const void *Buffer);

// True under a hypervisor with SEV enabled and SEV-ES off, where string port
// instructions cannot be used. Evaluated afresh on every call.
BOOLEAN PortIoMustUnroll();
