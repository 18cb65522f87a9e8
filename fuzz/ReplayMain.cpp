// Runs a fuzz target over saved inputs without libFuzzer, so that a crash found by the fuzzer
// reproduces under gdb or valgrind, and so that the committed corpus can be replayed in any build.
//
//   tarnwick-replay-TARGET FILE_OR_DIRECTORY...
//
// Each file, and each file in a directory (not recursing), goes through the target once. Exit
// status 0 when all of them went through; a broken promise aborts the program.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace {

bool ReplayFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", Path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  // A copy of its own, exactly as long as the input, so that reading past it is caught.
  std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(input.data(), input.size());
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_DIRECTORY...\n", argv[0]);
    return 2;
  }
  LLVMFuzzerInitialize(&argc, &argv);

  std::size_t replayed = 0;
  bool allRead = true;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path argument = argv[i];
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(argument)) {
      for (const auto& entry : std::filesystem::directory_iterator(argument)) {
        if (entry.is_regular_file()) {
          files.push_back(entry.path());
        }
      }
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(argument);
    }
    for (const auto& file : files) {
      allRead = ReplayFile(file) && allRead;
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return allRead && replayed > 0 ? 0 : 1;
}
