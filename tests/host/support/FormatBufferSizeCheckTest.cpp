// SPDX-License-Identifier: BSD-2-Clause
// The status-recorder's copy of the formatter rejects 8-bit buffers larger
// than the longest string.
#include "Format.h"
#include "SupportTest.h"

namespace {

using FormatBufferSizeCheck = SupportTest;

TEST_F(FormatBufferSizeCheck, BufferAboveOneMillionAssertsAndGivesZero) {
  std::vector<CHAR8> Buffer(1000001, 'x');
  EXPECT_EQ(FormatIntoAscii(Buffer.data(), Buffer.size(), "ok"), 0u);
  EXPECT_EQ(Buffer[0], 'x');
  EXPECT_EQ(AssertionDescriptions(),
            (std::vector<std::string>{
                "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"}));
}

TEST_F(FormatBufferSizeCheck, BufferOfOneMillionIsAccepted) {
  std::vector<CHAR8> Buffer(1000000, 'x');
  EXPECT_EQ(FormatIntoAscii(Buffer.data(), Buffer.size(), "ok"), 2u);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

}  // namespace
