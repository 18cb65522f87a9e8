// The refusals of the quick decoder, InflateStrict, as one table: each row a stream built by hand
// that breaks one rule of the decoder and no other, refused by the decoder and by zlib, with zlib's
// own message. Then the rules where zlib is the more lenient, and the stream all rows start from,
// which both take. Every output lies between guard bytes, checked after each call.
#include "inflate/StrictInflate.h"

#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using Fixtures::TBitWriter;
using Fixtures::TBytes;

namespace {

// The lengths and distances of the format: the first of each symbol and its number of extra bits.
constexpr std::array<unsigned, 29> LengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                 15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<unsigned, 29> LengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<unsigned, 30> DistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<unsigned, 30> DistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                    4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                    9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block sends the lengths of its code length code.
constexpr std::array<unsigned, 19> LengthsOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr unsigned EndOfBlock = 256;

// One thing a Huffman block sends.
struct TSent {
  enum TKind {
    Literal,        // Value, a byte
    Match,          // Value bytes from Distance back, as the symbols and extra bits for them
    Symbol,         // the literal/length symbol Value as it is, then ExtraBits bits of Extra
    DistanceSymbol, // the distance symbol Value as it is, then ExtraBits bits of Extra
    Bits,           // ExtraBits bits of Value, as a code is sent, where a code should be
  } Kind;
  unsigned Value;
  unsigned Distance = 0;
  unsigned Extra = 0;
  unsigned ExtraBits = 0;
};

TSent Literal(char Byte) {
  return {TSent::Literal, static_cast<unsigned char>(Byte)};
}
TSent Match(unsigned Length, unsigned Distance) {
  return {TSent::Match, Length, Distance};
}
TSent Symbol(unsigned Value, unsigned Extra = 0, unsigned ExtraBits = 0) {
  return {TSent::Symbol, Value, 0, Extra, ExtraBits};
}
TSent End() {
  return Symbol(EndOfBlock);
}
TSent DistanceSymbol(unsigned Value, unsigned Extra = 0, unsigned ExtraBits = 0) {
  return {TSent::DistanceSymbol, Value, 0, Extra, ExtraBits};
}
TSent Bits(unsigned Value, unsigned Count) {
  return {TSent::Bits, Value, 0, 0, Count};
}

// One symbol of the code length code with its extra bits: 0 to 15 a length, 16 the length before
// it 3 + Extra times more, 17 3 + Extra zeros, 18 11 + Extra zeros.
struct TRun {
  unsigned Symbol;
  unsigned Extra = 0;
};

// One deflate block as it is sent; a row of the table changes one thing of it.
struct TBlock {
  bool Final = false;
  unsigned Type = 0;                // 0 stored, 1 fixed codes, 2 dynamic codes
  std::optional<unsigned> TypeSent; // the type in the block's header, when it is not Type
  // A stored block: its bytes, and the complement of their number as sent (by default the right
  // one).
  TBytes Stored;
  std::optional<unsigned> Complement;
  // A dynamic block: how many literal/length and distance code lengths it says it sends (257 to
  // 288, 1 to 32), the lengths of its code length code by symbol, all 19 of them sent, and the
  // code lengths as they are sent.
  unsigned Literals = 0;
  unsigned Distances = 0;
  std::array<unsigned, 19> LengthCode{};
  std::vector<TRun> Lengths;
  // A Huffman block: what it sends.
  std::vector<TSent> Data;
};

// The canonical code for Lengths: each symbol's code, sent from its first bit; a symbol of length
// 0 has no code and is sent as nothing.
class TCode {
public:
  explicit TCode(std::vector<unsigned> Lengths) : FLengths(std::move(Lengths)) {
    std::array<unsigned, 16> counts{};
    for (const unsigned length : FLengths) {
      ++counts[length];
    }
    counts[0] = 0;
    std::array<std::uint32_t, 16> next{};
    std::uint32_t code = 0;
    for (unsigned length = 1; length < 16; ++length) {
      code = (code + counts[length - 1]) << 1;
      next[length] = code;
    }
    for (const unsigned length : FLengths) {
      FCodes.push_back(length == 0 ? 0 : next[length]++);
    }
  }

  void Send(TBitWriter& Out, unsigned Symbol) const {
    if (Symbol < FLengths.size() && FLengths[Symbol] != 0) {
      Out.Code(FCodes[Symbol], static_cast<int>(FLengths[Symbol]));
    }
  }

private:
  std::vector<unsigned> FLengths;
  std::vector<std::uint32_t> FCodes;
};

// The code lengths that Lengths stand for, as many as Count, whether the runs fit or not.
std::vector<unsigned> ExpandedLengths(const std::vector<TRun>& Lengths, std::size_t Count) {
  std::vector<unsigned> lengths;
  for (const TRun& run : Lengths) {
    if (run.Symbol < 16) {
      lengths.push_back(run.Symbol);
    } else {
      const unsigned value = run.Symbol == 16 && !lengths.empty() ? lengths.back() : 0;
      const unsigned times = run.Symbol == 16   ? 3 + run.Extra
                             : run.Symbol == 17 ? 3 + run.Extra
                                                : 11 + run.Extra;
      lengths.insert(lengths.end(), times, value);
    }
  }
  lengths.resize(Count, 0);
  return lengths;
}

// Sends Data with the codes of a Huffman block.
void SendData(TBitWriter& Out, const std::vector<TSent>& Data, const TCode& Literals,
              const TCode& Distances) {
  for (const TSent& sent : Data) {
    switch (sent.Kind) {
    case TSent::Literal:
      Literals.Send(Out, sent.Value);
      break;
    case TSent::Symbol:
      Literals.Send(Out, sent.Value);
      Out.Bits(sent.Extra, static_cast<int>(sent.ExtraBits));
      break;
    case TSent::Match: {
      unsigned length = 0;
      while (length + 1 < LengthBase.size() && LengthBase[length + 1] <= sent.Value) {
        ++length;
      }
      Literals.Send(Out, EndOfBlock + 1 + length);
      Out.Bits(sent.Value - LengthBase[length], static_cast<int>(LengthExtra[length]));
      unsigned distance = 0;
      while (distance + 1 < DistanceBase.size() && DistanceBase[distance + 1] <= sent.Distance) {
        ++distance;
      }
      Distances.Send(Out, distance);
      Out.Bits(sent.Distance - DistanceBase[distance], static_cast<int>(DistanceExtra[distance]));
      break;
    }
    case TSent::DistanceSymbol:
      Distances.Send(Out, sent.Value);
      Out.Bits(sent.Extra, static_cast<int>(sent.ExtraBits));
      break;
    case TSent::Bits:
      Out.Code(sent.Value, static_cast<int>(sent.ExtraBits));
      break;
    }
  }
}

void SendDynamicBlock(TBitWriter& Out, const TBlock& Block) {
  Out.Bits(Block.Literals - 257, 5);
  Out.Bits(Block.Distances - 1, 5);
  Out.Bits(19 - 4, 4);
  for (const unsigned symbol : LengthsOrder) {
    Out.Bits(Block.LengthCode[symbol], 3);
  }
  const TCode lengthCode(std::vector<unsigned>(Block.LengthCode.begin(), Block.LengthCode.end()));
  for (const TRun& run : Block.Lengths) {
    lengthCode.Send(Out, run.Symbol);
    static const int ExtraBits[3] = {2, 3, 7};
    if (run.Symbol >= 16) {
      Out.Bits(run.Extra, ExtraBits[run.Symbol - 16]);
    }
  }
  const std::vector<unsigned> lengths =
      ExpandedLengths(Block.Lengths, Block.Literals + Block.Distances);
  const auto distancesStart = lengths.begin() + Block.Literals;
  SendData(Out, Block.Data, TCode(std::vector<unsigned>(lengths.begin(), distancesStart)),
           TCode(std::vector<unsigned>(distancesStart, lengths.end())));
}

TBytes Deflate(const std::vector<TBlock>& Blocks) {
  TBitWriter out;
  for (const TBlock& block : Blocks) {
    out.Bits(block.Final ? 1 : 0, 1);
    out.Bits(block.TypeSent.value_or(block.Type), 2);
    if (block.Type == 0) {
      out.ToByte();
      const auto length = static_cast<unsigned>(block.Stored.size());
      out.Bits(length, 16);
      out.Bits(block.Complement.value_or(~length & 0xFFFF), 16);
      for (const unsigned char byte : block.Stored) {
        out.Bits(byte, 8);
      }
    } else if (block.Type == 1) {
      std::vector<unsigned> literals(288);
      for (unsigned symbol = 0; symbol < 288; ++symbol) {
        literals[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
      }
      SendData(out, block.Data, TCode(literals), TCode(std::vector<unsigned>(32, 5)));
    } else if (block.Type == 2) {
      SendDynamicBlock(out, block);
    }
  }
  return out.Finish();
}

// The bytes that Blocks stand for; a match that reaches before them stands for zeros.
TBytes Inflated(const std::vector<TBlock>& Blocks) {
  TBytes out;
  for (const TBlock& block : Blocks) {
    out.insert(out.end(), block.Stored.begin(), block.Stored.end());
    for (const TSent& sent : block.Data) {
      if (sent.Kind == TSent::Literal) {
        out.push_back(static_cast<unsigned char>(sent.Value));
      } else if (sent.Kind == TSent::Match) {
        for (unsigned i = 0; i < sent.Value; ++i) {
          out.push_back(sent.Distance <= out.size() ? out[out.size() - sent.Distance] : 0);
        }
      }
    }
  }
  return out;
}

// A whole zlib stream as it is built, and how much of it a decoder is given.
struct TPlan {
  unsigned Method = 0x78;  // the first byte: deflate, a 32 KiB window
  bool Dictionary = false; // the first four bytes of the blocks then stand as its identifier
  bool HeaderCheckRight = true;
  std::vector<TBlock> Blocks;
  std::uint32_t AdlerChange = 0; // xor'ed into the Adler-32 as sent
  // The bytes given to the decoder: all of them when 0, all but -Given of them when negative.
  std::ptrdiff_t Given = 0;
  std::optional<std::size_t> Size; // the size asked for; by default what the blocks give
};

// The stream that every row breaks: a stored block, a block of the fixed codes and one of dynamic
// codes, with every kind of code length symbol, literals, matches of the shortest and longest
// length, distances with and without extra bits, one that reaches back to the first byte exactly,
// and a last match too close to the end of the output for eight bytes at a time.
TPlan Valid() {
  TPlan plan;
  TBlock stored;
  stored.Stored = {'T', 'a', 'r', 'n', 'w', 'i', 'c', 'k'};
  TBlock fixed;
  fixed.Type = 1;
  fixed.Data = {Literal('J'), Literal('J'), Literal('2'), Match(11, 11), End()};
  TBlock dynamic;
  dynamic.Final = true;
  dynamic.Type = 2;
  // 'a', 'b' and the end of block in two bits, lengths 3 and 258 in three; eight distance codes
  // of three bits, for the distances 1 to 16.
  dynamic.Literals = 286;
  dynamic.Distances = 8;
  dynamic.LengthCode[0] = 3;
  dynamic.LengthCode[1] = 3;
  dynamic.LengthCode[2] = 2;
  dynamic.LengthCode[3] = 3;
  dynamic.LengthCode[16] = 3;
  dynamic.LengthCode[17] = 3;
  dynamic.LengthCode[18] = 3;
  dynamic.Lengths = {
      {18, 85},  {0},     {2},      {2},     // 0 to 95, 96, 'a', 'b'
      {18, 127}, {17, 7}, {17, 6},           // 99 to 255
      {2},       {3},     {18, 16}, {3},     // the end of block, 257, 258 to 284, 285
      {3},       {3},     {3},      {16, 2}, // the distance codes 0 to 7
  };
  dynamic.Data = {Literal('a'),   Literal('b'), Match(3, 2), Match(258, 1),
                  Match(258, 16), Match(3, 16), End()};
  plan.Blocks = {stored, fixed, dynamic};
  return plan;
}

// Indexes of the blocks and of the code lengths of the dynamic block that rows change.
constexpr std::size_t StoredBlock = 0;
constexpr std::size_t FixedBlock = 1;
constexpr std::size_t DynamicBlock = 2;
constexpr std::size_t LastLiteralLength = 10;  // the length of symbol 285
constexpr std::size_t LastDistanceLength = 14; // the repeat that ends the distance code lengths

struct TBuilt {
  TBytes Stream;
  std::size_t Given; // the bytes given to the decoder
  std::size_t Size;  // the size asked for
  // The room the raw decoder is given: the size a row asks for, or enough for whatever a decoder
  // might make of a symbol that the format leaves without a meaning.
  std::size_t Room;
  std::size_t DeflateStart; // where the blocks start
  TBytes Output;            // what the blocks stand for
};

TBuilt Build(const TPlan& Plan) {
  TBuilt built;
  built.Output = Inflated(Plan.Blocks);
  unsigned flags = 0x80 | (Plan.Dictionary ? 0x20 : 0); // "default compression"
  flags += (31 - (Plan.Method * 256 + flags) % 31) % 31;
  built.Stream = {static_cast<unsigned char>(Plan.Method),
                  static_cast<unsigned char>(flags + (Plan.HeaderCheckRight ? 0 : 1))};
  built.DeflateStart = built.Stream.size();
  const TBytes deflate = Deflate(Plan.Blocks);
  built.Stream.insert(built.Stream.end(), deflate.begin(), deflate.end());
  const auto adler = static_cast<std::uint32_t>(adler32_z(
                         adler32(0, nullptr, 0), built.Output.data(), built.Output.size())) ^
                     Plan.AdlerChange;
  for (int shift = 24; shift >= 0; shift -= 8) {
    built.Stream.push_back(static_cast<unsigned char>(adler >> shift));
  }
  built.Given = Plan.Given > 0    ? static_cast<std::size_t>(Plan.Given)
                : Plan.Given == 0 ? built.Stream.size()
                                  : built.Stream.size() - static_cast<std::size_t>(-Plan.Given);
  built.Size = Plan.Size.value_or(built.Output.size());
  built.Room = Plan.Size.value_or(built.Output.size() + 1024);
  return built;
}

// Size bytes with guard bytes on both sides, to show that whatever writes into them writes
// nothing outside; the bytes inside start as a pattern too, never as zeros.
class TGuardedBuffer {
public:
  explicit TGuardedBuffer(std::size_t Size) : FBytes(Size + 2 * Guard) {
    for (std::size_t i = 0; i < FBytes.size(); ++i) {
      FBytes[i] = Pattern(i);
    }
  }

  unsigned char* Data() { return FBytes.data() + Guard; }
  std::size_t Size() const { return FBytes.size() - 2 * Guard; }
  TBytes Inside() const { return TBytes(FBytes.begin() + Guard, FBytes.end() - Guard); }

  bool GuardsIntact() const {
    for (std::size_t i = 0; i < Guard; ++i) {
      const std::size_t after = FBytes.size() - 1 - i;
      if (FBytes[i] != Pattern(i) || FBytes[after] != Pattern(after)) {
        return false;
      }
    }
    return true;
  }

private:
  static constexpr std::size_t Guard = 64;
  static unsigned char Pattern(std::size_t At) { return static_cast<unsigned char>(0xA5 ^ At); }
  TBytes FBytes;
};

// What zlib makes of the first Given bytes of Input inflated into exactly Size bytes (WindowBits
// 15 for a zlib stream, -15 for raw deflate): "takes it" when the stream ends with the output
// full, "ends short" when it ends before; its message when it refuses the data; "needs a
// dictionary"; "cut off" when all the input is read before the stream ends; "out of room" when the
// output is full before.
std::string ZlibVerdict(const TBytes& Input, std::size_t Given, std::size_t Size, int WindowBits) {
  TGuardedBuffer out(Size);
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, WindowBits), Z_OK);
  stream.next_in = const_cast<Bytef*>(Input.data());
  stream.avail_in = static_cast<uInt>(Given);
  stream.next_out = out.Data();
  stream.avail_out = static_cast<uInt>(Size);
  const int result = inflate(&stream, Z_FINISH);
  std::string verdict;
  if (result == Z_STREAM_END) {
    verdict = stream.avail_out == 0 ? "takes it" : "ends short";
  } else if (result == Z_DATA_ERROR && stream.msg != nullptr) {
    verdict = stream.msg;
  } else if (result == Z_NEED_DICT) {
    verdict = "needs a dictionary";
  } else if (result == Z_BUF_ERROR) {
    verdict = stream.avail_in == 0 ? "cut off" : "out of room";
  } else {
    verdict = "zlib's result " + std::to_string(result);
  }
  inflateEnd(&stream);
  EXPECT_TRUE(out.GuardsIntact()) << "zlib";
  return verdict;
}

// Whether InflateStrict takes the stream, given its first Given bytes into Size guarded bytes.
// The bytes after those given are the rest of the stream, so that a decoder that read past the
// ones given would find the stream whole.
bool StrictTakes(const TBuilt& Built) {
  TGuardedBuffer out(Built.Size);
  std::size_t used = 0;
  const bool takes = InflateStrict(Built.Stream.data(), Built.Given, out.Data(), out.Size(), used);
  EXPECT_TRUE(out.GuardsIntact()) << "InflateStrict";
  return takes;
}

// Whether InflateRawStrict takes the blocks of the stream alone, with Room guarded bytes.
bool RawStrictTakes(const TBuilt& Built) {
  TGuardedBuffer out(Built.Room);
  std::size_t inflated = 0;
  std::size_t used = 0;
  const bool takes =
      InflateRawStrict(Built.Stream.data() + Built.DeflateStart, Built.Given - Built.DeflateStart,
                       out.Data(), out.Size(), inflated, used);
  EXPECT_TRUE(out.GuardsIntact()) << "InflateRawStrict";
  return takes;
}

TEST(InflateStrict, TheStreamThatTheRefusalsBreakIsTakenByItAndByZlib) {
  const TBuilt built = Build(Valid());
  ASSERT_EQ(built.Output.size(), 8u + 14u + 524u);
  EXPECT_EQ(ZlibVerdict(built.Stream, built.Given, built.Size, 15), "takes it");
  const TBytes deflate(built.Stream.begin() + 2, built.Stream.end() - 4);
  EXPECT_EQ(ZlibVerdict(deflate, deflate.size(), built.Size, -15), "takes it");

  TGuardedBuffer out(built.Size);
  std::size_t used = 0;
  ASSERT_TRUE(InflateStrict(built.Stream.data(), built.Given, out.Data(), out.Size(), used));
  EXPECT_TRUE(out.Inside() == built.Output);
  EXPECT_EQ(used, built.Stream.size());
  EXPECT_TRUE(out.GuardsIntact());

  TGuardedBuffer raw(built.Size);
  std::size_t inflated = 0;
  ASSERT_TRUE(InflateRawStrict(built.Stream.data() + 2, built.Stream.size() - 2, raw.Data(),
                               raw.Size(), inflated, used));
  EXPECT_EQ(inflated, built.Size);
  EXPECT_EQ(used, built.Stream.size() - 2 - 4);
  EXPECT_TRUE(raw.Inside() == built.Output);
  EXPECT_TRUE(raw.GuardsIntact());
}

// One rule: how the valid stream is changed to break it, and what zlib says of the result. A rule
// of the blocks holds for the raw decoder too, which is then given the blocks alone: the Adler-32
// that catches a wrong byte in the zlib stream is not there to hide a rule the raw decoder lost.
struct TRule {
  const char* Name;
  std::function<void(TPlan&)> Break;
  const char* Zlib;
  bool OfTheBlocks;
};

TBlock& Dynamic(TPlan& Plan) {
  return Plan.Blocks[DynamicBlock];
}
std::vector<TRun>& Lengths(TPlan& Plan) {
  return Dynamic(Plan).Lengths;
}

// The match of the fixed block, 11 bytes from 11 back, sent with the length symbol LengthSymbol and
// same distance.
void LengthOfTheFixedMatchAs(TPlan& Plan, unsigned LengthSymbol) {
  std::vector<TSent>& data = Plan.Blocks[FixedBlock].Data;
  data[3] = Symbol(LengthSymbol);
  data.insert(data.begin() + 4, DistanceSymbol(6, 2, 2)); // 9 + 2
}

const TRule Rules[] = {
    // The zlib header and trailer.
    {"fewer than two bytes", [](TPlan& Plan) { Plan.Given = 1; }, "cut off", false},
    {"a method other than deflate", [](TPlan& Plan) { Plan.Method = 0x79; },
     "unknown compression method", false},
    {"a window of 64 KiB", [](TPlan& Plan) { Plan.Method = 0x88; }, "invalid window size", false},
    {"a wrong header check", [](TPlan& Plan) { Plan.HeaderCheckRight = false; },
     "incorrect header check", false},
    {"a preset dictionary",
     [](TPlan& Plan) {
       // The identifier of the dictionary is a block of its own, of 32 bits: 'x', then 20 more
       // (length symbol 269 with two extra bits, distance 1). Its bytes count in the Adler-32, so
       // that a decoder that did not see the flag would take the stream.
       Plan.Dictionary = true;
       TBlock identifier;
       identifier.Type = 1;
       identifier.Data = {Literal('x'), Match(20, 1), End()};
       EXPECT_EQ(Deflate({identifier}).size(), 4u);
       Plan.Blocks.insert(Plan.Blocks.begin(), identifier);
     },
     "needs a dictionary", false},
    {"a wrong Adler-32", [](TPlan& Plan) { Plan.AdlerChange = 1; }, "incorrect data check", false},
    {"the Adler-32 cut off where its last byte is 0",
     [](TPlan& Plan) {
       // One more literal in the fixed block, which no match copies, makes the Adler-32 end in 0.
       std::vector<TSent>& data = Plan.Blocks[FixedBlock].Data;
       data.insert(data.end() - 1, Literal(0));
       for (char byte = 0; Build(Plan).Stream.back() != 0;
            data[data.size() - 2] = Literal(++byte)) {
         ASSERT_NE(byte, -1) << "no byte gives an Adler-32 that ends in 0";
       }
       Plan.Given = -1;
     },
     "cut off", false},
    {"blocks that end before the size asked for",
     [](TPlan& Plan) { Plan.Size = Build(Plan).Size + 1; }, "ends short", false},

    // Blocks and their bounds.
    {"block type 3", [](TPlan& Plan) { Plan.Blocks[FixedBlock].TypeSent = 3; },
     "invalid block type", true},
    {"a stored block whose length's complement is wrong",
     [](TPlan& Plan) { Plan.Blocks[StoredBlock].Complement = ~8U & 0xFFFE; },
     "invalid stored block lengths", true},
    {"a stored block cut off", [](TPlan& Plan) { Plan.Given = 2 + 1 + 4 + 3; }, "cut off", true},
    {"a stored block longer than the output", [](TPlan& Plan) { Plan.Size = 5; }, "out of room",
     true},
    {"a literal past the end of the output", [](TPlan& Plan) { Plan.Size = 8; }, "out of room",
     true},
    {"a match past the end of the output", [](TPlan& Plan) { Plan.Size = 8 + 3 + 10; },
     "out of room", true},
    {"the last match one byte past the end of the output",
     [](TPlan& Plan) { Plan.Size = Build(Plan).Size - 1; }, "out of room", true},
    {"the input ends before the final block",
     [](TPlan& Plan) {
       Dynamic(Plan).Final = false;
       Plan.Given = -4;
     },
     "cut off", true},
    {"the end of block cut off where its byte is 0",
     [](TPlan& Plan) {
       // After the block's three header bits and three literals of eight bits, the end of block,
       // seven zero bits, ends in a byte of its own.
       Plan.Blocks.resize(2);
       Plan.Blocks[FixedBlock].Final = true;
       Plan.Blocks[FixedBlock].Data = {Literal('J'), Literal('J'), Literal('2'), End()};
       Plan.Given = -4 - 1;
       const TBytes stream = Build(Plan).Stream;
       EXPECT_EQ(stream[stream.size() - 4 - 1], 0);
     },
     "cut off", true},

    // The fixed codes.
    {"literal/length symbol 286 of the fixed code",
     [](TPlan& Plan) { LengthOfTheFixedMatchAs(Plan, 286); }, "invalid literal/length code", true},
    {"literal/length symbol 287 of the fixed code",
     [](TPlan& Plan) { LengthOfTheFixedMatchAs(Plan, 287); }, "invalid literal/length code", true},
    {"distance symbol 30 of the fixed code",
     [](TPlan& Plan) {
       std::vector<TSent>& data = Plan.Blocks[FixedBlock].Data;
       data[3] = Symbol(257);
       data.insert(data.begin() + 4, DistanceSymbol(30));
     },
     "invalid distance code", true},
    {"distance symbol 31 of the fixed code",
     [](TPlan& Plan) {
       std::vector<TSent>& data = Plan.Blocks[FixedBlock].Data;
       data[3] = Symbol(257);
       data.insert(data.begin() + 4, DistanceSymbol(31));
     },
     "invalid distance code", true},
    {"a distance one byte before the output",
     [](TPlan& Plan) { Plan.Blocks[FixedBlock].Data[3] = Match(11, 12); },
     "invalid distance too far back", true},

    // The sizes of a dynamic block's codes.
    {"287 literal/length codes",
     [](TPlan& Plan) {
       Dynamic(Plan).Literals = 287;
       Lengths(Plan).insert(Lengths(Plan).begin() + LastLiteralLength + 1, {0});
     },
     "too many length or distance symbols", true},
    {"288 literal/length codes",
     [](TPlan& Plan) {
       Dynamic(Plan).Literals = 288;
       Lengths(Plan).insert(Lengths(Plan).begin() + LastLiteralLength + 1, {{0}, {0}});
     },
     "too many length or distance symbols", true},
    {"31 distance codes",
     [](TPlan& Plan) {
       Dynamic(Plan).Distances = 31;
       Lengths(Plan).push_back({18, 31 - 8 - 11});
     },
     "too many length or distance symbols", true},
    {"32 distance codes",
     [](TPlan& Plan) {
       Dynamic(Plan).Distances = 32;
       Lengths(Plan).push_back({18, 32 - 8 - 11});
     },
     "too many length or distance symbols", true},

    // The code length code and the lengths it sends.
    {"an over-subscribed code length code", [](TPlan& Plan) { Dynamic(Plan).LengthCode[4] = 3; },
     "invalid code lengths set", true},
    {"an incomplete code length code", [](TPlan& Plan) { Dynamic(Plan).LengthCode[17] = 4; },
     "invalid code lengths set", true},
    {"a repeat of the length before the first length",
     [](TPlan& Plan) {
       Lengths(Plan)[0] = {18, 82}; // three zeros fewer
       Lengths(Plan).insert(Lengths(Plan).begin(), {16, 0});
     },
     "invalid bit length repeat", true},
    {"a repeat of the last length one past the lengths",
     [](TPlan& Plan) {
       Lengths(Plan)[LastDistanceLength] = {16, 3};
     },
     "invalid bit length repeat", true},
    {"a short run of zeros one past the lengths",
     [](TPlan& Plan) {
       Dynamic(Plan).Distances = 10;
       Lengths(Plan).push_back({17, 0});
     },
     "invalid bit length repeat", true},
    {"a long run of zeros one past the lengths",
     [](TPlan& Plan) {
       Dynamic(Plan).Distances = 19;
       Lengths(Plan).push_back({18, 1});
     },
     "invalid bit length repeat", true},

    // The literal/length and distance codes.
    {"an over-subscribed literal/length code",
     [](TPlan& Plan) { Lengths(Plan)[8] = {2}; }, // length 3 (symbol 257) in two bits
     "invalid literal/lengths set", true},
    {"an incomplete literal/length code",
     [](TPlan& Plan) { Lengths(Plan)[LastLiteralLength] = {0}; }, "invalid literal/lengths set",
     true},
    {"no code for the end of block",
     [](TPlan& Plan) {
       // 'c' takes the end of block's two bits, so that the code stays complete.
       Lengths(Plan)[4] = {2};
       Lengths(Plan).insert(Lengths(Plan).begin() + 5, {18, 126});
       Lengths(Plan)[8] = {0};
     },
     "invalid code -- missing end-of-block", true},
    {"an over-subscribed distance code", [](TPlan& Plan) { Lengths(Plan)[11] = {2}; },
     "invalid distances set", true},
    {"an incomplete distance code of seven codes",
     [](TPlan& Plan) {
       Dynamic(Plan).Distances = 7;
       Lengths(Plan)[LastDistanceLength] = {16, 1};
     },
     "invalid distances set", true},
    {"a distance code of one code, sent as the bit it leaves out",
     [](TPlan& Plan) {
       Dynamic(Plan).Distances = 1;
       Lengths(Plan).resize(LastDistanceLength - 3);
       Lengths(Plan).push_back({1});
       Dynamic(Plan).Data = {Literal('a'), Literal('b'), Symbol(257), Bits(1, 1), End()};
     },
     "invalid distance code", true},
    {"an empty distance code, used",
     [](TPlan& Plan) {
       Dynamic(Plan).Distances = 1;
       Lengths(Plan).resize(LastDistanceLength - 3);
       Lengths(Plan).push_back({0});
       Dynamic(Plan).Data = {Literal('a'), Literal('b'), Symbol(257), Bits(0, 1), End()};
     },
     "invalid distance code", true},
};

TEST(InflateStrict, RefusesEveryStreamThatBreaksOneOfItsRulesAsZlibDoes) {
  for (const TRule& rule : Rules) {
    SCOPED_TRACE(rule.Name);
    TPlan plan = Valid();
    rule.Break(plan);
    const TBuilt built = Build(plan);
    EXPECT_EQ(ZlibVerdict(built.Stream, built.Given, built.Size, 15), rule.Zlib);
    EXPECT_FALSE(StrictTakes(built));
    if (rule.OfTheBlocks) {
      EXPECT_EQ(ZlibVerdict(TBytes(built.Stream.begin() + built.DeflateStart, built.Stream.end()),
                            built.Given - built.DeflateStart, built.Room, -15),
                rule.Zlib);
      EXPECT_FALSE(RawStrictTakes(built));
    }
  }
}

// The streams that zlib takes and the decoder leaves to it: a smaller window, whose distances it
// would have to check, and Huffman codes that are not complete, which zlib takes as long as the
// stream never sends the codes they leave out.
const TRule Leniencies[] = {
    {"a window of 16 KiB", [](TPlan& Plan) { Plan.Method = 0x68; }, "takes it", false},
    {"a literal/length code of the end of block alone",
     [](TPlan& Plan) {
       Dynamic(Plan).Literals = 257;
       Dynamic(Plan).Distances = 2;
       Dynamic(Plan).Lengths = {{18, 127}, {18, 107}, {1}, {1}, {1}};
       Dynamic(Plan).Data = {End()};
     },
     "takes it", true},
    {"a distance code of one code",
     [](TPlan& Plan) {
       Dynamic(Plan).Distances = 1;
       Lengths(Plan).resize(LastDistanceLength - 3);
       Lengths(Plan).push_back({1});
       Dynamic(Plan).Data = {Literal('a'), Literal('b'), Match(3, 1), End()};
     },
     "takes it", true},
    {"an empty distance code",
     [](TPlan& Plan) {
       Dynamic(Plan).Distances = 1;
       Lengths(Plan).resize(LastDistanceLength - 3);
       Lengths(Plan).push_back({0});
       Dynamic(Plan).Data = {Literal('a'), Literal('b'), End()};
     },
     "takes it", true},
};

TEST(InflateStrict, LeavesToZlibTheStreamsThatOnlyItsLeniencyTakes) {
  for (const TRule& rule : Leniencies) {
    SCOPED_TRACE(rule.Name);
    TPlan plan = Valid();
    rule.Break(plan);
    const TBuilt built = Build(plan);
    EXPECT_EQ(ZlibVerdict(built.Stream, built.Given, built.Size, 15), rule.Zlib);
    EXPECT_FALSE(StrictTakes(built));
    if (rule.OfTheBlocks) {
      EXPECT_FALSE(RawStrictTakes(built));
    }
  }
}

} // namespace
