/*
 * Checks every comparison rule through one table, where each row names two values and the six
 * answers expected for them. A helper asks all six comparison kinds about a pair and packs the
 * answers into a six-character string, so a single string comparison covers the whole row. Small
 * builders make texts, sequences, arrays and maps in an arena that belongs to the test and
 * outlives the table. A second test covers comparison numbers outside the enumeration.
 */
#include <jatx_valuecompare.h>

#include <jatx_arena.h>
#include <jatx_tuple.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemdfp_decimalcore.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace jatx_valuecompare_test {
namespace {

using jatx::ValueCompare;
using kemd::Datum;

// The answers for the six kinds in the order LESS, EQUAL, GREATER,
// LESS_EQUAL, GREATER_EQUAL, NOT_EQUAL: 't' true, 'f' false, '-' not
// comparable.
std::string answers(const Datum &a, const Datum &b, bool caseSensitive,
                    kyrma::Allocator *allocator)
{
    // The result gains one character for each kind, so its length is six whatever the answers are,
    // and a position in it stands for the same kind in every row.
    std::string result;
    // The order of this list is what the patterns below are written in. Reordering it would change
    // the meaning of all of them: "tfftft" reads as LESS, LESS_EQUAL and NOT_EQUAL true.
    for (int kind : {ValueCompare::e_LESS, ValueCompare::e_EQUAL,
                     ValueCompare::e_GREATER, ValueCompare::e_LESS_EQUAL,
                     ValueCompare::e_GREATER_EQUAL, ValueCompare::e_NOT_EQUAL}) {
        // Starts false for each kind, so an answer from the previous kind cannot carry over when a
        // comparison leaves it unset.
        bool       truth = false;
        const bool comparable =
            caseSensitive
                ? ValueCompare::compareCaseSensitive(&truth, a, b, kind, allocator)
                : ValueCompare::compare(&truth, a, b, kind, allocator);
        // `truth` counts only when the pair is comparable; otherwise '-' is written whatever it
        // holds.
        result += comparable ? (truth ? 't' : 'f') : '-';
    }
    return result;
}

// Patterns of `answers`.
const char k_LESS[]      = "tfftft";
// Equal values satisfy EQUAL and also both inclusive kinds, hence three 't'.
const char k_SAME[]      = "ftfttf";
const char k_MORE[]      = "fftftt";
const char k_UNEQUAL[]   = "ffffft";  // a NaN or an error takes part
// The four ordering kinds give '-' and only EQUAL and NOT_EQUAL have an answer. This differs from
// `k_UNEQUAL`, where the ordering kinds are comparable but false.
const char k_ONLY_EQ[]   = "-f---t";  // unrelated kinds
const char k_NEVER[]     = "------";

// Copies the bytes up to the terminating zero into the arena, so a text with an embedded zero byte
// cannot be made this way.
Datum text(const char *bytes, jatx::Arena *arena)
{
    return Datum::copyString(bytes, arena);
}

// The tuple is made with exactly as many slots as there are elements, and each slot is assigned in
// list order before the tuple is wrapped as a value. An empty list gives a sequence of size 0,
// which one row compares with an empty array.
Datum sequence(std::initializer_list<Datum> elements, jatx::Arena *arena)
{
    jatx::Tuple *tuple = jatx::Tuple::make(int(elements.size()), arena);
    int          i     = 0;
    for (const Datum &element : elements) {
        tuple->elements()[i++] = element;
    }
    return jatx::Tuple::value(tuple);
}

// The array counterpart of `sequence`. Having both lets a row check that the two representations
// with equal elements compare as equal.
Datum array(std::initializer_list<Datum> elements, jatx::Arena *arena)
{
    kemd::DatumArrayBuilder builder(int(elements.size()), arena);
    for (const Datum &element : elements) {
        builder.append(&element, 1);
    }
    return builder.commit();
}

// Entries are pushed in the order given and are not sorted here. One row relies on this: it lists
// "a", "b" on one side and "b", "a" on the other and expects them to be equal.
Datum map(std::initializer_list<std::pair<const char *, Datum>> entries,
          jatx::Arena                                          *arena)
{
    kemd::DatumMapOwningKeysBuilder builder(int(entries.size()), 64, arena);
    for (const auto &entry : entries) {
        builder.pushBack(entry.first, entry.second);
    }
    return builder.commit();
}

// Rows with the same kinds in both operand orders, such as `big` against `twoTo53` and the
// reverse, check that swapping the operands mirrors the answer.
TEST(ValueCompare, theRulesOfEveryKind)
{
    jatx::Arena    arena;
    const double   nan  = std::nan("");
    const Datum    nil  = Datum::createNull();
    const Datum    one  = Datum::createDouble(1);
    const Datum    two  = Datum::createDouble(2);
    const Datum    err  = jatx::ValueUtil::makeError(3);
    unsigned       flags = 0;
    const Datum    half = Datum::createDecimal64(
        kemdfp::DecimalCore::parse("0.5", &flags), &arena);
    const Datum    decNan = Datum::createDecimal64(
        kemdfp::DecimalCore::parse("NaN", &flags), &arena);
    // 2^53 + 1 is 9007199254740993, which no double holds; converted to a double it would round to
    // 2^53 and tie with `twoTo53`. The rows expect MORE and LESS, so they fail if the integer is
    // converted before comparing. INT64_MAX against 2^63 checks the same at the top of the range.
    const Datum    big  = Datum::createInteger64((std::int64_t(1) << 53) + 1, &arena);
    const Datum    twoTo53 = Datum::createDouble(9007199254740992.0);
    static char    s_static[] = "ABC";
    // A text in another representation than the copied strings. Its row compares "abc" with it
    // case-sensitively and expects MORE, since 'a' is 97 and 'A' is 65.
    const Datum    staticText = Datum::createUdt(s_static, jatx::Value::e_STATIC_TEXT);
    // `line` holds the source line of the row itself, because all rows share one expectation and
    // its own line would not tell them apart.
    struct Case {
        int         line;
        Datum       a, b;
        bool        caseSensitive;
        const char *expected;
    } cases[] = {
        {__LINE__, nil, nil, false, k_SAME},
        {__LINE__, nil, Datum::createDouble(0), false, k_LESS},
        {__LINE__, Datum::createDouble(-1e300), nil, false, k_MORE},
        {__LINE__, nil, text("", &arena), false, k_LESS},
        {__LINE__, nil, err, false, k_ONLY_EQ},
        {__LINE__, err, err, false, k_UNEQUAL},
        {__LINE__, err, one, false, k_ONLY_EQ},
        {__LINE__, one, two, false, k_LESS},
        {__LINE__, Datum::createInteger(1), one, false, k_SAME},
        {__LINE__, Datum::createInteger(1), Datum::createInteger64(1, &arena), false, k_SAME},
        {__LINE__, Datum::createInteger(3), Datum::createInteger(-4), false, k_MORE},
        {__LINE__, big, twoTo53, false, k_MORE},
        {__LINE__, twoTo53, big, false, k_LESS},
        {__LINE__, Datum::createInteger64(INT64_MAX, &arena), Datum::createDouble(9223372036854775808.0), false, k_LESS},
        {__LINE__, Datum::createInteger64(INT64_MIN, &arena), Datum::createDouble(-9223372036854775808.0), false, k_SAME},
        {__LINE__, Datum::createInteger64(3, &arena), Datum::createDouble(2.5), false, k_MORE},
        {__LINE__, Datum::createDouble(nan), Datum::createDouble(nan), false, k_UNEQUAL},
        {__LINE__, Datum::createDouble(nan), one, false, k_UNEQUAL},
        {__LINE__, Datum::createInteger64(1, &arena), Datum::createDouble(nan), false, k_UNEQUAL},
        {__LINE__, Datum::createDouble(INFINITY), Datum::createDouble(INFINITY), false, k_SAME},
        {__LINE__, half, Datum::createDouble(0.25), false, k_MORE},
        {__LINE__, half, half, false, k_SAME},
        {__LINE__, decNan, half, false, k_UNEQUAL},
        {__LINE__, Datum::createBoolean(true), Datum::createDouble(5), false, k_SAME},
        {__LINE__, Datum::createBoolean(false), Datum::createDouble(0), false, k_SAME},
        {__LINE__, Datum::createDouble(0), Datum::createBoolean(true), false, k_LESS},
        {__LINE__, Datum::createBoolean(false), Datum::createBoolean(true), false, k_LESS},
        {__LINE__, text("abc", &arena), text("ABC", &arena), false, k_SAME},
        {__LINE__, text("abc", &arena), staticText, true, k_MORE},
        {__LINE__, text("ab", &arena), text("abc", &arena), true, k_LESS},
        {__LINE__, text("B", &arena), text("a", &arena), false, k_MORE},
        {__LINE__, text("B", &arena), text("a", &arena), true, k_LESS},
        {__LINE__, text("\xe9", &arena), text("z", &arena), true, k_MORE},
        {__LINE__, text("1", &arena), one, false, k_ONLY_EQ},
        {__LINE__, Datum::createDate(kemt::Date(2020, 1, 1)), Datum::createDate(kemt::Date(2020, 1, 2)), false, k_LESS},
        {__LINE__, Datum::createTime(kemt::Time(24, 0)), Datum::createTime(kemt::Time(0, 0)), false, k_SAME},
        {__LINE__, Datum::createTime(kemt::Time(1, 0)), Datum::createTime(kemt::Time(0, 59)), false, k_MORE},
        {__LINE__, Datum::createDatetime(kemt::Datetime(2020, 1, 1, 5), &arena), Datum::createDatetime(kemt::Datetime(2019, 12, 31, 23), &arena), false, k_MORE},
        {__LINE__, Datum::createDatetimeInterval(kemt::DatetimeInterval(-1), &arena), Datum::createDatetimeInterval(kemt::DatetimeInterval(0, 1), &arena), false, k_LESS},
        {__LINE__, Datum::createDate(kemt::Date(2020, 1, 1)), Datum::createDatetime(kemt::Datetime(2020, 1, 1), &arena), false, k_ONLY_EQ},
        // sequences and arrays, element by element
        {__LINE__, sequence({one, two}, &arena), sequence({one, two, Datum::createDouble(0)}, &arena), false, k_LESS},
        {__LINE__, sequence({one, two}, &arena), array({Datum::createInteger(1), two}, &arena), false, k_SAME},
        {__LINE__, array({one, Datum::createDouble(3)}, &arena), array({two}, &arena), false, k_LESS},
        {__LINE__, sequence({one, text("x", &arena)}, &arena), sequence({one, two}, &arena), false, "-f--" "-t"},
        {__LINE__, sequence({text("A", &arena)}, &arena), sequence({text("a", &arena)}, &arena), false, k_SAME},
        {__LINE__, sequence({text("A", &arena)}, &arena), sequence({text("a", &arena)}, &arena), true, k_LESS},
        // unequal, yet neither less nor greater: the ordered forms say so
        {__LINE__, sequence({err}, &arena), sequence({err}, &arena), false, "fffttt"},
        {__LINE__, sequence({}, &arena), array({}, &arena), false, k_SAME},
        {__LINE__, sequence({one}, &arena), one, false, k_ONLY_EQ},
        // maps and aggregates: equality only
        {__LINE__, map({{"a", one}, {"b", two}}, &arena), map({{"b", two}, {"a", Datum::createInteger(1)}}, &arena), false, "-t---f"},
        {__LINE__, map({{"a", one}}, &arena), map({{"a", two}}, &arena), false, "-f---t"},
        {__LINE__, map({{"a", one}}, &arena), map({{"b", one}}, &arena), false, "-f---t"},
        {__LINE__, map({{"a", one}}, &arena), map({{"a", one}, {"b", one}}, &arena), false, "-f---t"},
        {__LINE__, map({}, &arena), array({}, &arena), false, k_ONLY_EQ},
        // kinds that have no comparison at all
        {__LINE__, Datum::copyBinary("a", 1, &arena), Datum::copyBinary("a", 1, &arena), false, k_NEVER},
    };
    // A sequence row such as {1, "x"} against {1, 2} ties on the first element, so the answer
    // comes from the second pair, a text against a number: only EQUAL and NOT_EQUAL are
    // comparable.
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, answers(c.a, c.b, c.caseSensitive, &arena))
            << "line " << c.line;
    }
}

// The operands are equal doubles, which all six kinds can compare, so only the comparison number
// can cause the refusal.
TEST(ValueCompare, aComparisonOutsideTheSixIsNeverComparable)
{
    bool truth = true;
    // 5 lies just above `e_NOT_EQUAL` (4), and -2 below lies just under `e_LESS` (-1), so both
    // ends of the range are tried. A null allocator is enough, as no elements are read.
    EXPECT_FALSE(ValueCompare::compare(&truth, Datum::createDouble(1),
                                       Datum::createDouble(1), 5, nullptr));
    EXPECT_FALSE(ValueCompare::compareCaseSensitive(
        &truth, Datum::createDouble(1), Datum::createDouble(1), -2, nullptr));
}

}  // close unnamed namespace
}  // namespace jatx_valuecompare_test
