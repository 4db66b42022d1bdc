#include <wincom_variant.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(VariantTest, InitEmptiesWhateverWasThere)
{
    VARIANT v;
    std::memset(static_cast<void *>(&v), 0xAB, sizeof v);
    VariantInit(&v);
    EXPECT_EQ(VT_EMPTY, v.vt);
    EXPECT_EQ(0, v.llVal);
}

TEST(VariantTest, MembersShareOneSlotAfterTheTag)
{
    // Code that fills one member and reads it back as another relies on
    // the members overlapping, as they do on every COM platform.
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(static_cast<void *>(&v.date), static_cast<void *>(&v.lVal));
    EXPECT_EQ(static_cast<void *>(&v.date), static_cast<void *>(&v.bstrVal));
    EXPECT_EQ(8u, reinterpret_cast<char *>(&v.date) - reinterpret_cast<char *>(&v));
    EXPECT_EQ(7, VT_DATE);
    EXPECT_EQ(3, VT_I4);
}

}  // close unnamed namespace
