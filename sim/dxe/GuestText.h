// SPDX-License-Identifier: BSD-2-Clause
// UTF-16 text in guest memory, as the DXE models hand it to a driver and read
// the Progress pointer it gives back.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "uefi/UefiPlatform.h"

namespace corvane::sim::dxe {

// A copy of text (with its NUL) in boot-services pool; null when the pool is full.
GuestAddress PoolText(uefi::UefiPlatform &p, std::u16string_view text);
// Writes text and its NUL at `at`, (size + 1) * 2 bytes.
void WriteText(GuestMemory &memory, GuestAddress at, std::u16string_view text);
// Where Progress points, as an index into the string at `start` of `length`
// units (the NUL counts); empty when it points elsewhere.
std::optional<size_t> ProgressIndex(uint64_t progress, GuestAddress start, size_t length);

}  // namespace corvane::sim::dxe
