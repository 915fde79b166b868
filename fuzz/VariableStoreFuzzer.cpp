// SPDX-License-Identifier: BSD-2-Clause
// The variable store file loader over any bytes. A file it accepts must be
// one that a store could have saved: saving it again gives the same bytes,
// and every record is a variable that SetVariable would create in an empty
// store (a known attribute set with non-volatile storage, a name without a
// NUL, data, and no second record of the same name and vendor). A file it
// refuses gives a VariableStoreError naming the file and leaves the store as
// it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "uefi/VariableStore.h"

using corvane::sim::uefi::Variable;
using corvane::sim::uefi::VariableStore;
using corvane::sim::uefi::VariableStoreError;

namespace {

[[noreturn]] void Fail(const std::string &What) {
  std::fprintf(stderr, "variable store fuzzer: %s\n", What.c_str());
  std::abort();
}

constexpr EFI_GUID kVendor = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

bool SameVariables(const VariableStore &A, const VariableStore &B) {
  if (A.variables().size() != B.variables().size()) return false;
  for (size_t I = 0; I < A.variables().size(); I++) {
    const Variable &X = A.variables()[I], &Y = B.variables()[I];
    if (std::memcmp(&X.vendor, &Y.vendor, sizeof X.vendor) != 0 || X.name != Y.name ||
        X.attributes != Y.attributes || X.data != Y.data) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::span<const uint8_t> Bytes(Data, Size);
  VariableStore Store;
  const uint8_t Kept[] = {1, 2, 3};
  Store.Set(u"Kept", kVendor, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Kept);
  VariableStore Before = Store;
  try {
    Store.Deserialize(Bytes, "store.bin");
  } catch (const VariableStoreError &Error) {
    if (std::string(Error.what()).rfind("store.bin: ", 0) != 0) {
      Fail(std::string("the error does not name the file: ") + Error.what());
    }
    if (!SameVariables(Store, Before)) Fail("a refused file changed the store");
    return 0;
  }

  if (Store.Serialize() != std::vector<uint8_t>(Bytes.begin(), Bytes.end())) {
    Fail("saving the loaded store gives other bytes");
  }
  VariableStore Replayed;
  for (const Variable &V : Store.variables()) {
    if (V.name.find(u'\0') != std::u16string::npos) Fail("a loaded name holds a NUL");
    if (Replayed.Find(V.name, V.vendor) != nullptr) Fail("two records of one variable were loaded");
    if (Replayed.Set(V.name, V.vendor, V.attributes, V.data) != EFI_SUCCESS) {
      Fail("a record that SetVariable refuses was loaded");
    }
  }
  if (!SameVariables(Store, Replayed)) Fail("a loaded record is not what SetVariable stores");
  return 0;
}
