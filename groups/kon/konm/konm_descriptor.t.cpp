/*
 * Exercises the descriptor records the way a container would, on raw aligned bytes whose C++ type
 * is known only to the record. Tests fetch a record with `d`, build values in `Storage` or point
 * at ordinary variables, and read results back through `as`. Lookup, sizes and null operations
 * come first, then unset values and equality, then ownership. The string, array and life-cycle
 * tests finish by asserting that no allocator block is in use, so a value built there must be
 * destroyed exactly once, in the storage it was last moved to.
 */
#include <konm_descriptor.h>

#include <konm_choice.h>
#include <konm_choicearray.h>
#include <konm_choiceheader.h>
#include <konm_list.h>
#include <konm_rowdata.h>
#include <konm_table.h>

#include <kemdfp_decimalcore.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace {

typedef konm_ElemType T;

const konm_Descriptor *d(int type)
{
    return konm_Descriptor::forType(type);
}

// Raw, aligned room for one value of any type.
struct Storage {
    // The 16-byte alignment exceeds the largest descriptor alignment accepted below (8). Nothing
    // here constructs or destroys a value, so a test that builds an owning value must call
    // `destroy` itself.
    alignas(16) unsigned char d_bytes[512];
    void *get() { return d_bytes; }
};

// An unchecked cast: TYPE must be the `konm_ElemValue` type of the value that is alive at `p`.
template <class TYPE>
const TYPE &as(const void *p)
{
    return *static_cast<const TYPE *>(p);
}

// The status flags are dropped, so a parse problem would show only in the resulting value.
kemdfp::Decimal64 decimal(const char *text)
{
    unsigned flags = 0;
    return kemdfp::DecimalCore::parse(text, &flags);
}

TEST(DescriptorTest, TableIsAddressedThroughTheEntryForZero)
{
    const konm_Descriptor *const *table = konm_Descriptor::descriptorTable();
    // The negative indexes are valid because the table pointer addresses the entry for type 0,
    // with three entries before it. The ASSERT stops the test before a null record could be
    // dereferenced.
    for (int type = -3; type <= 33; ++type) {
        ASSERT_NE(nullptr, d(type)) << type;
        EXPECT_EQ(d(type), table[type]) << type;
        EXPECT_EQ(type, d(type)->type()) << type;
    }
    // The nearest numbers outside the range at either end, where an off-by-one in the bounds check
    // would show.
    EXPECT_EQ(nullptr, d(-4));
    EXPECT_EQ(nullptr, d(34));
    EXPECT_EQ(d(T::VOID), konm_Descriptor::voidDescriptor());
}

TEST(DescriptorTest, SizesAreMultiplesOfPowerOfTwoAlignments)
{
    for (int type = -3; type <= 33; ++type) {
        const konm_Descriptor *desc = d(type);
        const int              a    = desc->alignment();
        EXPECT_TRUE(a == 1 || a == 2 || a == 4 || a == 8) << type;
        // Elements laid side by side stay aligned only if the size is a multiple of the alignment.
        EXPECT_EQ(0, desc->size() % a) << type;
        // Comparing two truth values checks both directions: VOID has size 0, and no other type
        // has.
        EXPECT_EQ(type == T::VOID, desc->size() == 0) << type;
    }
    // The natural 64-bit forms.
    EXPECT_EQ(4, d(T::INT)->size());
    EXPECT_EQ(8, d(T::DOUBLE)->alignment());
    EXPECT_EQ(8, d(T::LIST)->alignment());
    EXPECT_EQ(int(sizeof(konm_List)), d(T::LIST)->size());
    EXPECT_EQ(int(sizeof(konm_Table)), d(T::TABLE)->size());
    EXPECT_EQ(int(sizeof(konm_RowData)), d(T::ROW)->size());
    EXPECT_EQ(int(sizeof(konm_ChoiceHeader)),
              d(T::CHOICE_ARRAY_ITEM)->size());
}

TEST(DescriptorTest, InternalDescriptorsHaveOnlyTheLastFourOperations)
{
    for (int type : {T::ROW, T::CHOICE_ARRAY_ITEM}) {
        const konm_Descriptor *desc = d(type);
        EXPECT_EQ(nullptr, desc->d_unsetConstruct);
        EXPECT_EQ(nullptr, desc->d_copyConstruct);
        EXPECT_EQ(nullptr, desc->d_destroy);
        EXPECT_EQ(nullptr, desc->d_assign);
        EXPECT_EQ(nullptr, desc->d_move);
        EXPECT_NE(nullptr, desc->d_makeUnset);
        EXPECT_NE(nullptr, desc->d_isUnset);
        EXPECT_NE(nullptr, desc->d_areEqual);
        EXPECT_NE(nullptr, desc->d_print);
    }
    // Starts at -1 because the two internal types, whose first five operations are null, have the
    // numbers below it.
    for (int type = -1; type <= 33; ++type) {
        EXPECT_NE(nullptr, d(type)->d_unsetConstruct) << type;
        EXPECT_NE(nullptr, d(type)->d_move) << type;
    }
}

TEST(DescriptorTest, ScalarBaseLookup)
{
    EXPECT_EQ(d(T::INT), konm_Descriptor::forScalarBase(T::INT_ARRAY));
    EXPECT_EQ(d(T::INT), konm_Descriptor::forScalarBase(T::INT));
    EXPECT_EQ(d(T::BOOL), konm_Descriptor::forScalarBase(T::BOOL_ARRAY));
    EXPECT_EQ(d(T::DECIMAL64),
              konm_Descriptor::forScalarBase(T::DECIMAL64_ARRAY));
    // The containers, VOID, the internal types and the out-of-range numbers 34 and -4 have no
    // scalar base. They give the VOID record, not null as `forType` does for 34 and -4, so the
    // result can be used without a null check.
    for (int type : std::initializer_list<int>{
                        T::LIST, T::TABLE, T::CHOICE, T::CHOICE_ARRAY, T::VOID,
                     T::ROW, T::CHOICE_ARRAY_ITEM, 34, -4}) {
        EXPECT_EQ(d(T::VOID), konm_Descriptor::forScalarBase(type)) << type;
    }
}

TEST(DescriptorTest, UnsetValues)
{
    // One buffer serves each type in turn with no `destroy` in between. That works because these
    // scalars use no allocator; a STRING would need destroying before the bytes were reused.
    Storage s;
    d(T::CHAR)->unsetConstruct(s.get(), 0, nullptr);
    EXPECT_EQ('\0', as<char>(s.get()));
    d(T::SHORT)->unsetConstruct(s.get(), 0, nullptr);
    EXPECT_EQ(-32768, as<short>(s.get()));
    d(T::INT)->unsetConstruct(s.get(), 0, nullptr);
    EXPECT_EQ(std::numeric_limits<int>::min(), as<int>(s.get()));
    d(T::INT64)->unsetConstruct(s.get(), 0, nullptr);
    EXPECT_EQ(std::numeric_limits<std::int64_t>::min(),
              as<std::int64_t>(s.get()));
    d(T::FLOAT)->unsetConstruct(s.get(), 0, nullptr);
    // Comparing the bits pins the exact pattern; the decimal check after it uses a rounded literal
    // and so needs a tolerance.
    EXPECT_EQ(0xA7EC8000u, std::bit_cast<std::uint32_t>(as<float>(s.get())));
    EXPECT_NEAR(-6.5641936e-15, as<float>(s.get()), 1e-21);
    d(T::DOUBLE)->unsetConstruct(s.get(), 0, nullptr);
    EXPECT_EQ(0xBD1B4C4000000000ull,
              std::bit_cast<std::uint64_t>(as<double>(s.get())));
    EXPECT_EQ(-2.4245362661989844e-14, as<double>(s.get()));
    d(T::BOOL)->unsetConstruct(s.get(), 0, nullptr);
    EXPECT_FALSE(as<bool>(s.get()));
    d(T::DATE)->unsetConstruct(s.get(), 0, nullptr);
    EXPECT_EQ(kemt::Date(), as<kemt::Date>(s.get()));
    d(T::TIME)->unsetConstruct(s.get(), 0, nullptr);
    EXPECT_EQ(kemt::Time(), as<kemt::Time>(s.get()));
    d(T::DATETIME)->unsetConstruct(s.get(), 0, nullptr);
    EXPECT_EQ(kemt::Datetime(), as<kemt::Datetime>(s.get()));
    d(T::DATETIMETZ)->unsetConstruct(s.get(), 0, nullptr);
    EXPECT_EQ(kemt::DatetimeTz(), as<kemt::DatetimeTz>(s.get()));
}

TEST(DescriptorTest, SmallestIntegersAreUnset)
{
    int          i   = std::numeric_limits<int>::min();
    std::int64_t i64 = std::numeric_limits<std::int64_t>::min();
    short        s   = -32768;
    EXPECT_TRUE(d(T::INT)->isUnset(&i));
    EXPECT_TRUE(d(T::INT64)->isUnset(&i64));
    EXPECT_TRUE(d(T::SHORT)->isUnset(&s));
    // Zero is an ordinary INT, and -32767 is one above the unset SHORT, so only the exact minimum
    // counts as unset.
    i = 0;
    s = -32767;
    EXPECT_FALSE(d(T::INT)->isUnset(&i));
    EXPECT_FALSE(d(T::SHORT)->isUnset(&s));
}

TEST(DescriptorTest, UnsetDecimalByQuietEquality)
{
    unsigned flags = 0;
    // Builds the value arithmetically, coefficient -242453626619898 scaled by -28, and compares
    // raw bits. This checks the hand-assembled constant, with its biased exponent -28 + 398 = 370,
    // against the decimal library.
    const kemdfp::Decimal64 scaled = kemdfp::DecimalCore::scale(
              kemdfp::DecimalCore::fromInt64(-242453626619898LL, &flags), -28,
              &flags);
    EXPECT_EQ(scaled.raw(), konm_UnsetValues::k_DECIMAL64_BITS);

    Storage s;
    d(T::DECIMAL64)->unsetConstruct(s.get(), 0, nullptr);
    EXPECT_TRUE(d(T::DECIMAL64)->isUnset(s.get()));
    // The same number written out: 13 zeros and then 15 digits make 28 decimals.
    const kemdfp::Decimal64 text =
                             decimal("-0.0000000000000242453626619898");
    EXPECT_TRUE(d(T::DECIMAL64)->areEqual(s.get(), &text));

    // The same value with another exponent is also unset.
    const kemdfp::Decimal64 other = decimal("-2424536266198980E-29");
    // One more digit and an exponent one lower give the same value in different bits, so an
    // `isUnset` that compared raw bits would fail on the next line.
    EXPECT_NE(other.raw(), konm_UnsetValues::k_DECIMAL64_BITS);
    EXPECT_TRUE(d(T::DECIMAL64)->isUnset(&other));

    const kemdfp::Decimal64 one = decimal("1");
    EXPECT_FALSE(d(T::DECIMAL64)->isUnset(&one));
    const kemdfp::Decimal64 nan = decimal("NaN");
    EXPECT_FALSE(d(T::DECIMAL64)->areEqual(&nan, &nan));
    const kemdfp::Decimal64 zero = decimal("0"), negativeZero =
                                                           decimal("-0E+5");
    // Neither the sign nor the exponent of a zero matters to equality.
    EXPECT_TRUE(d(T::DECIMAL64)->areEqual(&zero, &negativeZero));
}

TEST(DescriptorTest, FloatingScalarsByValueArraysByBytes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(d(T::FLOAT)->areEqual(&nan, &nan));
    EXPECT_FALSE(d(T::FLOAT)->isUnset(&nan));
    const float zero = 0.0f, negativeZero = -0.0f;
    EXPECT_TRUE(d(T::FLOAT)->areEqual(&zero, &negativeZero));

    kyrma::TestAllocator          ta;
    std::pmr::vector<float>       a({nan}, &ta), b({nan}, &ta);
    // Both arrays hold the same NaN bits, so the byte comparison finds them equal although the
    // scalar rule never would.
    EXPECT_TRUE(d(T::FLOAT_ARRAY)->areEqual(&a, &b));
    std::pmr::vector<float>       z({0.0f}, &ta), nz({-0.0f}, &ta);
    // 0.0f and -0.0f differ in the sign bit, which makes the arrays unequal while the scalars
    // above are equal.
    EXPECT_FALSE(d(T::FLOAT_ARRAY)->areEqual(&z, &nz));

    const double dnan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(d(T::DOUBLE)->areEqual(&dnan, &dnan));
    std::pmr::vector<double> da({1.0, dnan}, &ta), db({1.0, dnan}, &ta);
    EXPECT_TRUE(d(T::DOUBLE_ARRAY)->areEqual(&da, &db));
    // Leaves {1.0, NaN} against {1.0}: a shared beginning is not enough, the lengths must match
    // too.
    db.pop_back();
    EXPECT_FALSE(d(T::DOUBLE_ARRAY)->areEqual(&da, &db));

    // Decimal arrays compare values: 1.0 equals 1.00.
    std::pmr::vector<kemdfp::Decimal64> x({decimal("1.0")}, &ta),
                                        y({decimal("1.00")}, &ta);
    // 10E-1 and 100E-2 have different bits, so comparing these arrays as bytes would wrongly
    // separate them.
    EXPECT_TRUE(d(T::DECIMAL64_ARRAY)->areEqual(&x, &y));
}

TEST(DescriptorTest, TimeZonedValuesCompareTheOffsetToo)
{
    // The date and time fields are identical; only the offsets, 60 and 0, tell the two values
    // apart.
    const kemt::DatetimeTz a(kemt::Datetime(2020, 1, 1, 12), 60);
    const kemt::DatetimeTz b(kemt::Datetime(2020, 1, 1, 12), 0);
    EXPECT_FALSE(d(T::DATETIMETZ)->areEqual(&a, &b));
    EXPECT_TRUE(d(T::DATETIMETZ)->areEqual(&a, &a));
    EXPECT_FALSE(d(T::DATETIMETZ)->isUnset(&a));
}

TEST(DescriptorTest, StringsKeepTheAllocatorTheyAreGiven)
{
    // Two allocators make it visible which one a value draws from: the copy must use the one it is
    // given, not that of its source.
    kyrma::TestAllocator source, target;
    Storage              s, t, m;
    d(T::STRING)->unsetConstruct(s.get(), 0, &source);
    std::pmr::string &str = *static_cast<std::pmr::string *>(s.get());
    EXPECT_TRUE(d(T::STRING)->isUnset(s.get()));
    str = "a string long enough to leave the short buffer";
    EXPECT_FALSE(d(T::STRING)->isUnset(s.get()));

    d(T::STRING)->copyConstruct(t.get(), s.get(), 0, &target);
    EXPECT_EQ(&target, as<std::pmr::string>(t.get()).get_allocator()
                                                    .resource());
    EXPECT_TRUE(d(T::STRING)->areEqual(s.get(), t.get()));
    EXPECT_LT(0, target.numBlocksInUse());

    // Relocation keeps the value and the allocator, long and short.
    d(T::STRING)->move(m.get(), t.get());
    EXPECT_EQ("a string long enough to leave the short buffer",
              as<std::pmr::string>(m.get()));
    EXPECT_EQ(&target, as<std::pmr::string>(m.get()).get_allocator()
                                                    .resource());
    d(T::STRING)->makeUnset(m.get());
    EXPECT_TRUE(d(T::STRING)->isUnset(m.get()));
    *static_cast<std::pmr::string *>(m.get()) = "short";
    // `t` has been raw since the first move, so it can receive the value again; afterwards `m` is
    // the raw one.
    d(T::STRING)->move(t.get(), m.get());
    EXPECT_EQ("short", as<std::pmr::string>(t.get()));
    // Only `t` and `s` hold live strings now. Destroying `m` as well would end the same value
    // twice.
    d(T::STRING)->destroy(t.get());
    d(T::STRING)->destroy(s.get());
    EXPECT_EQ(0, source.numBlocksInUse());
    EXPECT_EQ(0, target.numBlocksInUse());
}

TEST(DescriptorTest, ArrayOperations)
{
    kyrma::TestAllocator ta;
    Storage              s, t;
    d(T::STRING_ARRAY)->unsetConstruct(s.get(), 0, &ta);
    auto &a = *static_cast<std::pmr::vector<std::pmr::string> *>(s.get());
    EXPECT_TRUE(d(T::STRING_ARRAY)->isUnset(s.get()));
    a.emplace_back("first of several strings, long enough to allocate");
    a.emplace_back("x");
    d(T::STRING_ARRAY)->copyConstruct(t.get(), s.get(), 0, &ta);
    EXPECT_TRUE(d(T::STRING_ARRAY)->areEqual(s.get(), t.get()));
    auto &b = *static_cast<std::pmr::vector<std::pmr::string> *>(t.get());
    // Changing one element of the copy must leave the source alone, which shows that the strings
    // themselves were copied.
    b[1] = "y";
    EXPECT_FALSE(d(T::STRING_ARRAY)->areEqual(s.get(), t.get()));
    d(T::STRING_ARRAY)->assign(t.get(), s.get());
    EXPECT_TRUE(d(T::STRING_ARRAY)->areEqual(s.get(), t.get()));
    d(T::STRING_ARRAY)->assign(t.get(), t.get());   // self: nothing
    EXPECT_EQ(2u, b.size());

    // Making an array unset empties it but keeps its capacity, so refilling it to the same length
    // needs no new element block.
    const std::size_t capacity = a.capacity();
    d(T::STRING_ARRAY)->makeUnset(s.get());
    EXPECT_TRUE(d(T::STRING_ARRAY)->isUnset(s.get()));
    EXPECT_EQ(capacity, a.capacity());
    d(T::STRING_ARRAY)->destroy(s.get());
    d(T::STRING_ARRAY)->destroy(t.get());
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DescriptorTest, VoidDoesNothingAndPrintsVoid)
{
    const konm_Descriptor *v = d(T::VOID);
    // Null pointers are acceptable here only because the VOID operations never read their
    // arguments.
    EXPECT_TRUE(v->isUnset(nullptr));
    EXPECT_TRUE(v->areEqual(nullptr, nullptr));
    v->makeUnset(nullptr);
    v->assign(nullptr, nullptr);
    std::ostringstream out;
    // With 4 spaces per level a newline follows the text, and level 3 adds no indentation; with -1
    // the text stands alone.
    v->print(nullptr, out, 3, 4);
    v->print(nullptr, out, 3, -1);
    EXPECT_EQ("<Void>\n<Void>", out.str());
}

// Every value type goes through the whole life cycle: unset, copy, move,
// assign, make unset, destroy, with nothing left behind.
TEST(DescriptorTest, EveryTypeLifeCycle)
{
    // Starts at 0 because the internal types have no construct, move or destroy to call.
    for (int type = 0; type <= 33; ++type) {
        SCOPED_TRACE(konm_ElemType::toAscii(type));
        kyrma::TestAllocator   ta;
        const konm_Descriptor *desc = d(type);
        Storage                a, b, c;
        desc->unsetConstruct(a.get(), 0, &ta);
        EXPECT_TRUE(desc->isUnset(a.get()));
        desc->copyConstruct(b.get(), a.get(), 0, &ta);
        EXPECT_TRUE(desc->areEqual(a.get(), b.get()));
        // After this `b` is raw, which is why only `a` and `c` are destroyed at the end.
        desc->move(c.get(), b.get());
        EXPECT_TRUE(desc->areEqual(a.get(), c.get()));
        desc->assign(c.get(), a.get());
        desc->makeUnset(c.get());
        EXPECT_TRUE(desc->isUnset(c.get()));
        std::ostringstream out;
        // The text is not checked; the call only has to cope with an unset value of each type.
        desc->print(c.get(), out, 0, -1);
        desc->destroy(a.get());
        desc->destroy(c.get());
        EXPECT_EQ(0, ta.numBlocksInUse());
        EXPECT_EQ(0, ta.numMismatches());
    }
}

TEST(DescriptorTest, ScalarsDoNotAllocateExceptStringCopies)
{
    kyrma::TestAllocator ta;
    for (int type = 0; type <= 33; ++type) {
        if (!konm_ElemType::isScalarType(type)) {
            continue;
        }
        Storage a, b;
        d(type)->unsetConstruct(a.get(), 0, &ta);
        // The STRING copied here is empty and fits inside the object, so the count stays 0 for it
        // too; a long string would allocate.
        d(type)->copyConstruct(b.get(), a.get(), 0, &ta);
        d(type)->destroy(a.get());
        d(type)->destroy(b.get());
    }
    EXPECT_EQ(0, ta.numAllocations());
}

}  // namespace
