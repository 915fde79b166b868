// SPDX-License-Identifier: BSD-2-Clause
#include "core/Devices.h"

namespace corvane::sim {

// Finds the device for an I/O port by scanning inclusive port ranges, and yields null for a port
// that none covers.
void IoBus::Attach(uint16_t first, uint16_t last, IoDevice *device) {
  ranges_.insert(ranges_.begin(), Range{first, last, device});  // newest first wins
}

IoDevice *IoBus::DeviceAt(uint16_t port) const {
  for (const Range &r : ranges_) {
    if (port >= r.first && port <= r.last) return r.device;
  }
  return nullptr;
}

}  // namespace corvane::sim
