/*
 * Checks the kinds, ownership rules, comparisons and printed forms of `Value` through its public
 * interface. The tests build values with `ValueMaker`, whose texts come from its own test
 * allocator, so a test can drop its values and then assert that no block is still in use.
 * Ownership is also read from the outside, through `use_count` of the shared pointers and
 * `d_count` of the text representation. Equality, order and printing run over tables of cases, and
 * most tables carry a `what` label that names the failing row. Each test creates its own objects,
 * so the tests can run in any order.
 */
#include <ryhzx_value.h>

#include <ryhzx_error.h>
#include <ryhzx_foreignfunction.h>
#include <ryhzx_range.h>
#include <ryhzx_stringstore.h>

#include <ryhzx_testvalues.t.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ryhzx::Value;

// Values for the tests, their texts in one allocator.
struct ValueMaker : ryhzx::TestValues {
    // The base class is constructed before the member `allocator`, so the base constructor may
    // keep this address but must not allocate through it. Destruction runs the other way: the
    // allocator is gone before the base is destroyed, so the base must not hold blocks until then.
    ValueMaker() : TestValues(&allocator) {}
    kyrma::TestAllocator allocator;
};

// Each call uses a fresh stream with the default precision of 6, so a precision left behind by one
// value cannot affect the next.
std::string printed(const Value &value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// An empty range: the tests need only its address, for identity, and its use count.
struct NamedRange : ryhzx::Range {
    unsigned size() const override { return 0; }
    void element(Value *, kyrma::Allocator *, unsigned) override {}
};

struct NamedFunction : ryhzx::ForeignFunction {
    bool call(Value *, const ryhzx::CallContext &) override { return true; }
};

// Only the address is used, as a payload to store and print; no test calls it.
int primA(Value *, const char *, bool, const Value *, unsigned,
          ryhzx::Runtime *, kyrma::Allocator *)
{
    return 0;
}

// 16 bytes of payload and a 4-byte kind make 20, and the 8-byte alignment pads that to 24. A
// larger payload array would show up here.
TEST(ValueTest, IsSmallAndStartsNil)
{
    EXPECT_EQ(24u, sizeof(Value));
    Value v;
    EXPECT_TRUE(v.isNil());
    EXPECT_EQ(Value::e_NIL, v.kind());
}

TEST(ValueTest, EveryKindKeepsItsPayload)
{
    // One value passes through the kinds in turn, so each setter must also release what the
    // previous one stored.
    ValueMaker m;
    kemt::Datetime when(2020, 5, 17, 13, 45, 10, 250, 7);
    int            host = 0;
    auto           range    = std::make_shared<NamedRange>();
    auto           function = std::make_shared<NamedFunction>();

    Value v;
    v.setNumber(-2.5);
    EXPECT_EQ(-2.5, v.number());
    v.setDatetime(when);
    EXPECT_EQ(Value::e_DATETIME, v.kind());
    EXPECT_EQ(when, v.datetime());
    v.setDate(kemt::Date(1752, 9, 14));
    EXPECT_EQ(kemt::Date(1752, 9, 14), v.date());
    // Moves a text over a date. The date needs no release, so the inline path of move assignment
    // applies and the text's count is handed over unchanged; `setLogical` below then releases it.
    v = m.text("abc");
    EXPECT_EQ("abc", v.textView());
    v.setLogical(true);
    EXPECT_TRUE(v.logical());
    v.setUserPointer(&host);
    EXPECT_EQ(&host, v.userPointer());
    v.setPrimitive(&primA);
    EXPECT_EQ(&primA, v.primitive());
    v.setRange(range);
    EXPECT_EQ(range.get(), v.range().get());
    // Replaces the range, which must give up the count that `v` held on it.
    v.setForeignFunction(function);
    EXPECT_EQ(function.get(), v.foreignFunction().get());
    v.reset();
    EXPECT_TRUE(v.isNil());
    // Only the local pointers are left, so the value kept no count after it changed kind or was
    // reset.
    EXPECT_EQ(1, range.use_count());
    EXPECT_EQ(1, function.use_count());
}

TEST(ValueTest, IntervalsAreStoredNormalised)
{
    ValueMaker m;
    // Mixed signs borrow a day: 2 days less 3600000000 microseconds (one hour) is 1 day and
    // 86400000000 - 3600000000 = 82800000000 microseconds.
    const kemt::DatetimeInterval read = m.interval(2, -3600000000LL).interval();
    EXPECT_EQ(1, read.days());
    EXPECT_EQ(82800000000LL, read.microseconds());

    // Surplus microseconds carry into days: three full days and 5 microseconds.
    const kemt::DatetimeInterval carried =
        m.interval(0, 3 * 86400000000LL + 5).interval();
    EXPECT_EQ(3, carried.days());
    EXPECT_EQ(5, carried.microseconds());
}

TEST(ValueTest, CopiesShareTextsAndReleaseThem)
{
    ValueMaker m;
    {
        Value original = m.text("a text longer than nothing");
        // One count means the maker keeps no reference to the text it returned; the counts below
        // build on that.
        EXPECT_EQ(1, original.textRep()->d_count);
        Value copy(original);
        Value assigned;
        assigned = original;
        EXPECT_EQ(original.textRep(), copy.textRep());
        EXPECT_EQ(3, original.textRep()->d_count);
        // A move transfers the count of `copy` instead of adding one, so the total stays at 3:
        // `original`, `assigned` and `moved`.
        Value moved(std::move(copy));
        EXPECT_TRUE(copy.isNil());
        EXPECT_EQ(3, original.textRep()->d_count);
        auto &self = original;  // through an alias: clang takes `x = x` for a slip
        // The count goes from 3 to 4 and back to 3, since the copy assignment acquires before it
        // releases.
        original = self;   // self-assignment keeps the text
        EXPECT_EQ("a text longer than nothing", original.textView());
        EXPECT_LT(0, m.allocator.numBlocksInUse());
    }
    // All holders ended with the inner block, so the last release must have returned the text's
    // memory.
    EXPECT_EQ(0, m.allocator.numBlocksInUse());
}

TEST(ValueTest, AssignmentReplacesEveryKindAndCounts)
{
    ValueMaker m;
    auto       vector = std::make_shared<ryhzx::ValueVector>(2);
    Value      seq;
    seq.setSequence(vector);
    EXPECT_EQ(2, vector.use_count());
    Value target = m.text("xyz");
    // The count on "xyz" has to be dropped here, or the block check at the end of the test fails.
    target       = seq;               // a text replaced by a sequence
    EXPECT_EQ(3, vector.use_count());
    target = m.number(1);             // and by a number
    EXPECT_EQ(2, vector.use_count());
    // `seq` gives its count to `target`, so the total stays at 2: the local pointer and `target`.
    target = std::move(seq);
    EXPECT_EQ(2, vector.use_count());
    EXPECT_TRUE(seq.isNil());
    target = Value();
    EXPECT_EQ(1, vector.use_count());
    EXPECT_EQ(0, m.allocator.numBlocksInUse());
}

// Moving every kind onto every kind: the target equals what the source
// held, the source is nil, and nothing is kept or freed twice.
TEST(ValueTest, MoveAssignmentBetweenEveryPairOfKinds)
{
    ValueMaker m;
    {
        // Eight kinds give 64 pairs. Scalars and texts moved onto nil or a scalar take the inline
        // path; a text or shared target, or a shared source, goes through `moveAssignSlow`.
        const std::vector<Value> kinds = {
            Value(),           m.number(2.5),      m.interval(1, 7),
            m.date(2024, 2, 29), m.text("a moved text"), m.logical(true),
            m.sequence({m.text("inner"), m.number(3)}), m.error(1)};
        for (std::size_t t = 0; t < kinds.size(); ++t) {
            for (std::size_t s = 0; s < kinds.size(); ++s) {
                Value target = kinds[t];
                // Moving from a copy leaves `kinds[s]` intact as the expected value.
                Value source = kinds[s];
                target       = std::move(source);
                EXPECT_TRUE(source.isNil()) << "kinds " << t << " <- " << s;
                EXPECT_EQ(kinds[s].kind(), target.kind()) << "kinds " << t << " <- " << s;
                // For errors the printed frames tell more than `==`, which compares only the
                // number of frames.
                EXPECT_EQ(printed(kinds[s]), printed(target))
                    << "kinds " << t << " <- " << s;
            }
        }
        Value self = m.text("kept when moved onto itself");
        auto &alias = self;
        // The value holds a text, so this goes to `moveAssignSlow`, which must leave the value as
        // it is rather than release the text or turn it nil.
        self        = std::move(alias);
        EXPECT_EQ("kept when moved onto itself", self.textView());
        EXPECT_EQ(1, self.textRep()->d_count);
    }
    EXPECT_EQ(0, m.allocator.numBlocksInUse());
}

TEST(ValueTest, AssigningAnElementOfItsOwnSequenceIsSafe)
{
    ValueMaker m;
    Value      v = m.sequence({m.text("inner text"), m.number(2)});
    // The right side is a reference into the vector that `v` itself owns. Releasing that vector
    // before the element is copied would destroy the source of the assignment.
    v            = (*v.sequence())[0];
    ASSERT_EQ(Value::e_TEXT, v.kind());
    EXPECT_EQ("inner text", v.textView());
    Value w = m.sequence({m.sequence({m.number(7)})});
    // Here the temporary takes its own count on the inner sequence first, so the inner vector
    // outlives the outer one that the move releases.
    w       = Value((*w.sequence())[0]);
    ASSERT_EQ(Value::e_SEQUENCE, w.kind());
    EXPECT_EQ(7, (*w.sequence())[0].number());
}

TEST(ValueTest, EqualityByKind)
{
    ValueMaker   m;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto         range = std::make_shared<NamedRange>();
    Value        r1, r2, r3;
    r1.setRange(range);
    r2.setRange(range);
    r3.setRange(std::make_shared<NamedRange>());
    Value empty1 = m.sequence({}), empty2 = m.sequence({});
    // Has kind sequence but a null pointer, which differs from a sequence without elements.
    Value nullSeq;
    nullSeq.setSequence(nullptr);

    // `m.error(-1)` is an error without details, `m.error(0)` one with no frames and `m.error(1)`
    // one with a single frame. The texts with an embedded zero are passed as views of length 4,
    // because a plain literal would end at the zero.
    struct Case {
        const char *what;
        Value       lhs, rhs;
        bool        equal;
    } cases[] = {
        {"nil, nil", Value(), Value(), true},
        {"nil, number", Value(), m.number(0), false},
        {"NaN, NaN", m.number(nan), m.number(nan), false},
        {"1, 1", m.number(1), m.number(1), true},
        {"same normalised interval", m.interval(1, 0),
         m.interval(0, 86400000000LL), true},
        {"texts", m.text("abc"), m.text("abc"), true},
        {"embedded zero", m.text(std::string_view("ab\0x", 4)),
         m.text(std::string_view("ab\0y", 4)), true},
        {"different texts", m.text("abc"), m.text("abd"), false},
        {"logicals", m.logical(true), m.logical(false), false},
        {"one range", r1, r2, true},
        {"two ranges", r1, r3, false},
        {"[] and []", empty1, empty2, true},
        {"null and []", nullSeq, empty1, false},
        {"[1, 2] and [1, 2]", m.sequence({m.number(1), m.number(2)}),
         m.sequence({m.number(1), m.number(2)}), true},
        {"[1] and [1, 2]", m.sequence({m.number(1)}),
         m.sequence({m.number(1), m.number(2)}), false},
        {"errors without details", m.error(-1), m.error(-1), true},
        {"with and without details", m.error(-1), m.error(1), false},
        {"one frame each", m.error(1), m.error(1), true},
        {"one and no frame", m.error(1), m.error(0), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.equal, c.lhs == c.rhs) << c.what;
        // The swapped operands check that equality is symmetric.
        EXPECT_EQ(c.equal, c.rhs == c.lhs) << c.what;
    }
}

TEST(ValueTest, TwoErrorsWithOneFrameAreEqualWhateverTheirMessages)
{
    kyrma::TestAllocator allocator;
    Value                a, b;
    ryhzx::ErrorUtil::makeError(&a, &allocator, true, "f", "first message");
    ryhzx::ErrorUtil::makeError(&b, &allocator, true, "g", "another");
    // Both hold one frame, so names and messages do not count; neither is less either, which keeps
    // the order consistent with equality.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b);
}

TEST(ValueTest, OrderByKindThenWithinKind)
{
    ValueMaker   m;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Value        nullSeq;
    nullSeq.setSequence(nullptr);
    // Rows run in one direction only; a reverse that matters has its own row. For "unsigned
    // bytes", 0xe9 is 233 and follows 'a' (97), while as a signed char it would be -23 and come
    // first. In the interval row, 86399999999 microseconds is one short of a day, so 0 days sorts
    // before 1 day.
    struct Case {
        const char *what;
        Value       lhs, rhs;
        bool        less;
    } cases[] = {
        {"nil < nil", Value(), Value(), false},
        {"nil < number", Value(), m.number(-1e300), true},
        {"number < text", m.number(1e300), m.text("a"), true},
        {"text < logical", m.text("zzz"), m.logical(false), true},
        {"NaN < 1", m.number(nan), m.number(1), false},
        {"1 < NaN", m.number(1), m.number(nan), false},
        {"1 < 2", m.number(1), m.number(2), true},
        {"abc < abd", m.text("abc"), m.text("abd"), true},
        {"ab < abc", m.text("ab"), m.text("abc"), true},
        {"abc < ab", m.text("abc"), m.text("ab"), false},
        {"unsigned bytes", m.text("a"), m.text("\xe9"), true},
        {"up to the first zero byte",
         m.text(std::string_view("ab\0z", 4)), m.text("ab"), false},
        {"false < true", m.logical(false), m.logical(true), true},
        {"intervals by days first", m.interval(0, 86399999999LL),
         m.interval(1, 0), true},
        {"dates", m.date(2020, 1, 1), m.date(2020, 1, 2), true},
        {"[1, 2] < [1, 3]", m.sequence({m.number(1), m.number(2)}),
         m.sequence({m.number(1), m.number(3)}), true},
        {"[1, 2] < [1, 2, 0]", m.sequence({m.number(1), m.number(2)}),
         m.sequence({m.number(1), m.number(2), m.number(0)}), true},
        {"[2] < [1, 5]", m.sequence({m.number(2)}),
         m.sequence({m.number(1), m.number(5)}), false},
        {"null < []", nullSeq, m.sequence({}), true},
        {"[] < null", m.sequence({}), nullSeq, false},
        {"no details < details", m.error(-1), m.error(1), true},
        {"details < no details", m.error(1), m.error(-1), false},
        {"fewer frames first", m.error(0), m.error(1), true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.less, c.lhs < c.rhs) << c.what;
    }
}

TEST(ValueTest, LessOrEqualWithinAKind)
{
    ValueMaker   m;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(Value::lessOrEqual(Value(), Value()));
    EXPECT_TRUE(Value::lessOrEqual(m.number(1), m.number(1)));
    // Numbers use `<=` itself. A test for "not greater", as used for texts, would give true here.
    EXPECT_FALSE(Value::lessOrEqual(m.number(nan), m.number(nan)));
    EXPECT_TRUE(Value::lessOrEqual(m.text("ab"), m.text("ab")));
    EXPECT_FALSE(Value::lessOrEqual(m.text("b"), m.text("ab")));
    EXPECT_TRUE(Value::lessOrEqual(m.sequence({m.number(1)}),
                                   m.sequence({m.number(1)})));
    EXPECT_FALSE(Value::lessOrEqual(m.sequence({m.number(2)}),
                                    m.sequence({m.number(1)})));
}

TEST(ValueTest, Printing)
{
    ValueMaker m;
    int        host = 0;
    // 3.0 has no fraction and prints in general notation. For 2.5 the fraction 0.5 is above
    // 0.00025, so it prints fixed with 6 decimals; zero is always fixed. For 123456.75 the
    // fraction 0.75 is below about 12.35, so general notation shows it in full. -1e21 turns to an
    // exponent because 21 exceeds the precision of 20.
    struct Case {
        Value       value;
        std::string text;
    } cases[] = {
        {Value(), "?"},
        {m.number(3.0), "3"},
        {m.number(2.5), "2.500000"},
        {m.number(0), "0.000000"},
        {m.number(-1e21), "-1e+21"},
        {m.number(0.1), "0.100000"},
        {m.number(123456.75), "123456.75"},
        {m.text("a b"), "\"a b\""},
        {m.logical(true), "true"},
        {m.logical(false), "false"},
        {m.sequence({}), "[]"},
        {m.error(-1), "(No backtrace available)\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.text, printed(c.value));
    }
    Value user;
    user.setUserPointer(&host);
    // The library formats the expected address too, since its form depends on the platform.
    std::ostringstream address;
    address << static_cast<const void *>(&host);
    EXPECT_EQ("<user data>(" + address.str() + ")", printed(user));
    Value prim;
    prim.setPrimitive(&primA);
    // The address in the middle varies, so only the two ends are checked.
    EXPECT_EQ(0u, printed(prim).find("<<prim "));
    EXPECT_EQ(">>", printed(prim).substr(printed(prim).size() - 2));
}

TEST(ValueTest, PrintingAWholeNumberLeavesPrecisionTwenty)
{
    ValueMaker         m;
    std::ostringstream out;
    // The whole number 3 sets the precision to 20, and 2.5, printed fixed after it, takes that
    // precision and shows 20 decimals. The order of the elements therefore matters to the expected
    // text.
    out << m.sequence({m.number(3), m.number(2.5), m.text("x")});
    EXPECT_EQ("[3,2.50000000000000000000,\"x\"]", out.str());
    EXPECT_EQ(20, out.precision());
    EXPECT_FALSE(out.flags() & std::ios::fixed);
}

TEST(ValueTest, PrintingIgnoresTheStreamLocale)
{
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    ValueMaker         m;
    std::ostringstream out;
    // The locale owns the facet and deletes it, so there is no matching delete here.
    out.imbue(std::locale(std::locale::classic(), new Comma));
    out << m.number(2.5);
    EXPECT_EQ("2.500000", out.str());
}

TEST(ValueTest, TypeNames)
{
    // Indexed by kind, so the order must follow the `Kind` enumeration.
    const char *names[] = {"Nil",     "Real",    "Time",    "Datetime",
                           "Date",    "Text",    "Logical", "Unknown",
                           "Sequence", "Unknown", "Unknown", "Unknown",
                           "Error"};
    for (unsigned kind = 0; kind < Value::k_NUM_KINDS; ++kind) {
        EXPECT_STREQ(names[kind], Value::typeName(kind)) << kind;
    }
    // 13 is the first number past the last kind and falls back to "Nil".
    EXPECT_STREQ("Nil", Value::typeName(13));
}

}  // namespace
