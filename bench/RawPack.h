// The yardstick for the pack benchmarks: the least work that gives the same file as a pack, with
// zlib's one-call compress2 and plain system calls.
#pragma once

#include <string>

// Reads the level at Path whole and its four stream files Path.data0 to Path.data3, deflates each
// stream with compress2 at Level, puts the new container together (Path's bytes 0 to 221, file
// size, CRC-32, size table, chunks, the bytes after Path's fourth chunk) and replaces Path with it
// the way a pack does: a new file beside it with Path's mode, written with one write(2), flushed
// with fsync and renamed over Path. Checks nothing a pack would check beyond what it needs to read
// the size table. Throws std::runtime_error when anything fails.
void RawPack(const std::string& Path, int Level);
