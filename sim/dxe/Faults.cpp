#include "dxe/Faults.h"

#include <charconv>
#include <stdexcept>

#include "core/EfiStatus.h"

namespace corvane::sim::dxe {

namespace {

std::string ShortName(const std::string &service) {
  const size_t dot = service.rfind('.');
  return dot == std::string::npos ? service : service.substr(dot + 1);
}

// Statuses by name, for the command line: the error statuses and success.
std::optional<EFI_STATUS> StatusByName(const std::string &name) {
  for (EFI_STATUS s = 1; s <= 40; ++s) {
    const EFI_STATUS error = ENCODE_ERROR(s);
    if (EfiStatusName(error) == name) return error;
  }
  if (name == "EFI_SUCCESS") return EFI_SUCCESS;
  return std::nullopt;
}

uint64_t Number(const std::string &text, const std::string &what) {
  uint64_t value = 0;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char *begin = text.data() + (hex ? 2 : 0);
  const char *end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(begin, end, value, hex ? 16 : 10);
  if (ec != std::errc() || stop != end || begin == end)
    throw std::invalid_argument(what + " \"" + text + "\" is not a decimal or 0x number");
  return value;
}

}  // namespace

std::optional<EFI_STATUS> FaultPlan::Hit(const std::string &service) {
  const std::string name = ShortName(service);
  const unsigned n = ++calls_[name];
  for (const ServiceFault &f : faults_) {
    if (f.service == name && (f.call == 0 || f.call == n)) return f.status;
  }
  return std::nullopt;
}

EFI_STATUS DefaultFailure(const std::string &service) {
  const std::string name = ShortName(service);
  if (name == "AllocatePool" || name == "NewPackageList" || name == "NewString" ||
      name == "CreateEvent" || name == "RegisterProtocolNotify" ||
      name == "InstallMultipleProtocolInterfaces" || name == "BlockToConfig") {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_DEVICE_ERROR;
}

ServiceFault ParseServiceFault(const std::string &text) {
  ServiceFault f;
  std::string name = text;
  std::optional<std::string> status;
  if (const size_t eq = name.find('='); eq != std::string::npos) {
    status = name.substr(eq + 1);
    name.resize(eq);
  }
  if (const size_t hash = name.find('#'); hash != std::string::npos) {
    f.call = static_cast<unsigned>(Number(name.substr(hash + 1), "call number"));
    if (f.call == 0) throw std::invalid_argument("call numbers count from 1, not 0");
    name.resize(hash);
  }
  if (name.empty()) throw std::invalid_argument("no service named in \"" + text + "\"");
  f.service = name;
  f.status = DefaultFailure(name);
  if (status) {
    if (const std::optional<EFI_STATUS> byName = StatusByName(*status)) {
      f.status = *byName;
    } else {
      f.status = Number(*status, "status");
    }
  }
  return f;
}

}  // namespace corvane::sim::dxe
