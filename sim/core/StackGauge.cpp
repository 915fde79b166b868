// SPDX-License-Identifier: BSD-2-Clause
#include "core/StackGauge.h"

namespace corvane::sim {

// Picks the first known stack whose widened range holds rsp and stretches its bounds to rsp, or
// opens a new stack of zero depth there.
void StackGauge::Switch(uint64_t rsp) {
  for (size_t i = 0; i < stacks_.size(); ++i) {
    StackUse &s = stacks_[i];
    if (rsp + kReach >= s.lowest && rsp <= s.top + kSlack) {
      current_ = i;
      if (rsp < s.lowest) s.lowest = rsp;
      if (rsp > s.top) s.top = rsp;
      return;
    }
  }
  stacks_.push_back(StackUse{rsp, rsp});
  current_ = stacks_.size() - 1;
}

}  // namespace corvane::sim
