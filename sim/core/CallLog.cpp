// SPDX-License-Identifier: BSD-2-Clause
#include "core/CallLog.h"

#include <fmt/format.h>

#include "core/EfiStatus.h"

namespace corvane::sim {

namespace {

// Strings as they are unless they hold control characters (console text).
std::string Show(const nlohmann::json &value) {
  if (!value.is_string()) return value.dump();
  const std::string &s = value.get_ref<const std::string &>();
  for (char c : s) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and so as
    // control characters. Text with a newline goes through dump, which quotes and escapes it, so a
    // record stays on one line.
    if (static_cast<unsigned char>(c) < 0x20) return value.dump();
  }
  return s;
}

std::string Fields(const nlohmann::json &object) {
  std::string out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!out.empty()) out += ", ";
    out += it.key() + "=" + Show(it.value());
  }
  return out;
}

}  // namespace

std::string Hex(uint64_t value) { return fmt::format("0x{:x}", value); }

nlohmann::json CallRecord::ToJson() const {
  nlohmann::json j = {{"service", service}, {"args", args}};
  if (!path.empty()) j["path"] = path;
  if (!result.empty()) j["result"] = result;
  if (returnsStatus) {
    // "status" has carried the name from the start; the name is also
    // "status_name", as in every other report, and the number "status_code".
    j["status"] = EfiStatusName(status);
    j["status_name"] = EfiStatusName(status);
    j["status_code"] = status;
  }
  return j;
}

std::string CallRecord::Format() const {
  std::string out = service + "(" + Fields(args) + ")";
  if (returnsStatus) out += " -> " + EfiStatusName(status);
  if (!result.empty()) out += " {" + Fields(result) + "}";
  return out;
}

size_t CallLog::Begin(std::string service, uint64_t caller) {
  CallRecord r;
  r.service = std::move(service);
  r.caller = caller;
  // The first call of a service creates its count at zero. The count must match the service's
  // records in records_, which is why Truncate lowers it again.
  size_t &kept = kept_[r.service];
  if (kept == kMaxRecordsPerService) {
    ++leftOut_[r.service];
    ++leftOutCalls_;
    // Unkept indices start at kUnkept and are not reused, so at and Finish can tell the two stores
    // apart by comparing the index alone.
    running_[nextUnkept_] = std::move(r);
    return nextUnkept_++;
  }
  ++kept;
  records_.push_back(std::move(r));
  return records_.size() - 1;
}

CallRecord &CallLog::at(size_t index) {
  // A reference into records_ holds only until the next Begin, whose push_back may move the
  // vector. Across a nested call, hold the index instead.
  return index >= kUnkept ? running_.at(index) : records_.at(index);
}

void CallLog::Finish(size_t index) {
  if (index >= kUnkept) running_.erase(index);
}

void CallLog::Truncate(size_t n) {
  while (records_.size() > n) {
    // Without this the service would reach its cap early, counting records that are gone. The name
    // is read before pop_back destroys the record.
    --kept_[records_.back().service];
    records_.pop_back();
  }
}

void CallLog::Rewind(const Mark &mark) {
  Truncate(mark.records);
  // Begin raises the total with every change to leftOut_, so an equal total is taken as an
  // unchanged map and the copy is skipped.
  if (leftOutCalls_ == mark.leftOutCalls) return;
  leftOut_ = mark.leftOut;
  leftOutCalls_ = mark.leftOutCalls;
}

void CallLog::Clear() {
  records_.clear();
  kept_.clear();
  leftOut_.clear();
  leftOutCalls_ = 0;
}

nlohmann::json CallLog::ToJson() const {
  nlohmann::json calls = nlohmann::json::array();
  for (const CallRecord &r : records_) calls.push_back(r.ToJson());
  return calls;
}

std::vector<CallRecord> CallLog::Of(const std::string &service) const {
  std::vector<CallRecord> out;
  for (const CallRecord &r : records_) {
    if (r.service == service) out.push_back(r);
  }
  return out;
}

size_t CallLog::Count(const std::string &service) const {
  size_t n = 0;
  // Only kept records count: after 1,200 calls of one service this gives 1,000, and leftOut holds
  // the other 200.
  for (const CallRecord &r : records_) n += r.service == service ? 1 : 0;
  return n;
}

std::string CallLog::Format() const {
  std::string out;
  for (const CallRecord &r : records_) out += r.Format() + "\n";
  return out;
}

}  // namespace corvane::sim
