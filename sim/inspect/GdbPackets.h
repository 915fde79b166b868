// SPDX-License-Identifier: BSD-2-Clause
// The framing of the GDB remote serial protocol: "$payload#checksum"
// packets, "+"/"-" acknowledgements, the interrupt byte 0x03, hex and the
// escaped binary of X packets. No sockets here: the stub feeds the bytes it
// receives and writes what Frame gives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim::inspect {

// "$payload#cs": '#', '$', '}' and '*' in the payload are escaped ("}" then
// the byte xor 0x20), the checksum is the sum of the bytes sent, mod 256.
std::string Frame(std::string_view payload);

struct Incoming {
  enum class Kind {
    Packet,       // a packet whose checksum matched: payload, unescaped
    BadChecksum,  // a packet whose checksum did not match (answer "-")
    Interrupt,    // 0x03, Ctrl-C
    Ack,          // "+"
    Nak,          // "-": send the last packet again
  };
  Kind kind;
  std::string payload;
};

class PacketReader {
 public:
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next complete item, if the bytes fed so far hold one. Bytes outside
  // a packet other than '+', '-' and 0x03 are dropped.
  std::optional<Incoming> Next();

 private:
  std::string buffer_;
};

std::string ToHex(std::span<const uint8_t> bytes);
std::string ToHex(std::string_view text);
// Nothing for an odd length or a character that is not a hex digit.
std::optional<std::vector<uint8_t>> FromHex(std::string_view hex);
// A hex number ("7f", "0x" not allowed); nothing when it is not one or is
// wider than 64 bits.
std::optional<uint64_t> HexNumber(std::string_view hex);
// A little-endian value as the g and p packets show registers.
std::string LittleEndianHex(uint64_t value, unsigned bytes);

}  // namespace corvane::sim::inspect
