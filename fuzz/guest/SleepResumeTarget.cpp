// SPDX-License-Identifier: BSD-2-Clause
// Guest target: the real sleep-resume.efi (after status-router.efi and
// status-recorder.efi) on the S3 platform, resumed through S3RestoreConfig2
// as `fwsim pei --s3` does. The input is what the platform left in place
// before sleep: the lock box area, the records in the boxes' saved copies
// and the FACS. Each execution restores the snapshot taken after dispatch and
// writes the input over the platform's own layout.
//
// What the module trusts (the addresses and sizes in the slots, the records'
// stacks and entry points) comes from a bounded set the platform can stand
// behind; what it checks (GUIDs, sizes against its buffers, the in-place
// attribute, null records, the FACS's signature, vectors, version and flags)
// is free. From the input the target works out how the resume must end (a
// designed stop, or a wake in a given mode at a given vector) and holds the
// image to it; the platform's models and the wake judge add their own
// verdicts.
//
// Input, read in order (missing bytes read as zero):
//   platform  1 byte   one of kPlatforms (SMM, APIC, executor, pool, HOBs)
//   facs      1 byte   bits 0-1 where (FACS, FACS, none, bad signature),
//                      bits 2-3 X vector (32-bit vector, 0, above 4 GiB, 32-bit vector),
//                      bits 4-5 16-bit vector (its page, 0, an alias of it, its page),
//                      bits 6-7 version (2, 1, 3, raw byte)
//             then Flags (4), OspmFlags (4), and the raw bytes the choices take
//   context   1 byte   bits 0-1 the executor's stack; then IdtrProfile,
//                      S3NvsPageTableAddress, S3DebugBufferAddress (8 each)
//                      and the executor record's own context (24)
//   smm       1 byte   bits 0-1 the SMM resume code's stack; then Cr0, Cr4, Smst
//                      (8 each) and what lies in the five fields the module
//                      writes before it does (34); used on platforms with SMM
//   boxes     1 byte   bits 0-3 used slots, bit 4 every slot used
//   per slot  1 byte   bits 0-2 GUID (the four boxes, three others, a free
//                      slot), bits 3-4 size, bit 5 the other in-place attribute,
//                      bit 6 a null pointer or raw contents, bit 7 raw high attributes;
//             then the raw bytes the choices take
#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>

#include "GuestFuzz.h"
#include "Guid/S3Resume.h"
#include "Ppi/EndOfPeiPhase.h"
#include "pei/PeiFoundation.h"
#include "s3/S3Layout.h"
#include "s3/S3Platform.h"
#include "s3/WakingVectors.h"

namespace corvane::fuzz {
namespace {

using sim::GuestAddress;
namespace layout = sim::s3::layout;

// Every platform has a FACS naming both vectors, so that both are watched;
// which one the module is to take is the input's.
constexpr const char *kPlatforms[] = {
    R"({})",
    R"({"smm": {"signature": "SMMS3_64"}})",
    R"({"smm": {"signature": "SMMS3_32"}})",
    R"({"smm": {"signature": "SMMS3_XX"}})",
    R"({"apic": {"mode": "x2apic", "id": "0x105"}, "smm": {"signature": "SMMS3_64"}})",
    R"({"smm": {"signature": "SMMS3_64", "access_ppi": false, "communication_ppi": false}})",
    R"({"smm": {"signature": "SMMS3_32", "regions": 1, "communicate_status": "0x8000000000000003"}})",
    R"({"executor": {"return_status": "0x8000000000000007"}})",
    R"({"executor": {"writes_real_mode_transfer": false}})",
    R"({"pool_fails": true})",
    R"({"interrupts": true, "smm": {"signature": "SMMS3_64"}})",
    // A second SMRAM descriptor HOB after the platform's, naming a record
    // outside RAM: only the first counts.
    R"({"smm": {"signature": "SMMS3_32"}, "second_smram_hob": true})",
};
constexpr size_t kPlatformCount = std::size(kPlatforms);
constexpr char kSecondHob[] = "second_smram_hob";
constexpr char kBothVectors[] = R"({"waking_vector": "0x9A000", "x_waking_vector": "0xC50000"})";

constexpr std::pair<uint32_t, uint32_t> kOsWakeError{0x80000002, 0x03031004};
constexpr std::pair<uint32_t, uint32_t> kOsWakeProgress{0x00000001, 0x03031006};
constexpr std::pair<uint32_t, uint32_t> kBootScriptError{0x40000002, 0x03031003};
constexpr EFI_GUID kBootScriptReplayed = BOOT_SCRIPT_REPLAYED_PPI_GUID;
constexpr EFI_GUID kEndOfPei = EFI_PEI_END_OF_PEI_PHASE_PPI_GUID;
constexpr char kFile[] = "firmware/sleep-resume/";
const std::string kStatusAssertion = std::string(kFile) + "S3Resume.cpp: !EFI_ERROR (Status)";
const std::string kNoContext = std::string(kFile) + "S3Resume.cpp: AcpiS3Context != ((void *) 0)";
const std::string kNoExecutor =
    std::string(kFile) + "S3Resume.cpp: EfiBootScriptExecutorVariable != ((void *) 0)";
const std::string kUnreachableBootScript = std::string(kFile) + "BootScript.cpp: ((BOOLEAN)(0==1))";
const std::string kUnreachableWake = std::string(kFile) + "WakingVector.cpp: ((BOOLEAN)(0==1))";

constexpr EFI_GUID kBoxGuids[4] = {ACPI_S3_POINTER_GUID, ACPI_S3_CONTEXT_BOX_GUID,
                                   EXECUTOR_POINTER_BOX_GUID, EXECUTOR_CONTEXT_BOX_GUID};
enum Box { kContextPointer, kContext, kExecutorPointer, kExecutor, kOther };
constexpr uint64_t kSlotSpan = 0x100;  // room for each slot's copy and its range

class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint64_t Raw(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t{U8()} << (8 * i);
    return v;
  }

 private:
  const uint8_t *data_;
  size_t size_, at_ = 0;
};

// How the resume must end.
struct Ending {
  std::string assertion;  // a designed assertion, or
  bool halt = false;      // the OS-wake error code and a halt, or
  std::string mode;       // a wake in this mode
  uint64_t vector = 0;    // at this address
  // Past the lookups: the records printed, each line of `lines` on the console.
  bool printed = false;
  // Past the boot script executor: the FACS usable or not, the script failed or not.
  bool replayed = false, usable = false, scriptFailed = false;
  std::vector<std::string> lines;
  std::string Describe() const {
    if (!assertion.empty()) return "the assertion " + assertion;
    if (halt) return "the OS-wake error and a halt";
    return fmt::format("a wake in {} at 0x{:x}", mode, vector);
  }
};

struct Slot {
  Box box = kOther;
  EFI_GUID guid{};
  uint32_t size = 0;
  bool inPlace = false;
  std::vector<uint8_t> bytes;  // the saved copy
};

struct Platform {
  explicit Platform(const char *json)
      : s3(pei, ParseScenario(json)) {
    if (nlohmann::json::parse(json).contains(kSecondHob)) {
      const EFI_MMRAM_DESCRIPTOR elsewhere{.PhysicalStart = 0xDEAD0000,
                                           .CpuStart = 0xDEAD0000,
                                           .PhysicalSize = 0x1000,
                                           .RegionState = EFI_MMRAM_CLOSED};
      pei.CreateGuidHob(kBoxGuids[kContextPointer],
                        std::span(reinterpret_cast<const uint8_t *>(&elsewhere), sizeof elsewhere));
    }
    pei.Dispatch({CORVANE_IMAGE_DIR "/status-router.efi", CORVANE_IMAGE_DIR "/status-recorder.efi",
                  CORVANE_IMAGE_DIR "/sleep-resume.efi"});
    smm = pei.FirstGuidHob(kBoxGuids[kContextPointer]).has_value();
    if (pei.machine().outcome().kind != sim::OutcomeKind::Completed)
      Finding(fmt::format("set-up of {}: {}", json, pei.machine().outcome().Describe()));
    for (const sim::s3::LaidOutBox &b : s3.lockBoxes().boxes()) {
      if (b.standard == sim::s3::StandardBox::AcpiS3Context) context = b.data;
      if (b.standard == sim::s3::StandardBox::ExecutorContext) executor = b.data;
    }
    copies = pei.memory().Allocate(LOCK_BOX_SLOT_COUNT * kSlotSpan, 16);
    ranges = pei.memory().Allocate(LOCK_BOX_SLOT_COUNT * kSlotSpan, 16);
    pei.machine().SetEdgeCounters(gGuestEdges, kGuestEdges);
    s3.TakeSnapshot();
    start = pei.machine().instructionCount();
  }
  static sim::s3::S3Scenario ParseScenario(const char *json) {
    nlohmann::json j = nlohmann::json::parse(json);
    j["facs"] = nlohmann::json::parse(kBothVectors);
    j.erase(kSecondHob);
    return sim::s3::ParseScenario(j);
  }

  sim::PeiFoundation pei;
  sim::s3::S3Platform s3;
  std::vector<uint8_t> context, executor;  // the records as the platform saved them
  GuestAddress copies, ranges;
  bool smm = false;  // the SMRAM descriptor HOB and the SMM resume record exist
  uint64_t start = 0;
};

class Target {
 public:
  void Run(const uint8_t *data, size_t size) {
    Input in(data, size);
    const size_t which = in.U8() % kPlatformCount;
    if (!platforms_[which]) platforms_[which] = std::make_unique<Platform>(kPlatforms[which]);
    Platform &p = *platforms_[which];
    sim::Machine &m = p.pei.machine();
    p.s3.RestoreSnapshot();
    const Ending expected = Lay(p, which, in);
    p.s3.Resume();
    CountGuestInstructions(m.instructionCount() - p.start);
    Judge(p, expected);
  }

 private:
  // Writes the input into guest memory and gives the ending it calls for.
  Ending Lay(Platform &p, size_t which, Input &in) {
    sim::GuestMemory &mem = p.pei.memory();
    // The FACS.
    const uint8_t f = in.U8();
    EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE facs{};
    std::memcpy(&facs.Signature, "FACS", 4);
    facs.Length = sizeof(facs);
    facs.Flags = static_cast<uint32_t>(in.Raw(4));
    facs.OspmFlags = static_cast<uint32_t>(in.Raw(4));
    uint64_t table = layout::kFacs;
    if ((f & 3) == 2) table = 0;
    if ((f & 3) == 3) {
      facs.Signature = static_cast<uint32_t>(in.Raw(4));
      if (std::memcmp(&facs.Signature, "FACS", 4) == 0) facs.Signature ^= 1;
    }
    switch ((f >> 2) & 3) {
      case 1: facs.XFirmwareWakingVector = 0; break;
      case 2: facs.XFirmwareWakingVector = in.Raw(4) | (1ull << 32); break;
      default: facs.XFirmwareWakingVector = layout::kWakingVector32; break;
    }
    switch ((f >> 4) & 3) {
      case 1: facs.FirmwareWakingVector = 0; break;
      case 2: facs.FirmwareWakingVector = layout::kWakingVector16 | (in.U8() << 20); break;
      default: facs.FirmwareWakingVector = layout::kWakingVector16; break;
    }
    const uint8_t versions[3] = {2, 1, 3};
    facs.Version = (f >> 6) == 3 ? in.U8() : versions[f >> 6];
    mem.Write(GuestAddress(layout::kFacs), facs);

    // The records the boxes hold.
    const uint8_t c = in.U8();
    std::vector<uint8_t> context = p.context;
    AcpiS3Context record;
    std::memcpy(&record, context.data(), sizeof record);
    record.AcpiFacsTable = table;
    const uint64_t stacks[4][2] = {{layout::kBootScriptStack, layout::kBootScriptStackSize},
                                   {layout::kBootScriptStack, 0x1000},
                                   {layout::kBootScriptStack + 0x8000, 0x8000},
                                   {layout::kBootScriptStack, layout::kBootScriptStackSize}};
    record.BootScriptStackBase = stacks[c & 3][0];
    record.BootScriptStackSize = stacks[c & 3][1];
    record.IdtrProfile = in.Raw(8);
    record.S3NvsPageTableAddress = in.Raw(8);
    record.S3DebugBufferAddress = in.Raw(8);
    std::memcpy(context.data(), &record, sizeof record);
    std::vector<uint8_t> executor = p.executor;
    for (size_t i = sizeof(EfiBootScriptExecutorVariable); i < executor.size(); ++i)
      executor[i] = in.U8();

    // The SMM resume record, as far as the module only prints it or writes it.
    const uint8_t r = in.U8();
    const GuestAddress smmRecord(layout::kSmmResumeRecord);
    SmmS3ResumeRecord smm = mem.Read<SmmS3ResumeRecord>(smmRecord);
    const uint64_t smmStacks[3][2] = {{layout::kSmmResumeStack, layout::kSmmResumeStackSize},
                                      {layout::kSmmResumeStack, 0x1000},
                                      {layout::kSmmResumeStack + 0x8000, 0x8000}};
    smm.StackBase = smmStacks[(r & 3) % 3][0];
    smm.StackSize = smmStacks[(r & 3) % 3][1];
    smm.Cr0 = in.Raw(8);
    smm.Cr4 = in.Raw(8);
    smm.Smst = in.Raw(8);
    smm.ReturnCs = static_cast<uint16_t>(in.Raw(2));
    smm.ReturnEntryPoint = in.Raw(8);
    smm.ReturnContext1 = in.Raw(8);
    smm.ReturnContext2 = in.Raw(8);
    smm.ReturnStackPointer = in.Raw(8);
    if (p.smm) mem.Write(smmRecord, smm);

    // The lock box area: the slots, their copies, and the ranges they were saved from.
    const uint8_t b = in.U8();
    const size_t used = (b & 0x10) ? LOCK_BOX_SLOT_COUNT : (b & 0x0F);
    std::vector<Slot> slots(used);
    bool placed[4] = {};
    for (size_t i = 0; i < used; ++i) {
      Slot &s = slots[i];
      const uint8_t k = in.U8();
      const uint64_t copy = p.copies.value + i * kSlotSpan;
      uint64_t from = p.ranges.value + i * kSlotSpan;
      const int g = k & 7;
      const int sizeChoice = (k >> 3) & 3;
      if (g < 4) {
        s.box = static_cast<Box>(g);
        s.guid = kBoxGuids[g];
      } else {
        s.guid = kBoxGuids[g % 4];
        s.guid.Data4[7] ^= static_cast<uint8_t>(g == 7 ? 0 : in.U8() | 1);
      }
      const bool isPointer = s.box == kContextPointer || s.box == kExecutorPointer;
      const bool isRecord = s.box == kContext || s.box == kExecutor;
      if (isPointer) {
        const uint64_t pointer = (k & 0x40) ? 0
                                 : s.box == kContextPointer ? layout::kAcpiS3Context
                                                            : layout::kExecutorRecord;
        // Three bytes hold either record's address; fewer would point elsewhere.
        const uint32_t sizes[3] = {8, 7, 9};
        s.size = sizeChoice < 3 ? sizes[sizeChoice] : 3 + in.U8() % 6;
        for (uint32_t j = 0; j < s.size; ++j)
          s.bytes.push_back(j < 8 ? static_cast<uint8_t>(pointer >> (8 * j)) : in.U8());
      } else if (isRecord) {
        const std::vector<uint8_t> &bytes = s.box == kContext ? context : executor;
        const uint32_t standard = static_cast<uint32_t>(bytes.size());
        const uint32_t sizes[4] = {standard, standard - 1, standard + 1, standard};
        s.size = sizes[sizeChoice];
        s.bytes = bytes;
        s.bytes.resize(s.size);
        if (s.size > standard) s.bytes.back() = in.U8();
        // The first box of a record is saved from the record; a later one, which
        // the module's lookups never find, from a range of its own.
        if (!placed[s.box]) {
          from = s.box == kContext ? layout::kAcpiS3Context : layout::kExecutorRecord;
          placed[s.box] = true;
        }
      } else {
        s.size = g == 7 ? 0 : static_cast<uint32_t>(in.U8() % kSlotSpan);
        for (uint32_t j = 0; j < s.size; ++j) s.bytes.push_back((k & 0x40) ? in.U8() : 0);
      }
      s.inPlace = isRecord != ((k & 0x20) != 0);
      uint64_t attributes = s.inPlace ? LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE : 0;
      if (k & 0x80) attributes |= in.Raw(8) & ~LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE;
      LockBoxEntry entry{};
      entry.Guid = s.guid;
      entry.SavedFromAddress = from;
      entry.SavedCopyAddress = copy;
      entry.Size = s.size;
      entry.Attributes = attributes;
      mem.Write(GuestAddress(LOCK_BOX_FIRST_SLOT_ADDRESS + i * sizeof(LockBoxEntry)), entry);
      mem.WriteBytes(GuestAddress(copy), s.bytes);
    }
    for (size_t i = used; i < LOCK_BOX_SLOT_COUNT; ++i)
      mem.Write(GuestAddress(LOCK_BOX_FIRST_SLOT_ADDRESS + i * sizeof(LockBoxEntry)),
                LockBoxEntry{});
    // The records' own places are cleared, as the lock box writer leaves them.
    mem.Fill(GuestAddress(layout::kAcpiS3Context), 0x100, 0);
    mem.Fill(GuestAddress(layout::kExecutorRecord), 0x100, 0);
    Ending e = Expect(which, slots, facs, table);
    if (e.printed) e.lines = Lines(p.smm, record, facs, smm);
    return e;
  }

  // What the module prints of the fields it only prints (%x: the low 32 bits
  // in upper-case hex), and of the vector the FACS gives.
  static std::vector<std::string> Lines(bool smm, const AcpiS3Context &record,
                                        const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE &facs,
                                        const SmmS3ResumeRecord &r) {
    auto line = [](const std::string &label, uint64_t value) {
      return fmt::format("\n{}{:X}\r\n", label, value & 0xFFFFFFFF);
    };
    std::vector<std::string> lines = {
        line("AcpiS3Context->IdtrProfile = ", record.IdtrProfile),
        line("AcpiS3Context->S3NvsPageTableAddress = ", record.S3NvsPageTableAddress),
        line("AcpiS3Context->S3DebugBufferAddress = ", record.S3DebugBufferAddress),
        line("AcpiS3Context->BootScriptStackSize = ", record.BootScriptStackSize),
    };
    if (record.AcpiFacsTable != 0) lines.push_back(line("Waking Vector = ", facs.FirmwareWakingVector));
    if (smm) {
      const std::pair<const char *, uint64_t> fields[] = {
          {"SMM S3 CR0", r.Cr0}, {"SMM S3 CR4", r.Cr4}, {"SMM S3 Smst", r.Smst},
          {"SMM S3 Stack Size", r.StackSize}};
      for (const auto &[label, value] : fields)
        lines.push_back(line(fmt::format("{:<32}= ", label), value));
    }
    return lines;
  }

  // The module's lookups and decisions, worked out from what was laid.
  static Ending Expect(size_t which, const std::vector<Slot> &slots,
                       const EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE &facs, uint64_t table) {
    auto find = [&](Box box) -> const Slot * {
      for (const Slot &s : slots) {
        if (s.size == 0) return nullptr;
        if (std::memcmp(&s.guid, &kBoxGuids[box], sizeof(EFI_GUID)) == 0) return &s;
      }
      return nullptr;
    };
    auto pointer = [&](Box box, uint64_t &value) {
      const Slot *s = find(box);
      if (s == nullptr || s->size > 8) return false;
      value = 0;
      std::memcpy(&value, s->bytes.data(), s->size);
      return true;
    };
    auto inPlace = [&](Box box) {
      const Slot *s = find(box);
      return s != nullptr && s->inPlace;
    };
    uint64_t context = 0, executor = 0;
    if (!pointer(kContextPointer, context) || !inPlace(kContext)) return {.assertion = kStatusAssertion};
    if (context == 0) return {.assertion = kNoContext};
    if (!pointer(kExecutorPointer, executor) || !inPlace(kExecutor)) return {.assertion = kStatusAssertion};
    if (executor == 0) return {.assertion = kNoExecutor};
    const std::string platform = kPlatforms[which];
    if (platform.find("pool_fails") != std::string::npos)
      return {.assertion = kUnreachableBootScript, .printed = true};
    const bool usable = table != 0 && std::memcmp(&facs.Signature, "FACS", 4) == 0 &&
                        (facs.FirmwareWakingVector != 0 || facs.XFirmwareWakingVector != 0);
    Ending e{.printed = true,
             .replayed = true,
             .usable = usable,
             .scriptFailed = platform.find("return_status") != std::string::npos};
    if (!usable || (facs.XFirmwareWakingVector == 0 &&
                    platform.find("writes_real_mode_transfer") != std::string::npos)) {
      e.halt = true;
    } else if (facs.XFirmwareWakingVector != 0) {
      if (facs.Version == 2 && (facs.Flags & 2) != 0 && (facs.OspmFlags & 1) != 0) {
        e.assertion = kUnreachableWake;
      } else if (facs.XFirmwareWakingVector > 0xFFFFFFFFull) {
        e.halt = true;
      } else {
        e.mode = "protected32";
        e.vector = facs.XFirmwareWakingVector;
      }
    } else {
      e.mode = "real16";
      e.vector = sim::s3::RealModeLinear(facs.FirmwareWakingVector);
    }
    return e;
  }

  static void Judge(Platform &p, const Ending &expected) {
    const sim::Outcome &o = p.pei.machine().outcome();
    const sim::s3::S3Observations &seen = p.s3.observations();
    for (const std::string &problem : seen.executor.problems)
      Finding("the boot script executor's entry: " + problem);
    for (const std::string &problem : seen.smmResume.problems)
      Finding("the SMM resume code's entry: " + problem);
    const std::optional<sim::s3::Wake> wake = p.s3.wake();
    std::string got;
    if (wake) {
      if (wake->mode != expected.mode || wake->vector != expected.vector)
        got = fmt::format("a wake in {} at 0x{:x}", wake->mode, wake->vector);
    } else if (o.kind == sim::OutcomeKind::Halted && !o.assertion.empty()) {
      if (sim::AssertionKey(o.assertion) != expected.assertion) got = o.Describe();
    } else if (o.kind == sim::OutcomeKind::Halted) {
      const bool reported = !seen.statusCodes.empty() && seen.statusCodes.back() == kOsWakeError;
      if (!expected.halt || !reported)
        got = o.Describe() + (reported ? "" : " without the OS-wake error code");
    } else {
      got = o.Describe();
    }
    if (!got.empty()) Finding(fmt::format("expected {}, got {}", expected.Describe(), got));
    const std::string &console = p.pei.machine().console().text();
    for (const std::string &line : expected.lines) {
      if (console.find(line) == std::string::npos)
        Finding(fmt::format("the console lacks the line \"{}\" after {}",
                            line.substr(1, line.size() - 3), expected.Describe()));
    }
    if (expected.replayed) CheckSignals(seen, expected);
  }

  // Back from the executor the module signals what it did: the replayed
  // script always, a failed script's error code, and only for a usable FACS
  // the end of PEI and the OS-wake progress code.
  static void CheckSignals(const sim::s3::S3Observations &seen, const Ending &expected) {
    auto installed = [&](const EFI_GUID &guid) {
      for (const EFI_GUID &g : seen.ppisInstalled)
        if (std::memcmp(&g, &guid, sizeof guid) == 0) return true;
      return false;
    };
    auto reported = [&](std::pair<uint32_t, uint32_t> code) {
      return std::find(seen.statusCodes.begin(), seen.statusCodes.end(), code) !=
             seen.statusCodes.end();
    };
    const std::pair<bool, bool> kChecks[] = {
        {installed(kBootScriptReplayed), true},
        {installed(kEndOfPei), expected.usable},
        {reported(kBootScriptError), expected.scriptFailed},
        {reported(kOsWakeProgress), expected.usable},
    };
    const char *kWhat[] = {"the replayed-script PPI", "the end-of-PEI PPI",
                           "the boot script error code", "the OS-wake progress code"};
    for (size_t i = 0; i < std::size(kChecks); ++i) {
      if (kChecks[i].first != kChecks[i].second)
        Finding(fmt::format("{} {} after {} (FACS {}usable, script {})", kWhat[i],
                            kChecks[i].first ? "came" : "did not come", expected.Describe(),
                            expected.usable ? "" : "not ",
                            expected.scriptFailed ? "failed" : "replayed"));
    }
  }

  std::array<std::unique_ptr<Platform>, kPlatformCount> platforms_;
};

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return corvane::fuzz::RunGuestTarget<corvane::fuzz::Target>(data, size);
}
