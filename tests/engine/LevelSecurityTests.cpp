// A level's security value as the format layer reads, writes and explains it: which editors open a
// level of each value, what -i and the check say of it, and which bytes of stream 0 hold it.
#include "jj2/LevelSecurity.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// A security value, what it is, the editors that open a level of it, and its meaning in words.
struct TSecurityCase {
  std::uint32_t Value;
  TSecurityKind Kind;
  bool Jcs;
  bool Mlle;
  const char* Meaning;
};

const char* const Damaged = ": the original editor calls the envelope damaged; MLLE refuses it too";
const char* const Unknown = ": neither the original editor nor MLLE opens it";

TEST(LevelSecurity, EachValueOpensInTheEditorsThatTakeItAndSaysSo) {
  const TSecurityCase cases[] = {
      {0x00000000, TSecurityKind::None, true, true, "none"},
      {0xBA00BE00, TSecurityKind::Password, true, true, "password"},
      {0xBACABEEF, TSecurityKind::MlleOnly, false, true, "MLLE only (0xBACABEEF)"},
      {0xBA12BE34, TSecurityKind::Damaged, false, false, Damaged},
      // One bit away from each value both editors know, and the edges of the 0xBA##BE## form.
      {0xBA00BE01, TSecurityKind::Damaged, false, false, Damaged},
      {0xBA01BE00, TSecurityKind::Damaged, false, false, Damaged},
      {0xBACABEEE, TSecurityKind::Damaged, false, false, Damaged},
      {0xBAFFBEFF, TSecurityKind::Damaged, false, false, Damaged},
      {0x00000001, TSecurityKind::Unknown, false, false, Unknown},
      {0xBB00BE00, TSecurityKind::Unknown, false, false, Unknown},
      {0xBA00BF00, TSecurityKind::Unknown, false, false, Unknown},
      {0xBE00BA00, TSecurityKind::Unknown, false, false, Unknown},
      {0xBEEFBACA, TSecurityKind::Unknown, false, false, Unknown},
      {0xFFFFFFFF, TSecurityKind::Unknown, false, false, Unknown},
  };
  for (const TSecurityCase& test : cases) {
    SCOPED_TRACE(SecurityHex(test.Value));
    EXPECT_EQ(KindOfSecurity(test.Value), test.Kind);
    const TOpeningEditors editors = EditorsThatOpen(test.Value);
    EXPECT_EQ(editors.Jcs, test.Jcs);
    EXPECT_EQ(editors.Mlle, test.Mlle);
    const std::string meaning = test.Meaning;
    EXPECT_EQ(SecurityMeaning(test.Value),
              meaning[0] == ':' ? SecurityHex(test.Value) + meaning : meaning);
  }
}

TEST(LevelSecurity, TheHexFormHasEightUpperCaseDigits) {
  EXPECT_EQ(SecurityHex(0), "0x00000000");
  EXPECT_EQ(SecurityHex(0xBACABEEF), "0xBACABEEF");
  EXPECT_EQ(SecurityHex(0x0000BE0A), "0x0000BE0A");
}

// Security1 at 2 is the high half, Security2 at 6 the low half, each little-endian; the bytes
// between and around them are not part of it.
TEST(LevelSecurity, IsReadFromItsTwoHalvesAndNeedsEightBytes) {
  std::vector<unsigned char> stream = {0x11, 0x22, 0xCA, 0xBA, 0x33, 0x44, 0xEF, 0xBE, 0x55};
  EXPECT_EQ(ReadSecurity(stream.data(), 9), 0xBACABEEFu);
  EXPECT_EQ(ReadSecurity(stream.data(), 8), 0xBACABEEFu);
  EXPECT_EQ(ReadSecurity(stream.data(), 7), std::nullopt);
  EXPECT_EQ(ReadSecurity(nullptr, 0), std::nullopt);
  stream[4] = stream[5] = 0xFF;
  EXPECT_EQ(ReadSecurity(stream.data(), 9), 0xBACABEEFu);
}

TEST(LevelSecurity, IsWrittenIntoItsFourBytesAlone) {
  std::array<unsigned char, 12> stream{};
  stream.fill(0x5A);
  WriteSecurity(stream.data(), 0xBA00BE00);
  const std::array<unsigned char, 12> expected = {0x5A, 0x5A, 0x00, 0xBA, 0x5A, 0x5A,
                                                  0x00, 0xBE, 0x5A, 0x5A, 0x5A, 0x5A};
  EXPECT_EQ(stream, expected);
  EXPECT_EQ(ReadSecurity(stream.data(), 12), 0xBA00BE00u);
}

// The mark is the upper 4 bits of the byte at 8; the lower 4 hold the layer last edited.
TEST(LevelSecurity, ThePasswordMarkIsTheUpperHalfOfByte8) {
  const struct {
    unsigned char Byte;
    bool Set;
  } cases[] = {{0x00, false}, {0x03, false}, {0x0F, false}, {0x10, true},
               {0x13, true},  {0x80, true},  {0xF0, true},  {0xFF, true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.Byte));
    std::array<unsigned char, 9> stream{};
    stream[8] = test.Byte;
    EXPECT_EQ(ReadPasswordMark(stream.data(), 9), test.Set);
    EXPECT_EQ(ReadPasswordMark(stream.data(), 8), std::nullopt);
  }
}

} // namespace
