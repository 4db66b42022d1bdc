/*
 * Checks the memory layout of the strings as well as their contents, reading the prefix and
 * freeing the block by hand where other modules would rely on it. The hook test works through
 * per-thread counters, so it ends its own failures before it finishes.
 */
#include <wincom_bstr.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace std::string_literals;

TEST(BstrTest, CopiesTerminatesAndPrefixesTheByteLength)
{
    // The s literals carry their full length, so the case with the embedded NUL has three
    // characters and a prefix of 6.
    const std::u16string cases[] = {u""s, u"a"s, u"h\u00e9llo"s,
                                    u"x\0y"s,  // an embedded NUL is kept
                                    std::u16string(1000, u'z')};
    for (const std::u16string &text : cases) {
        BSTR b = SysAllocStringLen(text.data(), UINT(text.size()));
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(text.size(), SysStringLen(b));
        // The length is passed explicitly because reading up to the first NUL would cut the
        // embedded case short.
        EXPECT_EQ(text, std::u16string(b, SysStringLen(b)));
        EXPECT_EQ(0, b[text.size()]) << "terminated";
        std::uint32_t prefix;
        std::memcpy(&prefix, reinterpret_cast<char *>(b) - 4, 4);
        EXPECT_EQ(text.size() * 2, prefix) << "byte length before the text";
        SysFreeString(b);
    }
}

TEST(BstrTest, NullInputsAndNullStrings)
{
    // No source: room for the characters, terminated.
    BSTR b = SysAllocStringLen(nullptr, 5);
    ASSERT_NE(nullptr, b);
    // The five characters are uninitialised, so the test reads only the length and the terminator.
    EXPECT_EQ(5u, SysStringLen(b));
    EXPECT_EQ(0, b[5]);
    SysFreeString(b);

    EXPECT_EQ(0u, SysStringLen(nullptr));
    SysFreeString(nullptr);  // ignored

    // A byte length beyond 32 bits is refused.
    EXPECT_EQ(nullptr, SysAllocStringLen(nullptr, 0x80000000u));
}

TEST(BstrTest, TheBlockIsTheCLibrarysOwn)
{
    // Any module frees with free(): the block starts 4 bytes before the text.
    BSTR b = SysAllocStringLen(u"abc", 3);
    ASSERT_NE(nullptr, b);
    std::free(reinterpret_cast<char *>(b) - 4);
}

}  // close unnamed namespace

namespace {

TEST(BstrTest, TheTestHookFailsChosenAllocations)
{
    // The first allocation uses up the pass, the second the failure, and the third finds both
    // counters at 0.
    wincom::BstrTestHook::failAllocations(1, 1);
    BSTR first = SysAllocString(u"a");
    EXPECT_NE(nullptr, first) << "one allocation passes first";
    EXPECT_EQ(nullptr, SysAllocString(u"b"));
    BSTR third = SysAllocString(u"c");
    EXPECT_NE(nullptr, third) << "only one fails";
    // Failures start at once here; one of the two is still pending when the call with 0 drops it.
    wincom::BstrTestHook::failAllocations(2);
    EXPECT_EQ(nullptr, SysAllocStringLen(u"x", 1));
    wincom::BstrTestHook::failAllocations(0);
    BSTR fourth = SysAllocStringLen(u"x", 1);
    EXPECT_NE(nullptr, fourth) << "0 ends the failures";
    // A null source is turned away before the counters are looked at, so this result does not
    // depend on the hook.
    EXPECT_EQ(nullptr, SysAllocString(nullptr));
    SysFreeString(first);
    SysFreeString(third);
    SysFreeString(fourth);
}

}  // close unnamed namespace
