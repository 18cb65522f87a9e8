// Writes the files that the end-to-end test unpacks into the folder given as the only argument:
// castle.j2l, a valid level, with castle.expected0 to castle.expected3, the four streams it must
// give; and corrupt.j2l, whose first chunk does not inflate.
#include "tests/support/Fixtures.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

int main(int Argc, char** Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", Argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path folder = Argv[1];
    const std::vector<Fixtures::TBytes> streams = {Fixtures::LevelLikeBytes(20000, 1),
                                                   Fixtures::LevelLikeBytes(4096, 2),
                                                   {},
                                                   Fixtures::LevelLikeBytes(100000, 3)};
    Fixtures::WriteFile(folder / "castle.j2l", Fixtures::Level(streams));
    for (std::size_t i = 0; i < streams.size(); ++i) {
      Fixtures::WriteFile(folder / ("castle.expected" + std::to_string(i)), streams[i]);
    }
    Fixtures::WriteFile(folder / "corrupt.j2l",
                        Fixtures::Container({{{0x12, 0x34, 0x56, 0x78}, 4, 4},
                                             Fixtures::ChunkOf(streams[1]),
                                             Fixtures::ChunkOf(streams[2]),
                                             Fixtures::ChunkOf(streams[3])}));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", Argv[0], error.what());
    return 1;
  }
  return 0;
}
