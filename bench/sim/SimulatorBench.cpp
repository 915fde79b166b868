// SPDX-License-Identifier: BSD-2-Clause
// The simulator's speed on firmware-like code, in guest instructions per
// second (counter "ips"), and the cost of a host service call. Reported, not
// checked: run build/bench/sim/sim_bench.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unicorn/unicorn.h>

#include "pei/PeiFoundation.h"

namespace {

using corvane::sim::GuestAddress;
using corvane::sim::Machine;
using corvane::sim::PeiFoundation;

const std::string kImages = CORVANE_IMAGE_DIR;
const std::string kTestImages = CORVANE_TEST_IMAGE_DIR;

void SetRates(benchmark::State &state, uint64_t instructions) {
  state.counters["ips"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  state.counters["instructions/iter"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kAvgIterations);
}

// Status codes through the real router and recorder: HOB walks, indirect
// calls, stores into the log.
void BM_StatusCodeThroughRouterAndRecorder(benchmark::State &state) {
  PeiFoundation pei;
  pei.Dispatch({kImages + "/status-router.efi", kImages + "/status-recorder.efi"});
  uint64_t start = pei.machine().instructionCount();
  for (auto _ : state) pei.ReportStatusCode(1, 0x03031006, 0);
  SetRates(state, pei.machine().instructionCount() - start);
}
BENCHMARK(BM_StatusCodeThroughRouterAndRecorder);

// Formatting and string port output of every directive family, machine set-up included.
void BM_DebugProbeFreshPhase(benchmark::State &state) {
  uint64_t instructions = 0;
  for (auto _ : state) {
    PeiFoundation pei;
    pei.Dispatch({kTestImages + "/debug-probe.efi"});
    instructions += pei.machine().instructionCount();
  }
  SetRates(state, instructions);
}
BENCHMARK(BM_DebugProbeFreshPhase)->Unit(benchmark::kMillisecond);

// A loop in registers only: the emulator's speed without stores. The budget
// is the machine's whole life, so a long benchmark run has no end to it.
void BM_GuestRegisterLoop(benchmark::State &state) {
  Machine m({.instructionBudget = ~uint64_t{0}});
  const corvane::sim::LoadedImage &probe = m.LoadImage(kTestImages + "/sim-core-probe.efi");
  GuestAddress countDown = *probe.Symbol("CountDown");
  uint64_t start = m.instructionCount();
  for (auto _ : state) benchmark::DoNotOptimize(m.Call(countDown, {1000000}).value);
  SetRates(state, m.instructionCount() - start);
}
BENCHMARK(BM_GuestRegisterLoop)->Unit(benchmark::kMillisecond);

// The register loop's code (CountDown's two blocks) on a bare emulator: with no
// hook, and with a block hook that does nothing. The machine's figure above
// is read against these: a callback at every block is what counting exact
// instructions costs, before the machine does anything in it.
void BareLoop(benchmark::State &state, bool blockHook) {
  static constexpr uint8_t kLoop[] = {0x31, 0xC0,              // xor eax, eax
                                      0x48, 0x85, 0xC9,        // test rcx, rcx
                                      0x74, 0x08,              // je done
                                      0x48, 0x01, 0xC8,        // add rax, rcx
                                      0x48, 0xFF, 0xC9,        // dec rcx
                                      0xEB, 0xF3,              // jmp test
                                      0xEB, 0xFE};             // done: jmp $
  constexpr uint64_t kBase = 0x1000, kDone = kBase + sizeof kLoop - 2, kCount = 1000000;
  uc_engine *uc;
  uc_open(UC_ARCH_X86, UC_MODE_64, &uc);
  uc_mem_map(uc, kBase, 0x1000, UC_PROT_ALL);
  uc_mem_write(uc, kBase, kLoop, sizeof kLoop);
  uc_hook hook;
  if (blockHook)
    uc_hook_add(uc, &hook, UC_HOOK_BLOCK,
                reinterpret_cast<void *>(+[](uc_engine *, uint64_t, uint32_t, void *) {}),
                nullptr, 1, 0);
  uint64_t instructions = 0;
  for (auto _ : state) {
    uint64_t count = kCount;
    uc_reg_write(uc, UC_X86_REG_RCX, &count);
    uc_emu_start(uc, kBase, kDone, 0, 0);
    instructions += 5 * kCount + 3;
  }
  uc_close(uc);
  SetRates(state, instructions);
}
void BM_BareEmulatorLoop(benchmark::State &state) { BareLoop(state, false); }
BENCHMARK(BM_BareEmulatorLoop)->Unit(benchmark::kMillisecond);
void BM_BareEmulatorLoopWithBlockHook(benchmark::State &state) { BareLoop(state, true); }
BENCHMARK(BM_BareEmulatorLoopWithBlockHook)->Unit(benchmark::kMillisecond);

// Recursion with stack traffic: calls, pushes and stores.
void BM_GuestRecursion(benchmark::State &state) {
  Machine m({.instructionBudget = ~uint64_t{0}});
  const corvane::sim::LoadedImage &probe = m.LoadImage(kTestImages + "/sim-core-probe.efi");
  GuestAddress useStack = *probe.Symbol("UseStack");
  uint64_t start = m.instructionCount();
  for (auto _ : state) benchmark::DoNotOptimize(m.Call(useStack, {1000}).value);
  SetRates(state, m.instructionCount() - start);
}
BENCHMARK(BM_GuestRecursion);

// The process's resident bytes.
long ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4096;
}

// One call from the host of a guest function that calls a host service and
// returns (host -> guest -> thunk -> handler -> guest -> host), and the
// resident memory the process gains per call (counter "resident bytes/call").
void BM_HostServiceCall(benchmark::State &state) {
  Machine m;
  const corvane::sim::LoadedImage &probe = m.LoadImage(kTestImages + "/sim-core-probe.efi");
  GuestAddress thunk =
      m.services().Register("Bench.Echo", [](corvane::sim::ServiceCall &c) { return c.arg(0); });
  GuestAddress callHost = *probe.Symbol("CallHost");
  benchmark::DoNotOptimize(m.Call(callHost, {thunk.value, 1}).value);  // translated once
  const long before = ResidentBytes();
  for (auto _ : state) benchmark::DoNotOptimize(m.Call(callHost, {thunk.value, 1}).value);
  state.counters["resident bytes/call"] =
      static_cast<double>(ResidentBytes() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HostServiceCall);

}  // namespace

BENCHMARK_MAIN();
