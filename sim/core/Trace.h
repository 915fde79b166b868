// SPDX-License-Identifier: BSD-2-Clause
// Tracing: every service call, console byte, status code and host-to-guest
// call can be observed by listeners on the machine. Platform models add their
// own events (a status code, a protocol installed) through Machine::Trace.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/GuestAddress.h"

namespace corvane::sim {

enum class TraceKind {
  ServiceCall,  // guest called host service `name`; args hold RCX, RDX, R8, R9, [RSP+40], [RSP+48]
  ServiceReturn,  // the service returned `result`
  GuestCall,      // host called guest function at `address`; args hold the arguments
  GuestReturn,    // the guest function returned `result`
  ConsoleByte,    // a byte written to the debug console (`result`)
  StatusCode,     // a status code reported; args hold type, value, instance
  IoRead,         // a port read of an unclaimed port (`address` holds the port)
  IoWrite,        // a port write to an unclaimed port
  Note,           // anything else a model wants to record
};

const char *TraceKindName(TraceKind kind);

struct TraceEvent {
  TraceKind kind = TraceKind::Note;
  std::string name;  // service, function or note text
  std::array<uint64_t, 6> args{};
  uint64_t result = 0;
  GuestAddress address;  // caller (service calls) or callee (guest calls)
  unsigned depth = 0;    // nesting depth of guest calls at the event
};

using TraceListener = std::function<void(const TraceEvent &)>;

// A listener that keeps every event (tests print it when they fail).
class TraceRecorder {
 public:
  TraceListener listener();
  const std::vector<TraceEvent> &events() const { return events_; }
  std::vector<TraceEvent> OfKind(TraceKind kind) const;
  // Names of the services called, in order.
  std::vector<std::string> ServiceNames() const;
  std::string Format() const;
  void Clear() { events_.clear(); }

 private:
  std::vector<TraceEvent> events_;
};

}  // namespace corvane::sim
