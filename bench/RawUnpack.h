// The yardsticks for the unpack benchmarks: the least work that gives the same four files, with
// zlib's one-call uncompress and plain system calls, or with libdeflate on four threads straight
// into the outputs.
#pragma once

#include <functional>
#include <string>

// Where the yardstick keeps its buffers.
enum class TRawBuffers {
  Malloc,   // plain malloc
  HugePages // buffers of 2 MiB or more as mappings of whole huge pages, asked for with madvise;
            // smaller ones from malloc
};

// How the yardstick writes each output.
enum class TRawWrites {
  Plain,  // open with O_TRUNC, one write(2), close
  Replace // the engine's own way: File::ReplaceContents (a new file beside it, renamed into place)
};

// How the yardstick inflates the chunks.
enum class TRawInflate {
  Uncompress,   // zlib's uncompress, one chunk after the other, into buffers as Buffers say
  DeflateMapped // libdeflate, each chunk on a thread of its own, straight into its output file
                // mapped at its declared size; no buffers and no writes (Buffers and Writes are
                // not used)
};

struct TRawOptions {
  TRawBuffers Buffers = TRawBuffers::Malloc;
  TRawWrites Writes = TRawWrites::Plain;
  TRawInflate Inflate = TRawInflate::Uncompress;
  // Called when the file has been read, when every chunk is inflated and when every output is
  // written; the buffers are released after the third call, before RawUnpack returns.
  std::function<void()> Mark;
};

// Reads the level at Path whole, inflates each chunk with uncompress into a buffer of the size that
// the size table declares, then writes Path.data0 to Path.data3 as Options.Writes says. All four
// buffers are held until the files are written, as the engine holds its streams. With
// TRawInflate::DeflateMapped, the outputs are made at their declared sizes and mapped, and the
// four chunks are inflated into them at once. Throws std::runtime_error when anything fails or a
// chunk does not inflate to exactly its declared size.
void RawUnpack(const std::string& Path, const TRawOptions& Options = {});
