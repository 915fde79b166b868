// SPDX-License-Identifier: BSD-2-Clause
#include "ProtocolDatabase.h"

#include <algorithm>
#include <cstdio>

#include "Protocol/GraphicsOutput.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/SimpleFileSystem.h"
#include "VariableStore.h"

namespace corvane::sim::uefi {

std::string ProtocolName(const EFI_GUID &guid) {
  struct Known {
    EFI_GUID guid;
    const char *name;
  };
  // The last two entries are not protocols but GUIDs that name kinds of file information; they are
  // listed so that they print by name too.
  static const Known kKnown[] = {
      {EFI_LOADED_IMAGE_PROTOCOL_GUID, "EFI_LOADED_IMAGE_PROTOCOL"},
      {EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, "EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL"},
      {EFI_DEVICE_PATH_PROTOCOL_GUID, "EFI_DEVICE_PATH_PROTOCOL"},
      {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, "EFI_SIMPLE_FILE_SYSTEM_PROTOCOL"},
      {EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "EFI_GRAPHICS_OUTPUT_PROTOCOL"},
      {EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, "EFI_SIMPLE_TEXT_INPUT_PROTOCOL"},
      {EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL"},
      {EFI_FILE_INFO_ID, "EFI_FILE_INFO"},
      {EFI_FILE_SYSTEM_INFO_ID, "EFI_FILE_SYSTEM_INFO"},
  };
  for (const Known &k : kKnown) {
    if (GuidEqual(k.guid, guid)) return k.name;
  }
  return FormatGuid(guid);
}

ProtocolDatabase::ProtocolDatabase(std::function<uint64_t()> newToken,
                                   std::function<void(uint64_t)> signal)
    : newToken_(std::move(newToken)), signal_(std::move(signal)) {}

Handle *ProtocolDatabase::Lookup(uint64_t handle) {
  for (Handle &h : handles_) {
    if (h.value == handle) return &h;
  }
  return nullptr;
}

const Handle *ProtocolDatabase::Find(uint64_t handle) const {
  return const_cast<ProtocolDatabase *>(this)->Lookup(handle);
}

ProtocolDatabase::Registration *ProtocolDatabase::registration(uint64_t key) {
  for (Registration &r : registrations_) {
    if (r.key == key) return &r;
  }
  return nullptr;
}

EFI_STATUS ProtocolDatabase::Install(uint64_t &handle, const EFI_GUID &guid, uint64_t interface) {
  ++changes_;
  Handle *h = nullptr;
  if (handle == 0) {
    if (handles_.size() >= kMaxHandles || interfaces_ >= kMaxProtocolInterfaces)
      return EFI_OUT_OF_RESOURCES;
    handles_.push_back(Handle{newToken_(), {}});
    h = &handles_.back();
  } else {
    h = Lookup(handle);
    if (h == nullptr) return EFI_INVALID_PARAMETER;
    for (const ProtocolEntry &p : h->protocols) {
      if (GuidEqual(p.guid, guid)) return EFI_INVALID_PARAMETER;
    }
    if (interfaces_ >= kMaxProtocolInterfaces) return EFI_OUT_OF_RESOURCES;
  }
  h->protocols.push_back(ProtocolEntry{guid, interface});
  ++interfaces_;
  handle = h->value;

  // Notify after the database is consistent: the notify functions may look.
  std::vector<uint64_t> events;
  for (Registration &r : registrations_) {
    if (!GuidEqual(r.guid, guid)) continue;
    r.pending.emplace_back(handle, interface);
    events.push_back(r.event);
  }
  for (uint64_t e : events) signal_(e);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Uninstall(uint64_t handle, const EFI_GUID &guid, uint64_t interface) {
  ++changes_;
  Handle *h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  auto it = std::find_if(h->protocols.begin(), h->protocols.end(), [&](const ProtocolEntry &p) {
    return GuidEqual(p.guid, guid) && p.interface == interface;
  });
  if (it == h->protocols.end()) return EFI_NOT_FOUND;
  h->protocols.erase(it);
  --interfaces_;
  for (Registration &r : registrations_) {
    std::erase_if(r.pending,
                  [&](const auto &p) { return p.first == handle && p.second == interface; });
  }
  if (h->protocols.empty()) {
    std::erase_if(handles_, [&](const Handle &x) { return x.value == handle; });
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Reinstall(uint64_t handle, const EFI_GUID &guid, uint64_t oldInterface,
                                       uint64_t newInterface) {
  Handle *h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  for (ProtocolEntry &p : h->protocols) {
    if (GuidEqual(p.guid, guid) && p.interface == oldInterface) {
      ++changes_;
      p.interface = newInterface;
      std::vector<uint64_t> events;
      for (Registration &r : registrations_) {
        if (!GuidEqual(r.guid, guid)) continue;
        r.pending.emplace_back(handle, newInterface);
        events.push_back(r.event);
      }
      for (uint64_t e : events) signal_(e);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::HandleProtocol(uint64_t handle, const EFI_GUID &guid,
                                            uint64_t &interface) const {
  const Handle *h = Find(handle);
  if (h == nullptr) return EFI_UNSUPPORTED;
  for (const ProtocolEntry &p : h->protocols) {
    if (GuidEqual(p.guid, guid)) {
      interface = p.interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS ProtocolDatabase::LocateProtocol(const EFI_GUID &guid, uint64_t key,
                                            uint64_t &interface) {
  if (key != 0) {
    Registration *r = registration(key);
    if (r == nullptr || !GuidEqual(r->guid, guid) || r->pending.empty()) return EFI_NOT_FOUND;
    interface = r->pending.front().second;
    r->pending.pop_front();
    ++changes_;
    return EFI_SUCCESS;
  }
  for (const Handle &h : handles_) {
    for (const ProtocolEntry &p : h.protocols) {
      if (GuidEqual(p.guid, guid)) {
        interface = p.interface;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::LocateHandles(EFI_LOCATE_SEARCH_TYPE search, const EFI_GUID *guid,
                                           uint64_t key, std::vector<uint64_t> &out) {
  out.clear();
  switch (search) {
    case AllHandles:
      for (const Handle &h : handles_) out.push_back(h.value);
      break;
    case ByProtocol:
      if (guid == nullptr) return EFI_INVALID_PARAMETER;
      for (const Handle &h : handles_) {
        for (const ProtocolEntry &p : h.protocols) {
          if (GuidEqual(p.guid, *guid)) {
            out.push_back(h.value);
            break;
          }
        }
      }
      break;
    case ByRegisterNotify: {
      Registration *r = registration(key);
      if (r == nullptr) return EFI_INVALID_PARAMETER;
      if (!r->pending.empty()) {
        out.push_back(r->pending.front().first);
        r->pending.pop_front();
        ++changes_;
      }
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  return out.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::RegisterNotify(const EFI_GUID &guid, uint64_t event, uint64_t &key) {
  Registration r;
  r.key = newToken_();
  r.guid = guid;
  r.event = event;
  registrations_.push_back(std::move(r));
  ++changes_;
  key = registrations_.back().key;
  return EFI_SUCCESS;
}

void ProtocolDatabase::ForgetEvent(uint64_t event) {
  ++changes_;
  std::erase_if(registrations_, [&](const Registration &r) { return r.event == event; });
}

void ProtocolDatabase::Save() {
  saved_ = {handles_, interfaces_, registrations_, changes_};
}

void ProtocolDatabase::Restore() {
  if (changes_ == saved_.changes) return;
  handles_ = saved_.handles;
  interfaces_ = saved_.interfaces;
  registrations_ = saved_.registrations;
  changes_ = saved_.changes;
}

}  // namespace corvane::sim::uefi
