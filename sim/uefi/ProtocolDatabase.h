// SPDX-License-Identifier: BSD-2-Clause
// The handle and protocol database of boot services: handles in the order
// they were created, each carrying protocol interfaces in the order they were
// installed, and the registrations of RegisterProtocolNotify. Handles and
// registration keys are guest addresses handed out by the platform, so a guest
// can keep and compare them; interfaces are guest addresses too.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Uefi/UefiSpec.h"
#include "core/Guid.h"

namespace corvane::sim::uefi {

struct ProtocolEntry {
  EFI_GUID guid{};
  uint64_t interface = 0;
};

struct Handle {
  uint64_t value = 0;
  std::vector<ProtocolEntry> protocols;
};

// The handle table holds this many handles and this many protocol
// interfaces over all handles; an install beyond them gives
// EFI_OUT_OF_RESOURCES and changes nothing.
inline constexpr size_t kMaxHandles = 4096;
inline constexpr size_t kMaxProtocolInterfaces = 16384;

class ProtocolDatabase {
 public:
  // newToken gives a fresh non-null guest address for each handle and each
  // registration key; signal is called with the event of every registration
  // whose protocol was just installed.
  ProtocolDatabase(std::function<uint64_t()> newToken, std::function<void(uint64_t event)> signal);

  // InstallProtocolInterface: handle 0 creates a new handle (returned in
  // handle). EFI_INVALID_PARAMETER when the protocol is already on the handle,
  // or the handle is not one of ours; EFI_OUT_OF_RESOURCES when the table is full.
  EFI_STATUS Install(uint64_t &handle, const EFI_GUID &guid, uint64_t interface);
  // UninstallProtocolInterface: the interface must be the one installed. A
  // handle left without protocols goes away.
  EFI_STATUS Uninstall(uint64_t handle, const EFI_GUID &guid, uint64_t interface);
  EFI_STATUS Reinstall(uint64_t handle, const EFI_GUID &guid, uint64_t oldInterface,
                       uint64_t newInterface);

  // HandleProtocol / OpenProtocol's lookup.
  EFI_STATUS HandleProtocol(uint64_t handle, const EFI_GUID &guid, uint64_t &interface) const;
  // LocateProtocol: registration 0 gives the first instance; a registration
  // key gives the next instance installed since the last call with that key.
  EFI_STATUS LocateProtocol(const EFI_GUID &guid, uint64_t registration, uint64_t &interface);
  // LocateHandle's search: AllHandles, ByProtocol, or ByRegisterNotify (one
  // handle at a time, as installs arrived).
  EFI_STATUS LocateHandles(EFI_LOCATE_SEARCH_TYPE search, const EFI_GUID *guid,
                           uint64_t registration, std::vector<uint64_t> &handles);

  // RegisterProtocolNotify: gives the registration key.
  EFI_STATUS RegisterNotify(const EFI_GUID &guid, uint64_t event, uint64_t &registration);
  // Drops the registrations of an event (CloseEvent).
  void ForgetEvent(uint64_t event);

  bool isHandle(uint64_t handle) const { return Find(handle) != nullptr; }
  const Handle *Find(uint64_t handle) const;
  const std::vector<Handle> &handles() const { return handles_; }

  // A platform snapshot's part: Restore gives back what Save saw, copying
  // only when something changed since.
  void Save();
  void Restore();

 private:
  struct Registration {
    uint64_t key = 0;
    EFI_GUID guid{};
    uint64_t event = 0;
    std::deque<std::pair<uint64_t, uint64_t>> pending;  // (handle, interface) not yet located
  };
  Handle *Lookup(uint64_t handle);
  Registration *registration(uint64_t key);

  std::function<uint64_t()> newToken_;
  std::function<void(uint64_t)> signal_;
  std::vector<Handle> handles_;
  size_t interfaces_ = 0;  // over all handles
  std::vector<Registration> registrations_;
  uint64_t changes_ = 0;  // every call that may change the database adds one
  struct Saved {
    std::vector<Handle> handles;
    size_t interfaces = 0;
    std::vector<Registration> registrations;
    uint64_t changes = 0;
  } saved_;
};

// "EFI_LOADED_IMAGE_PROTOCOL" and the like for the protocols we know, else the GUID.
std::string ProtocolName(const EFI_GUID &guid);

}  // namespace corvane::sim::uefi
