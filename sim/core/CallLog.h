// SPDX-License-Identifier: BSD-2-Clause
// The record of every service call a guest made through a services table or
// an interface the platform built from rows: the service's name as the
// interface names it, its arguments as the guest passed them (decoded where that helps:
// memory types, allocation types, GUIDs by protocol name, file paths), the
// values it gave back, and its status. Calls are kept in the order they
// were made; a call made from inside another (a notify function calling a
// service) comes after the outer call's record.
//
// The log keeps at most kMaxRecordsPerService records of one service: a guest
// that calls SetVariable 2,000 times with 60,000 bytes each would otherwise
// hold gigabytes of decoded arguments. Later calls of that service are still
// recorded while they run (for onCall, the live trace) but not kept; leftOut
// counts them by service.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Base.h"

namespace corvane::sim {

// "0x1f40": how records show addresses, handles and flags.
std::string Hex(uint64_t value);

struct CallRecord {
  std::string service;                             // "AllocatePages", "EFI_FILE_PROTOCOL.Read", ...
  nlohmann::json args = nlohmann::json::object();  // decoded arguments
  nlohmann::json result = nlohmann::json::object();  // outputs (Memory, BufferSize, ...)
  std::string path;  // file opens: the path opened, as the volume shows it
  EFI_STATUS status = EFI_SUCCESS;
  bool returnsStatus = true;  // false for RaiseTPL, RestoreTPL, CopyMem, ...
  uint64_t caller = 0;        // guest return address

  nlohmann::json ToJson() const;
  // One line: "AllocatePages(Type=AllocateAddress, ...) -> EFI_SUCCESS {Memory=0x1000000}".
  std::string Format() const;
};

inline constexpr size_t kMaxRecordsPerService = 1000;

class CallLog {
 public:
  // Starts a record and gives its index; records stay in call order.
  size_t Begin(std::string service, uint64_t caller);
  CallRecord &at(size_t index);
  // The call of this record is over: a record beyond the service's cap goes.
  void Finish(size_t index);
  const std::vector<CallRecord> &records() const { return records_; }
  // Back to the first n records (a snapshot's).
  void Truncate(size_t n);
  // A moment of the log, and back to it: its records and the calls left
  // out by then (a snapshot's; the counts are copied only when they grew).
  struct Mark {
    size_t records = 0;
    uint64_t leftOutCalls = 0;
    std::map<std::string, uint64_t> leftOut;
  };
  Mark mark() const { return {records_.size(), leftOutCalls_, leftOut_}; }
  void Rewind(const Mark &mark);
  // Calls not kept, by service.
  const std::map<std::string, uint64_t> &leftOut() const { return leftOut_; }
  // The kept records as a JSON array.
  nlohmann::json ToJson() const;
  // Records of one service, in order.
  std::vector<CallRecord> Of(const std::string &service) const;
  size_t Count(const std::string &service) const;
  std::string Format() const;
  void Clear();

  // Called when a record is finished (for live printing).
  std::function<void(const CallRecord &)> onCall;

 private:
  // Indices from here on name records beyond the cap, kept only while their call runs.
  static constexpr size_t kUnkept = size_t{1} << 62;

  std::vector<CallRecord> records_;
  std::map<std::string, size_t> kept_;  // records_ per service
  std::map<std::string, uint64_t> leftOut_;
  uint64_t leftOutCalls_ = 0;  // over all services
  std::map<size_t, CallRecord> running_;  // unkept records of calls in progress
  size_t nextUnkept_ = kUnkept;
};

}  // namespace corvane::sim
