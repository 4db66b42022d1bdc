/*
 * Checks that identifiers survive reading, writing and creation, using one known value as the
 * reference. Reading is tried with digits of both cases and with malformed texts, through the
 * class and the interface function alike. New identifiers are random, so they are judged by their
 * fixed bits and by differing from each other.
 */
#include <wincom_guidstring.h>

#include <gtest/gtest.h>

#include <string>

namespace {

const GUID k_COLLECTION = {
    0x2d3468c1, 0x36a7, 0x43b6, {0xac, 0x24, 0xd3, 0xf0, 0x2f, 0xd9, 0x60, 0x7a}};

TEST(GuidStringTest, ReadsEitherCaseAndWritesCapitals)
{
    CLSID clsid;
    ASSERT_EQ(S_OK, CLSIDFromString(u"{2d3468c1-36a7-43b6-ac24-d3f02fd9607a}", &clsid));
    EXPECT_TRUE(IsEqualGUID(k_COLLECTION, clsid));
    IID iid;
    ASSERT_EQ(S_OK, IIDFromString(u"{2D3468C1-36A7-43B6-AC24-D3F02FD9607A}", &iid));
    EXPECT_TRUE(IsEqualGUID(k_COLLECTION, iid));

    WCHAR text[39];
    ASSERT_EQ(39, StringFromGUID2(k_COLLECTION, text, 39));
    EXPECT_EQ(u"{2D3468C1-36A7-43B6-AC24-D3F02FD9607A}", std::u16string(text));
    EXPECT_EQ(0, StringFromGUID2(k_COLLECTION, text, 38)) << "no room for the terminator";
}

TEST(GuidStringTest, RefusesEveryTextNotInTheRegistryForm)
{
    // The text with the moved separator still has 38 characters, so only the check of each
    // position refuses it: index 24 holds 'd' where a hyphen must be.
    const char16_t *const k_BAD[] = {
        u"",
        u"{",
        u"{2d3468c1-36a7-43b6-ac24-d3f02fd9607a",     // no closing brace
        u"{2d3468c1-36a7-43b6-ac24-d3f02fd9607a}x",   // trailing text
        u"2d3468c1-36a7-43b6-ac24-d3f02fd9607a",      // no braces
        u"{2d3468c1-36a7-43b6-ac24d3f02fd9607a0}",    // separator moved
        u"{2d3468g1-36a7-43b6-ac24-d3f02fd9607a}",    // not a digit
        u"{2d3468c1 36a7-43b6-ac24-d3f02fd9607a}",
    };
    for (const char16_t *text : k_BAD) {
        // Starts from a nonzero value, so the comparison below shows that the output was cleared
        // and not merely left alone.
        CLSID clsid = k_COLLECTION;
        EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(text, &clsid))
            << std::string(text, text + std::u16string(text).size());
        EXPECT_TRUE(IsEqualGUID(GUID{}, clsid)) << "the output is zeroed";
        IID iid;
        EXPECT_EQ(CO_E_IIDSTRING, IIDFromString(text, &iid));
    }
    CLSID clsid = k_COLLECTION;
    EXPECT_EQ(S_OK, CLSIDFromString(nullptr, &clsid));
    EXPECT_TRUE(IsEqualGUID(GUID{}, clsid));
    EXPECT_EQ(E_INVALIDARG, CLSIDFromString(u"{2d3468c1-36a7-43b6-ac24-d3f02fd9607a}", nullptr));
}

TEST(GuidStringTest, NewIdentifiersAreVersionFourAndDiffer)
{
    GUID first, second;
    ASSERT_EQ(S_OK, CoCreateGuid(&first));
    ASSERT_EQ(S_OK, CoCreateGuid(&second));
    EXPECT_FALSE(IsEqualGUID(first, second));
    // The top four bits of Data3 hold the version and the top two bits of Data4[0] the variant. A
    // Data4[0] of 0xBF passes, since 0xBF & 0xC0 is 0x80.
    for (const GUID &g : {first, second}) {
        EXPECT_EQ(0x4000, g.Data3 & 0xF000);
        EXPECT_EQ(0x80, g.Data4[0] & 0xC0);
    }
    EXPECT_EQ(E_INVALIDARG, CoCreateGuid(nullptr));
}

}  // close unnamed namespace
