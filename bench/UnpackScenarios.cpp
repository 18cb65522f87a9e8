// What the parts of tarnwick-bench share.
#include "bench/UnpackScenarios.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace fs = std::filesystem;

void Progress(const std::string& Text) {
  std::fprintf(stderr, "tarnwick-bench: %s\n", Text.c_str());
}

// Each file's outputs are named FILE.data0 through FILE.data(StreamCount-1); fs::remove returns
// false rather than throwing when one does not exist, so this also works before a first run.
void RemoveOutputs(const std::vector<std::string>& Files) {
  for (const std::string& file : Files) {
    for (int i = 0; i < Corpus::StreamCount; ++i) {
      fs::remove(file + ".data" + std::to_string(i));
    }
  }
}

void Verify(const std::vector<std::string>& Files, const std::vector<Corpus::TLevel>& Levels,
            const std::string& Who) {
  for (std::size_t f = 0; f < Files.size(); ++f) {
    for (int i = 0; i < Corpus::StreamCount; ++i) {
      const std::string name = Files[f] + ".data" + std::to_string(i);
      // Levels is indexed in step with Files, so it must be at least as long; a missing output
      // makes fs::file_size throw filesystem_error.
      if (Corpus::FileChecksum(name) != Levels[f].Checksums[i] ||
          static_cast<std::int64_t>(fs::file_size(name)) != Levels[f].UncompressedSizes[i]) {
        throw std::runtime_error(Who + " wrote a wrong " + name);
      }
    }
  }
}
