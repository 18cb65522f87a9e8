// The differential check of the one-pass inflation against the zlib loop.
#include "fuzz/FastInflateCheck.h"

#include "fuzz/FuzzSupport.h"
#include "inflate/StrictInflate.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

namespace FuzzSupport {
namespace {

// The most data one input may inflate to: enough for every distance and block kind, and small
// enough that neither way's block becomes a mapping of its own, whose fresh pages would cost the
// fuzzer most of its time. Under the allocation cap too.
constexpr std::size_t RawLimit = std::size_t{96} * 1024;
static_assert(RawLimit < AllocationCap / 2);

bool ZlibRawInflate(const unsigned char* Data, std::size_t Size, unsigned char* Out,
                    std::size_t Capacity, std::size_t& Inflated, std::size_t& Used) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) {
    return false;
  }
  stream.next_in = const_cast<Bytef*>(Data);
  stream.avail_in = static_cast<uInt>(Size);
  stream.next_out = Out;
  stream.avail_out = static_cast<uInt>(Capacity);
  const bool ended = inflate(&stream, Z_FINISH) == Z_STREAM_END;
  Inflated = stream.total_out;
  Used = stream.total_in;
  inflateEnd(&stream);
  return ended;
}

} // namespace

const TOnePassDecoder EngineOnePass = {ZlibRawInflate, InflateExactly};
const TOnePassDecoder StrictOnePass = {InflateRawStrict, InflateExactly};

const char* OnePassDisagreement(const unsigned char* Data, std::size_t Size,
                                const TOnePassDecoder& Decoder) {
  thread_local const std::unique_ptr<unsigned char[]> raw(new unsigned char[RawLimit]);
  thread_local std::vector<unsigned char> stream;
  if (Size > RawLimit) {
    return nullptr;
  }
  std::size_t inflated = 0;
  std::size_t used = 0;
  if (!Decoder.RawInflate(Data, Size, raw.get(), RawLimit, inflated, used) || inflated == 0) {
    return nullptr;
  }

  stream.assign({0x78, 0x9C});
  stream.insert(stream.end(), Data, Data + used);
  const auto check = static_cast<std::uint32_t>(
      adler32(adler32(0, nullptr, 0), raw.get(), static_cast<uInt>(inflated)));
  for (int shift = 24; shift >= 0; shift -= 8) {
    stream.push_back(static_cast<unsigned char>(check >> shift));
  }
  const auto streamLength = static_cast<std::int64_t>(stream.size());
  stream.insert(stream.end(), Data + used, Data + Size);

  const auto streamSize = static_cast<std::int32_t>(stream.size());
  const auto size = static_cast<std::int32_t>(inflated);
  TInflateDetails fast;
  const THeapBlock block = Decoder.OnePass(stream.data(), streamSize, size, fast);
  if (!block) {
    return "the one pass refuses a stream that its own decoder inflates";
  }
  if (std::memcmp(block.Data(), raw.get(), inflated) != 0 || !fast.StreamEnded ||
      fast.InputUsed != streamLength) {
    return "the one pass gives another stream than its own decoder";
  }

  void* zlibBlock = nullptr;
  std::int32_t zlibSize = -1;
  TInflateDetails slow;
  try {
    InflateBuffer(stream.data(), streamSize, zlibBlock, zlibSize, 0, slow);
  } catch (const EOutOfMemory&) {
    return nullptr; // the growing block passed the cap; nothing to compare
  } catch (const Exception&) {
    return "the zlib loop refuses a stream the one pass accepted";
  }
  const THeapBlock owned(zlibBlock);
  if (zlibSize != size || std::memcmp(owned.Data(), block.Data(), inflated) != 0) {
    return "the zlib loop gives other bytes than the one pass";
  }
  if (!slow.StreamEnded || slow.InputUsed != fast.InputUsed) {
    return "the zlib loop ends the stream elsewhere than the one pass";
  }
  return nullptr;
}

} // namespace FuzzSupport
