// The simulator's speed on firmware-like code, in guest instructions per
// second (counter "ips"), and the cost of a host service call. Reported, not
// checked: run build/bench/sim/sim_bench.
#include <benchmark/benchmark.h>

#include <string>

#include "pei/PeiFoundation.h"

namespace {

using corvane::sim::GuestAddress;
using corvane::sim::Machine;
using corvane::sim::PeiFoundation;

const std::string kImages = CORVANE_IMAGE_DIR;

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
    pei.Dispatch({kImages + "/debug-probe.efi"});
    instructions += pei.machine().instructionCount();
  }
  SetRates(state, instructions);
}
BENCHMARK(BM_DebugProbeFreshPhase)->Unit(benchmark::kMillisecond);

// A loop in registers only: the emulator's speed without stores.
void BM_GuestRegisterLoop(benchmark::State &state) {
  Machine m;
  const corvane::sim::LoadedImage &probe = m.LoadImage(kImages + "/sim-core-probe.efi");
  GuestAddress countDown = *probe.Symbol("CountDown");
  uint64_t start = m.instructionCount();
  for (auto _ : state) benchmark::DoNotOptimize(m.Call(countDown, {1000000}).value);
  SetRates(state, m.instructionCount() - start);
}
BENCHMARK(BM_GuestRegisterLoop)->Unit(benchmark::kMillisecond);

// Recursion with stack traffic: calls, pushes and stores.
void BM_GuestRecursion(benchmark::State &state) {
  Machine m;
  const corvane::sim::LoadedImage &probe = m.LoadImage(kImages + "/sim-core-probe.efi");
  GuestAddress useStack = *probe.Symbol("UseStack");
  uint64_t start = m.instructionCount();
  for (auto _ : state) benchmark::DoNotOptimize(m.Call(useStack, {1000}).value);
  SetRates(state, m.instructionCount() - start);
}
BENCHMARK(BM_GuestRecursion);

// One guest call of a host service and back (guest -> thunk -> handler -> ret).
void BM_HostServiceCall(benchmark::State &state) {
  Machine m;
  const corvane::sim::LoadedImage &probe = m.LoadImage(kImages + "/sim-core-probe.efi");
  GuestAddress thunk =
      m.services().Register("Bench.Echo", [](corvane::sim::ServiceCall &c) { return c.arg(0); });
  GuestAddress callHost = *probe.Symbol("CallHost");
  for (auto _ : state) benchmark::DoNotOptimize(m.Call(callHost, {thunk.value, 1}).value);
}
BENCHMARK(BM_HostServiceCall);

}  // namespace

BENCHMARK_MAIN();
