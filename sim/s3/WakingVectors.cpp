// SPDX-License-Identifier: BSD-2-Clause
#include "s3/WakingVectors.h"

#include <fmt/format.h>

#include "core/MemoryLayout.h"
#include "s3/S3Layout.h"

namespace corvane::sim::s3 {
namespace {

constexpr char kWakingVector[] = "waking_vector";
constexpr char kXWakingVector[] = "x_waking_vector";

}  // namespace

const char *ModeName(ProcessorMode mode) {
  switch (mode) {
    case ProcessorMode::Long64:
      return "long64";
    case ProcessorMode::Compatibility:
      return "compatibility";
    case ProcessorMode::Protected32:
      return "protected32";
    case ProcessorMode::Protected16:
      return "protected16";
    case ProcessorMode::Real16:
      return "real16";
  }
  return "unknown";
}

uint64_t RealModeLinear(uint32_t vector) {
  return (uint64_t{(vector >> 4) & 0xFFFF} << 4) + (vector & 0xF);
}

namespace {

// What owns the address, if the platform or an image does.
std::optional<std::string> Owner(const Machine &machine, uint64_t address) {
  for (const sim::layout::Area &a : sim::layout::kMachineAreas) {
    if (address >= a.base && address < a.top) return std::string("the machine's ") + a.name;
  }
  if (const LoadedImage *image = machine.ImageAt(GuestAddress(address)))
    return "the image " + image->name;
  for (const layout::Range &r : layout::kPlatformRanges) {
    const bool vectorPage =
        address >= layout::kWakingVector32 && address < layout::kWakingVector32 + 0x1000;
    if (address >= r.base && address < r.base + r.size && !vectorPage)
      return std::string("the S3 platform's own code and records");
  }
  return std::nullopt;
}

void RefuseOwned(const Machine &machine, const char *key, uint64_t vector, uint64_t reached) {
  if (std::optional<std::string> owner = Owner(machine, reached)) {
    const std::string where =
        reached == vector ? "" : fmt::format(" (real mode reaches it at 0x{:x})", reached);
    throw ScenarioError(fmt::format("facs.{}: 0x{:x}{} lies in {}, not in memory of the "
                                    "operating system",
                                    key, vector, where, *owner));
  }
}

std::string ArrivalText(const char *key, const ProcessorState &s) {
  return fmt::format("{} 0x{:x} reached in {} mode (CS 0x{:x})", key, s.rip, ModeName(s.mode),
                     s.cs.selector);
}

}  // namespace

WakingVectors::WakingVectors(Machine &machine, const std::optional<FacsSpec> &facs,
                             WakeWitness witness)
    : machine_(machine), witness_(std::move(witness)) {
  if (!facs) return;
  if (facs->xWakingVector != 0 && facs->xWakingVector < (1ull << 32)) {
    RefuseOwned(machine_, kXWakingVector, facs->xWakingVector, facs->xWakingVector);
    machine_.AddArrivalProbe(
        GuestAddress(facs->xWakingVector), kXWakingVector,
        [this](const ProcessorState &s) -> std::optional<std::string> {
          if (!witness_.resuming())
            return ArrivalText(kXWakingVector, s) + " before S3RestoreConfig2 was called";
          if (s.mode != ProcessorMode::Protected32)
            return ArrivalText(kXWakingVector, s) +
                   ", not by the module's 32-bit transfer, which enters it in 32-bit protected "
                   "mode";
          return std::nullopt;
        });
  }
  if (facs->wakingVector != 0) {
    const uint64_t reached = RealModeLinear(facs->wakingVector);
    RefuseOwned(machine_, kWakingVector, facs->wakingVector, reached);
    if (reached == facs->xWakingVector) return;  // one probe, the X vector's, serves both
    machine_.AddArrivalProbe(
        GuestAddress(reached), kWakingVector,
        [this](const ProcessorState &s) -> std::optional<std::string> {
          if (!witness_.resuming())
            return ArrivalText(kWakingVector, s) + " before S3RestoreConfig2 was called";
          if (s.mode != ProcessorMode::Real16 || !witness_.realModeTransferred())
            return ArrivalText(kWakingVector, s) +
                   ", not by the real-mode transfer the module hands the 16-bit vector to";
          return std::nullopt;
        });
  }
}

std::string DataSegmentsText(const Wake &w) {
  return fmt::format("DS 0x{:x}, ES 0x{:x}, SS 0x{:x}, FS 0x{:x}, GS 0x{:x}, GDTR 0x{:x} at 0x{:x}",
                     w.ds, w.es, w.ss, w.fs, w.gs, w.gdtrLimit, w.gdtrBase);
}

std::optional<Wake> WakingVectors::Reached() const {
  const Outcome &o = machine_.outcome();
  if (o.kind != OutcomeKind::Arrived) return std::nullopt;
  if (o.probe != kWakingVector && o.probe != kXWakingVector) return std::nullopt;
  if (!o.state) return std::nullopt;
  const ProcessorState &s = *o.state;
  Wake w;
  w.vectorName = o.probe;
  w.mode = ModeName(s.mode);
  w.vector = s.rip;
  w.cs = s.cs.selector;
  w.csBits = s.codeBits();
  w.ds = s.ds.selector;
  w.es = s.es.selector;
  w.ss = s.ss.selector;
  w.fs = s.fs.selector;
  w.gs = s.gs.selector;
  w.gdtrBase = s.gdtr.base;
  w.gdtrLimit = s.gdtr.limit;
  w.cr0 = s.cr0;
  w.efer = s.efer;
  w.esp = s.mode == ProcessorMode::Real16 ? (s.rsp & 0xFFFF) : (s.rsp & 0xFFFFFFFF);
  w.interrupts = s.interruptFlag;
  return w;
}

}  // namespace corvane::sim::s3
