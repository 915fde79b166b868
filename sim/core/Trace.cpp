// SPDX-License-Identifier: BSD-2-Clause
#include "core/Trace.h"

#include <fmt/format.h>

namespace corvane::sim {

// Names trace events and keeps them in memory for later questions. The recorder's listener appends
// each event it is given to one vector, and the queries and the text form walk that vector in
// order of arrival without changing it.
const char *TraceKindName(TraceKind kind) {
  switch (kind) {
    case TraceKind::ServiceCall:
      return "service";
    case TraceKind::ServiceReturn:
      return "service-return";
    case TraceKind::GuestCall:
      return "guest-call";
    case TraceKind::GuestReturn:
      return "guest-return";
    case TraceKind::ConsoleByte:
      return "console";
    case TraceKind::StatusCode:
      return "status-code";
    case TraceKind::IoRead:
      return "io-read";
    case TraceKind::IoWrite:
      return "io-write";
    case TraceKind::Note:
      return "note";
  }
  return "unknown";
}

// The listener holds a pointer to this recorder, so the recorder must outlive every copy of it and
// stay at the same address.
TraceListener TraceRecorder::listener() {
  return [this](const TraceEvent &e) { events_.push_back(e); };
}

std::vector<TraceEvent> TraceRecorder::OfKind(TraceKind kind) const {
  std::vector<TraceEvent> out;
  for (const TraceEvent &e : events_) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

// Only the call events count, not the returns, so a service called twice appears twice.
std::vector<std::string> TraceRecorder::ServiceNames() const {
  std::vector<std::string> names;
  for (const TraceEvent &e : events_) {
    if (e.kind == TraceKind::ServiceCall) names.push_back(e.name);
  }
  return names;
}

std::string TraceRecorder::Format() const {
  std::string out;
  for (const TraceEvent &e : events_) {
    // An empty string padded to twice the depth makes the indent: depth 3 gives six spaces before
    // the kind.
    out += fmt::format("{:>{}}{}", "", e.depth * 2, TraceKindName(e.kind));
    switch (e.kind) {
      case TraceKind::ServiceCall:
      case TraceKind::GuestCall:
        // Prints the first four of the six recorded arguments.
        out += fmt::format(" {} ({:#x}, {:#x}, {:#x}, {:#x}) at 0x{:x}\n", e.name, e.args[0],
                           e.args[1], e.args[2], e.args[3], e.address.value);
        break;
      case TraceKind::ServiceReturn:
      case TraceKind::GuestReturn:
        out += fmt::format(" {} -> {:#x}\n", e.name, e.result);
        break;
      case TraceKind::ConsoleByte:
        // The width of 4 includes the 0x prefix, so a newline shows as 0x0a.
        out += fmt::format(" {:#04x}\n", e.result);
        break;
      case TraceKind::StatusCode:
        out +=
            fmt::format(" type {:#x} value {:#x} instance {}\n", e.args[0], e.args[1], e.args[2]);
        break;
      case TraceKind::IoRead:
      case TraceKind::IoWrite:
        out +=
            fmt::format(" port {:#x} width {} value {:#x}\n", e.address.value, e.args[0], e.result);
        break;
      case TraceKind::Note:
        out += " " + e.name + "\n";
        break;
    }
  }
  return out;
}

}  // namespace corvane::sim
