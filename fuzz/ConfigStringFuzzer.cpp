// SPDX-License-Identifier: BSD-2-Clause
// The routing model's configuration strings over any text (each input byte a
// UTF-16 unit): parsed as a request and as a response, and through both
// block conversions. Progress always lies within the string; a failure
// carries a message; BlockToConfig's result is a response that ConfigToBlock
// takes whole and that gives back the block's bytes it named; a block that is
// too small is left alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dxe/ConfigString.h"

using namespace corvane::sim::dxe;

namespace {

constexpr size_t kBlockSize = 36;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "config string fuzzer: %s\n", What);
  std::abort();
}

void CheckParsed(const ParsedConfig &Parsed, size_t Length) {
  if (Parsed.error && (Parsed.error->progress > Length || Parsed.error->message.empty())) {
    Fail("a parse error without a message or with Progress past the string");
  }
  for (const ConfigElement &E : Parsed.elements) {
    if (E.at >= Length) Fail("an element starts past the string");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::u16string Text(Data, Data + Size);
  CheckParsed(ParseConfig(Text, ConfigKind::Request), Text.size());
  CheckParsed(ParseConfig(Text, ConfigKind::Response), Text.size());

  std::vector<uint8_t> Block(kBlockSize);
  for (size_t I = 0; I < kBlockSize; I++) Block[I] = static_cast<uint8_t>(I * 29 + 7);
  BlockToConfigResult Config = BlockToConfig(Text, Block);
  if (Config.progress > Text.size()) Fail("BlockToConfig's Progress lies past the request");
  if (Config.status != EFI_SUCCESS) {
    if (Config.message.empty()) Fail("BlockToConfig failed without a message");
  } else {
    ParsedConfig Request = ParseConfig(Text, ConfigKind::Request);
    ParsedConfig Response = ParseConfig(Config.config, ConfigKind::Response);
    if (Response.error || Response.elements.size() != Request.elements.size()) {
      Fail("BlockToConfig gave a response that does not parse element for element");
    }
    std::vector<uint8_t> Back(kBlockSize, 0);
    uint64_t BackSize = kBlockSize;
    ConfigToBlockResult Taken = ConfigToBlock(Config.config, Back, BackSize);
    if (Taken.status != EFI_SUCCESS || Taken.progress != Config.config.size()) {
      Fail("ConfigToBlock refused what BlockToConfig gave");
    }
    for (const ConfigElement &E : Request.elements) {
      for (uint64_t I = E.offset; I < E.offset + E.width; I++) {
        if (Back[I] != Block[I]) Fail("a round trip through the strings changed a byte");
      }
    }
  }

  std::vector<uint8_t> Target(kBlockSize, 0xA5);
  uint64_t TargetSize = kBlockSize;
  ConfigToBlockResult Result = ConfigToBlock(Text, Target, TargetSize);
  if (Result.progress > Text.size()) Fail("ConfigToBlock's Progress lies past the response");
  if (Result.status != EFI_SUCCESS && Result.message.empty()) {
    Fail("ConfigToBlock failed without a message");
  }
  if (Result.status == EFI_BUFFER_TOO_SMALL &&
      (TargetSize <= kBlockSize || Target != std::vector<uint8_t>(kBlockSize, 0xA5))) {
    Fail("a block too small was written, or the size needed is not larger");
  }
  return 0;
}
