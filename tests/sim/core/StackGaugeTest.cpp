// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include "core/StackGauge.h"

namespace corvane::test {
namespace {

using sim::StackGauge;
using sim::StackUse;

// The resume path's shape: the run stack, a switch to a stack of the
// module's, a model that resumes the module deeper in that stack's frame,
// and the run stack again after it returns.
TEST(StackGauge, TellsStacksApartAndFindsAnEarlierOneAgain) {
  StackGauge g;
  g.Reset(0x3F00000);
  g.Sample(0x3EFFF00);  // the entry's frame
  g.Sample(0x4103000);  // SwitchStack to the module's stack in the heap
  g.Sample(0x4102800);
  g.Sample(0x4102F00);  // resumed inside that stack's frames: the same stack
  g.Sample(0x9F000);    // a waking vector's stack in low memory
  g.Sample(0x9EF00);
  g.Sample(0x3EFFE00);  // back on the run stack
  EXPECT_EQ(g.current(), 0u);
  EXPECT_EQ(g.stacks(), (std::vector<StackUse>{
                            {0x3F00000, 0x3EFFE00}, {0x4103000, 0x4102800}, {0x9F000, 0x9EF00}}));
  EXPECT_EQ(g.stacks()[1].bytes(), 0x800u);
  // A big frame below the deepest point is still the same stack.
  g.Sample(0x3EFFE00 - 0x8000);
  EXPECT_EQ(g.stacks().size(), 3u);
  EXPECT_EQ(g.stacks()[0].lowest, 0x3EF7E00u);
}

}  // namespace
}  // namespace corvane::test
