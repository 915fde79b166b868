// SPDX-License-Identifier: BSD-2-Clause
// Names of EFI status values for the %r directive, in fixed-width slots.
#include "Format.h"

// Holds the text for EFI status codes, with each row's position being its code, so rows must not
// be reordered or dropped. The characters sit in the arrays themselves, with no pointers to
// relocate, and zeros fill the rest of each slot. A slot must hold its longest name and the
// terminator: 25 bytes here for "Warning Buffer Too Small".
const CHAR8 StatusWarningNames[STATUS_WARNING_NAME_COUNT][STATUS_WARNING_NAME_SIZE] = {
    "Success",                   // 0
    "Warning Unknown Glyph",     // 1
    "Warning Delete Failure",    // 2
    "Warning Write Failure",     // 3
    "Warning Buffer Too Small",  // 4
    "Warning Stale Data",        // 5
};

// Indexed by the error code without its high bit, so EFI_NOT_FOUND is row 14. The reserved rows
// keep later codes in place.
const CHAR8 StatusErrorNames[STATUS_ERROR_NAME_COUNT][STATUS_ERROR_NAME_SIZE] = {
    "",                      // 0: no error has index 0
    "Load Error",            // 1
    "Invalid Parameter",     // 2
    "Unsupported",           // 3
    "Bad Buffer Size",       // 4
    "Buffer Too Small",      // 5
    "Not Ready",             // 6
    "Device Error",          // 7
    "Write Protected",       // 8
    "Out of Resources",      // 9
    "Volume Corrupt",        // 10
    "Volume Full",           // 11
    "No Media",              // 12
    "Media changed",         // 13
    "Not Found",             // 14
    "Access Denied",         // 15
    "No Response",           // 16
    "No mapping",            // 17
    "Time out",              // 18
    "Not started",           // 19
    "Already started",       // 20
    "Aborted",               // 21
    "ICMP Error",            // 22
    "TFTP Error",            // 23
    "Protocol Error",        // 24
    "Incompatible Version",  // 25
    "Security Violation",    // 26
    "CRC Error",             // 27
    "End of Media",          // 28
    "Reserved (29)",         // 29
    "Reserved (30)",         // 30
    "End of File",           // 31
    "Invalid Language",      // 32
    "Compromised Data",      // 33
};
