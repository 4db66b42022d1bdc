/*
 * Calls the sequence functions by their function table ids and compares what comes back in text
 * form. Tables of cases go through one runner, which derives the expected status from the expected
 * text. What the text cannot show, such as whether a window shares its source or has read from it,
 * is checked by calling the function directly and looking at types, read counts and reference
 * counts.
 */
#include <ryhzx_sequencefunctions.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>
#include <ryhzx_range.h>
#include <ryhzx_slice.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace ryhzx_sequencefunctions_t {

using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::Value;

// A range of the numbers 10, 11, ...; counts its reads.
struct NumberRange : ryhzx::Range {
    // Elements start at 10 so that a value cannot be mistaken for its index.
    explicit NumberRange(unsigned n) : d_n(n) {}
    unsigned size() const override { return d_n; }
    // There is no bounds check, so a window that reaches too far shows up as an extra number:
    // index 3 of a three-element range would give 13.
    void element(Value *result, kyrma::Allocator *, unsigned index) override
    {
        ++d_reads;
        result->setNumber(10 + index);
    }
    unsigned d_n;
    // Public and counted from construction, so a test that keeps the shared pointer can tell
    // whether a function read elements or just wrapped the range.
    unsigned d_reads = 0;
};

// The value as text: "[..]" for sequences and ranges, "#" numbers, "'"
// texts, "!" errors with their message.
std::string show(const Value &v)
{
    // Calls itself for nested values, so a sequence of sequences prints as nested brackets. The
    // different prefix lets a test tell a window or range from a copied sequence with the same
    // elements.
    std::ostringstream out;
    switch (v.kind()) {
      case Value::e_NIL: out << "nil"; break;
      case Value::e_NUMBER: out << v.number(); break;
      case Value::e_TEXT: out << "'" << v.textView() << "'"; break;
      case Value::e_LOGICAL: out << (v.logical() ? "true" : "false"); break;
      case Value::e_SEQUENCE: {
        out << "[";
        // A null sequence prints "[]", the same as an empty one.
        for (std::size_t i = 0; v.sequence() && i < v.sequence()->size(); ++i) {
            out << (i ? "," : "") << show((*v.sequence())[i]);
        }
        out << "]";
      } break;
      case Value::e_RANGE: {
        out << "range[";
        // One value is reused for the elements in turn. Printing reads them all, so showing a
        // range of three adds 3 to its read count.
        Value element;
        for (unsigned i = 0; i < v.range()->size(); ++i) {
            v.range()->element(&element, nullptr, i);
            out << (i ? "," : "") << show(element);
        }
        out << "]";
      } break;
      // The leading "!" is what the case runner looks for to expect a failure.
      case Value::e_ERROR:
        out << "!" << HandlerTest::function(v) << ": " << HandlerTest::message(v);
        break;
      default: out << "(other)";
    }
    return out.str();
}

// The expected text does double duty: it is compared with the shown result, and its first
// character decides which status is expected. The label appears when a case fails.
struct Case {
    const char        *label;
    unsigned           id;
    std::vector<Value> arguments;
    std::string        expected;
};

void runCases(HandlerTest &t, const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        // A new result for each case keeps a value left by one call from passing for the answer of
        // the next.
        Value     result;
        const int status = t.call(&result, c.id, c.arguments);
        // Only a "!" in first place means failure. An error stored inside a sequence, as in "[1,!:
        // ]", still belongs to a successful call with status 0.
        EXPECT_EQ(c.expected[0] == '!' ? -1 : 0, status) << c.label;
        EXPECT_EQ(c.expected, show(result)) << c.label;
    }
}

TEST(SequenceFunctionsTest, HeadTailLengthIndex)
{
    // The value maker is a reference obtained from `t`, so `t` has to stay alive while it is used.
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    // Several cases share this value, so a function that changed its argument would upset the
    // cases after it.
    const Value three = m.sequence({m.number(1), m.number(2), m.number(3)});
    Value range;
    range.setRange(std::make_shared<NumberRange>(3));
    // The pairs of cases mark the limits. Tail accepts one element and gives an empty window, but
    // refuses none. Index truncates, so 1.9 reads element 1, which is 2, and -0.5 reads element 0,
    // while 3 and -1 both fall outside. Length of 1234.5 is 6 because it counts the characters of
    // the number's text. Index refuses a range although head, tail and length take one.
    runCases(t, {
        {"head", FunctionTable::e_HEAD, {three}, "1"},
        {"head of a range", FunctionTable::e_HEAD, {range}, "10"},
        {"head of empty", FunctionTable::e_HEAD, {m.sequence({})},
         "!f: Head called on empty range."},
        {"head of a number", FunctionTable::e_HEAD, {m.number(1)},
         "!f: Argument 0 is not the expected type. Expected "
         "std::shared_ptr<ryhzx::Range>, but got: double"},
        {"tail", FunctionTable::e_TAIL, {three}, "range[2,3]"},
        {"tail of a range", FunctionTable::e_TAIL, {range}, "range[11,12]"},
        {"tail of one", FunctionTable::e_TAIL, {m.sequence({m.number(1)})},
         "range[]"},
        {"tail of empty", FunctionTable::e_TAIL, {m.sequence({})},
         "!f: Tail called on empty range."},
        {"length of a number", FunctionTable::e_LENGTH, {m.number(1234.5)}, "6"},
        {"length of empty text", FunctionTable::e_LENGTH, {m.text("")}, "0"},
        {"length of a range", FunctionTable::e_LENGTH, {range}, "3"},
        {"length of a sequence", FunctionTable::e_LENGTH, {three}, "3"},
        {"length of a logical", FunctionTable::e_LENGTH, {m.logical(true)},
         "!f: Argument 0 is not the expected type. Expected "
         "std::shared_ptr<ryhzx::Range>, but got: bool"},
        {"index", FunctionTable::e_INDEX, {three, m.number(1.9)}, "2"},
        {"index -0.5", FunctionTable::e_INDEX, {three, m.number(-0.5)}, "1"},
        {"index past the end", FunctionTable::e_INDEX, {three, m.number(3)},
         "!f: Attempting to index an array out of bounds."},
        {"index -1", FunctionTable::e_INDEX, {three, m.number(-1)},
         "!f: Attempting to index an array out of bounds."},
        {"index of a range", FunctionTable::e_INDEX, {range, m.number(0)},
         "!f: Argument 0 is not the expected type. Expected "
         "std::shared_ptr<const ryhzx::ValueVector>, but got: "
         "std::shared_ptr<ryhzx::Range>"},
    });
    // The tail of the tail of a one-element sequence is the empty error.
    Value tail;
    // Asserted, because the second call needs the empty window that this one makes. It shows that
    // a window of length 0 is treated like an empty sequence when it is passed on.
    ASSERT_EQ(0, t.call(&tail, FunctionTable::e_TAIL, {m.sequence({m.number(1)})}));
    Value again;
    EXPECT_EQ(-1, t.call(&again, FunctionTable::e_TAIL, {tail}));
}

TEST(SequenceFunctionsTest, WindowsShareTheirSource)
{
    HandlerTest                  t;
    const ryhzx::TestValues     &m      = t.values();
    // Kept under its own type because the read counter cannot be reached through the base class
    // held by the value.
    std::shared_ptr<NumberRange> source = std::make_shared<NumberRange>(5);
    Value                        range;
    range.setRange(source);
    Value window;
    ASSERT_EQ(0, t.call(&window, FunctionTable::e_SLICE,
                        {range, m.number(1), m.number(3)}));
    ASSERT_EQ(Value::e_RANGE, window.kind());
    // The dynamic type proves that this is a window; the shown text alone could also come from
    // some other range with the same elements.
    EXPECT_NE(nullptr, dynamic_cast<ryhzx::RangeSlice *>(window.range().get()));
    // Nothing was read: the window reads through.
    EXPECT_EQ(0u, source->d_reads);
    EXPECT_EQ("range[11,12,13]", show(window));
    // Three elements shown and three reads made: the window asks the source once for each element,
    // starting at its offset.
    EXPECT_EQ(3u, source->d_reads);
    Value tail;
    // A window can itself be the source of a window. The first starts at 1 and the second skips
    // one more, so reading begins at element 2 of the source, which is 12.
    ASSERT_EQ(0, t.call(&tail, FunctionTable::e_TAIL, {window}));
    EXPECT_EQ("range[12,13]", show(tail));

    const Value sequence = m.sequence({m.number(1), m.number(2)});
    ASSERT_EQ(0, t.call(&tail, FunctionTable::e_TAIL, {sequence}));
    // A sequence yields the other window type, yet the result is still of the range kind.
    EXPECT_NE(nullptr, dynamic_cast<ryhzx::VectorSlice *>(tail.range().get()));
    // One share is held by `sequence` and the other by the window in `tail`. Had the elements been
    // copied, the count would be 1.
    EXPECT_EQ(2, sequence.sequence().use_count());
}

TEST(SequenceFunctionsTest, Slice)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    // The elements equal their indexes, so the result shows directly which positions were taken.
    const Value five = m.sequence(
        {m.number(0), m.number(1), m.number(2), m.number(3), m.number(4)});
    Value range;
    range.setRange(std::make_shared<NumberRange>(5));
    // Start 5 with count 0 is the outer edge: it ends exactly at the size and gives an empty
    // sequence, while 3 + 3 = 6 is too far. -0.5 is refused here although index accepts it as 0,
    // because the sign is tested before truncation. The same limits are tried on a range, which
    // takes the window path instead of the copying one but shares the bounds test.
    runCases(t, {
        {"slice", FunctionTable::e_SLICE, {five, m.number(2), m.number(3)},
         "[2,3,4]"},
        {"slice past the end", FunctionTable::e_SLICE,
         {five, m.number(3), m.number(3)}, "!f: invalid slice"},
        {"slice from -0.5", FunctionTable::e_SLICE,
         {five, m.number(-0.5), m.number(1)},
         "!f: slice - 'start' argument cannot be negative"},
        {"slice of count -1", FunctionTable::e_SLICE,
         {five, m.number(0), m.number(-1)},
         "!f: slice - 'count' argument cannot be negative"},
        {"slice of count 0", FunctionTable::e_SLICE,
         {five, m.number(5), m.number(0)}, "[]"},
        {"slice of a range past the end", FunctionTable::e_SLICE,
         {range, m.number(4), m.number(2)}, "!f: invalid slice"},
        // Starts and counts of 2^31 or more would truncate negative and
        // pass the bounds test: they are past the end.
        {"slice from 2^31", FunctionTable::e_SLICE,
         {five, m.number(2147483648.0), m.number(1)}, "!f: invalid slice"},
        {"slice of a range with count 2^32", FunctionTable::e_SLICE,
         {range, m.number(1), m.number(4294967296.0)}, "!f: invalid slice"},
        {"slice of NaN", FunctionTable::e_SLICE,
         {five, m.number(0), m.number(std::nan(""))}, "!f: invalid slice"},
        {"slice of a text", FunctionTable::e_SLICE,
         {m.text("abc"), m.number(0), m.number(1)},
         "!f: Argument 0 is not the expected type. Expected "
         "std::shared_ptr<ryhzx::Range>, but got: ryhzx::string"},
    });
}

TEST(SequenceFunctionsTest, SubscriptTupleRunsFlatten)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    Value range;
    range.setRange(std::make_shared<NumberRange>(2));
    // An error used as plain data: flatten has to carry it along as an element instead of failing.
    // Its function and message print as nothing, hence "!: " in the expected text.
    const Value error = m.error(-1);
    // Some expectations look odd without the code in mind. A failed subscript reports "range
    // index" instead of f, and -1 is called a non-integer because it does not survive conversion
    // to unsigned. Runs groups neighbours only, so the last 1 forms a run of its own. Flatten
    // returns a range given alone but drops it beside another argument. Map_select reports under
    // its own fixed name, and index 2 fails on a row of two. Choose counts from 1 because argument
    // 0 is the index.
    runCases(t, {
        {"subscript of a text", FunctionTable::e_SUBSCRIPT,
         {m.text("abc"), m.number(1)}, "'b'"},
        {"subscript past a text", FunctionTable::e_SUBSCRIPT,
         {m.text("abc"), m.number(3)},
         "!range index: range index of 3 is out of bounds, size was: 3"},
        {"subscript of 1.5", FunctionTable::e_SUBSCRIPT,
         {m.text("abc"), m.number(1.5)},
         "!f: subscript() second argument should be an integer."},
        {"subscript of -1", FunctionTable::e_SUBSCRIPT,
         {m.text("abc"), m.number(-1)},
         "!f: subscript() second argument should be an integer."},
        {"subscript of a number", FunctionTable::e_SUBSCRIPT,
         {m.number(1), m.number(0)},
         "!f: subscript() first argument should be a tuple or a string"},
        {"subscript of a range", FunctionTable::e_SUBSCRIPT,
         {range, m.number(1)}, "11"},
        {"subscript of one", FunctionTable::e_SUBSCRIPT, {range},
         "!f: subscript() takes 2 arguments only."},
        {"tuple", FunctionTable::e_TUPLE, {m.number(1), m.text("a")}, "[1,'a']"},
        {"tuple of nothing", FunctionTable::e_TUPLE, {}, "[]"},
        {"runs", FunctionTable::e_RUNS,
         {m.sequence({m.number(1), m.number(1), m.text("a"), m.text("a"),
                      m.text("a"), m.number(1)})},
         "[[2,1],[3,'a'],[1,1]]"},
        {"runs of empty", FunctionTable::e_RUNS, {m.sequence({})}, "[]"},
        {"flatten", FunctionTable::e_FLATTEN,
         {m.number(1), m.sequence({m.number(2), m.sequence({m.number(3), Value()})}),
          error},
         "[1,2,3,nil,!: ]"},
        {"flatten of a range", FunctionTable::e_FLATTEN, {range}, "range[10,11]"},
        {"flatten of a range and 1", FunctionTable::e_FLATTEN,
         {range, m.number(1)}, "[1]"},
        {"map_select", FunctionTable::e_MAP_SELECT,
         {m.sequence({m.sequence({m.number(1), m.number(2)}),
                      m.sequence({m.number(3), m.number(4)})}),
          m.number(1)},
         "[2,4]"},
        {"map_select too far", FunctionTable::e_MAP_SELECT,
         {m.sequence({m.sequence({m.number(1), m.number(2)})}), m.number(2)},
         "!map_select: invalid arg type"},
        {"map_select of -1", FunctionTable::e_MAP_SELECT,
         {m.sequence({m.sequence({m.number(1)})}), m.number(-1)},
         "!map_select: invalid arg type"},
        {"map_select of one", FunctionTable::e_MAP_SELECT, {m.sequence({})},
         "!map_select: invalid arg count"},
        {"choose", FunctionTable::e_CHOOSE,
         {m.number(2), m.text("a"), m.text("b")}, "'b'"},
        {"choose 0", FunctionTable::e_CHOOSE, {m.number(0), m.text("a")},
         "!f: choose(): index must be less than number of arguments and "
         "greater than 0"},
        {"choose 2 of 1", FunctionTable::e_CHOOSE, {m.number(2), m.text("a")},
         "!f: choose(): index must be less than number of arguments and "
         "greater than 0"},
        {"choose of one", FunctionTable::e_CHOOSE, {m.number(1)},
         "!f: choose(): needs two or more arguments"},
        {"is_nil", FunctionTable::e_IS_NIL, {Value()}, "true"},
        {"is_nil of 0", FunctionTable::e_IS_NIL, {m.number(0)}, "false"},
        {"is_nil of two", FunctionTable::e_IS_NIL, {Value(), Value()},
         "!f: ISNIL() requires exactly 1 argument"},
    });
}

}  // namespace
