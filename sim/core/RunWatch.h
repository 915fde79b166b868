// SPDX-License-Identifier: BSD-2-Clause
// The page that fwsim's watching process shares with the child that runs the
// emulator (cli/ChildRun.h). The machine keeps it current as guest code
// runs, so that what the run had reached (the last block, the instruction
// count, the debug console) survives an emulator that takes its process
// down; and it ends the run at the next block once the watcher asks it to
// at its wall-clock limit. Nothing here runs when no one watches.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace corvane::sim {

class Machine;

struct RunWatchPage {
  // The debug console's last bytes; older ones are dropped.
  static constexpr uint64_t kConsoleBytes = 1 << 20;

  std::atomic<uint64_t> lastAddress{0};   // the block entered last
  std::atomic<uint64_t> instructions{0};  // guest instructions so far
  std::atomic<uint32_t> stopRequested{0};
  uint32_t timeoutSeconds = 0;            // the watcher's limit, for the message
  std::atomic<uint64_t> consoleBytes{0};  // written so far, all of them
  char console[kConsoleBytes];

  // Called at every block; whether the watcher asks the run to end.
  bool NoteBlock(uint64_t address, uint64_t count) {
    lastAddress.store(address, std::memory_order_relaxed);
    instructions.store(count, std::memory_order_relaxed);
    return stopRequested.load(std::memory_order_relaxed) != 0;
  }
  void NoteConsoleByte(uint8_t byte) {
    uint64_t n = consoleBytes.load(std::memory_order_relaxed);
    console[n % kConsoleBytes] = static_cast<char>(byte);
    consoleBytes.store(n + 1, std::memory_order_relaxed);
  }
  // The console text kept, oldest first.
  std::string ConsoleText() const;
};

// This process's page, or null when no one watches it (tests, benchmarks).
inline RunWatchPage *gRunWatch = nullptr;

// Ends the machine's run at the watcher's request: OutcomeKind::Timeout,
// "wall-clock limit of 60 s reached at loader.efi+0x1234".
void StopAtWallClockLimit(Machine &machine, uint64_t address);

}  // namespace corvane::sim
