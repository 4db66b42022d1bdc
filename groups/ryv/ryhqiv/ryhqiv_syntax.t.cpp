/*
 * Builds formula trees by hand and checks the datum form `toDatum` makes of them, along with how
 * trees are copied, assigned and destroyed. The fixture's helpers make texts and nodes over the
 * current `d_context`; `form` converts a tree and prints it through `FormPrinter`, so an
 * expectation can compare a whole form as one string. Positions take `d_context` when they are
 * made and the printer compares with it afterwards, so a test that sets it does so before building
 * its nodes. The fixture's destructor then checks that the test allocator has no blocks left.
 */
#include <ryhqiv_syntax.h>

#include <ryhqiv_intrinsictable.h>

#include <ryhzx_stringstore.h>

#include <jatx_parsetree.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

namespace {

namespace syntax = ryhqiv::syntax;

// A compact, order-keeping print of a datum form: maps as {key: value},
// arrays as [a, b], texts quoted, errors as error(code, "message"); a
// position map {context, 0, 0, start, end} of `d_context` as <start-end>.
class FormPrinter {
  public:
    // Keeps a view, not a copy, so the text must outlive the printer; it must not be null.
    explicit FormPrinter(const char *context) : d_context(context) {}

    std::string operator()(const kemd::Datum &datum) const
    {
        std::ostringstream out;
        print(out, datum);
        return out.str();
    }

  private:
    // Writes the short form and returns true only for an exact match; otherwise returns false with
    // nothing written, so `print` can go on with the map in full. A position with a wrong context
    // or a nonzero line therefore shows up as a long map and fails the comparison.
    bool printPosition(std::ostream &out, const kemd::DatumMapRef &map) const
    {
        static const char *const keys[] = {"context", "lineStart", "lineEnd",
                                           "columnStart", "columnEnd"};
        if (map.size() != 5) {
            return false;
        }
        // Keys are compared by index, so the same five keys in another order do not count as a
        // position.
        for (int i = 0; i < 5; ++i) {
            if (map[i].key() != keys[i]) {
                return false;
            }
        }
        // The type test comes first because the `||` chain stops there for a context that is not a
        // string, before `theString` is called on it.
        if (map[0].value().type() != kemd::Datum::e_STRING
            || map[0].value().theString() != d_context
            || map[1].value() != kemd::Datum::createDouble(0)
            || map[2].value() != kemd::Datum::createDouble(0)) {
            return false;
        }
        out << '<' << map[3].value().theDouble() << '-'
            << map[4].value().theDouble() << '>';
        return true;
    }

    void print(std::ostream &out, const kemd::Datum &datum) const
    {
        switch (datum.type()) {
          case kemd::Datum::e_MAP: {
            const kemd::DatumMapRef map = datum.theMap();
            // Tried before the general form, since a position is itself a map and would otherwise
            // print all its keys.
            if (printPosition(out, map)) {
                return;
            }
            out << '{';
            for (int i = 0; i < map.size(); ++i) {
                out << (i ? ", " : "") << map[i].key() << ": ";
                print(out, map[i].value());
            }
            out << '}';
            return;
          }
          case kemd::Datum::e_ARRAY: {
            const kemd::DatumArrayRef array = datum.theArray();
            out << '[';
            for (int i = 0; i < array.length(); ++i) {
                out << (i ? ", " : "");
                print(out, array[i]);
            }
            out << ']';
            return;
          }
          case kemd::Datum::e_STRING:
            // Quotes inside a text are not escaped, so a text containing `"` could make the print
            // ambiguous.
            out << '"' << datum.theString() << '"';
            return;
          case kemd::Datum::e_ERROR:
            out << "error(" << datum.theError().code() << ", \""
                << datum.theError().message() << "\")";
            return;
          case kemd::Datum::e_NIL:
            out << "nil";
            return;
          case kemd::Datum::e_BOOLEAN:
            out << (datum.theBoolean() ? "true" : "false");
            return;
          case kemd::Datum::e_DOUBLE:
            // Default stream formatting: 28.0 prints as `28`, and values are cut to six
            // significant digits, so larger or finer numbers need a direct check.
            out << datum.theDouble();
            return;
          // Any other type prints as `?`. An expected `row: 1` thus also proves that the number is
          // a DOUBLE, not merely that its value is 1.
          default:
            out << "?";
        }
    }

    std::string_view d_context;
};

// Builds trees over one formula text, its texts from `d_store`.
class SyntaxTest : public ::testing::Test {
  protected:
    SyntaxTest() : d_store(&d_allocator) {}

    ~SyntaxTest() override
    {
        // Runs after the test body's locals are gone but before `d_store` is destroyed, so the
        // count reaches 0 only if the store itself holds no block once its texts are released.
        EXPECT_EQ(0, d_allocator.numBlocksInUse()) << "every node freed";
    }

    syntax::String text(std::string_view bytes)
    {
        return syntax::String(d_store.createString(bytes.data(), bytes.size()));
    }

    // Captures `d_context` as it is now; nodes made before a change of `d_context` keep the old
    // pointer. The line fields stay 0, which `printPosition` requires.
    syntax::Position at(int begin, int end) const
    {
        return syntax::Position{d_context, 0, 0, begin, end};
    }

    // The node starts relative and without a namespace; a test changes these afterwards when it
    // needs a qualified name.
    syntax::Variable variable(std::string_view name, int begin, int end)
    {
        syntax::Variable node(&d_allocator);
        node.id       = text(name);
        node.position = at(begin, end);
        return node;
    }

    // An expression holding `node` as alternative INDEX, over [begin, end).
    template <std::size_t INDEX, class NODE>
    syntax::ExpressionPtr expression(NODE &&node, int begin, int end)
    {
        // The expression's position is set here separately from the position inside `node`, which
        // the caller must have filled in; the two are printed as separate entries.
        syntax::ExpressionPtr result = syntax::makeExpression(&d_allocator);
        // The alternative is chosen by index because `PropertyAccess` occurs twice in the union,
        // which rules out choosing it by type. A moved node keeps its allocator, while a node
        // passed as an lvalue is copied into the default allocator, outside the count of
        // `d_allocator`.
        result->data.emplace<INDEX>(std::forward<NODE>(node));
        result->position = at(begin, end);
        return result;
    }

    syntax::Argument argument(syntax::ExpressionPtr node)
    {
        syntax::Argument result(&d_allocator);
        // Must be read before the move below, which leaves `node` null.
        result.position = node ? node->position : at(0, 0);
        // A null pointer still selects alternative 1, giving an argument that holds a null
        // expression rather than an unset one.
        result.data     = std::move(node);
        return result;
    }

    // A bare, fully relative cell: `hasVariable` stays false, so the form shows `variable: nil`.
    // The id and the node share one span.
    syntax::VariableBang cell(std::uint32_t row,
                              std::uint32_t column,
                              int           begin,
                              int           end)
    {
        syntax::VariableBang node(&d_allocator);
        node.id       = syntax::CellId{row, column, true, true, at(begin, end)};
        node.position = at(begin, end);
        return node;
    }

    // The datum lives only for this call; the printed string is what survives it. The printer gets
    // the value `d_context` has now.
    std::string form(const syntax::Expression &expression)
    {
        kemd::ManagedDatum result(&d_allocator);
        syntax::toDatum(expression, &result);
        return FormPrinter(d_context)(result.datum());
    }

    // Declared before `d_store`, which takes its address: members are built in this order and
    // destroyed in reverse, so the allocator outlives the store.
    kyrma::TestAllocator        d_allocator;
    ryhzx::AllocatorStringStore d_store;
    const char                 *d_context = "";
};

TEST_F(SyntaxTest, UnsetAndLetBecomeErrorEntries)
{
    syntax::Expression unset(&d_allocator);
    EXPECT_FALSE(unset.isSet());
    EXPECT_EQ("{data: {typeID: \"Error\", value: error(-1, \"Encountered unset "
              "Variant\")}, position: <0-0>}",
              form(unset));

    syntax::Expression let(&d_allocator);
    let.data.emplace<10>();
    EXPECT_EQ("{data: {typeID: \"Error\", value: error(-1, \"'Let' is not "
              "supported\")}, position: <0-0>}",
              form(let));
}

TEST_F(SyntaxTest, PositionKeysAndTheWholeContext)
{
    d_context = "abc + xyz";
    syntax::Expression node(&d_allocator);
    // The expression has no alternative, yet its position must still be converted.
    node.position = at(0, 9);
    kemd::ManagedDatum result(&d_allocator);
    syntax::toDatum(node, &result);
    // Read straight from the datum, because `FormPrinter` would shorten the map and hide its keys.
    // The reference points into `result`, which must stay unchanged while it is used.
    const kemd::DatumMapRef position =
        result.datum().theMap().find("position")->theMap();
    ASSERT_EQ(5, position.size());
    const char *const keys[] = {"context", "lineStart", "lineEnd",
                                "columnStart", "columnEnd"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(keys[i], position[i].key());
    }
    EXPECT_EQ("abc + xyz", position[0].value().theString());
    EXPECT_EQ(9, position[4].value().theDouble());
    // The two keys of this map, `data` and `position`, are in alphabetical order anyway, so what
    // is checked is that the map is not marked as sorted.
    EXPECT_FALSE(result.datum().theMap().isSorted()) << "insertion order";
}

TEST_F(SyntaxTest, SumOfACellRangeIsAnIntrinsicCall)
{
    d_context = "sum(A1:B2)";
    syntax::CellRange range(&d_allocator);
    // In `sum(A1:B2)` the byte offsets are A1 = [4, 6), the colon at 6 and B2 = [7, 9), so the
    // range is [4, 9).
    range.begin    = cell(1, 1, 4, 6);
    range.end      = cell(2, 2, 7, 9);
    range.position = at(4, 9);
    // Built by hand because the fixture's `argument` takes expressions only; this local hides that
    // helper for the rest of the test.
    syntax::Argument argument(&d_allocator);
    argument.data     = range;
    argument.position = at(4, 9);
    syntax::IntrinsicFunction call(&d_allocator);
    call.id = ryhqiv::IntrinsicTable::e_SUM;
    call.args.push_back(argument);
    // The call ends at 9 with its last argument; the closing parenthesis at offset 9 lies outside
    // it.
    call.position = at(0, 9);
    syntax::ExpressionPtr sum = expression<9>(std::move(call), 0, 9);

    const std::string a1 =
        "{variable: nil, id: {typeID: \"CellId\", value: {row: 1, column: 1, "
        "rowRelative: true, columnRelative: true, position: <4-6>}}, "
        "position: <4-6>}";
    const std::string b2 =
        "{variable: nil, id: {typeID: \"CellId\", value: {row: 2, column: 2, "
        "rowRelative: true, columnRelative: true, position: <7-9>}}, "
        "position: <7-9>}";
    // An intrinsic is given the typeID "Function" with its table name as a plain text `id`; a call
    // by name has the same typeID, but a variable's map as its `id`.
    EXPECT_EQ("{data: {typeID: \"Function\", value: {id: \"sum\", args: [{data: "
              "{typeID: \"CellRange\", value: {begin: " + a1 + ", end: " + b2
                  + ", position: <4-9>}}, position: <4-9>}], position: <0-9>}}, "
                    "position: <0-9>}",
              form(*sum));
}

TEST_F(SyntaxTest, ABareCellAndTheOtherReferences)
{
    d_context = "A1";
    syntax::ExpressionPtr a1 = expression<4>(cell(1, 1, 0, 2), 0, 2);
    EXPECT_EQ("{data: {typeID: \"VariableBang\", value: {variable: nil, id: "
              "{typeID: \"CellId\", value: {row: 1, column: 1, rowRelative: "
              "true, columnRelative: true, position: <0-2>}}, position: "
              "<0-2>}}, position: <0-2>}",
              form(*a1));

    // A column of another worksheet, by number and by name, and an unset id.
    syntax::VariableBang bang(&d_allocator);
    bang.variable    = variable("ws", 0, 2);
    bang.hasVariable = true;
    // Column 28 is AB: A to Z take 1 to 26, AA is 27. The offsets run past the two bytes of
    // `d_context`, which does not matter here because they are converted as plain numbers.
    bang.id          = syntax::ColumnId{28, at(3, 5)};
    bang.position    = at(0, 5);
    // Passed as an lvalue and so copied, which leaves `bang` free to be given other ids below.
    syntax::ExpressionPtr column = expression<4>(bang, 0, 5);
    EXPECT_EQ("{data: {typeID: \"VariableBang\", value: {variable: {id: \"ws\", "
              "relative: true, namespace: [], position: <0-2>}, id: {typeID: "
              "\"ColumnId\", value: {index: 28, position: <3-5>}}, position: "
              "<0-5>}}, position: <0-5>}",
              form(*column));

    // Assigning a text switches the id from alternative 2 to 3; `column` holds its own copy and is
    // unaffected.
    bang.id = text("price");
    EXPECT_EQ("{data: {typeID: \"VariableBang\", value: {variable: {id: \"ws\", "
              "relative: true, namespace: [], position: <0-2>}, id: {typeID: "
              "\"String\", value: \"price\"}, position: <0-5>}}, position: <0-0>}",
              form(*expression<4>(bang, 0, 0)));

    bang.id = std::monostate();
    EXPECT_NE(std::string::npos,
              form(*expression<4>(bang, 0, 0))
                  .find("id: {typeID: \"Error\", value: error(-1, \"Encountered "
                        "unset Variant\")}"));
}

TEST_F(SyntaxTest, PositionsOfCallsAndOperands)
{
    d_context = "abc + xyz";
    syntax::IntrinsicFunction plus(&d_allocator);
    plus.id = ryhqiv::IntrinsicTable::e_OP_PLUS;
    plus.args.push_back(argument(expression<2>(variable("abc", 0, 3), 0, 3)));
    plus.args.push_back(argument(expression<2>(variable("xyz", 6, 9), 6, 9)));
    plus.position = at(0, 9);
    // Each operand's span appears three times: in the variable, in the expression holding it and
    // in the argument, which `argument` copied from the expression. For `abc` all three are <0-3>.
    EXPECT_EQ("{data: {typeID: \"Function\", value: {id: \"##plus\", args: "
              "[{data: {typeID: \"Expression\", value: {data: {typeID: "
              "\"Variable\", value: {id: \"abc\", relative: true, namespace: [], "
              "position: <0-3>}}, position: <0-3>}}, position: <0-3>}, {data: "
              "{typeID: \"Expression\", value: {data: {typeID: \"Variable\", "
              "value: {id: \"xyz\", relative: true, namespace: [], position: "
              "<6-9>}}, position: <6-9>}}, position: <6-9>}], position: "
              "<0-9>}}, position: <0-9>}",
              form(*expression<9>(std::move(plus), 0, 9)));

    // A call by name: its id is a Variable positioned like the call, which
    // ends with its last argument.
    d_context = "f(abc)";
    syntax::Function f(&d_allocator);
    // The name alone covers [0, 1), but the id takes the whole call's span [0, 5), up to the end
    // of `abc`.
    f.id = variable("f", 0, 5);
    f.args.push_back(argument(expression<2>(variable("abc", 2, 5), 2, 5)));
    f.position = at(0, 5);
    EXPECT_EQ("{data: {typeID: \"Function\", value: {id: {id: \"f\", relative: "
              "true, namespace: [], position: <0-5>}, args: [{data: {typeID: "
              "\"Expression\", value: {data: {typeID: \"Variable\", value: {id: "
              "\"abc\", relative: true, namespace: [], position: <2-5>}}, "
              "position: <2-5>}}, position: <2-5>}], position: <0-5>}}, "
              "position: <0-5>}",
              form(*expression<8>(std::move(f), 0, 5)));
}

TEST_F(SyntaxTest, QualifiedVariablesPropertiesTuplesSubscriptsAndValues)
{
    d_context = "::a::b";
    syntax::Variable b = variable("b", 0, 6);
    // With `relative` false, the one qualifying name and the id `b` stand for `::a::b`, whose six
    // bytes give the span <0-6>.
    b.nameSpace.push_back(text("a"));
    b.relative = false;
    EXPECT_EQ("{data: {typeID: \"Variable\", value: {id: \"b\", relative: false, "
              "namespace: [\"a\"], position: <0-6>}}, position: <0-6>}",
              form(*expression<2>(b, 0, 6)));

    // Alternatives 3 and 5 have one form.
    syntax::PropertyAccess access(&d_allocator);
    access.variable = variable("b", 0, 1);
    access.property = text("bid");
    access.position = at(0, 5);
    const std::string accessForm =
        "{data: {typeID: \"PropertyAccess\", value: {property: \"bid\", "
        "variable: {id: \"b\", relative: true, namespace: [], position: "
        "<0-1>}, position: <0-5>}}, position: <0-5>}";
    EXPECT_EQ(accessForm, form(*expression<3>(access, 0, 5)));
    EXPECT_EQ(accessForm, form(*expression<5>(access, 0, 5)));

    // A tuple of a number and a text; a subscript with a null offset.
    syntax::Value one;
    one.value.setNumber(1);
    syntax::Value word;
    // The temporary text dies at the end of this statement, so the value needs its own hold on the
    // representation for "w" to be there when the tree is converted.
    word.value.setText(text("w").rep());
    syntax::Tuple tuple(&d_allocator);
    tuple.elements.push_back(argument(expression<1>(one, 1, 2)));
    tuple.elements.push_back(argument(expression<1>(word, 4, 7)));
    tuple.position = at(0, 8);
    syntax::Subscript subscript;
    // `offset` is left null, which must come out as `nil` and not as an error entry.
    subscript.lhs      = expression<6>(std::move(tuple), 0, 8);
    subscript.position = at(0, 11);
    EXPECT_EQ("{data: {typeID: \"Subscript\", value: {lhs: {data: {typeID: "
              "\"Tuple\", value: {elements: [{data: {typeID: \"Expression\", "
              "value: {data: {typeID: \"Value\", value: 1}, position: <1-2>}}, "
              "position: <1-2>}, {data: {typeID: \"Expression\", value: {data: "
              "{typeID: \"Value\", value: \"w\"}, position: <4-7>}}, position: "
              "<4-7>}], position: <0-8>}}, position: <0-8>}, offset: nil, "
              "position: <0-11>}}, position: <0-11>}",
              form(*expression<7>(subscript, 0, 11)));
}

TEST_F(SyntaxTest, SlippyRangesAndUnsetOrNullArguments)
{
    syntax::SlippyCellRange range(&d_allocator);
    range.begin = cell(1, 1, 0, 2);
    range.end   = cell(3, 1, 5, 7);
    syntax::Value two;
    two.value.setNumber(2);
    // Only the end has an offset; `beginOffset` stays null, so one range covers both the `nil` and
    // the converted case.
    range.endOffset = expression<1>(two, 8, 9);
    range.position  = at(0, 9);
    syntax::IntrinsicFunction call(&d_allocator);
    call.id = ryhqiv::IntrinsicTable::e_SUM;
    syntax::Argument slippy(&d_allocator);
    slippy.data = range;
    call.args.push_back(slippy);
    call.args.push_back(syntax::Argument(&d_allocator));   // unset
    // Differs from the unset argument before it: this one keeps the typeID "Expression" with a
    // `nil` value, while the unset one becomes an error entry.
    call.args.push_back(argument(nullptr));                // null expression
    const std::string text = form(*expression<9>(std::move(call), 0, 9));
    EXPECT_NE(std::string::npos,
              text.find("{typeID: \"SlippyCellRange\", value: {begin: "));
    EXPECT_NE(std::string::npos,
              text.find("beginOffset: nil, endOffset: {data: {typeID: "
                        "\"Value\", value: 2}, position: <8-9>}, position: "
                        "<0-9>}"));
    EXPECT_NE(std::string::npos,
              text.find("{data: {typeID: \"Error\", value: error(-1, "
                        "\"Encountered unset Variant\")}, position: <0-0>}"));
    EXPECT_NE(std::string::npos,
              text.find("{data: {typeID: \"Expression\", value: nil}"));
}

TEST_F(SyntaxTest, CopiesUseTheirOwnAllocatorAndShareSubExpressions)
{
    kyrma::TestAllocator other;
    syntax::IntrinsicFunction call(&d_allocator);
    call.id = ryhqiv::IntrinsicTable::e_OP_NEGATE;
    call.args.push_back(argument(expression<2>(variable("x", 1, 2), 1, 2)));
    syntax::Expression original(&d_allocator);
    original.data.emplace<9>(std::move(call));
    {
        // Taken once the original is complete, so any later rise can come only from making the
        // copy.
        const std::int64_t before = d_allocator.numAllocations();
        syntax::Expression copy(original, &other);
        EXPECT_EQ(before, d_allocator.numAllocations())
            << "the copy's nodes come from its allocator";
        EXPECT_LT(0, other.numBlocksInUse());
        // A reference, not a copy of the pointer, so it adds nothing to the `use_count` values
        // checked below.
        const syntax::ExpressionPtr &shared =
            std::get<1>(std::get<9>(original.data).args[0].data);
        // Equal pointers mean one shared operand. Its memory still comes from `d_allocator`, so a
        // copy in another allocator must not outlive the one its sub-expressions were made in.
        EXPECT_EQ(shared, std::get<1>(std::get<9>(copy.data).args[0].data));
        EXPECT_EQ(2, shared.use_count()) << "the call's argument is shared";

        // Another alternative: the old one goes; the same: field by field.
        copy = syntax::Expression(*expression<2>(variable("y", 0, 1), 0, 1));
        EXPECT_EQ(2u, copy.data.index());
        // Replacing the call with a variable destroyed the copy's argument list and its hold on
        // the operand, taking the count from 2 back to 1.
        EXPECT_EQ(1, shared.use_count());
        syntax::Expression same(*expression<2>(variable("z", 0, 1), 0, 1),
                                &other);
        // Both sides hold alternative 2 here, so this takes the field-by-field path rather than
        // destroying and rebuilding.
        copy = same;
        EXPECT_EQ("z", std::get<2>(copy.data).id.view());
        copy.reset();
        EXPECT_FALSE(copy.isSet());
    }
    // Checked after the inner block, once `copy` and `same` are gone, while `other` is still
    // alive.
    EXPECT_EQ(0, other.numBlocksInUse());
}

TEST_F(SyntaxTest, TheDeepestTreeConvertsAndDies)
{
    // As deep as the expression parser makes trees: a chain of negations.
    syntax::ExpressionPtr node = expression<2>(variable("x", 0, 1), 0, 1);
    // Starts at 1 because the variable is already one level. With a bound of 3 the loop would add
    // two negations, giving a tree of height 3.
    for (int level = 1; level < jatx::ParseTree::k_MAX_HEIGHT; ++level) {
        syntax::IntrinsicFunction negate(&d_allocator);
        negate.id = ryhqiv::IntrinsicTable::e_OP_NEGATE;
        // The move hands the only reference to the new argument, so each level is owned solely by
        // the one above it; `node` is refilled on the next line.
        negate.args.push_back(argument(std::move(node)));
        node = expression<9>(std::move(negate), 0, 1);
    }
    kemd::ManagedDatum result(&d_allocator);
    syntax::toDatum(*node, &result);
    int depth = 0;
    // Walks the form with a loop and counts negations. `depth` rises only after a step down to an
    // operand; the variable at the bottom has no `args` key and ends the walk uncounted, hence the
    // bound minus 1. The local `at` hides the fixture's helper.
    for (const kemd::Datum *at = &result.datum(); at->type() == kemd::Datum::e_MAP;
         ++depth) {
        const kemd::Datum *data = at->theMap().find("data");
        const kemd::Datum *value = data->theMap().find("value");
        const kemd::Datum *args = value->theMap().find("args");
        if (!args) {
            break;
        }
        // From an argument, `data` then `value` leads to the operand's own expression map, where
        // the next round starts.
        at = args->theArray()[0].theMap().find("data")->theMap().find("value");
    }
    EXPECT_EQ(jatx::ParseTree::k_MAX_HEIGHT - 1, depth);
    // Drops the last reference to the root, so destruction recurses through the whole chain; this
    // and `clear` exercise the deepest destruction of the tree and of its form.
    node.reset();
    result.clear();
}

}  // close unnamed namespace
