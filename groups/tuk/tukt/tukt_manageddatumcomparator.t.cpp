/*
 * Checks the comparator objects against the plain functions they stand for, over each ordered pair
 * of a mixed set of values. It also checks which class the factory makes for a number, that the
 * object lives in the allocator passed in, and that a case-sensitive lexicographical comparator
 * answers as the strict one does.
 */
#include <tukt_manageddatumcomparator.h>

#include <tukt_comparatorutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_date.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

namespace tukt_manageddatumcomparator_t {
namespace {

using kemd::Datum;
using kemd::ManagedDatum;
using tukt::ComparatorUtil;

// A mixed set of values on which each object must answer as its function.
std::vector<ManagedDatum> mixedValues()
{
    // 2^53 + 1 has no exact double: converted, it would round to 2^53 and look equal to the double
    // of that value further down the list. The pair shows up an object and a function that differ
    // in how they compare large integers with doubles.
    const std::int64_t two53 = std::int64_t(1) << 53;
    const Datum        values[] = {
        Datum::createNull(),
        Datum::createBoolean(true),
        Datum::createInteger(-7),
        Datum::createInteger(3),
        Datum::createDouble(3.0),
        Datum::createDouble(std::numeric_limits<double>::quiet_NaN()),
        Datum::createInteger64(two53 + 1, nullptr),
        Datum::createDouble(double(two53)),
        Datum::createStringRef("3", nullptr),
        Datum::createStringRef("-6", nullptr),
        Datum::createStringRef("apple", nullptr),
        Datum::createStringRef("Banana", nullptr),
        Datum::createStringRef("", nullptr),
        Datum::createDate(kemt::Date(2021, 5, 6)),
    };
    std::vector<ManagedDatum> result;
    for (const Datum &value : values) {
        // The sources are destroyed here but the results are read later, so the tests rely on
        // assign leaving nothing that depends on the destroyed datum.
        result.emplace_back();
        result.back().assign(value);
        Datum::destroy(value, nullptr);
    }
    return result;
}

TEST(ManagedDatumComparatorTest, ObjectsAnswerAsTheirFunctions)
{
    kyrma::TestAllocator             allocator;
    const std::vector<ManagedDatum> values = mixedValues();
    // Six numbers meet three named cases in the factory, so at least three of them take its
    // default branch, where compareFunction has to fall back to the same order.
    for (int type = -1; type <= 4; ++type) {
        const kyrma::ManagedPtr<tukt::ManagedDatumComparator> comparator =
            tukt::ManagedDatumComparator::create(type, &allocator);
        const ComparatorUtil::CompareFunction function =
            ComparatorUtil::compareFunction(type);
        // Both loops run over the full set, so each pair is tried both ways round and each value
        // meets itself, NaN included: 14 * 14 = 196 pairs for a type.
        for (const ManagedDatum &a : values) {
            for (const ManagedDatum &b : values) {
                const int expected = function(a.datum(), b.datum());
                EXPECT_EQ(expected, comparator->compare(a, b))
                    << "type " << type << ": " << a.datum() << " vs "
                    << b.datum();
                // lessThan does not go through compare, so it needs its own check against the sign
                // of the expected result.
                EXPECT_EQ(expected < 0, comparator->lessThan(a, b))
                    << "type " << type << ": " << a.datum() << " vs "
                    << b.datum();
            }
        }
    }
}

TEST(ManagedDatumComparatorTest, CreateMakesTheObjectOfTheType)
{
    kyrma::TestAllocator allocator;
    {
        // typeid of plain references: the comparators are made beforehand.
        const auto strict = tukt::ManagedDatumComparator::create(7, &allocator);
        // typeid of a reference to a polymorphic object gives the class of the object itself, not
        // the base class that the pointer is declared with.
        const auto &strictObject = *strict;
        EXPECT_EQ(typeid(tukt::StrictComparator), typeid(strictObject));
        const auto lexical = tukt::ManagedDatumComparator::create(2, &allocator);
        const auto &lexicalObject = *lexical;
        // An ASSERT, because the static_cast below is valid only if the object really is of this
        // class.
        ASSERT_EQ(typeid(tukt::LexicographicalComparator), typeid(lexicalObject));
        EXPECT_FALSE(static_cast<const tukt::LexicographicalComparator &>(
                         *lexical).isCaseSensitive());
        const auto absolute = tukt::ManagedDatumComparator::create(3, &allocator);
        const auto &absoluteObject = *absolute;
        EXPECT_EQ(typeid(tukt::AbsoluteNumericalComparator),
                  typeid(absoluteObject));
        // Blocks in use while the three pointers live show that the factory allocates from its
        // argument; the count of 0 after the scope shows that the pointers gave everything back.
        EXPECT_LT(0, allocator.numBlocksInUse());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(ManagedDatumComparatorTest, CaseSensitiveLexicographicalIsStrict)
{
    const tukt::LexicographicalComparator caseSensitive(true);
    const tukt::StrictComparator          strict;
    const std::vector<ManagedDatum>       values = mixedValues();
    for (const ManagedDatum &a : values) {
        for (const ManagedDatum &b : values) {
            EXPECT_EQ(strict.compare(a, b), caseSensitive.compare(a, b));
            EXPECT_EQ(strict.lessThan(a, b), caseSensitive.lessThan(a, b));
        }
    }
    ManagedDatum upper, lower;
    upper.assign(Datum::createStringRef("ABC", nullptr));
    lower.assign(Datum::createStringRef("abc", nullptr));
    // In bytes 'A' (65) comes before 'a' (97), hence -1; the default-constructed comparator
    // ignores case and finds the texts equal.
    EXPECT_EQ(-1, caseSensitive.compare(upper, lower));
    EXPECT_EQ(0, tukt::LexicographicalComparator().compare(upper, lower));
}

}  // namespace
}  // namespace tukt_manageddatumcomparator_t
