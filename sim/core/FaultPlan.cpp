// SPDX-License-Identifier: BSD-2-Clause
#include "core/FaultPlan.h"

#include <array>

namespace corvane::sim {
namespace {

struct NaturalErrorRow {
  std::string_view service;
  EFI_STATUS status;
};

// Whole names first where a member name means different things in
// different interfaces (a file's Open, SMRAM's Open).
constexpr std::array kNaturalErrors = {
    // PEI foundation and the S3 platform's PPIs.
    NaturalErrorRow{"PeiServices.AllocatePool", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"PeiServices.CreateHob", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"PeiServices.InstallPpi", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"PeiServices.LocatePpi", EFI_NOT_FOUND},
    NaturalErrorRow{"EFI_PEI_MM_ACCESS_PPI.Open", EFI_DEVICE_ERROR},
    NaturalErrorRow{"EFI_PEI_MM_ACCESS_PPI.Close", EFI_DEVICE_ERROR},
    NaturalErrorRow{"EFI_PEI_MM_ACCESS_PPI.Lock", EFI_DEVICE_ERROR},
    NaturalErrorRow{"EFI_PEI_MM_COMMUNICATION_PPI.Communicate", EFI_DEVICE_ERROR},
    // Files.
    NaturalErrorRow{"EFI_SIMPLE_FILE_SYSTEM_PROTOCOL.OpenVolume", EFI_DEVICE_ERROR},
    NaturalErrorRow{"EFI_FILE_PROTOCOL.Open", EFI_DEVICE_ERROR},
    NaturalErrorRow{"EFI_FILE_PROTOCOL.Read", EFI_DEVICE_ERROR},
    NaturalErrorRow{"EFI_FILE_PROTOCOL.GetInfo", EFI_DEVICE_ERROR},
    NaturalErrorRow{"EFI_FILE_PROTOCOL.SetPosition", EFI_DEVICE_ERROR},
    // A graphics mode that the device cannot describe.
    NaturalErrorRow{"EFI_GRAPHICS_OUTPUT_PROTOCOL.QueryMode", EFI_DEVICE_ERROR},
    // Boot and runtime services, by member.
    NaturalErrorRow{"AllocatePool", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"AllocatePages", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"CreateEvent", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"CreateEventEx", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"RegisterProtocolNotify", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"InstallProtocolInterface", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"InstallMultipleProtocolInterfaces", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"LocateProtocol", EFI_NOT_FOUND},
    NaturalErrorRow{"HandleProtocol", EFI_UNSUPPORTED},
    NaturalErrorRow{"OpenProtocol", EFI_UNSUPPORTED},
    NaturalErrorRow{"GetVariable", EFI_DEVICE_ERROR},
    NaturalErrorRow{"SetVariable", EFI_DEVICE_ERROR},
    // HII database, strings and configuration routing.
    NaturalErrorRow{"NewPackageList", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"UpdatePackageList", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"NewString", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"SetString", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"ExtractConfig", EFI_DEVICE_ERROR},
    NaturalErrorRow{"RouteConfig", EFI_DEVICE_ERROR},
    NaturalErrorRow{"BlockToConfig", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"ConfigToBlock", EFI_OUT_OF_RESOURCES},
    // The platform configuration database's setters.
    NaturalErrorRow{"Set8", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"Set16", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"Set32", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"Set64", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"SetPtr", EFI_OUT_OF_RESOURCES},
    NaturalErrorRow{"SetBool", EFI_OUT_OF_RESOURCES},
};

// A linear search for an exact match; if a name had two rows, the first would win.
std::optional<EFI_STATUS> Find(std::string_view name) {
  for (const NaturalErrorRow &row : kNaturalErrors) {
    if (row.service == name) return row.status;
  }
  return std::nullopt;
}

}  // namespace

std::optional<EFI_STATUS> NaturalError(std::string_view service) {
  // The whole name has to come first so that an interface's own row overrides the member's.
  // "EFI_FILE_PROTOCOL.Open" matches here, while another interface's Open without a row finds
  // nothing, since there is no bare "Open" row. "PeiServices.AllocatePages" has no row of its own
  // and falls through to "AllocatePages".
  if (auto whole = Find(service)) return whole;
  const size_t dot = service.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return Find(service.substr(dot + 1));
}

std::optional<EFI_STATUS> FaultPlan::Next(std::string_view service) {
  const std::optional<EFI_STATUS> error = NaturalError(service);
  // Services without an error leave the count untouched, so they don't shift the numbers of the
  // calls that can fail.
  if (!error) return std::nullopt;
  // Recorded before the decision, so the failing call is listed too: call k is at calls_[k - 1].
  calls_.emplace_back(service);
  // The count goes up before the comparison, making the first call number 1, which is why a
  // failCall_ of 0 fails nothing. Equality, not "at least", limits the failure to one call: with
  // failCall_ 2, calls 1 and 3 both get none and are served as usual.
  if (++injectable_ != failCall_) return std::nullopt;
  failed_ = std::string(service);
  failedWith_ = *error;
  return error;
}

std::optional<EFI_STATUS> NaturalErrorOfMember(std::string_view member) {
  if (auto whole = Find(member)) return whole;
  for (const NaturalErrorRow &row : kNaturalErrors) {
    const size_t dot = row.service.rfind('.');
    if (dot != std::string_view::npos && row.service.substr(dot + 1) == member) return row.status;
  }
  return std::nullopt;
}

std::string ServiceMemberName(const std::string &service) {
  const size_t dot = service.rfind('.');
  return dot == std::string::npos ? service : service.substr(dot + 1);
}

std::optional<EFI_STATUS> ServiceFaultPlan::Hit(const std::string &service) {
  const std::string name = ServiceMemberName(service);
  const unsigned n = ++calls_[name];
  for (const ServiceFault &f : faults_) {
    if (f.service == name && (f.call == 0 || f.call == n)) return f.status;
  }
  return std::nullopt;
}

// Services are never taken out of the counts, so counts of the same size
// name the same services and the values can be put back in place.
void ServiceFaultPlan::Restore() {
  if (calls_.size() != savedCalls_.size()) {
    calls_ = savedCalls_;
    return;
  }
  auto saved = savedCalls_.begin();
  for (auto &[name, n] : calls_) n = (saved++)->second;
}

}  // namespace corvane::sim
