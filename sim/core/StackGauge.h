// SPDX-License-Identifier: BSD-2-Clause
// The stack gauge: the deepest use of every stack a run is on. A run may
// switch stacks (a module's SwitchStack, a model that continues the guest on
// a stack the module chose); each stack is told apart by where RSP goes,
// sampled at every basic block: RSP more than kReach below a stack's deepest
// point or more than kSlack above its top is on another stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::sim {

struct StackUse {
  uint64_t top = 0;     // the highest RSP seen on it (where it was entered)
  uint64_t lowest = 0;  // the deepest RSP seen on it
  uint64_t bytes() const { return top - lowest; }
  bool operator==(const StackUse &) const = default;
};

class StackGauge {
 public:
  static constexpr uint64_t kReach = 0x10000;  // a frame's locals and a nested call's arguments
  static constexpr uint64_t kSlack = 0x1000;

  // A fresh run that starts at rsp.
  void Reset(uint64_t rsp) {
    stacks_.assign(1, StackUse{rsp, rsp});
    current_ = 0;
  }
  void Sample(uint64_t rsp) {
    StackUse &s = stacks_[current_];
    if (rsp + kReach >= s.lowest && rsp <= s.top + kSlack) {
      if (rsp < s.lowest) s.lowest = rsp;
      if (rsp > s.top) s.top = rsp;
      return;
    }
    Switch(rsp);
  }
  // Index of the stack RSP is on now.
  size_t current() const { return current_; }
  const std::vector<StackUse> &stacks() const { return stacks_; }

 private:
  void Switch(uint64_t rsp);
  std::vector<StackUse> stacks_{StackUse{}};
  size_t current_ = 0;
};

}  // namespace corvane::sim
