// SPDX-License-Identifier: BSD-2-Clause
// Errors of the simulator's host side: a bad image, guest memory that is not
// mapped, a misused API. Runs of guest code never throw; they end with an
// Outcome (Outcome.h).
#pragma once

#include <stdexcept>

namespace corvane::sim {

class SimError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A host access to guest memory outside the mapped RAM.
class GuestMemoryError : public SimError {
 public:
  using SimError::SimError;
};

}  // namespace corvane::sim
