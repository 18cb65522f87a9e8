// Fuzz target over TMainStream and its field readers: the bytes are a program of seeks, reads,
// exact reads, writes and field reads, run at once on a TMainStream and on a plain model of what
// each operation must do. Positions may lie anywhere, also before the start or beyond the end.
#include "base/Heap.h"
#include "container/ZlibHelper.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using FuzzSupport::Check;

// Reads the program: every operation takes what it needs from the front.
class TProgram {
public:
  TProgram(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}

  bool AtEnd() const { return FAt >= FSize; }
  std::uint8_t Byte() { return FAt < FSize ? FData[FAt++] : 0; }
  std::int32_t Int32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      value |= std::uint32_t{Byte()} << (8 * i);
    }
    return static_cast<std::int32_t>(value);
  }
  // Mostly small counts and offsets, where the stream's contents are; now and then any value.
  std::int32_t Number() {
    const std::uint8_t kind = Byte();
    if (kind < 0xC0) {
      return kind;
    }
    if (kind < 0xF0) {
      return static_cast<std::int32_t>(std::uint32_t{Byte()} | std::uint32_t{Byte()} << 8);
    }
    return Int32();
  }
  std::vector<unsigned char> Bytes(std::int32_t Count) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(Count));
    for (auto& byte : bytes) {
      byte = Byte();
    }
    return bytes;
  }

private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FAt = 0;
};

// What a stream must hold after each operation.
struct TModel {
  std::vector<unsigned char> Contents;
  std::int64_t Position = 0;

  std::int64_t Size() const { return static_cast<std::int64_t>(Contents.size()); }

  // The plain read: nothing outside the contents, else as much as there is.
  std::vector<unsigned char> Read(std::int32_t Count) {
    if (Count <= 0 || Size() <= 0 || Position < 0 || Position >= Size()) {
      return {};
    }
    const std::int64_t done = std::min<std::int64_t>(Count, Size() - Position);
    std::vector<unsigned char> bytes(Contents.begin() + Position,
                                     Contents.begin() + Position + done);
    Position += done;
    return bytes;
  }
};

void CheckSame(const TMainStream& Stream, const TModel& Model) {
  Check(Stream.Size() == Model.Size(), "the stream's size");
  Check(Stream.Position() == Model.Position, "the stream's position");
}

void CheckContents(const TMainStream& Stream, const TModel& Model) {
  CheckSame(Stream, Model);
  Check(Model.Contents.empty() ||
            std::memcmp(Stream.Memory(), Model.Contents.data(), Model.Contents.size()) == 0,
        "the stream's contents");
}

// A write into the stream; a write before the start is no operation of the program.
void Write(TMainStream& Stream, TModel& Model, const std::vector<unsigned char>& Bytes,
           bool AsBlock) {
  const auto count = static_cast<std::int32_t>(Bytes.size());
  if (Model.Position < 0 || count == 0) {
    return;
  }
  const std::int64_t end = Model.Position + count;
  try {
    if (AsBlock) {
      THeapBlock block(Heap::AllocateZeroed(Bytes.size()));
      std::memcpy(block.Data(), Bytes.data(), Bytes.size());
      Check(Stream.Write(std::move(block), count) == count, "Write returns its count");
    } else {
      Check(Stream.Write(Bytes.data(), count) == count, "Write returns its count");
    }
  } catch (const ERangeError&) {
    Check(end > INT32_MAX, "a range error only past 2 GiB");
    return CheckSame(Stream, Model);
  } catch (const EOutOfMemory&) {
    // The stream grows by half its capacity at least, so it may ask for half as much again.
    Check(end * 3 / 2 > static_cast<std::int64_t>(FuzzSupport::AllocationCap),
          "out of memory only near the cap");
    return CheckSame(Stream, Model);
  }
  Check(end <= INT32_MAX, "no write reaches past 2 GiB");
  // A gap between the end and the position reads as zero bytes.
  if (end > Model.Size()) {
    Model.Contents.resize(static_cast<std::size_t>(end), 0);
  }
  std::copy(Bytes.begin(), Bytes.end(), Model.Contents.begin() + Model.Position);
  Model.Position = end;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSupport::CapAllocations();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  TProgram program(Data, Size);
  TMainStream stream;
  TModel model;
  std::vector<unsigned char> buffer;

  while (!program.AtEnd()) {
    switch (program.Byte() % 8) {
    case 0: {
      const bool before = program.Byte() % 2 == 1;
      const auto distance = static_cast<std::uint32_t>(program.Number());
      const auto offset = static_cast<std::int32_t>(before ? 0u - distance : distance);
      stream.Seek(offset);
      model.Position = offset;
      break;
    }
    case 1: {
      const std::int32_t count = std::max(program.Number(), 0) % 4096;
      buffer.assign(static_cast<std::size_t>(count), 0xEE);
      const std::vector<unsigned char> expected = model.Read(count);
      Check(stream.Read(buffer.data(), count) == static_cast<std::int32_t>(expected.size()),
            "Read returns what there is");
      Check(std::equal(expected.begin(), expected.end(), buffer.begin()), "Read copies the bytes");
      break;
    }
    case 2: {
      const std::int32_t count = std::max(program.Number(), 0) % 4096;
      buffer.assign(static_cast<std::size_t>(count), 0xEE);
      const std::vector<unsigned char> expected = model.Read(count);
      bool raised = false;
      try {
        stream.ReadExact(buffer.data(), count);
      } catch (const EReadError&) {
        raised = true;
      }
      Check(raised == (static_cast<std::int32_t>(expected.size()) < count),
            "ReadExact raises exactly for a short count");
      Check(std::equal(expected.begin(), expected.end(), buffer.begin()),
            "ReadExact copies what was there");
      break;
    }
    case 3:
      Write(stream, model, program.Bytes(program.Byte()), false);
      break;
    case 4:
      Write(stream, model, program.Bytes(program.Byte()), true);
      break;
    case 5: {
      // A long run of one byte, to grow the stream far in few program bytes.
      const std::int32_t count = std::max(program.Number(), 0) % (1 << 19);
      Write(stream, model,
            std::vector<unsigned char>(static_cast<std::size_t>(count), program.Byte()), false);
      break;
    }
    case 6: {
      const std::vector<unsigned char> expected = model.Read(4);
      try {
        const std::int32_t value = ReadInt32(stream);
        Check(expected.size() == 4, "ReadInt32 needs four bytes");
        const std::uint32_t bits = std::uint32_t{expected[0]} | std::uint32_t{expected[1]} << 8 |
                                   std::uint32_t{expected[2]} << 16 |
                                   std::uint32_t{expected[3]} << 24;
        Check(value == static_cast<std::int32_t>(bits), "ReadInt32 reads little-endian");
      } catch (const EReadError&) {
        Check(expected.size() < 4, "ReadInt32 raises only with fewer than four bytes");
      }
      break;
    }
    case 7: {
      const std::int32_t count = std::max(program.Number(), 0) % 4096;
      const std::vector<unsigned char> expected = model.Read(count);
      std::string text = "untouched";
      try {
        ReadFixedString(stream, text, count);
        Check(static_cast<std::int32_t>(expected.size()) == count, "ReadFixedString reads all");
        const auto zero = std::find(expected.begin(), expected.end(), 0);
        Check(text == std::string(expected.begin(), zero),
              "the string ends at its first zero byte");
      } catch (const EReadError&) {
        Check(static_cast<std::int32_t>(expected.size()) < count,
              "ReadFixedString raises only when short");
      }
      break;
    }
    }
    CheckSame(stream, model);
  }
  CheckContents(stream, model);
  return 0;
}
