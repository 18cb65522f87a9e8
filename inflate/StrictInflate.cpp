// A quick inflater for the common case, strict enough that zlib always agrees with what it takes.
#include "inflate/StrictInflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

// The bits of the stream, least significant first, as the format has them. Past the end of the
// input it reads zero bytes and counts them, so that a stream that needed them is refused.
class TBits {
public:
  TBits(const std::uint8_t* Start, const std::uint8_t* In, const std::uint8_t* End) noexcept
      : FStart(Start), FIn(In), FEnd(End) {}

  // At least 56 bits held after this.
  void Refill() noexcept {
    if (FEnd - FIn >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, FIn, sizeof word);
      if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
      }
      // The bytes past the ones counted are loaded too; they are the same again at the next refill.
      FBuffer |= word << FCount;
      FIn += (63 - FCount) >> 3;
      FCount |= 56;
      return;
    }
    while (FCount <= 56) {
      if (FIn < FEnd) {
        FBuffer |= std::uint64_t(*FIn++) << FCount;
      } else {
        ++FOverrun;
      }
      FCount += 8;
    }
  }

  std::uint64_t Peek() const noexcept { return FBuffer; }
  unsigned Count() const noexcept { return FCount; }

  void Drop(unsigned Bits) noexcept {
    FBuffer >>= Bits;
    FCount -= Bits;
  }

  unsigned Take(unsigned Bits) noexcept {
    const auto value = static_cast<unsigned>(FBuffer & ((std::uint64_t(1) << Bits) - 1));
    Drop(Bits);
    return value;
  }

  // The bits that have been taken, counted from the start of the input.
  std::size_t Taken() const noexcept {
    return 8 * (static_cast<std::size_t>(FIn - FStart) + FOverrun) - FCount;
  }

  // Whether every bit taken so far was in the input.
  bool WithinInput() const noexcept {
    return Taken() <= 8 * static_cast<std::size_t>(FEnd - FStart);
  }

  // Whole bytes straight from the input, after the ones held: Count must be 0, so that the held
  // bits that run ahead are let go.
  bool CopyBytes(std::uint8_t* Out, std::size_t Count) noexcept {
    FBuffer = 0;
    if (FOverrun != 0 || static_cast<std::size_t>(FEnd - FIn) < Count) {
      return false;
    }
    std::memcpy(Out, FIn, Count);
    FIn += Count;
    return true;
  }

private:
  const std::uint8_t* FStart;
  const std::uint8_t* FIn;
  const std::uint8_t* FEnd;
  std::uint64_t FBuffer = 0;
  unsigned FCount = 0;
  std::size_t FOverrun = 0;
};

constexpr unsigned MaxCodeLength = 15;

// One entry of a decoding table: a symbol with the length of its code at this level, or, in the
// root, where the subtable of the longer codes under this prefix starts and how many bits index it.
struct TEntry {
  std::uint16_t Value = 0;
  std::uint8_t Bits = 0;
  std::uint8_t SubBits = 0; // 0 for a symbol
};

// The canonical Huffman code for some code lengths, as a root table indexed by RootBits bits and
// subtables for the longer codes. Only a complete code is built: every bit pattern is then a code.
template <unsigned RootBits, std::size_t Capacity> class TTable {
public:
  bool Build(const std::uint8_t* Lengths, unsigned Symbols) noexcept {
    std::array<unsigned, MaxCodeLength + 1> counts{};
    for (unsigned symbol = 0; symbol < Symbols; ++symbol) {
      ++counts[Lengths[symbol]];
    }
    counts[0] = 0;
    int left = 1;
    for (unsigned length = 1; length <= MaxCodeLength; ++length) {
      left = 2 * left - static_cast<int>(counts[length]);
      if (left < 0) {
        return false; // over-subscribed
      }
    }
    if (left != 0) {
      return false; // incomplete, or empty
    }
    std::array<unsigned, MaxCodeLength + 1> next{};
    unsigned code = 0;
    for (unsigned length = 1; length <= MaxCodeLength; ++length) {
      code = (code + counts[length - 1]) << 1;
      next[length] = code;
    }

    std::array<std::uint16_t, 288> reversed{};
    std::array<std::uint8_t, std::size_t(1) << RootBits> subBits{};
    constexpr unsigned RootMask = (1U << RootBits) - 1;
    for (unsigned symbol = 0; symbol < Symbols; ++symbol) {
      const unsigned length = Lengths[symbol];
      if (length == 0) {
        continue;
      }
      // Codes go into the stream from their first bit on, which the table reads as the lowest.
      unsigned value = next[length]++;
      unsigned flipped = 0;
      for (unsigned bit = 0; bit < length; ++bit) {
        flipped = (flipped << 1) | (value & 1);
        value >>= 1;
      }
      reversed[symbol] = static_cast<std::uint16_t>(flipped);
      if (length > RootBits) {
        std::uint8_t& bits = subBits[flipped & RootMask];
        bits = std::max<std::uint8_t>(bits, static_cast<std::uint8_t>(length - RootBits));
      }
    }
    std::size_t used = std::size_t(1) << RootBits;
    for (unsigned prefix = 0; prefix <= RootMask; ++prefix) {
      if (subBits[prefix] != 0) {
        FEntries[prefix] = {static_cast<std::uint16_t>(used), RootBits, subBits[prefix]};
        used += std::size_t(1) << subBits[prefix];
        if (used > Capacity) {
          return false;
        }
      }
    }
    for (unsigned symbol = 0; symbol < Symbols; ++symbol) {
      const unsigned length = Lengths[symbol];
      if (length == 0) {
        continue;
      }
      const unsigned flipped = reversed[symbol];
      if (length <= RootBits) {
        for (unsigned index = flipped; index <= RootMask; index += 1U << length) {
          FEntries[index] = {static_cast<std::uint16_t>(symbol), static_cast<std::uint8_t>(length),
                             0};
        }
      } else {
        const TEntry root = FEntries[flipped & RootMask];
        const unsigned step = 1U << (length - RootBits);
        for (unsigned index = flipped >> RootBits; index < (1U << root.SubBits); index += step) {
          FEntries[root.Value + index] = {static_cast<std::uint16_t>(symbol),
                                          static_cast<std::uint8_t>(length - RootBits), 0};
        }
      }
    }
    return true;
  }

  // The next symbol; Bits must hold at least 15 bits.
  unsigned Decode(TBits& Bits) const noexcept {
    TEntry entry = FEntries[Bits.Peek() & ((1U << RootBits) - 1)];
    if (entry.SubBits != 0) {
      Bits.Drop(RootBits);
      entry = FEntries[entry.Value + (Bits.Peek() & ((1U << entry.SubBits) - 1))];
    }
    Bits.Drop(entry.Bits);
    return entry.Value;
  }

private:
  std::array<TEntry, Capacity> FEntries{};
};

// The roots: 10 bits take most literal/length codes at once, 8 most distance codes; a complete
// code of at most 286 or 30 symbols needs far less room below them than given here.
using TLiteralTable = TTable<10, 1024 + 2048>;
using TDistanceTable = TTable<8, 256 + 1024>;
using TLengthsTable = TTable<7, 128>;

constexpr unsigned EndOfBlock = 256;
constexpr std::array<std::uint16_t, 29> LengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> LengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> DistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> DistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                        4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                        9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> LengthsOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

// The fixed codes of the format: all 288 literal/length and 32 distance symbols have codes, and
// 286, 287, 30 and 31 are refused where they are decoded.
struct TFixedTables {
  TLiteralTable Literals;
  TDistanceTable Distances;
  TFixedTables() noexcept {
    std::array<std::uint8_t, 288> lengths{};
    for (unsigned symbol = 0; symbol < 288; ++symbol) {
      lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
    }
    Literals.Build(lengths.data(), 288);
    std::array<std::uint8_t, 32> distances{};
    distances.fill(5);
    Distances.Build(distances.data(), 32);
  }
};

const TFixedTables& FixedTables() noexcept {
  static const TFixedTables Tables;
  return Tables;
}

// Reads a dynamic block's code lengths and builds its two codes; false for anything zlib would
// refuse, and for the incomplete codes it would take.
bool ReadDynamicCodes(TBits& Bits, TLiteralTable& Literals, TDistanceTable& Distances) noexcept {
  Bits.Refill();
  const unsigned literals = Bits.Take(5) + 257;
  const unsigned distances = Bits.Take(5) + 1;
  const unsigned lengthCodes = Bits.Take(4) + 4;
  if (literals > 286 || distances > 30) {
    return false;
  }
  std::array<std::uint8_t, 19> lengthLengths{};
  for (unsigned i = 0; i < lengthCodes; ++i) {
    if (Bits.Count() < 3) {
      Bits.Refill();
    }
    lengthLengths[LengthsOrder[i]] = static_cast<std::uint8_t>(Bits.Take(3));
  }
  TLengthsTable lengthsTable;
  if (!lengthsTable.Build(lengthLengths.data(), 19)) {
    return false;
  }
  std::array<std::uint8_t, 286 + 30> lengths{};
  const unsigned total = literals + distances;
  unsigned count = 0;
  while (count < total) {
    Bits.Refill();
    const unsigned symbol = lengthsTable.Decode(Bits);
    if (symbol < 16) {
      lengths[count++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    if (symbol == 16) {
      if (count == 0) {
        return false;
      }
      value = lengths[count - 1];
      repeat = 3 + Bits.Take(2);
    } else if (symbol == 17) {
      repeat = 3 + Bits.Take(3);
    } else {
      repeat = 11 + Bits.Take(7);
    }
    if (repeat > total - count) {
      return false;
    }
    std::memset(lengths.data() + count, value, repeat);
    count += repeat;
  }
  return lengths[EndOfBlock] != 0 && Literals.Build(lengths.data(), literals) &&
         Distances.Build(lengths.data() + literals, distances);
}

// Copies Length bytes from Distance back, which must be within the output, to Out.
void CopyMatch(std::uint8_t* Out, std::uint8_t* End, unsigned Distance, unsigned Length) noexcept {
  const std::uint8_t* from = Out - Distance;
  if (Distance >= 8 && static_cast<std::size_t>(End - Out) >= Length + 8) {
    // Eight at a time, each from bytes already written, running up to seven past the match into
    // room the output has.
    std::uint8_t* const stop = Out + Length;
    do {
      std::memcpy(Out, from, 8);
      Out += 8;
      from += 8;
    } while (Out < stop);
  } else if (Distance == 1) {
    std::memset(Out, *from, Length);
  } else {
    for (unsigned i = 0; i < Length; ++i) {
      Out[i] = from[i];
    }
  }
}

// Where the blocks write: the bytes from Start up to End, of which those before Next are written.
// A block refuses what would take Next past End, and a match that reaches back before Start.
struct TOutput {
  std::uint8_t* const Start;
  std::uint8_t* Next;
  std::uint8_t* const End;

  std::size_t Written() const noexcept { return static_cast<std::size_t>(Next - Start); }
  std::size_t Room() const noexcept { return static_cast<std::size_t>(End - Next); }
};

// A stored block after its three header bits: from the next whole byte, its length, the length's
// complement, and as many bytes as they say, which must all be in the input and fit the output.
bool CopyStoredBlock(TBits& Bits, TOutput& Out) noexcept {
  Bits.Drop(Bits.Count() & 7);
  const unsigned length = Bits.Take(16);
  if (length != (~Bits.Take(16) & 0xFFFFU) || length > Out.Room()) {
    return false;
  }
  // The first bytes are those already held, the rest come straight from the input.
  unsigned left = length;
  for (; left != 0 && Bits.Count() >= 8; --left) {
    *Out.Next++ = static_cast<std::uint8_t>(Bits.Take(8));
  }
  if (left != 0) {
    if (!Bits.CopyBytes(Out.Next, left)) {
      return false;
    }
    Out.Next += left;
  }
  return true;
}

// The match that the length symbol Symbol starts: its extra bits, then a distance from Distances
// with its own. False for the symbols 286 and 287 and the distance symbols 30 and 31, which stand
// for no length or distance, and for a match that reaches back before the output or past its end.
bool CopyMatchOf(unsigned Symbol, TBits& Bits, const TDistanceTable& Distances,
                 TOutput& Out) noexcept {
  const unsigned index = Symbol - (EndOfBlock + 1);
  if (index >= LengthBase.size()) {
    return false;
  }
  const unsigned length = LengthBase[index] + Bits.Take(LengthExtra[index]);
  const unsigned code = Distances.Decode(Bits);
  if (code >= DistanceBase.size()) {
    return false;
  }
  const unsigned distance = DistanceBase[code] + Bits.Take(DistanceExtra[code]);
  if (distance > Out.Written() || length > Out.Room()) {
    return false;
  }
  CopyMatch(Out.Next, Out.End, distance, length);
  Out.Next += length;
  return true;
}

// The literals and matches of a block coded with Literals and Distances, up to its end of block.
bool DecodeHuffmanBlock(TBits& Bits, const TLiteralTable& Literals, const TDistanceTable& Distances,
                        TOutput& Out) noexcept {
  // Copies of their own, which the compiler can keep in registers (a byte stored to the output
  // could be any object's, as far as it knows); they go back at the end of the block, and a
  // refusal, which ends the stream, drops them.
  TBits bits = Bits;
  TOutput out = Out;
  for (;;) {
    // 56 bits hold the longest symbol with its extra bits, and its distance with its own.
    bits.Refill();
    const unsigned symbol = Literals.Decode(bits);
    if (symbol < EndOfBlock) {
      if (out.Next == out.End) {
        return false;
      }
      *out.Next++ = static_cast<std::uint8_t>(symbol);
    } else if (symbol == EndOfBlock) {
      Bits = bits;
      Out.Next = out.Next;
      return true;
    } else if (!CopyMatchOf(symbol, bits, Distances, out)) {
      return false;
    }
  }
}

// The codes of the latest dynamic block, kept from block to block so that they are set up once.
struct TDynamicCodes {
  TLiteralTable Literals;
  TDistanceTable Distances;
};

// One block of the kind Type, after its header bits: stored, fixed or dynamic codes; type 3 is
// reserved and refused.
bool InflateBlock(unsigned Type, TBits& Bits, TDynamicCodes& Dynamic, TOutput& Out) noexcept {
  switch (Type) {
  case 0:
    return CopyStoredBlock(Bits, Out);
  case 1:
    return DecodeHuffmanBlock(Bits, FixedTables().Literals, FixedTables().Distances, Out);
  case 2:
    return ReadDynamicCodes(Bits, Dynamic.Literals, Dynamic.Distances) &&
           DecodeHuffmanBlock(Bits, Dynamic.Literals, Dynamic.Distances, Out);
  default:
    return false;
  }
}

// Inflates the raw deflate blocks that Bits reads into Dest, which has room for Capacity bytes,
// up to the end of the final block, which must lie within the input; Inflated is then the number
// of bytes they give.
bool InflateBlocks(TBits& Bits, std::uint8_t* Dest, std::size_t Capacity,
                   std::size_t& Inflated) noexcept {
  TOutput out{Dest, Dest, Dest + Capacity};
  TDynamicCodes dynamic;
  bool last = false;
  while (!last) {
    Bits.Refill();
    if (!Bits.WithinInput()) {
      return false;
    }
    last = Bits.Take(1) == 1;
    if (!InflateBlock(Bits.Take(2), Bits, dynamic, out)) {
      return false;
    }
  }
  if (!Bits.WithinInput()) {
    return false;
  }
  Inflated = out.Written();
  return true;
}

} // namespace

bool InflateRawStrict(const std::uint8_t* Data, std::size_t Size, std::uint8_t* Out,
                      std::size_t Capacity, std::size_t& Inflated, std::size_t& Used) noexcept {
  TBits bits(Data, Data, Data + Size);
  if (!InflateBlocks(bits, Out, Capacity, Inflated)) {
    return false;
  }
  Used = (bits.Taken() + 7) / 8;
  return true;
}

bool InflateStrict(const std::uint8_t* Source, std::size_t SourceSize, std::uint8_t* Dest,
                   std::size_t Size, std::size_t& Used) noexcept {
  if (SourceSize < 2 || Source[0] != 0x78 || ((Source[0] << 8) | Source[1]) % 31 != 0 ||
      (Source[1] & 0x20) != 0) {
    return false;
  }
  TBits bits(Source, Source + 2, Source + SourceSize);
  std::size_t inflated = 0;
  if (!InflateBlocks(bits, Dest, Size, inflated) || inflated != Size) {
    return false;
  }
  // The Adler-32 of the output, most significant byte first, from the next whole byte on.
  bits.Drop(bits.Count() & 7);
  if (bits.Count() < 32) {
    bits.Refill();
  }
  std::uint32_t check = 0;
  for (int i = 0; i < 4; ++i) {
    check = (check << 8) | bits.Take(8);
  }
  if (!bits.WithinInput() || adler32_z(1, Dest, Size) != check) {
    return false;
  }
  Used = bits.Taken() / 8;
  return true;
}
