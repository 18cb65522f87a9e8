// The yardstick for the unpack benchmarks: the least work that gives the same four files, with
// zlib's one-call uncompress and plain system calls.
#pragma once

#include <string>

// Where the yardstick keeps its buffers.
enum class TRawBuffers {
  Malloc,   // plain malloc
  HugePages // buffers of 2 MiB or more as mappings of whole huge pages, asked for with madvise;
            // smaller ones from malloc
};

// Reads the level at Path whole, inflates each chunk with uncompress into a buffer of the size that
// the size table declares, then writes Path.data0 to Path.data3 with one write(2) each, the way the
// engine writes its streams. All four buffers are held until the files are written, as the engine
// holds its streams. Throws std::runtime_error when anything fails or a chunk does not inflate to
// exactly its declared size.
void RawUnpack(const std::string& Path, TRawBuffers Buffers);
