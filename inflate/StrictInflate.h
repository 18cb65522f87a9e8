// A quick inflater for the common case, strict enough that zlib always agrees with what it takes.
#pragma once

#include <cstddef>
#include <cstdint>

// Inflates the zlib stream at Source, of which SourceSize bytes are there, into exactly Size bytes
// at Dest. True when the stream is whole and gives exactly those bytes: a header with a 32 KiB
// window and no dictionary, blocks that end in the final one, and a matching Adler-32, all within
// the bytes there; Used is then the number of bytes up to the end of the Adler-32. False when it
// cannot say: Dest then holds anything, and zlib must decide.
//
// It takes less than zlib does, never more. It refuses every Huffman code that is not complete
// (zlib takes an empty distance code, and a code of a single symbol, as long as a stream never uses
// the codes left out), a distance that reaches before the output, the literal/length symbols 286
// and 287 and the distance symbols 30 and 31, more than 286 literal/length or 30 distance codes, a
// literal/length code without the end of block, and any stream whose output is not exactly Size
// bytes. What it takes, zlib takes too, with the same bytes: the codes are the canonical ones for
// the same lengths, and every check that zlib makes of a stream it makes as well.
bool InflateStrict(const std::uint8_t* Source, std::size_t SourceSize, std::uint8_t* Dest,
                   std::size_t Size, std::size_t& Used) noexcept;

// The same decoder over raw deflate data, Size bytes at Data, into at most Capacity bytes at Out:
// true when the blocks end, within the data, in no more than Capacity bytes, with Inflated the
// bytes they give and Used the bytes of Data they take. For the differential fuzzing of the above.
bool InflateRawStrict(const std::uint8_t* Data, std::size_t Size, std::uint8_t* Out,
                      std::size_t Capacity, std::size_t& Inflated, std::size_t& Used) noexcept;
