// Source locations for addresses in an image built with debug information:
// llvm-symbolizer reads the PDB that lies beside the image. Used only when a
// message is built (a fault, a halt), never on the execution path.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace corvane::sim {

struct LoadedImage;

class SourceLines {
 public:
  // "firmware/status-router/StatusRouter.cpp:57" for the address at RVA rva
  // of img, or "" when the image has no PDB beside it, the tool is missing or
  // it knows no line there.
  std::string At(const LoadedImage &img, uint32_t rva);

 private:
  std::map<std::pair<std::string, uint32_t>, std::string> cache_;
};

}  // namespace corvane::sim
