// SPDX-License-Identifier: BSD-2-Clause
// What `fwsim pei --s3` adds to the report: the wake (outcome.wake), the S3
// platform's observations (the "s3" key), the stacks of the run, and the
// resume told as a story in the text output.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

#include "s3/S3Platform.h"

namespace corvane::sim::cli {

nlohmann::json WakeJson(const s3::Wake &wake);
// "woke: protected32 at the x_waking_vector 0xc50000, CS 0x10 (32-bit), ..."
std::string WakeText(const s3::Wake &wake);
nlohmann::json S3Json(const s3::S3Platform &platform);
// [{"name", "top", "lowest", "bytes"}]: the deepest use of each stack the run was on.
nlohmann::json StacksJson(Machine &machine);
void PrintS3Story(std::ostream &out, Machine &machine, const s3::S3Platform &platform);

}  // namespace corvane::sim::cli
