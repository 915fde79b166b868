// SPDX-License-Identifier: BSD-2-Clause
// EFI_BOOT_SERVICES: the table with every member in place, its rows from the
// service families (memory, protocols, events, images) and the small
// services that belong to none (monotonic count, Stall, watchdog, CRC).
// Members that are not modelled stop the run naming the service.
#pragma once

#include "uefi/EventServices.h"
#include "uefi/ImageServices.h"
#include "uefi/MemoryServices.h"
#include "uefi/ProtocolServices.h"
#include "uefi/UefiPlatform.h"

namespace corvane::sim::uefi {

class BootServices {
 public:
  BootServices(UefiPlatform &platform, ImageServices &images);
  GuestAddress table() const { return table_; }
  ProtocolServices &protocols() { return protocols_; }

  // A platform snapshot's part: the services' own counts and tables.
  void Save();
  void Restore();

 private:
  uint64_t GetNextMonotonicCount(ServiceCall &c, CallRecord &r);
  uint64_t Stall(ServiceCall &c, CallRecord &r);
  uint64_t SetWatchdogTimer(ServiceCall &c, CallRecord &r);
  uint64_t CalculateCrc32(ServiceCall &c, CallRecord &r);

  MemoryServices memory_;
  ProtocolServices protocols_;
  EventServices events_;
  GuestAddress table_;
  uint64_t monotonic_ = 0;
  uint64_t savedMonotonic_ = 0;
};

uint32_t Crc32(std::span<const uint8_t> bytes);

}  // namespace corvane::sim::uefi
