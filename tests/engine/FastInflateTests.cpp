// The one-pass inflation of a stream of known size: it gives a block only where the zlib loop
// gives the same bytes, over a table of streams, over streams that the lenient decoders libdeflate
// and ISA-L take where zlib refuses them, and over every chunk of the fuzz corpus. Its quick
// decoder, InflateStrict, on the streams deflaters make and on those it leaves to zlib.
#include "inflate/ZLibEx.h"

#include "inflate/StrictInflate.h"

#include "container/ZlibHelper.h"
#include "fuzz/FastInflateCheck.h"
#include "tests/support/Expect.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LargestBlock.h"

#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Fixtures::Raises;
using Fixtures::TBytes;

namespace {

// What the zlib loop gives for Input, or nothing when it refuses it.
std::optional<TBytes> ZlibWay(const TBytes& Input, TInflateDetails& Details) {
  void* block = nullptr;
  std::int32_t size = 0;
  try {
    InflateBuffer(Input.data(), static_cast<std::int32_t>(Input.size()), block, size, 0, Details);
  } catch (const Exception&) {
    return std::nullopt;
  }
  const THeapBlock owned(block);
  return TBytes(owned.Data(), owned.Data() + size);
}

// Runs both ways on Input with the declared Size; true when the one pass gave a block, which must
// then be what the zlib loop gives.
bool OnePassAgreesWithZlib(const TBytes& Input, std::int32_t Size) {
  TInflateDetails fast;
  const THeapBlock block =
      InflateExactly(Input.data(), static_cast<std::int32_t>(Input.size()), Size, fast);
  if (!block) {
    return false;
  }
  TInflateDetails slow;
  const std::optional<TBytes> zlib = ZlibWay(Input, slow);
  EXPECT_TRUE(zlib.has_value()) << "the zlib loop refused what the one pass took";
  if (zlib) {
    EXPECT_EQ(TBytes(block.Data(), block.Data() + Size), *zlib);
  }
  EXPECT_TRUE(fast.StreamEnded && slow.StreamEnded);
  EXPECT_EQ(fast.InputUsed, slow.InputUsed);
  return true;
}

TEST(InflateExactly, TakesOnlyAWholeValidStreamOfExactlyTheDeclaredSize) {
  const TBytes data = Fixtures::LevelLikeBytes(20000, 3);
  const TBytes stream = Fixtures::Compress(data);
  const auto size = static_cast<std::int32_t>(data.size());
  TBytes trailing = stream;
  trailing.insert(trailing.end(), 100, 0xAB);
  TBytes corrupt = stream;
  corrupt[corrupt.size() / 2] ^= 0x40;
  TBytes wrongCheck = stream;
  wrongCheck.back() ^= 0x01;
  const TBytes cutOff(stream.begin(), stream.end() - 10);
  const TBytes dictionary = Fixtures::CompressWithDictionary(data, {1, 2, 3, 4});

  struct TCase {
    const char* Name;
    const TBytes& Input;
    std::int32_t Size;
    bool OnePass;
  };
  const TCase cases[] = {
      {"the declared size", stream, size, true},
      {"bytes after the stream", trailing, size, true},
      {"one byte more declared", stream, size + 1, false},
      {"one byte less declared", stream, size - 1, false},
      {"nothing declared", stream, 0, false},
      {"a negative size", stream, -1, false},
      {"more than deflate can hold", stream, INT32_MAX, false},
      {"corrupt data", corrupt, size, false},
      {"a wrong check value", wrongCheck, size, false},
      {"cut off", cutOff, size, false},
      {"a preset dictionary", dictionary, size, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(OnePassAgreesWithZlib(c.Input, c.Size), c.OnePass) << c.Name;
  }
}

// Two fast decoders that were candidates for the one pass, and are lenient: libdeflate (the one
// pass of an earlier version) and ISA-L. Each raw decoder stops at the end of its stream; the one
// pass takes a zlib stream that gives exactly Size bytes.
libdeflate_decompressor* Libdeflate() {
  struct TFree {
    void operator()(libdeflate_decompressor* Decompressor) const noexcept {
      libdeflate_free_decompressor(Decompressor);
    }
  };
  static const std::unique_ptr<libdeflate_decompressor, TFree> decompressor(
      libdeflate_alloc_decompressor());
  return decompressor.get();
}

bool LibdeflateRaw(const unsigned char* Data, std::size_t Size, unsigned char* Out,
                   std::size_t Capacity, std::size_t& Inflated, std::size_t& Used) {
  return libdeflate_deflate_decompress_ex(Libdeflate(), Data, Size, Out, Capacity, &Used,
                                          &Inflated) == LIBDEFLATE_SUCCESS;
}

THeapBlock LibdeflateOnePass(const void* InBuffer, std::int32_t InSize, std::int32_t Size,
                             TInflateDetails& Details) noexcept {
  THeapBlock block(Heap::AllocateZeroed(static_cast<std::size_t>(Size)));
  std::size_t used = 0;
  if (libdeflate_zlib_decompress_ex(Libdeflate(), InBuffer, static_cast<std::size_t>(InSize),
                                    block.Data(), static_cast<std::size_t>(Size), &used,
                                    nullptr) != LIBDEFLATE_SUCCESS) {
    return {};
  }
  Details.StreamEnded = true;
  Details.InputUsed = static_cast<std::int64_t>(used);
  return block;
}

// ISA-L's inflater; Wrapper is ISAL_DEFLATE or ISAL_ZLIB.
bool Isal(std::uint32_t Wrapper, const unsigned char* Data, std::size_t Size, unsigned char* Out,
          std::size_t Capacity, std::size_t& Inflated, std::size_t& Used) {
  static const std::unique_ptr<inflate_state> state(new inflate_state);
  isal_inflate_init(state.get());
  state->crc_flag = Wrapper;
  state->next_in = const_cast<unsigned char*>(Data);
  state->avail_in = static_cast<std::uint32_t>(Size);
  state->next_out = Out;
  state->avail_out = static_cast<std::uint32_t>(Capacity);
  if (isal_inflate(state.get()) != ISAL_DECOMP_OK || state->block_state != ISAL_BLOCK_FINISH) {
    return false;
  }
  Inflated = state->total_out;
  // Bytes fetched beyond the stream's end wait in the inflater's bit buffer.
  Used = Size - state->avail_in - static_cast<std::size_t>(state->read_in_length / 8);
  return true;
}

bool IsalRaw(const unsigned char* Data, std::size_t Size, unsigned char* Out, std::size_t Capacity,
             std::size_t& Inflated, std::size_t& Used) {
  return Isal(ISAL_DEFLATE, Data, Size, Out, Capacity, Inflated, Used);
}

THeapBlock IsalOnePass(const void* InBuffer, std::int32_t InSize, std::int32_t Size,
                       TInflateDetails& Details) noexcept {
  THeapBlock block(Heap::AllocateZeroed(static_cast<std::size_t>(Size)));
  std::size_t inflated = 0;
  std::size_t used = 0;
  if (!Isal(ISAL_ZLIB, static_cast<const unsigned char*>(InBuffer),
            static_cast<std::size_t>(InSize), block.Data(), static_cast<std::size_t>(Size),
            inflated, used) ||
      inflated != static_cast<std::size_t>(Size)) {
    return {};
  }
  Details.StreamEnded = true;
  Details.InputUsed = static_cast<std::int64_t>(used);
  return block;
}

const FuzzSupport::TOnePassDecoder LibdeflateWay = {LibdeflateRaw, LibdeflateOnePass};
const FuzzSupport::TOnePassDecoder IsalWay = {IsalRaw, IsalOnePass};

struct TLenientCase {
  const char* Name;
  TBytes Deflate;
  bool LibdeflateTakesIt;
  bool IsalTakesIt;
};

std::vector<TLenientCase> LenientCases() {
  return {
      {"distance symbol 30", Fixtures::FixedBlockUsingDistance30(), true, false},
      {"an empty distance code used", Fixtures::DynamicBlockUsingAnEmptyDistanceCode(), true,
       false},
      {"bit 1 of a single distance code", Fixtures::DynamicBlockUsingBit1OfASingleDistanceCode(),
       true, false},
      {"an incomplete distance code", Fixtures::DynamicBlockWithAnIncompleteDistanceCode(), false,
       true},
  };
}

// The fuzz target's check can fail: a lenient one pass that takes a stream zlib refuses breaks it.
// The engine's one pass passes it on every one of these streams.
TEST(InflateExactly, TheDifferentialCheckCatchesALenientOnePass) {
  constexpr const char* Refused = "the zlib loop refuses a stream the one pass accepted";
  for (const TLenientCase& c : LenientCases()) {
    const auto check = [&c](const FuzzSupport::TOnePassDecoder& Decoder) {
      const char* broken =
          FuzzSupport::OnePassDisagreement(c.Deflate.data(), c.Deflate.size(), Decoder);
      return std::string(broken != nullptr ? broken : "");
    };
    EXPECT_EQ(check(LibdeflateWay), c.LibdeflateTakesIt ? Refused : "") << c.Name;
    EXPECT_EQ(check(IsalWay), c.IsalTakesIt ? Refused : "") << c.Name;
    EXPECT_EQ(check(FuzzSupport::EngineOnePass), "") << c.Name;
    EXPECT_EQ(check(FuzzSupport::StrictOnePass), "") << c.Name;
  }
}

// Framed with the Adler-32 of what a lenient decoder makes of them, these streams are zlib's
// "Data error" and the one pass gives no block, whatever the declared size.
TEST(InflateExactly, LeavesTheStreamsALenientDecoderTakesToZlib) {
  for (const TLenientCase& c : LenientCases()) {
    const FuzzSupport::TOnePassDecoder& lenient = c.LibdeflateTakesIt ? LibdeflateWay : IsalWay;
    TBytes inflated(1 << 16);
    std::size_t size = 0;
    std::size_t used = 0;
    ASSERT_TRUE(lenient.RawInflate(c.Deflate.data(), c.Deflate.size(), inflated.data(),
                                   inflated.size(), size, used))
        << c.Name;
    inflated.resize(size);
    const TBytes stream = Fixtures::ZlibFrame(c.Deflate, inflated);
    const auto streamSize = static_cast<std::int32_t>(stream.size());
    const auto exact = static_cast<std::int32_t>(size);
    TInflateDetails details;
    EXPECT_TRUE(lenient.OnePass(stream.data(), streamSize, exact, details)) << c.Name;
    for (const std::int32_t declared : {exact, exact + 1}) {
      EXPECT_FALSE(InflateExactly(stream.data(), streamSize, declared, details)) << c.Name;
      // A chunk holding the stream, with that declared size: one verdict, zlib's.
      TMainStream source;
      source.Write(stream.data(), streamSize);
      source.Seek(0);
      TMainStream dest;
      std::int32_t uncompressed = declared;
      EXPECT_TRUE(Raises<EZDecompressionError>(
          [&] { DecompressChunk(source, dest, streamSize, uncompressed); }, "Data error"))
          << c.Name << ", declared " << declared;
    }
    void* block = nullptr;
    std::int32_t blockSize = 0;
    EXPECT_TRUE(Raises<EZDecompressionError>(
        [&] { InflateBuffer(stream.data(), streamSize, block, blockSize, 0); }, "Data error"))
        << c.Name;
  }
}

// A zlib stream of Data made by zlib's deflate with Level and Strategy.
TBytes Deflated(const TBytes& Data, int Level, int Strategy) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Level, Z_DEFLATED, 15, 9, Strategy), Z_OK);
  TBytes out(deflateBound(&stream, static_cast<uLong>(Data.size())) + 1024);
  stream.next_in = const_cast<Bytef*>(Data.data());
  stream.avail_in = static_cast<uInt>(Data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// What deflaters make, every block kind and match length and distance among them: the quick
// decoder takes it, with zlib's bytes, up to the end of the Adler-32, and never past the bytes
// given.
TEST(InflateStrict, TakesWhatZlibsDeflateMakesAtEveryLevelAndStrategy) {
  TBytes noise(70000);
  std::uint32_t seed = 1;
  for (unsigned char& byte : noise) {
    seed = seed * 1103515245 + 12345;
    byte = static_cast<unsigned char>(seed >> 24);
  }
  const std::vector<std::pair<const char*, TBytes>> inputs = {
      {"one byte", TBytes{42}},
      {"zeros", TBytes(100000, 0)},
      {"level-like", Fixtures::LevelLikeBytes(90000, 3)},
      {"noise", noise},
  };
  const std::vector<std::pair<const char*, int>> strategies = {{"default", Z_DEFAULT_STRATEGY},
                                                               {"filtered", Z_FILTERED},
                                                               {"Huffman only", Z_HUFFMAN_ONLY},
                                                               {"RLE", Z_RLE},
                                                               {"fixed", Z_FIXED}};
  for (const auto& [name, data] : inputs) {
    for (const int level : {0, 1, 6, 9}) {
      for (const auto& [strategyName, strategy] : strategies) {
        SCOPED_TRACE(std::string(name) + ", level " + std::to_string(level) + ", " + strategyName);
        TBytes stream = Deflated(data, level, strategy);
        const std::size_t length = stream.size();
        stream.insert(stream.end(), {0xAA, 0x55, 0x00}); // what follows the stream in a chunk
        TBytes out(data.size());
        std::size_t used = 0;
        ASSERT_TRUE(InflateStrict(stream.data(), stream.size(), out.data(), out.size(), used));
        EXPECT_TRUE(out == data);
        EXPECT_EQ(used, length);
        // Cut anywhere, or with another declared size, it is no stream the decoder can vouch for.
        for (const std::size_t cut : {std::size_t(1), length / 2, length - 1}) {
          EXPECT_FALSE(InflateStrict(stream.data(), cut, out.data(), out.size(), used)) << cut;
        }
        TBytes larger(data.size() + 1);
        EXPECT_FALSE(
            InflateStrict(stream.data(), stream.size(), larger.data(), larger.size(), used));
        EXPECT_FALSE(InflateStrict(stream.data(), stream.size(), out.data(), out.size() - 1, used));
        stream[length - 1] ^= 1; // the Adler-32
        EXPECT_FALSE(InflateStrict(stream.data(), stream.size(), out.data(), out.size(), used));
      }
    }
  }
}

// Streams it does not vouch for, where zlib decides: a header it does not take, the streams the
// lenient decoders take, and the incomplete distance code of one symbol that zlib takes when only
// its one code is sent. The one pass then gives what zlib gives.
TEST(InflateStrict, LeavesToZlibWhatItDoesNotTake) {
  const TBytes data = Fixtures::LevelLikeBytes(5000, 4);
  TBytes out(data.size());
  std::size_t used = 0;
  TBytes dictionary = Fixtures::CompressWithDictionary(data, Fixtures::LevelLikeBytes(100, 5));
  EXPECT_FALSE(InflateStrict(dictionary.data(), dictionary.size(), out.data(), out.size(), used));
  TBytes smallWindow(Fixtures::Compress(data));
  smallWindow[0] = 0x68; // a 16 KiB window
  smallWindow[1] = static_cast<unsigned char>(smallWindow[1] - (0x6800 + smallWindow[1]) % 31);
  EXPECT_FALSE(InflateStrict(smallWindow.data(), smallWindow.size(), out.data(), out.size(), used));

  for (const TLenientCase& c : LenientCases()) {
    const FuzzSupport::TOnePassDecoder& lenient = c.LibdeflateTakesIt ? LibdeflateWay : IsalWay;
    TBytes inflated(1 << 16);
    std::size_t size = 0;
    ASSERT_TRUE(lenient.RawInflate(c.Deflate.data(), c.Deflate.size(), inflated.data(),
                                   inflated.size(), size, used));
    inflated.resize(size);
    const TBytes stream = Fixtures::ZlibFrame(c.Deflate, inflated);
    EXPECT_FALSE(InflateStrict(stream.data(), stream.size(), inflated.data(), size, used))
        << c.Name;
  }

  const TBytes five(5, 'a');
  const TBytes single = Fixtures::ZlibFrame(Fixtures::DynamicBlockWithASingleDistanceCode(), five);
  TBytes fiveOut(5);
  EXPECT_FALSE(InflateStrict(single.data(), single.size(), fiveOut.data(), 5, used));
  TInflateDetails details;
  const THeapBlock block =
      InflateExactly(single.data(), static_cast<std::int32_t>(single.size()), 5, details);
  ASSERT_TRUE(block);
  EXPECT_EQ(TBytes(block.Data(), block.Data() + 5), five);
  EXPECT_EQ(details.InputUsed, static_cast<std::int64_t>(single.size()));
}

// The largest block asked of the heap while a TLargestRequest lives; requests above 64 MiB are
// refused, so that a block that should never be asked for is not had either.
class TLargestRequest {
public:
  TLargestRequest() : FPrevious(Heap::SetAllocationGate(Watch)) { Largest = 0; }
  TLargestRequest(const TLargestRequest&) = delete;
  TLargestRequest& operator=(const TLargestRequest&) = delete;
  ~TLargestRequest() { Heap::SetAllocationGate(FPrevious); }

  static inline std::size_t Largest = 0;

private:
  static bool Watch(std::size_t Size) {
    Largest = std::max(Largest, Size);
    return Size <= (std::size_t{64} << 20);
  }
  Heap::TAllocationGate FPrevious;
};

// A declared size is only a hint: the one-pass block is never asked for beyond what the bytes of
// the chunk that are there can inflate to, 1032 bytes for each.
TEST(InflateExactly, AsksNoBlockBeyondWhatTheBytesPresentCanInflateTo) {
  const TBytes data = Fixtures::LevelLikeBytes(3000, 8);
  const TBytes stream = Fixtures::Compress(data);
  const auto length = static_cast<std::int32_t>(stream.size());
  struct TCase {
    const char* Name;
    std::int32_t CompressedSize;
    std::int32_t Declared;
  };
  const TCase cases[] = {
      {"a chunk inside the file declared at 1 GiB", length, 1 << 30},
      {"a chunk inside the file declared at 2 GiB", length, INT32_MAX},
      {"a chunk declared at 2 GiB reaching 2 GiB past the end", INT32_MAX, INT32_MAX},
  };
  for (const TCase& c : cases) {
    TMainStream source;
    source.Write(stream.data(), length);
    source.Seek(0);
    TMainStream dest;
    std::int32_t uncompressed = c.Declared;
    TLargestRequest watch;
    DecompressChunk(source, dest, c.CompressedSize, uncompressed);
    EXPECT_EQ(TBytes(dest.Memory(), dest.Memory() + dest.Size()), data) << c.Name;
    EXPECT_LE(TLargestRequest::Largest, std::size_t{1032} * stream.size()) << c.Name;
  }
}

// The one pass gives no block beyond the largest, as the loop gives none: a size past it goes the
// loop's way, which refuses it.
TEST(InflateExactly, TakesNoSizeBeyondTheLargestBlock) {
  constexpr std::int32_t Limit = 3001;
  const Fixtures::TLargestBlock limit(Limit);
  for (const std::int32_t size : {Limit, Limit + 1}) {
    const TBytes data = Fixtures::LevelLikeBytes(static_cast<std::size_t>(size), 8);
    const TBytes stream = Fixtures::Compress(data);
    TInflateDetails details;
    const THeapBlock block =
        InflateExactly(stream.data(), static_cast<std::int32_t>(stream.size()), size, details);
    if (size == Limit) {
      ASSERT_TRUE(block);
      EXPECT_EQ(TBytes(block.Data(), block.Data() + size), data);
    } else {
      EXPECT_FALSE(block);
    }
  }
}

// Every chunk of every container in the corpus, with the size its table declares: the fuzz corpus
// holds the oddest streams the fuzzers found.
TEST(InflateExactly, AgreesWithZlibOnEveryChunkOfTheFuzzCorpus) {
  std::size_t chunks = 0;
  std::size_t onePass = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TARNWICK_CONTAINER_CORPUS)) {
    const TBytes file = Fixtures::ReadFile(entry.path());
    if (file.size() < 262) {
      continue;
    }
    std::int64_t offset = 262;
    for (int i = 0; i < 4; ++i) {
      std::int32_t sizes[2];
      std::memcpy(sizes, file.data() + 230 + 8 * i, sizeof sizes);
      if (sizes[0] < 0 || sizes[0] > (1 << 22)) {
        break;
      }
      // The chunk as the parse offers it: the bytes of it that are there.
      const auto start = std::min<std::int64_t>(offset, static_cast<std::int64_t>(file.size()));
      const auto present =
          std::min<std::int64_t>(sizes[0], static_cast<std::int64_t>(file.size()) - start);
      const TBytes chunk(file.begin() + start, file.begin() + start + present);
      ++chunks;
      onePass += OnePassAgreesWithZlib(chunk, sizes[1]) ? 1 : 0;
      offset += sizes[0];
    }
  }
  EXPECT_GT(chunks, 100u);
  EXPECT_GT(onePass, 10u) << "too few chunks of the corpus took the one pass to say much";
}

} // namespace
