// Fuzz target over the one-pass inflation of a stream of known size against the zlib loop: every
// raw deflate stream that zlib, or the one pass's quick decoder, inflates is framed as a correct
// zlib stream of exactly that size, and both ways must then give one verdict.
//
// Input: raw deflate data.
#include "fuzz/FastInflateCheck.h"
#include "fuzz/FuzzSupport.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSupport::CapAllocations();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  FuzzSupport::WatchAddressSpace();
  for (const FuzzSupport::TOnePassDecoder* decoder :
       {&FuzzSupport::EngineOnePass, &FuzzSupport::StrictOnePass}) {
    const char* broken = FuzzSupport::OnePassDisagreement(Data, Size, *decoder);
    FuzzSupport::Check(broken == nullptr, broken != nullptr ? broken : "");
  }
  return 0;
}
