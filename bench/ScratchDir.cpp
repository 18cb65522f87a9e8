// The scratch directory of a benchmark.
#include "bench/ScratchDir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

TScratchDir::TScratchDir(const std::filesystem::path& Parent, const std::string& Prefix) {
  std::string pattern = (Parent / (Prefix + "-XXXXXX")).string();
  // mkdtemp rewrites the XXXXXX in the pattern's buffer, so pattern then holds the directory it
  // made.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a directory in " + Parent.string());
  }
  FPath = pattern;
}

TScratchDir::~TScratchDir() {
  if (!FKeep) {
    // Removal errors are swallowed so that the destructor cannot throw.
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
}
