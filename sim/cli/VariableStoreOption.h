// SPDX-License-Identifier: BSD-2-Clause
// The variable store options that fwsim uefi and fwsim dxe share.
#pragma once

#include <cstdint>

#include "cli/CommandLine.h"
#include "uefi/VariableStore.h"

namespace corvane::sim::cli {

// --variable-store-size BYTES: the store's capacity (uefi/VariableStore.h).
inline void DeclareVariableStoreSize(OptionSet &options, uint64_t &capacity) {
  options.NumberUpTo("--variable-store-size", capacity, uefi::kMaxVariableStoreSize,
                     "the variable store's capacity, in bytes of names (UTF-16, with the NUL) "
                     "and data (default 262144 = 256 KiB, at most 16 MiB): a SetVariable that "
                     "does not fit fails with EFI_OUT_OF_RESOURCES",
                     "BYTES");
}

}  // namespace corvane::sim::cli
