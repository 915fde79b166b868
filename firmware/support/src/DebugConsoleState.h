// SPDX-License-Identifier: BSD-2-Clause
// The debug console's presence cache: one per module image, zero at load,
// filled by the first DebugConsolePresent() and never reset.
#pragma once

#include "Base.h"

struct DebugConsoleCache {
  BOOLEAN Probed;
  BOOLEAN Present;
};

extern DebugConsoleCache mDebugConsole;
