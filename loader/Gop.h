// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "Corvane.h"
#include "Efi.h"

// Finds the firmware's graphics output protocol and copies the current
// mode's framebuffer geometry into the loader's one Framebuffer record.
// Gives that record, or null (after a fatal message) when there is no
// graphics output protocol. Uses gnu-efi's BS: InitializeLib must have run.
Framebuffer *InitializeGOP();
