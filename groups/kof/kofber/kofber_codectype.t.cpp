/*
 * Checks how the codec type layer sorts C++ types into categories and runs one set of calls over
 * them. `Paint`, `Point` and `RunTimeCategory` cover three ways in: traits specialized outside the
 * type, a category constant and `reset` inside it, and a category answered per object. The first
 * test reads the compile-time answers, the second drives values through `CodecTypeUtil`, and the
 * last pins down what `appendAndDecode` leaves behind when its decoder fails.
 */
#include <kofber_codectype.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

namespace {

enum class Paint { e_RED = 1, e_BLUE = 5 };

struct Point {
    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_SEQUENCE;
    int  x = 0;
    void reset() { x = 0; }
};

// Reports its category at run time, as schema-driven values do.
struct RunTimeCategory {
    // This constant only says that the answer depends on the object; `codecCategory()` then gives
    // it, so `U::category(d)` changes below once `isArray` is flipped.
    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_DYNAMIC;
    std::vector<int> items;
    bool             isArray = true;
    int  codecCategory() const
    {
        return isArray ? kofber::CodecCategory::e_ARRAY
                       : kofber::CodecCategory::e_SIMPLE;
    }
    void reset() { items.clear(); }
    int  arraySize() const { return int(items.size()); }
    void arrayResize(int n) { items.resize(n); }
    template <class V>
    int manipulateElement(V &&v, int i) { return v(items[i]); }
    template <class V>
    int accessElement(V &&v, int i) const { return v(items[i]); }
};

}  // namespace

// Must stay ahead of the first use of the traits for `Paint`, since a specialization declared
// after an implicit instantiation is ill-formed.
template <>
struct kofber::CodecEnumTraits<Paint> {
    static int toInt(Paint c) { return int(c); }
    static int fromInt(Paint *c, int n)
    {
        // Values between the enumerators, such as 2, are refused before `*c` is written, so a
        // failed call keeps the old colour.
        if (n != 1 && n != 5) {
            return -1;
        }
        *c = Paint(n);
        return 0;
    }
    static const char *toString(Paint c)
    {
        return c == Paint::e_RED ? "RED" : "BLUE";
    }
    static int fromString(Paint *c, const char *s, int n)
    {
        // The length is tested first, so `memcmp` reads three bytes only when `s` has them; no
        // terminating null is needed.
        if (n == 3 && std::memcmp(s, "RED", 3) == 0) {
            *c = Paint::e_RED;
            return 0;
        }
        return -1;
    }
};

TEST(CodecTypeTest, StaticCategories)
{
    using C = kofber::CodecCategory;
    EXPECT_EQ(C::e_SIMPLE, kofber::codecCategoryOf<int>);
    EXPECT_EQ(C::e_SIMPLE, kofber::codecCategoryOf<std::string>);
    EXPECT_EQ(C::e_SIMPLE, kofber::codecCategoryOf<std::vector<char>>);
    EXPECT_EQ(C::e_SIMPLE, kofber::codecCategoryOf<std::pmr::vector<char>>);
    EXPECT_EQ(C::e_ARRAY, kofber::codecCategoryOf<std::vector<int>>);
    EXPECT_EQ(C::e_ARRAY, kofber::codecCategoryOf<std::pmr::vector<Point>>);
    EXPECT_EQ(C::e_NULLABLE, kofber::codecCategoryOf<std::optional<int>>);
    EXPECT_EQ(C::e_ENUMERATION, kofber::codecCategoryOf<Paint>);
    EXPECT_EQ(C::e_SEQUENCE, kofber::codecCategoryOf<Point>);
    EXPECT_EQ(C::e_DYNAMIC, kofber::codecCategoryOf<RunTimeCategory>);
    EXPECT_TRUE(kofber::isByteVector<std::vector<char>>);
    EXPECT_FALSE(kofber::isByteVector<std::vector<int>>);
}

TEST(CodecTypeTest, UniformOperations)
{
    using U = kofber::CodecTypeUtil;

    RunTimeCategory d;
    EXPECT_EQ(kofber::CodecCategory::e_ARRAY, U::category(d));
    U::resize(&d, 3);
    EXPECT_EQ(3, U::size(d));
    EXPECT_EQ(0, U::manipulateElement(&d, [](int &x) { x = 7; return 0; }, 1));
    int seen = 0;
    U::accessElement(d, [&](const int &x) { seen = x; return 0; }, 1);
    EXPECT_EQ(7, seen);
    d.isArray = false;
    EXPECT_EQ(kofber::CodecCategory::e_SIMPLE, U::category(d));

    std::vector<int> v{1, 2};
    U::resize(&v, 4);
    EXPECT_EQ(4, U::size(v));
    U::reset(&v);
    EXPECT_EQ(0, U::size(v));

    std::optional<std::string> o;
    EXPECT_TRUE(U::isNull(o));
    U::makeValue(&o);
    EXPECT_FALSE(U::isNull(o));
    U::manipulateValue(&o, [](std::string &s) { s = "x"; return 0; });
    EXPECT_EQ("x", *o);
    U::makeValue(&o);  // an existing value goes back to the default
    EXPECT_EQ("", *o);
    U::reset(&o);
    EXPECT_TRUE(U::isNull(o));

    Paint c = Paint::e_BLUE;
    EXPECT_EQ(5, U::toInt(c));
    EXPECT_EQ(-1, U::fromInt(&c, 2));
    EXPECT_EQ(0, U::fromInt(&c, 1));
    EXPECT_STREQ("RED", U::toString(c));
    // As long as "RED", so it is the case-sensitive byte comparison that refuses it.
    EXPECT_EQ(-1, U::fromString(&c, "red", 3));

    Point p;
    p.x = 4;
    U::reset(&p);
    EXPECT_EQ(0, p.x);
    double dbl = 2.5;
    U::reset(&dbl);
    EXPECT_EQ(0.0, dbl);
}

TEST(CodecTypeTest, AppendAndDecodeShrinksBackOnFailure)
{
    std::vector<int> array = {1, 2};
    EXPECT_EQ(0, kofber::CodecTypeUtil::appendAndDecode(
                     &array, [](std::vector<int> *a, int index) {
                         (*a)[index] = 7;
                         return 0;
                     }));
    EXPECT_EQ((std::vector<int>{1, 2, 7}), array);
    int seenIndex = -1;
    EXPECT_EQ(-1, kofber::CodecTypeUtil::appendAndDecode(
                      &array, [&](std::vector<int> *a, int index) {
                          // Recorded to show that the decoder did run: the failure comes from its
                          // return value 1, which the caller sees as -1.
                          seenIndex   = index;
                          (*a)[index] = 9;
                          return 1;
                      }));
    // Three elements were present, so the new one sits at index 3; afterwards it is gone, together
    // with the 9 stored in it.
    EXPECT_EQ(3, seenIndex);
    EXPECT_EQ((std::vector<int>{1, 2, 7}), array);
}
