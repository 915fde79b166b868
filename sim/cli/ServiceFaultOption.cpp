// SPDX-License-Identifier: BSD-2-Clause
#include "cli/ServiceFaultOption.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "cli/CommandLine.h"
#include "cli/Numbers.h"
#include "core/EfiStatus.h"
#include "core/ServiceTable.h"

namespace corvane::sim::cli {

namespace {

// Statuses by name, for the command line: the error statuses and success.
std::optional<EFI_STATUS> StatusByName(const std::string &name) {
  // Searches by building each error status from its code and comparing names: code 7 becomes
  // 0x8000000000000007, which is EFI_DEVICE_ERROR. Warning statuses are not tried.
  for (EFI_STATUS s = 1; s <= 40; ++s) {
    const EFI_STATUS error = ENCODE_ERROR(s);
    if (EfiStatusName(error) == name) return error;
  }
  // Success has no error bit, so the loop cannot produce it.
  if (name == "EFI_SUCCESS") return EFI_SUCCESS;
  return std::nullopt;
}

}  // namespace

EFI_STATUS NaturalFailure(const std::string &service) {
  return NaturalErrorOfMember(service).value_or(EFI_DEVICE_ERROR);
}

ServiceFault ParseServiceFault(const std::string &text, DefaultFailureStatus defaultStatus) {
  ServiceFault f;
  std::string name = text;
  std::optional<std::string> status;
  // The status is cut off first, then the call number from what is left.
  // "AllocatePool#3=EFI_DEVICE_ERROR" gives the status text, then call 3, then the name
  // AllocatePool.
  if (const size_t eq = name.find('='); eq != std::string::npos) {
    status = name.substr(eq + 1);
    name.resize(eq);
  }
  if (const size_t hash = name.find('#'); hash != std::string::npos) {
    const std::string call = name.substr(hash + 1);
    // The 32-bit limit keeps the cast to unsigned below from losing digits.
    const std::optional<uint64_t> n = ParseNumber(call, UINT32_MAX);
    if (!n) throw std::invalid_argument("call number " + NotANumberMessage(call, 32));
    if (*n == 0) throw std::invalid_argument("call numbers count from 1, not 0");
    f.call = static_cast<unsigned>(*n);
    name.resize(hash);
  }
  // Tested after both cuts, so "#3" and "=7" are refused here too.
  if (name.empty()) throw std::invalid_argument("no service named in \"" + text + "\"");
  f.service = name;
  // Needs the bare service name, so it comes after the cuts; a status given in the text replaces
  // it below.
  f.status = defaultStatus(name);
  if (status) {
    if (const std::optional<EFI_STATUS> byName = StatusByName(*status)) {
      f.status = *byName;
    } else if (const std::optional<uint64_t> n = ParseNumber(*status, UINT64_MAX)) {
      f.status = *n;
    } else {
      throw std::invalid_argument("status " + NotANumberMessage(*status, 64) +
                                  " nor a status name");
    }
  }
  return f;
}

void DeclareServiceFaultOption(OptionSet &options, std::vector<ServiceFault> &faults,
                               DefaultFailureStatus defaultStatus, const std::string &help) {
  // The callback keeps a reference to faults, so the vector must outlive the parsing of the
  // options.
  options.Texts(
      "--fail",
      [&faults, defaultStatus](const std::vector<std::string> &all) {
        for (const std::string &text : all) {
          try {
            faults.push_back(ParseServiceFault(text, defaultStatus));
          } catch (const std::invalid_argument &e) {
            // Rewraps the parser's error so that the message names the option.
            throw OptionError("--fail", e.what());
          }
        }
      },
      help, "SERVICE[#N][=STATUS]");
}

void InjectServiceFaults(ServiceTables &tables, const std::vector<ServiceFault> &faults) {
  if (faults.empty()) return;
  // The hook owns the plan through a shared pointer, so the plan lives as long as the hook, and
  // copies of the hook use the same plan.
  auto plan = std::make_shared<ServiceFaultPlan>(faults);
  tables.failService = [plan](const std::string &service) -> std::optional<uint64_t> {
    return plan->Hit(service);
  };
}

}  // namespace corvane::sim::cli
