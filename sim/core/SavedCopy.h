// SPDX-License-Identifier: BSD-2-Clause
// A model's state saved for a snapshot, with the change count it had then: a
// restore copies the state back only when the count has moved since.
#pragma once

#include <cstdint>

namespace corvane::sim {

template <class State>
class SavedCopy {
 public:
  void Save(const State &state, uint64_t changes) {
    state_ = state;
    changes_ = changes;
  }
  void Restore(State &state, uint64_t &changes) const {
    if (changes == changes_) return;
    state = state_;
    changes = changes_;
  }

 private:
  State state_{};
  uint64_t changes_ = 0;
};

}  // namespace corvane::sim
