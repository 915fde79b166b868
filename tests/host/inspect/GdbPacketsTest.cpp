// SPDX-License-Identifier: BSD-2-Clause
// The remote protocol's framing: what the stub sends and how it reads what
// a client sends, byte by byte.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "inspect/GdbPackets.h"

namespace corvane::sim::inspect {
namespace {

TEST(GdbPackets, FrameEscapesTheProtocolsOwnBytesAndSumsWhatItSends) {
  EXPECT_EQ(Frame(""), "$#00");
  EXPECT_EQ(Frame("OK"), "$OK#9a");
  // '#', '$', '}' and '*' go as '}' and the byte xor 0x20; the sum is over the escaped bytes.
  EXPECT_EQ(Frame("a#b"), "$a}\x03" "b#" + fmt::format("{:02x}", ('a' + '}' + 0x03 + 'b') & 0xFF));
}

TEST(GdbPackets, ReaderGivesPacketsAcksAndInterruptsAsTheyComplete) {
  PacketReader r;
  r.Feed("+$qSupp");
  auto ack = r.Next();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->kind, Incoming::Kind::Ack);
  EXPECT_FALSE(r.Next()) << "half a packet";
  r.Feed("orted#37\x03-junk");
  auto packet = r.Next();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->kind, Incoming::Kind::Packet);
  EXPECT_EQ(packet->payload, "qSupported");
  EXPECT_EQ(r.Next()->kind, Incoming::Kind::Interrupt);
  EXPECT_EQ(r.Next()->kind, Incoming::Kind::Nak);
  EXPECT_FALSE(r.Next()) << "bytes outside packets are dropped";

  // Round trip of an escaped payload, and a packet whose sum is wrong.
  r.Feed(Frame("X10,2:}#") + "$g#00");
  auto binary = r.Next();
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->kind, Incoming::Kind::Packet);
  EXPECT_EQ(binary->payload, "X10,2:}#");
  auto bad = r.Next();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->kind, Incoming::Kind::BadChecksum);
  r.Feed("$g#zz");
  EXPECT_EQ(r.Next()->kind, Incoming::Kind::BadChecksum) << "a checksum that is not hex";
}

TEST(GdbPackets, HexReadsOnlyWhatIsHex) {
  EXPECT_EQ(ToHex(std::string_view("OK")), "4f4b");
  EXPECT_EQ(FromHex("4f4B"), (std::vector<uint8_t>{0x4F, 0x4B}));
  EXPECT_FALSE(FromHex("4f4"));
  EXPECT_FALSE(FromHex("zz"));
  EXPECT_EQ(HexNumber("ffffffffffffffff"), ~uint64_t{0});
  EXPECT_FALSE(HexNumber("1ffffffffffffffff")) << "wider than 64 bits";
  EXPECT_FALSE(HexNumber(""));
  EXPECT_EQ(LittleEndianHex(0x1234, 4), "34120000");
}

}  // namespace
}  // namespace corvane::sim::inspect
