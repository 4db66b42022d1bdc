#include <kyrh_defaultstringhash.h>

#include <kyrh_spookyhasher.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_set>

namespace {

using kyrh::DefaultStringHash;

// The definition spelt out: seeds 1 and 2, the bytes, then the length as
// four little-endian bytes; the low half of the first word.
std::uint32_t byDefinition(const std::string &text)
{
    std::string bytes = text;
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
    }
    std::uint64_t h1 = 1;
    std::uint64_t h2 = 2;
    kyrh::SpookyHasher::hash128(bytes.data(), bytes.size(), &h1, &h2);
    return static_cast<std::uint32_t>(h1);
}

TEST(DefaultStringHash, IsSpookyOverTheTextAndItsLength)
{
    for (const std::string &text :
         {std::string(), std::string("a"), std::string("model"),
          std::string(3, '\0'), std::string(187, 'x'), std::string(188, 'x'),
          std::string(500, 'y')}) {
        EXPECT_EQ(byDefinition(text), DefaultStringHash::hash(text))
            << "length " << text.size();
    }
    // Pinned, so that a change of the definition shows.
    EXPECT_EQ(0x6808a18bu, DefaultStringHash::hash(""));
    EXPECT_EQ(0x7850420bu, DefaultStringHash::hash("model"));
}

TEST(DefaultStringHash, TheLengthSeparatesTextsOfZeroBytes)
{
    EXPECT_NE(DefaultStringHash::hash(std::string(1, '\0')),
              DefaultStringHash::hash(std::string(2, '\0')));
    std::unordered_set<std::string, DefaultStringHash> set{"a", "b", "a"};
    EXPECT_EQ(2u, set.size());
}

}  // namespace
