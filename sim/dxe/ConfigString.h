// SPDX-License-Identifier: BSD-2-Clause
// The configuration strings of HII configuration routing: a ConfigRequest
// ("GUID=…&NAME=…&PATH=…" followed by "&OFFSET=…&WIDTH=…" elements) and a
// ConfigResp (each element also carrying "&VALUE=…"), parsed and built on the
// host, and the two block conversions of the routing protocol over them.
//
// Header: GUID is the 16 bytes of the GUID as they lie in memory, two hex
// digits each; NAME is the storage name, four hex digits per UTF-16 unit;
// PATH is the device path's bytes, two hex digits each. OFFSET and WIDTH are
// hex numbers. VALUE is the WIDTH bytes of the block read as one
// little-endian number, written most significant digit first (so the byte at
// OFFSET gives the last two digits). We write lower case and read either.
//
// Progress is an index into the string: 0 for a malformed header, the "&"
// in front of the first malformed element, or the end of the string when
// everything was taken. Every error also carries a message naming the element
// and its offset in the string.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Base.h"

namespace corvane::sim::dxe {

struct ConfigHeader {
  EFI_GUID guid{};
  std::u16string name;
  std::vector<uint8_t> path;
  size_t end = 0;  // index just after the PATH digits
};

struct ConfigElement {
  size_t at = 0;  // index of the "&" in front of OFFSET
  uint64_t offset = 0;
  uint64_t width = 0;
  // ConfigResp only: the VALUE's bytes in block order, as many as its digits
  // fill; the rest of `width` is zero.
  std::vector<uint8_t> value;
};

struct ConfigError {
  size_t progress = 0;
  std::string message;  // "WIDTH at offset 71: \"0x4\" is not a hex number"
};

struct [[nodiscard]] ParsedConfig {
  ConfigHeader header;
  std::vector<ConfigElement> elements;  // those before the first error
  std::optional<ConfigError> error;
};

enum class ConfigKind { Request, Response };

// Parses a whole string. A header-only string is well formed.
ParsedConfig ParseConfig(std::u16string_view text, ConfigKind kind);

// Builders, lower-case hex.
std::u16string ConfigHeaderText(const EFI_GUID &guid, std::u16string_view name,
                                std::span<const uint8_t> path);
std::u16string RequestElementText(uint64_t offset, uint64_t width);
std::u16string ValueText(std::span<const uint8_t> bytes);

// The routing protocol's BlockToConfig over host strings.
struct [[nodiscard]] BlockToConfigResult {
  EFI_STATUS status = EFI_SUCCESS;
  std::u16string config;  // the ConfigResp, on success
  size_t progress = 0;
  std::string message;  // why it failed
};
BlockToConfigResult BlockToConfig(std::u16string_view request, std::span<const uint8_t> block);

// The routing protocol's ConfigToBlock. blockSize is the block's size on
// input; on success it is the largest index written, on EFI_BUFFER_TOO_SMALL
// the size the string needs (the block is then left alone).
struct [[nodiscard]] ConfigToBlockResult {
  EFI_STATUS status = EFI_SUCCESS;
  size_t progress = 0;
  std::string message;
};
ConfigToBlockResult ConfigToBlock(std::u16string_view response, std::span<uint8_t> block,
                                  uint64_t &blockSize);

}  // namespace corvane::sim::dxe
