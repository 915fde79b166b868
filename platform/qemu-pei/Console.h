// SPDX-License-Identifier: BSD-2-Clause
// The ROM's own lines on the debug console. Every one starts with
// "qemu-pei: ", so that a reader (and the host driver) tells them from the
// modules' output, which goes to the same port.
#pragma once

#include "Base.h"

namespace qemu_pei {

void Print(const char *Text);
void PrintHex(UINT64 Value);  // 0x and the digits, no leading zeros
void PrintDec(UINT64 Value);
// "qemu-pei: " + Text + "\n"
void Say(const char *Text);

}  // namespace qemu_pei
