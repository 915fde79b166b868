// SPDX-License-Identifier: BSD-2-Clause
// An S3 resume scenario: what the platform looks like when the PEI phase's
// hand-off code calls S3RestoreConfig2. Every key of the JSON file is
// optional; the defaults give a successful 32-bit wake without SMM. The keys
// and their defaults are documented in docs/s3-scenarios.md.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Base.h"
#include "sleep-resume/S3ResumeRecords.h"
#include "core/LocalApic.h"
#include "s3/S3Layout.h"

namespace corvane::sim::s3 {

// A scenario file that cannot be used; the message names the key and the value.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The four boxes the resume path restores, by their short names.
enum class StandardBox { AcpiS3Pointer, AcpiS3Context, ExecutorPointer, ExecutorContext };

// One slot of the lock box area. Without a GUID the slot is free (Size 0).
// Unset fields take the standard box's values for a standard GUID, and for
// any other GUID: a fresh range for `from` and `copy`, the data's length for
// `size`, not restorable in place, and zero bytes.
struct LockBoxSpec {
  std::optional<EFI_GUID> guid;
  std::optional<uint64_t> from;
  std::optional<uint64_t> copy;
  std::optional<uint32_t> size;
  std::optional<bool> inPlace;
  std::optional<std::vector<uint8_t>> data;

  bool freeSlot() const { return !guid || (size && *size == 0); }
};

struct FacsSpec {
  uint64_t address = layout::kFacs;
  std::string signature = "FACS";
  uint8_t version = 2;
  uint32_t flags = 0;
  uint32_t ospmFlags = 0;
  uint32_t wakingVector = 0;
  uint64_t xWakingVector = layout::kWakingVector32;
};

struct SmmSpec {
  uint64_t signature = SMM_S3_RESUME_SMM_64;
  uint32_t regions = 3;
  bool accessPpi = true;
  bool communicationPpi = true;
  uint64_t communicateStatus = 0;  // what Communicate returns
};

struct ExecutorSpec {
  uint64_t returnStatus = 0;
  bool writesRealModeTransfer = true;
};

struct ApicSpec {
  ApicMode mode = ApicMode::XApic;
  uint32_t id = 0;
  std::optional<uint32_t> initialId;  // default: the same as id
  uint32_t family = 6;
  uint32_t deliveryPendingReads = 0;  // reads of the ICR that still show a send pending
};

struct S3Scenario {
  std::vector<LockBoxSpec> lockBoxes;  // slot order; the standard four by default
  bool lockBoxSignature = true;
  std::optional<FacsSpec> facs;  // nullopt: no FACS (AcpiFacsTable 0)
  std::optional<SmmSpec> smm;    // nullopt: no SMRAM descriptor HOB
  ExecutorSpec executor;
  ApicSpec apic;
  bool poolFails = false;
  // The interrupt flag S3RestoreConfig2 is called with; none: as the command's --interrupts.
  std::optional<bool> interrupts;
};

// The scenario every key of which is at its default.
S3Scenario DefaultScenario();
// The box of a standard GUID, if it is one.
std::optional<StandardBox> StandardBoxOf(const EFI_GUID &guid);
const char *StandardBoxName(StandardBox box);  // "acpi_s3_pointer", ...

// Throw ScenarioError naming the key ("facs.version: 300 does not fit in 8 bits").
S3Scenario ParseScenario(const nlohmann::json &json);
// A scenario text nested deeper than kMaxScenarioDepth is refused.
inline constexpr int kMaxScenarioDepth = 32;
S3Scenario ParseScenarioText(const std::string &text);
// A scenario file is read up to kMaxScenarioFileSize bytes.
inline constexpr uint64_t kMaxScenarioFileSize = 1 << 20;
S3Scenario LoadScenario(const std::string &path);

// "SMMS3_64" for the 8 bytes of a signature as a little-endian number.
std::string SignatureText(uint64_t signature);

}  // namespace corvane::sim::s3
