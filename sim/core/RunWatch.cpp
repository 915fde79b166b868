// SPDX-License-Identifier: BSD-2-Clause
#include "core/RunWatch.h"

#include <fmt/format.h>

#include "core/Machine.h"

namespace corvane::sim {

std::string RunWatchPage::ConsoleText() const {
  const uint64_t n = consoleBytes.load(std::memory_order_relaxed);
  if (n <= kConsoleBytes) return std::string(console, n);
  // Once the ring has wrapped, the next slot to be written holds the oldest byte: after 1048581
  // bytes start is 5, so the text begins there.
  const uint64_t start = n % kConsoleBytes;
  std::string text(console + start, kConsoleBytes - start);
  text.append(console, start);
  return text;
}

void StopAtWallClockLimit(Machine &machine, uint64_t address) {
  const uint32_t limit = gRunWatch ? gRunWatch->timeoutSeconds : 0;
  machine.Stop(Outcome{.kind = OutcomeKind::Timeout,
                       .detail = fmt::format("wall-clock limit of {} s reached at {}", limit,
                                             machine.Describe(GuestAddress(address))),
                       .address = GuestAddress(address)});
}

}  // namespace corvane::sim
