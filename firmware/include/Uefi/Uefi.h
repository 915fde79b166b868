// SPDX-License-Identifier: BSD-2-Clause
// Everything a UEFI application or DXE driver needs from the UEFI interfaces:
// the system table, boot and runtime services, and the common protocols.
#pragma once

#include "Uefi/UefiMultiPhase.h"
#include "Uefi/UefiSpec.h"
