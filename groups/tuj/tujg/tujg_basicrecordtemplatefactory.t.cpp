/*
 * Checks the factory by adding small definitions and then reading its cells, nodes and counters
 * directly; no template is evaluated, and the environment is null throughout. Nodes are compared
 * by position, which relies on their being made in definition order. Hand-worked cases pin paths,
 * logical-row numbers, fallbacks, columns, slots and the sharing between templates; the last test
 * adds random cells and compares the nodes with a list kept beside the factory.
 */
#include <tujg_basicrecordtemplatefactory.h>

#include <tujg_basicrecordtemplate.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using tujg::BasicRecordTemplateFactory;
using tujg::RecordTemplateCellDefinition;
typedef tujg::RecordTemplatePropertyDefinition Prop;

// Lists a bag's paths depth first, a nested property before its contents, which is the order the
// test below expects.
std::vector<std::string> paths(const tujt::PropertyBag &bag)
{
    std::vector<std::string> result;
    for (const auto &p : bag.properties()) {
        result.push_back(p->path());
        if (p->isBag()) {
            for (const auto &inner : paths(*p->bag())) {
                result.push_back(inner);
            }
        }
    }
    return result;
}

// Three definitions on the outer level take 0 to 2; the nested list starts again at 0 behind "2/".
// The literal and the nested property itself make no nodes, so two are left, one for the column
// and one for the inner expression.
TEST(BasicRecordTemplateFactory, PathsCountEveryDefinitionAndNestedListsAddASlash)
{
    BasicRecordTemplateFactory factory(1, 0, nullptr, nullptr);
    Prop::List inner = {Prop::literal(1, Datum::createInteger(1)),
                        Prop::expression(2, "A + 1")};
    ASSERT_EQ(0, factory.addCell(0, RecordTemplateCellDefinition::plain(
                                         3, {Prop::literal(5, Datum::createNull()),
                                             Prop::column(6, 1),
                                             Prop::nested(7, inner)})));
    const auto &cell = *factory.rows()[0][0];
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "2/0", "2/1"}), paths(*cell.bag));
    ASSERT_EQ(2u, factory.nodes().size());
    // Kind is compared as a number here and below: 3 for a column by index, 2 for a column by
    // name, 1 for an expression.
    EXPECT_EQ(3, factory.nodes()[0].kind);
    EXPECT_EQ("1", factory.nodes()[0].path);
    EXPECT_EQ(1, factory.nodes()[1].kind);
    EXPECT_EQ("2/1", factory.nodes()[1].path);
    EXPECT_EQ("A + 1", factory.nodes()[1].expression);
    EXPECT_EQ(cell.bag->at(2)->bag()->at(1), factory.nodes()[1].property);
    EXPECT_EQ((std::vector<int>{0, 1}),
              (std::vector<int>{factory.nodes()[0].slot, factory.nodes()[1].slot}));
    EXPECT_EQ(-1, factory.addCell(1, RecordTemplateCellDefinition::plain(3, {})));
    EXPECT_EQ(1, factory.numCells());
}

// A literal count of 5 comes first in the second round, so the three flags are numbered 6 to 8
// instead of 1 to 3, and the final count is 8.
TEST(BasicRecordTemplateFactory, LogicalRowFlagsAddNumberedPropertiesAfterTheCount)
{
    for (bool withCount : {false, true}) {
        BasicRecordTemplateFactory factory(2, 0, nullptr, nullptr);
        if (withCount) {
            factory.addCell(0, RecordTemplateCellDefinition::plain(
                                   1, {Prop::literal(147, Datum::createInteger(5))}));
        }
        for (int i = 0; i < 3; ++i) {
            // The third flag goes to the other row, which shows that the numbering runs on across
            // rows.
            factory.addCell(i == 2 ? 1 : 0,
                            RecordTemplateCellDefinition::plain(
                                1, {Prop::literal(80, Datum::createBoolean(true))}));
        }
        const int first = withCount ? 6 : 1;
        ASSERT_EQ(3u, factory.nodes().size());
        for (int i = 0; i < 3; ++i) {
            const auto &node = factory.nodes()[std::size_t(i)];
            EXPECT_EQ("__logicalRowNumber + " + std::to_string(first + i) + "-1",
                      node.expression);
            EXPECT_EQ(110, node.property->nameIndex());
            EXPECT_EQ("1", node.path);
            EXPECT_EQ(Datum::createInteger(-1), node.property->value());
        }
        EXPECT_EQ(withCount ? 8 : 3, factory.numLogicalRows());
        EXPECT_TRUE(factory.usesLogicalRowNumber());
    }
}

// A false flag, a null one and an expression with neither text nor extra: all three still become
// properties, as the bag's size of 3 shows, but nothing is left to compute.
TEST(BasicRecordTemplateFactory, FalseFlagsAndEmptyExpressionsMakeNoNodes)
{
    BasicRecordTemplateFactory factory(3, 0, nullptr, nullptr);
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           1, {Prop::literal(80, Datum::createBoolean(false)),
                               Prop::literal(80, Datum::createNull()),
                               Prop::expression(4, "")}));
    EXPECT_TRUE(factory.nodes().empty());
    EXPECT_EQ(3u, factory.rows()[0][0]->bag->size());
    EXPECT_EQ(0, factory.numLogicalRows());
    EXPECT_FALSE(factory.usesLogicalRowNumber());
    auto t = factory.createTemplate();
    EXPECT_EQ(3, t->numRecords());   // rows 1 and 2 stay empty
}

// Four properties give five nodes. The first has both a text and a column and makes two, column
// first; the second has no text, so its string stands in; the third has a text, so its string is
// not used.
TEST(BasicRecordTemplateFactory, ExpressionExtrasGiveColumnAndFallbackNodes)
{
    BasicRecordTemplateFactory factory(1, 0, nullptr, nullptr);
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           1, {Prop::expression(4, "X * 2", 3),
                               Prop::expression(5, "", std::string("Y + 1")),
                               Prop::expression(6, "Z", std::string("ignored")),
                               Prop::column(7, std::string("Name"))}));
    const auto &n = factory.nodes();
    ASSERT_EQ(5u, n.size());
    EXPECT_EQ(3, n[0].kind);
    EXPECT_EQ(3, n[0].column);
    EXPECT_EQ(1, n[1].kind);
    EXPECT_EQ("X * 2", n[1].expression);
    EXPECT_EQ("Y + 1", n[2].expression);
    EXPECT_EQ("Z", n[3].expression);
    EXPECT_EQ(2, n[4].kind);
    EXPECT_EQ("Name", n[4].columnName);
    EXPECT_EQ(5, factory.nextSlot());
}

// The switch starts at column 1 and is three wide, so the cell after it is at 1 + 3 = 4 and the
// row's next free column is 5. Inner cells count on from the switch's own column, so the last of
// the second alternative is at 1 + 2 = 3.
TEST(BasicRecordTemplateFactory, SwitchIsAsWideAsItsWidestAlternativeWhichShareSlots)
{
    BasicRecordTemplateFactory factory(1, 0, nullptr, nullptr);
    auto plain = [](int type, const char *text) {
        return RecordTemplateCellDefinition::plain(type, {Prop::expression(4, text)});
    };
    factory.addCell(0, plain(1, "A"));
    factory.addCell(0, RecordTemplateCellDefinition::switchCell(
                           2, "S", {{plain(3, "B"), plain(4, "C")},
                                    {plain(5, "D"), plain(6, "E"), plain(7, "F")}}));
    factory.addCell(0, plain(8, "G"));
    const auto &row = factory.rows()[0];
    ASSERT_EQ(3u, row.size());
    EXPECT_EQ(1, row[1]->column);
    EXPECT_EQ(4, row[2]->column);
    EXPECT_EQ(5, factory.nextColumn()[0]);
    const auto &alternatives = row[1]->alternatives;
    ASSERT_EQ(2u, alternatives.size());
    EXPECT_EQ(2, alternatives[0][1]->column);
    EXPECT_EQ(3, alternatives[1][2]->column);
    EXPECT_EQ(row[1].get(), alternatives[1][0]->parent);
    EXPECT_EQ(1, alternatives[1][0]->alternativeIndex);
    EXPECT_EQ(0, row[1]->switchIndex);
    EXPECT_EQ(1, factory.numSwitchCells());
    std::vector<int> slots;
    for (const auto &node : factory.nodes()) {
        slots.push_back(node.slot);
    }
    // A=0; B,C = 1,2; D,E,F = 1,2,3; G = 4.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 1, 2, 3, 4}), slots);

    // With no alternatives the switch takes no width, and the cell after it gets column 0 as well.
    BasicRecordTemplateFactory empty(1, 0, nullptr, nullptr);
    empty.addCell(0, RecordTemplateCellDefinition::switchCell(2, "S", {}));
    empty.addCell(0, plain(1, "A"));
    EXPECT_EQ(0, empty.rows()[0][1]->column);
}

TEST(BasicRecordTemplateFactory, TemplatesShareCellsButNotNodes)
{
    BasicRecordTemplateFactory factory(1, 0, nullptr, nullptr);
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           1, {Prop::expression(4, "A"),
                               Prop::literal(9, Datum::createInteger(1))}));
    factory.rows()[0][0]->bag->at(0)->setPath("0");
    auto a = factory.createTemplate();
    auto b = factory.createTemplate();
    auto *ta = dynamic_cast<tujg::BasicRecordTemplate *>(a.get());
    auto *tb = dynamic_cast<tujg::BasicRecordTemplate *>(b.get());
    ASSERT_TRUE(ta && tb);
    EXPECT_NE(ta, tb);
    EXPECT_EQ(ta->rows()[0][0].get(), tb->rows()[0][0].get());
    EXPECT_NE(&ta->nodes()[0], &tb->nodes()[0]);
    // Written through the factory and read through a template made earlier, which works because
    // the bag is shared.
    factory.rows()[0][0]->bag->at(1)->setValue(Datum::createInteger(2));
    EXPECT_EQ(Datum::createInteger(2), ta->rows()[0][0]->bag->at(1)->value());
    // The earlier template keeps its one cell, as it copied the row; a template made now has two.
    factory.addCell(0, RecordTemplateCellDefinition::plain(2, {}));
    EXPECT_EQ(1u, ta->rows()[0].size());
    EXPECT_EQ(2u, dynamic_cast<tujg::BasicRecordTemplate *>(
                      factory.createTemplate().get())->rows()[0].size());
}

// Cells of random nodes added one at a time, so that the node list grows
// from its first room on: after each cell every node still says what it was
// made from (its cell, property, path, text or column and slot), and a
// template made at any point holds the same nodes.
TEST(BasicRecordTemplateFactory, NodesKeepWhatTheyWereMadeFromAsTheListGrows)
{
    // What one node should say. The cell and property are raw pointers, valid for the whole round
    // because the factory's rows keep the cells alive, and growing a row moves the pointers to the
    // cells, not the cells.
    struct Expected {
        const tujg::BasicRecordTemplate__Cell *cell;
        const tujt::Property                  *property;
        int                                    kind;
        int                                    column;
        std::string                            path;
        std::string                            expression;
        std::string                            columnName;
    };
    // The seed is fixed and the engine is used without a distribution, so the standard gives the
    // same draws on every platform and a failing round can be repeated.
    std::mt19937 random(20270104);
    for (int round = 0; round < 40; ++round) {
        BasicRecordTemplateFactory factory(1, 0, nullptr, nullptr);
        std::vector<Expected>      expected;
        // From 0 to 23 cells, each with 0 to 3 properties, so a round without nodes is possible.
        const int                  cells = int(random() % 24);
        for (int c = 0; c < cells; ++c) {
            Prop::List list;
            const int  props = int(random() % 4);
            std::vector<int> kinds;  // the node kinds each property makes
            for (int p = 0; p < props; ++p) {
                const int         what = int(random() % 4);
                const std::string text = "C" + std::to_string(c) + "_" + std::to_string(p);
                switch (what) {
                  case 0: list.push_back(Prop::literal(p, Datum::createInteger(p))); break;
                  case 1: list.push_back(Prop::expression(p, text)); break;
                  case 2: list.push_back(Prop::column(p, c + p)); break;
                  default: list.push_back(Prop::column(p, text)); break;
                }
                kinds.push_back(what);
            }
            ASSERT_EQ(0, factory.addCell(0, RecordTemplateCellDefinition::plain(c, list)));
            const auto &cell = *factory.rows()[0].back();
            // Filled in after addCell, when the properties have addresses. Property p sits at
            // index p because each definition here adds exactly one; the names stay below 4 and so
            // never meet the logical-row ones.
            for (int p = 0; p < props; ++p) {
                const std::string text = "C" + std::to_string(c) + "_" + std::to_string(p);
                const tujt::Property *property = cell.bag->at(std::size_t(p));
                switch (kinds[std::size_t(p)]) {
                  case 1:
                    expected.push_back({&cell, property, 1, -1, std::to_string(p), text, ""});
                    break;
                  case 2:
                    expected.push_back({&cell, property, 3, c + p, std::to_string(p), "", ""});
                    break;
                  case 3:
                    expected.push_back({&cell, property, 2, -1, std::to_string(p), "", text});
                    break;
                  default:
                    break;
                }
            }
            // A failed size check returns from the lambda, not from the test, and so keeps the
            // loop from indexing past the expected list.
            const auto check = [&](const std::vector<tujg::BasicRecordTemplate__Node> &nodes) {
                ASSERT_EQ(expected.size(), nodes.size());
                for (std::size_t i = 0; i < nodes.size(); ++i) {
                    SCOPED_TRACE("round " + std::to_string(round) + " node " + std::to_string(i));
                    EXPECT_EQ(expected[i].cell, nodes[i].cell);
                    EXPECT_EQ(expected[i].property, nodes[i].property);
                    EXPECT_EQ(expected[i].kind, nodes[i].kind);
                    EXPECT_EQ(expected[i].column, nodes[i].column);
                    EXPECT_EQ(expected[i].path, nodes[i].path);
                    EXPECT_EQ(expected[i].expression, nodes[i].expression);
                    EXPECT_EQ(expected[i].columnName, nodes[i].columnName);
                    // Slot equals position because no switch is added here; alternatives would
                    // reuse slots.
                    EXPECT_EQ(int(i), nodes[i].slot);
                }
            };
            check(factory.nodes());
            if (random() % 4 == 0) {
                auto made = factory.createTemplate();
                auto *basic = dynamic_cast<tujg::BasicRecordTemplate *>(made.get());
                ASSERT_TRUE(basic);
                // The same expected pointers hold for the template, whose copied nodes refer to
                // the factory's cells.
                check(basic->nodes());
            }
        }
        EXPECT_EQ(int(expected.size()), factory.nextSlot());
    }
}

}  // namespace
