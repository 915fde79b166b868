// SPDX-License-Identifier: BSD-2-Clause
// The platform state a run left behind, for fwsim pei's report: the PCI
// configuration accesses with the final values of the registers they
// touched, and the model-specific register reads and writes.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

#include "core/Machine.h"

namespace corvane::sim::cli {

// {"address_register": n, "accesses": [{"op": "read"|"write", "function":
// "0:1.3", "register", "width", "value"}], "accesses_left_out": n,
// "registers": [{"function", "register", "width", "value"}]}: registers in
// the order first touched, with their values now.
nlohmann::json PciJson(PciConfig &pci);
// {"reads": [{"msr", "value"}], "writes": [{"msr", "value"}]} in order.
nlohmann::json MsrJson(const MsrTable &msrs);
// "pci write: 0:1.3 register 0x40 (4 bytes) = 0x0000b001" per write, then
// "pci register: ..." with the final value of each register written.
void PrintPciWrites(std::ostream &out, PciConfig &pci);

}  // namespace corvane::sim::cli
