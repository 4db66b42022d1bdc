/*
 * Checks what an expression set answers for small hand-made records: values, name lookup,
 * referenced names, and how often columns are read. A test usually names columns, adds
 * expressions, gives a record and compares the printed text of the values. Evaluation starts when
 * a handle's value is read, so the order of those reads is part of the tests on cycles, caching
 * and counters. Several later tests run two sets side by side over the same data, feeding them by
 * different routes, and require equal results. Where input is random it comes from a fixed seed.
 */
#include <jatw_expressionset.h>

#include <jatx_evaluator.h>
#include <jatx_rowcells.h>
#include <jatx_simpleresolver.h>
#include <jatx_tuple.h>
#include <jatx_valueprint.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace jatw_expressionset_test {
namespace {

using jatw::ExpressionHandle;
using jatw::ExpressionSet;
using kemd::Datum;

// Comparing text lets one string cover every kind of value: the double 12 prints as "12.", an
// error as its code such as "#N/A!", a tuple as "[0., 1., 2.]".
std::string printed(const Datum &value)
{
    std::ostringstream out;
    jatx::ValuePrint::print(out, value);
    return out.str();
}

// Reading the value is what runs a dirty expression, and a clean one answers from its cache. A
// call here can therefore move the read counters that the tests compare.
std::string valueOf(ExpressionHandle *handle)
{
    return printed(handle->value().datum());
}

// A record of numbers: column i holds `first + i`.
class Record {
  public:
    // The view is built from `d_elements.data()`, so `d_elements` has to be declared before
    // `d_view`. It points at the vector's storage, which is why the values can be filled in
    // afterwards, and why the vector must not be resized later.
    Record(int columns, double first)
    : d_elements(std::size_t(columns))
    , d_view(d_elements.data(), columns)
    {
        for (int i = 0; i < columns; ++i) {
            d_elements[std::size_t(i)] = Datum::createDouble(first + i);
        }
    }

    // The pointer leads into this object, and a set only borrows its record, so the `Record` must
    // live as long as the set may still read columns from it.
    const jatx::Sequence *sequence() const { return &d_view; }

  private:
    std::vector<Datum> d_elements;
    jatx::Tuple        d_view;
};

// A parent that knows the variable "OUTSIDE" and the function "PARENTFN".
class Parent : public jatx::Resolver {
  public:
    // The comparison is exact, unlike the set's own names: an expression reaches this variable
    // when it spells it `OUTSIDE`.
    int resolveVariable(jatx::VariableGetter *getter, const char *name) override
    {
        if (std::string_view(name) != "OUTSIDE") {
            return e_NOT_FOUND;
        }
        *getter = [](kyrma::Allocator *) { return Datum::createDouble(100); };
        return e_RESOLVED;
    }

    int resolveFunction(jatx::FunctionHandler *handler,
                        const char            *name,
                        int                    count) override
    {
        if (std::string_view(name) != "PARENTFN") {
            return 7;  // never the answer: the built-ins answer instead
        }
        *handler = [count](Datum *args, int, kyrma::Allocator *) {
            // The result replaces the first argument, the convention for handlers here. `count` is
            // the argument count given at resolution, kept by the closure, so `PARENTFN(1, 2)`
            // answers 2 whatever its arguments hold.
            args[0] = Datum::createDouble(count);
        };
        return e_RESOLVED;
    }
};

TEST(ExpressionSet, expressionsReadTheCurrentRecord)
{
    kyrma::TestAllocator allocator;
    {
        // The set lives in an inner block so that its destructor has run before the blocks still
        // in use are counted. The allocator stands outside because it must outlive the set.
        ExpressionSet          set(nullptr, &allocator);
        const std::string_view columns[] = {"PRICE", "QTY"};
        set.setColumns(columns);
        ExpressionHandle *total = set.addExpression("price * qty");
        Record            first(2, 3), second(2, 10);  // (3, 4), (10, 11)
        set.setRecord(first.sequence());
        EXPECT_EQ("12.", valueOf(total));
        // The handle has 12 cached by now. The new record must mark it dirty, or this would still
        // read 12 instead of 10 * 11 = 110.
        set.setRecord(second.sequence());
        EXPECT_EQ("110.", valueOf(total));
        EXPECT_EQ(2, set.size());
        EXPECT_FALSE(set.needsBinding());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(ExpressionSet, columnLetters)
{
    Parent        parent;
    ExpressionSet set(&parent);
    // A letter followed by a digit is no column by letters, so these names cannot mix with the
    // lookups below. With three columns, `@`, `A` and `b` are 0, 1 and 2, while `C` would be 3,
    // which is not below the count; it goes to the parent and ends as "#NAME!".
    const std::string_view columns[] = {"X0", "X1", "X2"};
    set.setColumns(columns);
    ExpressionHandle *letters = set.addExpression("[@, A, b]");
    ExpressionHandle *c       = set.addExpression("C");
    ExpressionHandle *outside = set.addExpression("OUTSIDE + X2");
    Record            record(3, 0);
    set.setRecord(record.sequence());
    EXPECT_EQ("[0., 1., 2.]", valueOf(letters));
    EXPECT_EQ("#NAME!", valueOf(c));  // not a column, unknown to the parent
    EXPECT_EQ("102.", valueOf(outside));

    struct Case {
        int         line;
        const char *name;
        // Most pairs of cases sit on either side of the count. `Z` is column 26, valid with 27
        // columns and not with 26; `aB` is 1 * 26 + 2 = 28; `zz` is 26 * 26 + 26 = 702, the last
        // one two letters can reach. `[` follows `Z` in ASCII, so it probes the end of the letter
        // range, and `@` counts only when it stands alone.
        int         columns;
        int         expected;  // column, -1 for none
    } k_CASES[] = {
        {__LINE__, "@", 1, 0},        {__LINE__, "@", 0, -1},
        {__LINE__, "a", 2, 1},        {__LINE__, "Z", 27, 26},
        {__LINE__, "Z", 26, -1},      {__LINE__, "AA", 28, 27},
        {__LINE__, "AA", 27, -1},     {__LINE__, "zz", 703, 702},
        {__LINE__, "aB", 100, 28},    {__LINE__, "A1", 100, -1},
        {__LINE__, "@A", 100, -1},    {__LINE__, "AAA", 10000, -1},
        {__LINE__, "", 10, -1},       {__LINE__, "[", 100, -1},
    };
    for (const Case &k : k_CASES) {
        ExpressionSet                 s(nullptr);
        std::vector<std::string>      names;
        std::vector<std::string_view> views;
        for (int i = 0; i < k.columns; ++i) {
            names.push_back("N" + std::to_string(i));
        }
        // The views are taken once all names are in place: a `push_back` that reallocates moves
        // the strings and would leave earlier views dangling.
        views.assign(names.begin(), names.end());
        s.setColumns(views);
        int kind = 0, index = -1;
        const bool found = s.findName(k.name, &kind, &index);
        EXPECT_EQ(k.expected >= 0, found) << "line " << k.line;
        if (found) {
            EXPECT_EQ(ExpressionSet::e_COLUMN, kind) << "line " << k.line;
            EXPECT_EQ(k.expected, index) << "line " << k.line;
        }
    }
}

// A column read without a record, or past the record's end, is "#N/A!".
TEST(ExpressionSet, missingColumnsAreNotAvailable)
{
    ExpressionSet          set(nullptr);
    const std::string_view columns[] = {"A0", "A1", "A2"};
    set.setColumns(columns);
    ExpressionHandle *last = set.addExpression("A2");
    // Binding by hand lets the expression run before a record was ever given; otherwise the first
    // `setRecord` does it.
    set.bind();
    EXPECT_EQ("#N/A!", valueOf(last));
    Datum value;
    set.get(&value, "A0", nullptr);
    EXPECT_EQ("#N/A!", printed(value));
    // Elements 0 and 1 exist, with values 0 and 1, but the set still has three columns. `A2` is
    // thus a valid name whose element is past the record's end, while `a1` reads 1.
    Record shorter(2, 0);
    set.setRecord(shorter.sequence());
    EXPECT_EQ("#N/A!", valueOf(last));
    set.get(&value, "a1", nullptr);
    EXPECT_EQ("1.", printed(value));
}

TEST(ExpressionSet, namedExpressionsRunOncePerRecord)
{
    ExpressionSet          set(nullptr);
    const std::string_view columns[] = {"V"};
    set.setColumns(columns);
    int reads = 0;
    set.addNamedValue("counted", [&reads](kyrma::Allocator *) {
        ++reads;
        return Datum::createDouble(1);
    });
    // The name may come before its handle: it stores just the index, and names are looked up at
    // binding, which happens in the first `setRecord`. The index has to match the order of the
    // `addExpression` calls.
    set.registerName("X", ExpressionSet::e_EXPRESSION, 0);
    ExpressionHandle *x = set.addExpression("V + COUNTED");
    set.registerName("Y", ExpressionSet::e_EXPRESSION, 1);
    ExpressionHandle *y = set.addExpression("x * 2 + X");
    Record            record(1, 5);
    set.setRecord(record.sequence());
    // X is 5 + 1 = 6 and Y is 6 * 2 + 6 = 18. Y names X twice and X is read again afterwards, yet
    // the counter stays at 1, because X is computed once and then answers from its cache.
    EXPECT_EQ("18.", valueOf(y));
    EXPECT_EQ(1, reads);
    EXPECT_EQ("6.", valueOf(x));
    EXPECT_EQ(1, reads);
    // Giving the same pointer again counts as a new record: everything is dirty and the counter
    // moves to 2. This time X is read before Y, which must make no difference to the values or to
    // the count.
    set.setRecord(record.sequence());
    EXPECT_EQ("6.", valueOf(x));
    EXPECT_EQ("18.", valueOf(y));
    EXPECT_EQ(2, reads);
}

// X uses Y and Y uses X: each reads the other's view of its own previous
// value, without looping.
TEST(ExpressionSet, aCycleReadsThePreviousValue)
{
    ExpressionSet          set(nullptr);
    const std::string_view columns[] = {"V"};
    set.setColumns(columns);
    set.registerName("X", ExpressionSet::e_EXPRESSION, 0);
    set.registerName("Y", ExpressionSet::e_EXPRESSION, 1);
    // `NVL` turns the nil that a cycle yields on the first record into 0, so that the arithmetic
    // has a number to start from.
    ExpressionHandle *x = set.addExpression("NVL(y, 0) + v");
    ExpressionHandle *y = set.addExpression("NVL(x, 0) * 10");
    Record            first(1, 1), second(1, 2);
    set.setRecord(first.sequence());
    // x runs, y runs and reads x's previous value (nil), so y = 0, x = 1.
    EXPECT_EQ("1.", valueOf(x));
    EXPECT_EQ("0.", valueOf(y));
    set.setRecord(second.sequence());
    // Now y first: x runs and reads y's previous value 0: x = 2, y = 20.
    EXPECT_EQ("20.", valueOf(y));
    EXPECT_EQ("2.", valueOf(x));
    // Itself through its own name: its previous value.
    set.registerName("SELF", ExpressionSet::e_EXPRESSION, 2);
    ExpressionHandle *self = set.addExpression("NVL(self, 0) + 1");
    // Adding a name and a handle makes the set bind again here. SELF has no previous value yet, so
    // it gives 0 + 1 = 1. The next `setRecord` passes the same record, and the result still
    // becomes 1 + 1 = 2, since the value carried over is the handle's own and not the record's.
    set.setRecord(first.sequence());
    EXPECT_EQ("1.", valueOf(self));
    set.setRecord(first.sequence());
    EXPECT_EQ("2.", valueOf(self));
}

TEST(ExpressionSet, theFirstRegistrationOfANameWins)
{
    ExpressionSet set(nullptr);
    int           firstCalls = 0;
    set.addGroupPathFunction([&firstCalls](Datum *args, int count, kyrma::Allocator *) {
        ++firstCalls;
        args[0] = Datum::createDouble(count);
    });
    set.addGroupPathFunction([](Datum *args, int, kyrma::Allocator *) {
        args[0] = Datum::createDouble(-1);
    });
    // TOTAL is taken for expression 1, the "7" added second, before the columns arrive. The column
    // "total" therefore gets no name of its own, and `[TOTAL, Q]` gives 7 and then element 1,
    // which is 41.
    set.registerName("TOTAL", ExpressionSet::e_EXPRESSION, 1);
    set.addExpression("GROUPPATH() + grouppath(1, 2)");
    set.addExpression("7");
    const std::string_view columns[] = {"total", "Q"};
    set.setColumns(columns);
    ExpressionHandle *reader = set.addExpression("[TOTAL, Q]");
    Record            record(2, 40);
    set.setRecord(record.sequence());
    // The calls answer their argument counts, 0 + 2 = 2, and both go to the first function. Had
    // the second been reachable, the sum would be -2.
    EXPECT_EQ("2.", valueOf(set.expression(0)));
    EXPECT_EQ(2, firstCalls);
    EXPECT_EQ("[7., 41.]", valueOf(reader));
    int kind, index;
    ASSERT_TRUE(set.findName("total", &kind, &index));
    EXPECT_EQ(ExpressionSet::e_EXPRESSION, kind);
    // The column stays reachable by its letters.
    ASSERT_TRUE(set.findName("@", &kind, &index));
    EXPECT_EQ(ExpressionSet::e_COLUMN, kind);
    EXPECT_EQ(0, index);
    // New columns replace the old ones only.
    const std::string_view other[] = {"R"};
    // One column is left, so Q is unknown in both ways: its name went with the old columns, and by
    // its letter it would be column 17. TOTAL stays because it was registered as an expression.
    set.setColumns(other);
    EXPECT_FALSE(set.findName("Q", &kind, &index));
    EXPECT_TRUE(set.findName("TOTAL", &kind, &index));
    EXPECT_TRUE(set.needsBinding());
}

TEST(ExpressionSet, functionsGoToTheParentThenTheBuiltins)
{
    Parent        parent;
    ExpressionSet set(&parent);
    ExpressionHandle *both    = set.addExpression("PARENTFN(1, 2) + SUM(1, 2)");
    ExpressionHandle *unknown = set.addExpression("NOSUCH(1)");
    ExpressionHandle *arity   = set.addExpression("round(1)");
    set.setRecord(nullptr);
    // The parent answers 2, its argument count, and the built-in `SUM` answers 3. For the other
    // two expressions the parent returns its odd status, and the messages below must still be
    // those of the built-ins: a known name with a wrong argument count is told apart from an
    // unknown one, though both values are "#NAME!".
    EXPECT_EQ("5.", valueOf(both));
    EXPECT_EQ("#NAME!", valueOf(unknown));
    EXPECT_EQ("#NAME!", valueOf(arity));
    EXPECT_EQ("NOSUCH: undefined function",
              unknown->evaluator().errors().front().message);
    EXPECT_EQ("round: argument count mismatch",
              arity->evaluator().errors().front().message);
}

TEST(ExpressionSet, anAggregateOfTheRecord)
{
    ExpressionSet          set(nullptr);
    const std::string_view columns[] = {"price", "Qty"};
    // Registered ahead of the columns, QTY belongs to the expression. Column 1 then has no name in
    // the table: `get` finds it as "a" and not as "QTY", `entries` leaves it out, and `size` still
    // counts it.
    set.registerName("QTY", ExpressionSet::e_EXPRESSION, 0);
    set.addExpression("1");
    set.setColumns(columns);
    Record record(2, 8);
    set.setRecord(record.sequence());
    Datum value;
    set.get(&value, "PRICE", nullptr);
    EXPECT_EQ("8.", printed(value));
    set.get(&value, "a", nullptr);  // "Qty" is reachable by its letter
    EXPECT_EQ("9.", printed(value));
    set.get(&value, "b", nullptr);  // past the column count
    EXPECT_EQ("#N/A!", printed(value));
    set.get(&value, "QTY", nullptr);
    EXPECT_EQ("#N/A!", printed(value));
    set.get(&value, "nothing", nullptr);
    EXPECT_EQ("#N/A!", printed(value));
    EXPECT_EQ(2, set.size());
    jatx::Aggregate::Entries entries;
    set.entries(&entries, nullptr);
    ASSERT_EQ(1u, entries.size());  // QTY is an expression's name
    EXPECT_EQ("PRICE", entries[0].key);
    EXPECT_EQ("8.", printed(entries[0].value));
    // Seen from an expression as an aggregate value.
    jatx::Aggregate::Entries again;
    static_cast<const jatx::Aggregate &>(set).entries(&again, nullptr);
    EXPECT_EQ(1u, again.size());
}

TEST(ExpressionSet, referencedNames)
{
    Parent                 parent;
    ExpressionSet          set(&parent);
    const std::string_view columns[] = {"A", "B", "C"};
    set.setColumns(columns);
    set.addNamedValue("LIMIT", [](kyrma::Allocator *) { return Datum::createDouble(1); });
    set.registerName("X", ExpressionSet::e_EXPRESSION, 0);
    set.registerName("Y", ExpressionSet::e_EXPRESSION, 1);
    set.addGroupPathFunction([](Datum *, int, kyrma::Allocator *) {});
    // Column B only through Y, which uses X again: a cycle.
    ExpressionHandle *x = set.addExpression("a + y + OUTSIDE + limit + A");
    set.addExpression("MAX(b, x, Missing, missing) + GroupPath(1) + PARENTFN()");
    set.bind();
    ExpressionSet::Names names;
    const auto expect = [&](int kind, std::vector<std::string> expected) {
        // `names` is used again by each call, which replaces its contents. The texts are copied
        // into strings for the comparison because the list holds pointers into the compiled
        // programs.
        set.referencedNames(&names, x->evaluator(), kind);
        const std::vector<std::string> got(names.begin(), names.end());
        EXPECT_EQ(expected, got) << "kind " << kind;
    };
    // The spellings met first stay.
    expect(ExpressionSet::e_COLUMN, {"a", "b"});
    // X appears in its own list because Y, which it names, uses it again. Following each
    // expression once is what ends the walk round this cycle.
    expect(ExpressionSet::e_EXPRESSION, {"x", "y"});
    expect(ExpressionSet::e_NAMED_VALUE, {"limit"});
    // "Unknown" means unknown to the set: OUTSIDE is listed although the parent resolves it.
    expect(ExpressionSet::e_UNKNOWN, {"Missing", "OUTSIDE"});
    // Operators are functions too.
    expect(ExpressionSet::e_FUNCTION, {"+", "GroupPath", "MAX", "PARENTFN"});
    // This kind takes in each function name the built-ins do not resolve, so PARENTFN is here
    // beside GroupPath, while `+` and MAX are not.
    expect(ExpressionSet::e_GROUP_PATH, {"GroupPath", "PARENTFN"});
    expect(0, {"+", "a", "b", "GroupPath", "limit", "MAX", "Missing", "OUTSIDE",
               "PARENTFN", "x", "y"});
    // A failed compile has no names.
    ExpressionHandle *bad = set.addExpression("(");
    set.referencedNames(&names, bad->evaluator(), 0);
    EXPECT_TRUE(names.empty());
    set.setRecord(nullptr);
    EXPECT_EQ("#SYNTAX!", valueOf(bad));
}

// The same elements as a record that keeps no array in place: every
// column goes through `at`.
class ComputedRecord : public jatx::Sequence {
  public:
    explicit ComputedRecord(const std::vector<Datum> *elements)
    : d_elements_p(elements)
    {}
    int    size() const override { return int(d_elements_p->size()); }
    // The element is written into the caller's `*result`, and that same pointer is returned. With
    // no array to offer, the inherited `elementsInPlace` answers null, which the next test asserts
    // before relying on it.
    Datum *at(Datum *result, int index, kyrma::Allocator *) const override
    {
        *result = (*d_elements_p)[std::size_t(index)];
        return result;
    }

  private:
    const std::vector<Datum> *d_elements_p;
};

TEST(ExpressionSet, columnsReadInPlaceAsThroughAt)
{
    // Records of both kinds, of differing sizes, over random values: each
    // expression gives the same value either way, "#N/A!" past the end.
    const Datum values[] = {Datum::createDouble(2.5),     Datum::createDouble(-1),
                            Datum::createInteger(3),      Datum::createBoolean(true),
                            Datum::createNull(),          Datum::copyString("ab", 2, nullptr),
                            jatx::ValueUtil::makeError(jatx::Value::e_DIV0)};
    const char *const k_EXPRESSIONS[] = {"a + b * c", "IF(a < b, c, d)", "d & a",
                                         "-a / (b - c)", "AND(a, d) = b"};
    ExpressionSet          inPlace(nullptr), computed(nullptr);
    const std::string_view columns[] = {"A", "B", "C", "D"};
    std::vector<ExpressionHandle *> left, right;
    for (ExpressionSet *set : {&inPlace, &computed}) {
        // Both sets get the same columns and the same texts in the same order, so that `left[i]`
        // and `right[i]` are one expression read by two routes.
        set->setColumns(columns);
        for (const char *text : k_EXPRESSIONS) {
            (set == &inPlace ? left : right).push_back(set->addExpression(text));
        }
        set->bind();
    }
    unsigned seed = 7;
    for (int trial = 0; trial < 300; ++trial) {
        // Sizes run 1, 2, 3, 4 and round again, so three records in four lack at least column D
        // and the "#N/A!" path is taken often.
        std::vector<Datum> elements(std::size_t(1 + trial % 4));
        for (Datum &element : elements) {
            // Unsigned arithmetic wraps, so the sequence is well defined and a failing trial comes
            // back on the next run. The index is taken from the higher bits, as the low bits of
            // such a generator repeat with short periods.
            seed = seed * 1103515245 + 12345;
            element = values[(seed >> 16) % (sizeof values / sizeof *values)];
        }
        const jatx::Tuple tuple(elements.data(), int(elements.size()));
        const ComputedRecord record(&elements);
        ASSERT_EQ(elements.data(), tuple.elementsInPlace());
        ASSERT_EQ(nullptr, record.elementsInPlace());
        // Both records are local to this pass and the sets only borrow them, so the values have to
        // be read before the pass ends.
        inPlace.setRecord(&tuple);
        computed.setRecord(&record);
        for (std::size_t i = 0; i < left.size(); ++i) {
            EXPECT_EQ(valueOf(right[i]), valueOf(left[i]))
                << k_EXPRESSIONS[i] << " over " << elements.size() << " columns";
        }
    }
}

TEST(ExpressionSet, anOwnersReaderReadsTheCellsItIsGivenInPlace)
{
    // An owner reading its columns itself, counting its calls, whose record
    // keeps them as cells too.
    struct Owner {
        std::vector<Datum> elements{Datum::createDouble(1), Datum::createDouble(2)};
        int                calls = 0;

        static Datum read(const void *context, int index, kyrma::Allocator *)
        {
            // The context arrives as a pointer to const, as the reader's type demands; the cast is
            // there to count the call.
            Owner *owner = static_cast<Owner *>(const_cast<void *>(context));
            ++owner->calls;
            return owner->elements[std::size_t(index)];
        }
    } owner;
    ExpressionSet          set(nullptr);
    const std::string_view columns[] = {"A", "B"};
    set.setColumns(columns);
    // A reader takes effect at the next binding, here the one made by the first `setRecord`.
    set.setColumnReader(&Owner::read, &owner);
    ExpressionHandle *sum = set.addExpression("A + B");
    const jatx::Tuple record(owner.elements.data(), 2);
    std::uint64_t     version = 5;
    std::int64_t      reads   = 0;
    // Cells are read in place while the layout seen equals the current `version`. `good` has seen
    // 5 and matches; `moved` has seen 4, so its cells are left alone and the columns come from the
    // reader.
    const jatx::RowCells good{owner.elements.data(), 2, &version, 5, &reads};
    const jatx::RowCells moved{owner.elements.data(), 2, &version, 4, &reads};
    struct Step {
        int                   line;
        const jatx::RowCells *cells;  // null: the plain `setRecord`
        int                   calls;  // the reader's calls so far
        std::int64_t          reads;  // the reads in place so far
    };
    // Both counters run on from step to step. A and B cost two reads each time: in place with
    // `good`, through the reader with `moved` or with no cells. The last step shows that a set
    // goes back to reading in place.
    const Step k_STEPS[] = {
        {__LINE__, &good, 0, 2},
        {__LINE__, &moved, 2, 2},
        {__LINE__, nullptr, 4, 2},
        {__LINE__, &good, 4, 4},
    };
    for (const Step &step : k_STEPS) {
        if (step.cells) {
            set.setRecord(&record, 2, *step.cells);
        }
        else {
            set.setRecord(&record, 2);
        }
        EXPECT_EQ("3.", valueOf(sum)) << step.line;
        EXPECT_EQ(step.calls, owner.calls) << step.line;
        EXPECT_EQ(step.reads, reads) << step.line;
    }
    // New cells alone compute nothing again.
    set.setRecordCells(moved);
    EXPECT_EQ("3.", valueOf(sum));
    EXPECT_EQ(4, owner.calls);
}

TEST(ExpressionSet, aRecordsNextRowReadsAsTheRecordGivenAgain)
{
    // Rows of two cells, the third one shorter; the layout moved before
    // the last row, whose cells are then read through the record.
    std::vector<Datum> rows[] = {
        {Datum::createDouble(1), Datum::createDouble(2)},
        {Datum::createDouble(5), Datum::createInteger(7)},
        {Datum::createDouble(9)},
        {Datum::createDouble(3), Datum::createDouble(4)},
    };
    // The version stays 5, so the last row, seen at 4, is not read in place.
    const std::uint64_t k_SEEN[] = {5, 5, 5, 4};
    std::uint64_t       version  = 5;
    std::int64_t        reads[2] = {0, 0};
    ExpressionSet       given(nullptr), moved(nullptr);
    const std::string_view columns[] = {"A", "B"};
    ExpressionHandle      *sums[2];
    ExpressionSet         *sets[2] = {&given, &moved};
    // A cell not read in place reads 100, each call counted.
    struct Reader {
        int calls = 0;

        static Datum read(const void *context, int, kyrma::Allocator *)
        {
            ++static_cast<Reader *>(const_cast<void *>(context))->calls;
            return Datum::createDouble(100);
        }
    } readers[2];
    for (int s = 0; s < 2; ++s) {
        sets[s]->setColumns(columns);
        sets[s]->setColumnReader(&Reader::read, &readers[s]);
        sums[s] = sets[s]->addExpression("A + B");
    }
    // In order: 1 + 2; 5 + 7; 9 + 100, as B is past the one cell of the short row; and 100 + 100,
    // as no cell is readable in the last row.
    const char *const k_SUMS[] = {"3.", "12.", "109.", "200."};
    const jatx::Tuple record(rows[0].data(), 2);
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const int count = int(rows[r].size());
        // This set is the yardstick: it gets a full `setRecord` for each row. The record passed
        // stays the same, so only the cell description tells the rows apart. Each set has its own
        // counters, which lets the reads be compared as well as the sums.
        given.setRecord(&record, 2, {rows[r].data(), count, &version, k_SEEN[r], &reads[0]});
        const std::uint64_t stamp = moved.recordStamp();
        // The first row has to come through `setRecord`: `nextRecordRow` replaces just the cells,
        // the count and the layout seen, and relies on the record, its size and the rest of the
        // description being there already.
        if (r == 0) {
            moved.setRecord(&record, 2, {rows[r].data(), count, &version, k_SEEN[r], &reads[1]});
            EXPECT_NE(stamp, moved.recordStamp());
        }
        else {
            moved.nextRecordRow(rows[r].data(), count, k_SEEN[r]);
            EXPECT_EQ(stamp, moved.recordStamp()) << r;
        }
        // Must come before the value is read, since reading it makes the handle clean.
        EXPECT_TRUE(sums[1]->isDirty()) << r;
        EXPECT_EQ(k_SUMS[r], valueOf(sums[1])) << r;
        EXPECT_EQ(valueOf(sums[0]), valueOf(sums[1])) << r;
        EXPECT_EQ(reads[0], reads[1]) << r;
        EXPECT_EQ(readers[0].calls, readers[1].calls) << r;
    }
    EXPECT_EQ(5, reads[1]);  // two a row, one of the short row, none moved
    EXPECT_EQ(3, readers[1].calls);
    // New cells move the stamp on.
    const std::uint64_t stamp = moved.recordStamp();
    moved.setRecordCells(jatx::RowCells());
    EXPECT_NE(stamp, moved.recordStamp());
    EXPECT_NE(0u, stamp);
}

// A random expression over the columns "a", "b" and "c": mostly
// arithmetic code, now and then one whose value may be a text.
std::string randomExpression(std::mt19937 *random, int depth)
{
    const auto               pick     = [random](int n) { return int((*random)() % unsigned(n)); };
    // `0` and `1e308` are there to bring division by zero and overflow into the arithmetic. The
    // number given to `pick` must follow the length of this table, and likewise for the operators
    // below.
    static const char *const k_LEAVES[] = {"a", "b", "c", "2", "0", "1.5", "1e308"};
    // Depth falls by one at each level, so the recursion ends; one time in four a branch stops
    // early, which varies the shapes.
    if (depth == 0 || pick(4) == 0) {
        return k_LEAVES[pick(7)];
    }
    static const char *const k_BINARY[] = {"+", "-", "*", "/"};
    // Six draws in eight give a binary operation, one a negation and one an `IF` that yields a
    // text when a < b. The parentheses keep the nesting as generated, whatever the operators'
    // precedence.
    switch (pick(8)) {
      case 0:
        return "-(" + randomExpression(random, depth - 1) + ")";
      case 1:
        return "IF(a < b, a & \"x\", " + randomExpression(random, depth - 1) + ")";
      default:
        return "(" + randomExpression(random, depth - 1) + " " + k_BINARY[pick(4)] + " "
               + randomExpression(random, depth - 1) + ")";
    }
}

TEST(ExpressionSet, valuesOverCellsInPlaceAgreeWithTheBytecode)
{
    // Records whose cells are read in place while their layout holds, of
    // every kind of value and plain numbers most of the time: each handle's
    // value, computed once a record and then cached (a number after a text
    // and a text after a number among them), is the bytecode's, and the
    // cells read in place are counted as the plain record's reader counts
    // its reads (the reader of the record in place called for none then).
    struct Owner {
        std::vector<Datum> *elements;
        int                 calls = 0;

        static Datum read(const void *context, int index, kyrma::Allocator *)
        {
            Owner *owner = static_cast<Owner *>(const_cast<void *>(context));
            ++owner->calls;
            return (*owner->elements)[std::size_t(index)];
        }
    };
    std::vector<Datum> elements(3);
    Owner              owner{&elements}, inPlaceOwner{&elements};
    const Datum values[] = {Datum::createInteger(3), Datum::createBoolean(true),
                            Datum::createNull(), Datum::copyString("ab", 2, nullptr),
                            jatx::ValueUtil::makeError(jatx::Value::e_DIV0),
                            Datum::createDouble(0), Datum::createDouble(-0.0),
                            Datum::createDouble(1e308)};
    kyrma::TestAllocator   allocator;
    ExpressionSet          inPlace(nullptr, &allocator), plain(nullptr, &allocator);
    const std::string_view columns[] = {"A", "B", "C"};
    plain.setColumnReader(&Owner::read, &owner);
    inPlace.setColumnReader(&Owner::read, &inPlaceOwner);
    std::mt19937                    random(20270103);
    std::vector<std::string>        texts;
    std::vector<ExpressionHandle *> fast, slow;
    for (int i = 0; i < 40; ++i) {
        texts.push_back(randomExpression(&random, 1 + i % 4));
    }
    for (ExpressionSet *set : {&inPlace, &plain}) {
        set->setColumns(columns);
        for (const std::string &text : texts) {
            (set == &inPlace ? fast : slow).push_back(set->addExpression(text));
        }
        set->bind();
    }
    int plainArithmetic = 0;
    for (ExpressionHandle *handle : fast) {
        plainArithmetic += handle->evaluator().runsPlainArithmeticCode();
    }
    // Makes sure the comparison is worth something: of 40 expressions more than 20 must run as
    // plain arithmetic code, or the loop below would mostly compare the bytecode with itself.
    EXPECT_LT(int(fast.size()) / 2, plainArithmetic);
    std::uint64_t version = 1;
    std::int64_t  reads   = 0;
    int           textThenNumber = 0, numberThenText = 0;
    std::vector<bool> wasText(fast.size(), false);
    for (int trial = 0; trial < 400; ++trial) {
        for (Datum &element : elements) {
            // Three elements in four are doubles, a whole number from -1000 to 1000 scaled by a
            // power of two between -20 and 19. The others come from the table of special values,
            // so texts, errors, nil and signed zero turn up among the numbers.
            const unsigned choice = random() % 8;
            element = choice < 6 ? Datum::createDouble(std::ldexp(double(random() % 2001) - 1000.0,
                                                                  int(random() % 40) - 20))
                                 : values[random() % (sizeof values / sizeof *values)];
        }
        const jatx::Tuple    record(elements.data(), 3);
        const bool           good = random() % 4 != 0;
        // The current version is 1, so a description that has seen 0 does not match. About one
        // record in four is read through the owner's reader for that reason.
        const jatx::RowCells cells{elements.data(), 3, &version, good ? version : 0, &reads};
        inPlace.setRecord(&record, 3, cells);
        plain.setRecord(&record, 3);
        for (std::size_t i = 0; i < fast.size(); ++i) {
            const std::int64_t readsBefore    = reads;
            const int          callsBefore    = owner.calls;
            const int          inPlaceBefore  = inPlaceOwner.calls;
            const std::string  value          = valueOf(fast[i]);
            EXPECT_EQ(valueOf(slow[i]), value) << texts[i];
            // The plain set sends each column read to its reader, so this is the number of reads
            // the expression needs. The other set must make just as many, all in place when the
            // layout holds and all through its own reader when it does not.
            const int calls = owner.calls - callsBefore;
            EXPECT_EQ(good ? calls : 0, reads - readsBefore) << texts[i];
            EXPECT_EQ(good ? 0 : calls, inPlaceOwner.calls - inPlaceBefore) << texts[i];
            // Cached: read again, nothing runs.
            EXPECT_EQ(value, valueOf(fast[i])) << texts[i];
            EXPECT_EQ(good ? calls : 0, reads - readsBefore) << texts[i];
            EXPECT_EQ(good ? 0 : calls, inPlaceOwner.calls - inPlaceBefore) << texts[i];
            jatx::Arena arena(&allocator);
            // Runs the bytecode directly instead of asking the handle for its cached value. Reads
            // it may add do no harm, as the counters are sampled afresh at the top of each pass.
            // The arena lives until the result has been printed.
            EXPECT_EQ(printed(fast[i]->evaluator().evaluateBytecode(&arena)), value) << texts[i];
            const bool text = fast[i]->value().datum().type() == Datum::e_STRING;
            textThenNumber += wasText[i] && !text;
            numberThenText += !wasText[i] && text;
            wasText[i] = text;
        }
    }
    // Both changes of kind must have occurred at least once, otherwise the cache was never seen
    // replacing a text by something else and the reverse.
    EXPECT_LT(0, textThenNumber);
    EXPECT_LT(0, numberThenText);
}

}  // close unnamed namespace
}  // namespace jatw_expressionset_test
