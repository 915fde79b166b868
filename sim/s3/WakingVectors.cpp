/*
 * Plants probes before the run and afterwards turns the machine's outcome into a Wake. The probe
 * names tie the two halves together: the constructor registers them and Reached accepts only an
 * arrival that carries one of them.
 */
#include "s3/WakingVectors.h"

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

WakingVectors::WakingVectors(Machine &machine, const std::optional<FacsSpec> &facs)
    : machine_(machine) {
  if (!facs) return;
  // Zero means no vector, and an address at or above 4 GiB gets no probe.
  if (facs->xWakingVector != 0 && facs->xWakingVector < (1ull << 32))
    machine_.AddArrivalProbe(GuestAddress(facs->xWakingVector), kXWakingVector);
  // When both fields hold the same address, the probe above already covers it, so the wake is
  // reported as x_waking_vector.
  if (facs->wakingVector != 0 && facs->wakingVector != facs->xWakingVector) {
    // Real mode reaches segment vector >> 4, offset vector & 0xF: the same linear address.
    machine_.AddArrivalProbe(GuestAddress(facs->wakingVector), kWakingVector);
  }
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
  w.cr0 = s.cr0;
  w.efer = s.efer;
  // An RSP of 0x12345678 is reported as 0x5678 in real mode and in full in the other modes, where
  // the low 32 bits are kept.
  w.esp = s.mode == ProcessorMode::Real16 ? (s.rsp & 0xFFFF) : (s.rsp & 0xFFFFFFFF);
  w.interrupts = s.interruptFlag;
  return w;
}

}  // namespace corvane::sim::s3
