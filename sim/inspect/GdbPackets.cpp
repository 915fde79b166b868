// SPDX-License-Identifier: BSD-2-Clause
#include "inspect/GdbPackets.h"

#include <fmt/format.h>

namespace corvane::sim::inspect {

namespace {

// Encodes and decodes the packets of the GDB remote protocol and the hex fields inside them.
// Outgoing payloads are escaped, summed and framed in one step. Incoming bytes collect in a buffer
// from which the reader takes one event per call, leaving an unfinished packet in place until more
// bytes arrive. Malformed hex yields nullopt rather than a partial value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Frame(std::string_view payload) {
  std::string out = "$";
  uint8_t sum = 0;
  for (char c : payload) {
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      out += '}';
      // The checksum covers the bytes as sent, escapes included, modulo 256. "OK" is 0x4f + 0x4b =
      // 0x9a and goes out as "$OK#9a".
      sum += '}';
      c = static_cast<char>(c ^ 0x20);
    }
    out += c;
    sum += static_cast<uint8_t>(c);
  }
  return out + fmt::format("#{:02x}", sum);
}

std::optional<Incoming> PacketReader::Next() {
  while (!buffer_.empty()) {
    const char c = buffer_.front();
    if (c == '+' || c == '-' || c == '\x03') {
      buffer_.erase(0, 1);
      return Incoming{c == '+'   ? Incoming::Kind::Ack
                      : c == '-' ? Incoming::Kind::Nak
                                 : Incoming::Kind::Interrupt,
                      ""};
    }
    // Bytes outside a packet are dropped one at a time until something recognisable leads the
    // buffer.
    if (c != '$') {
      buffer_.erase(0, 1);
      continue;
    }
    const size_t hash = buffer_.find('#');
    // Both checksum digits must have arrived; until then nothing is consumed, and the next call
    // starts again from the same "$".
    if (hash == std::string::npos || hash + 2 >= buffer_.size()) return std::nullopt;
    const std::string_view raw = std::string_view(buffer_).substr(1, hash - 1);
    uint8_t sum = 0;
    std::string payload;
    for (size_t i = 0; i < raw.size(); ++i) {
      // Sums the raw bytes before unescaping, mirroring Frame: "}" followed by 0x03 adds both
      // bytes but yields a single "#".
      sum += static_cast<uint8_t>(raw[i]);
      if (raw[i] == '}' && i + 1 < raw.size()) {
        sum += static_cast<uint8_t>(raw[++i]);
        payload += static_cast<char>(raw[i] ^ 0x20);
      } else {
        payload += raw[i];
      }
    }
    const int high = HexDigit(buffer_[hash + 1]), low = HexDigit(buffer_[hash + 2]);
    // raw points into the buffer, so the payload and both digits must be taken before this erase.
    // The packet is consumed even if its checksum turns out wrong.
    buffer_.erase(0, hash + 3);
    if (high < 0 || low < 0 || (high << 4 | low) != sum)
      return Incoming{Incoming::Kind::BadChecksum, std::move(payload)};
    return Incoming{Incoming::Kind::Packet, std::move(payload)};
  }
  return std::nullopt;
}

std::string ToHex(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string ToHex(std::string_view text) {
  return ToHex(std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

std::optional<std::vector<uint8_t>> FromHex(std::string_view hex) {
  // An odd length cannot form whole bytes; empty input is valid and gives an empty vector.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

std::optional<uint64_t> HexNumber(std::string_view hex) {
  // Sixteen digits fill 64 bits exactly; more would shift the top ones out.
  if (hex.empty() || hex.size() > 16) return std::nullopt;
  uint64_t value = 0;
  for (char c : hex) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(d);
  }
  return value;
}

std::string LittleEndianHex(uint64_t value, unsigned bytes) {
  std::string out;
  // Lowest byte first: 0x1234 in 4 bytes gives "34120000". bytes must not exceed 8, as shifting by
  // 64 or more is undefined.
  for (unsigned i = 0; i < bytes; ++i) out += fmt::format("{:02x}", (value >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace corvane::sim::inspect
