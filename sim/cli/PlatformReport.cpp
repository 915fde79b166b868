// SPDX-License-Identifier: BSD-2-Clause
#include "cli/PlatformReport.h"

#include <fmt/format.h>
#include <tuple>
#include <vector>

namespace corvane::sim::cli {

namespace {

std::string FunctionName(const PciConfig::Access &a) {
  return fmt::format("{}:{}.{}", a.bus, a.device, a.function);
}

// Each register (function, register, width) once, in the order first touched.
std::vector<PciConfig::Access> Touched(const PciConfig &pci, bool writesOnly) {
  std::vector<PciConfig::Access> registers;
  for (const PciConfig::Access &a : pci.accesses()) {
    if (writesOnly && !a.write) continue;
    const auto key = [](const PciConfig::Access &x) {
      return std::tuple(x.bus, x.device, x.function, x.reg, x.width);
    };
    bool seen = false;
    for (const PciConfig::Access &r : registers) seen |= key(r) == key(a);
    if (!seen) registers.push_back(a);
  }
  return registers;
}

uint32_t FinalValue(PciConfig &pci, const PciConfig::Access &a) {
  return pci.Read(a.bus, a.device, a.function, a.reg, a.width);
}

}  // namespace

nlohmann::json PciJson(PciConfig &pci) {
  nlohmann::json accesses = nlohmann::json::array();
  for (const PciConfig::Access &a : pci.accesses()) {
    accesses.push_back({{"op", a.write ? "write" : "read"},
                        {"function", FunctionName(a)},
                        {"register", a.reg},
                        {"width", a.width},
                        {"value", a.value}});
  }
  nlohmann::json registers = nlohmann::json::array();
  for (const PciConfig::Access &a : Touched(pci, false)) {
    registers.push_back({{"function", FunctionName(a)},
                         {"register", a.reg},
                         {"width", a.width},
                         {"value", FinalValue(pci, a)}});
  }
  return {{"address_register", pci.addressRegister()},
          {"accesses", accesses},
          {"accesses_left_out", pci.accessesLeftOut()},
          {"registers", registers}};
}

nlohmann::json MsrJson(const MsrTable &msrs) {
  const auto rows = [](const std::vector<MsrWrite> &list) {
    nlohmann::json j = nlohmann::json::array();
    for (const MsrWrite &w : list) j.push_back({{"msr", w.msr}, {"value", w.value}});
    return j;
  };
  return {{"reads", rows(msrs.reads())}, {"writes", rows(msrs.writes())}};
}

void PrintPciWrites(std::ostream &out, PciConfig &pci) {
  for (const PciConfig::Access &a : pci.accesses()) {
    if (!a.write) continue;
    out << fmt::format("pci write: {} register 0x{:02x} ({} bytes) = 0x{:0{}x}\n", FunctionName(a),
                       a.reg, a.width, a.value, 2 * a.width);
  }
  for (const PciConfig::Access &a : Touched(pci, true)) {
    out << fmt::format("pci register: {} 0x{:02x} = 0x{:0{}x}\n", FunctionName(a), a.reg,
                       FinalValue(pci, a), 2 * a.width);
  }
}

}  // namespace corvane::sim::cli
