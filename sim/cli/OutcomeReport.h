// SPDX-License-Identifier: BSD-2-Clause
// How a run ended, in the words every fwsim command uses: "completed",
// "returned", "exited", "halted", "fault", "out_of_budget", "arrived",
// "woke", "timeout".
#pragma once

#include <nlohmann/json.hpp>
#include <initializer_list>
#include <string>

#include "core/CallLog.h"
#include "core/Outcome.h"

namespace corvane::sim::cli {

// The JSON "kind" of a machine outcome; a machine still running after the
// command's last call has completed what it was asked to do.
const char *OutcomeWord(OutcomeKind kind);

// {"kind": ..., "detail": ...} with "assertion" for a halt, "code" for an
// exit, and "status" and "status_name" for an entry that returned; a
// completed or returned run has a "detail" only when the platform gave one.
nlohmann::json OutcomeJson(const Outcome &outcome);

// A status as every report gives it: {"status": 14, "status_name": "EFI_NOT_FOUND"},
// with FIELDS before them ({{"image", ...}}).
nlohmann::json StatusJson(EFI_STATUS status, nlohmann::json fields = nlohmann::json::object());

// Gives each address key of J that holds a number a twin KEY_hex with the
// same address as a hex string ("0x1000"), the form "calls" gives addresses
// in; the number stays where it was.
nlohmann::json WithHexTwins(nlohmann::json j, std::initializer_list<const char *> keys);

// "halted: ASSERT ... (at status-recorder.efi+0x1234)", "completed", "exited with code 3".
std::string OutcomeText(const Outcome &outcome);

// The --trace rows of a JSON report: "calls", and "calls_left_out" (calls by
// service beyond the log's kMaxRecordsPerService) when there are any.
void PutCalls(nlohmann::json &report, const CallLog &log);

}  // namespace corvane::sim::cli
