#include <tukx_joinselectionmanager.h>

#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_tableerror.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tukx_joinselectionmanager_t {
namespace {

using kemd::Datum;
using tukx::JoinSelectionManager;
using tukx::TestScriptedTable;
using Lines = std::vector<std::string>;
using Row   = std::vector<std::string>;
using Grid  = std::vector<Row>;

// A scripted table that announces its events the way a live table does.
struct Source : TestScriptedTable {
    explicit Source(const std::vector<std::string> &names)
    : TestScriptedTable(names)
    {
    }
    void announce() { announceEventPending(); }
};

std::string text(const Datum &value)
{
    switch (value.type()) {
      case Datum::e_NIL:
        return "nil";
      case Datum::e_INTEGER:
        return std::to_string(value.theInteger());
      case Datum::e_STRING:
        return std::string(value.theString());
      default:
        return "?";
    }
}

// -1 and below stand for nil, so that a row without partner can be given
// both as a negative index (-1) and as a value that is no integer (nil).
Datum value(int v) { return v <= -2 ? Datum::createNull() : Datum::createInteger(v); }

std::shared_ptr<Source> makeSource(const std::vector<std::string>   &names,
                                   const std::vector<std::vector<int>> &rows)
{
    auto source = std::make_shared<Source>(names);
    for (const std::vector<int> &row : rows) {
        std::vector<Datum> values;
        for (int v : row) {
            values.push_back(value(v));
        }
        source->appendRow(values);
    }
    return source;
}

kyrma::ManagedPtr<tukp::Table> share(const std::shared_ptr<Source> &source)
{
    return kyrma::SharedPtrUtil::toManaged(std::shared_ptr<tukp::Table>(source));
}

Grid cells(const tukp::Table &table)
{
    Grid out;
    for (int r = 0; r < table.numRows(); ++r) {
        Row row;
        for (int c = 0; c < table.numColumns(); ++c) {
            kemd::ManagedDatum cell;
            table.getValue(&cell, r, c);
            row.push_back(text(cell.datum()));
        }
        out.push_back(row);
    }
    return out;
}

Lines names(const tukp::Table &table)
{
    Lines out;
    for (int c = 0; c < table.numColumns(); ++c) {
        out.emplace_back(table.columnInfo(c).name);
    }
    return out;
}

// A join of a left table ("id", "v", "w") and a right table ("k", "x"):
// the relational table holds the row indexes (column 0 left, 1 right).
// The manager's events go to a recorder and to a shadow that replays them.
struct Fixture {
    std::shared_ptr<Source>               relational;
    std::shared_ptr<Source>               left;
    std::shared_ptr<Source>               right;
    std::unique_ptr<JoinSelectionManager> manager;
    tukpi::TestTableObserver              observer;
    std::unique_ptr<tukx::TestTableShadow> shadow;

    explicit Fixture(const std::vector<std::vector<int>> &joined)
    : relational(makeSource({"l", "r"}, joined))
    , left(makeSource({"id", "v", "w"}, {{0, 10, 100}, {1, 11, 101}, {2, 12, 102}}))
    , right(makeSource({"k", "x"}, {{7, 70}, {8, 80}}))
    , manager(std::make_unique<JoinSelectionManager>(share(relational)))
    {
        manager->appendObserver(&observer);
        shadow = std::make_unique<tukx::TestTableShadow>(manager.get());
        manager->appendObserver(shadow.get());
    }
    ~Fixture()
    {
        manager->removeObserver(shadow.get());
        manager->removeObserver(&observer);
    }

    void select(int side, const char *name, const char *output = "")
    {
        manager->addColumn(side, name, *output ? output : name,
                           share(side == 0 ? left : right));
    }
    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }
};

TEST(JoinSelectionManagerTest, SelectionsFormGroupsAndEmitTheirColumns)
{
    Fixture f({{0, 0}});
    const std::shared_ptr<Source> empty = makeSource({}, {});
    struct Step {
        int                            side;
        const std::shared_ptr<Source> *table;
        const char                    *name;
        const char                    *output;
        Lines                          events;
    };
    const Step steps[] = {
        {0, &f.left, "v", "v", {"{ version 0 columnInserts [(0, 1)] }"}},
        {0, &f.left, "w", "w2", {"{ version 0 columnInserts [(1, 1)] }"}},  // same group
        {0, &f.left, "*", "", {"{ version 0 columnInserts [(2, 3)] }"}},    // a new group
        {1, &f.right, "x", "x", {"{ version 0 columnInserts [(5, 1)] }"}},
        {1, &f.right, "missing", "m", {"{ version 0 columnInserts [(6, 1)] }"}},
        {0, &empty, "*", "", {}},  // no columns: no event
        {0, &f.left, "v", "again", {"{ version 0 columnInserts [(7, 1)] }"}},
    };
    for (const Step &step : steps) {
        f.manager->addColumn(step.side, step.name, step.output, share(*step.table));
        EXPECT_EQ(step.events, f.take()) << step.name << " as " << step.output;
    }
    EXPECT_EQ((Lines{"v", "w2", "id", "v", "w", "x", "m", "again"}), names(*f.manager));
    EXPECT_EQ((Grid{{"10", "100", "0", "10", "100", "70", "#NOCOLUMN", "10"}}),
              cells(*f.manager));

    // A name shown twice answers its first column.
    const std::pair<const char *, int> lookups[] = {
        {"v", 0}, {"w2", 1}, {"id", 2}, {"w", 4}, {"m", 6}, {"again", 7},
        {"missing", -1}, {"x ", -1}};
    for (const auto &[name, column] : lookups) {
        EXPECT_EQ(column, f.manager->columnIndex(name)) << name;
    }
    EXPECT_EQ("", f.shadow->failure());
}

// Records what a visit delivers, by target cell; a cell delivered twice
// is a failure.
class Recorder : public tukp::TableValueVisitor {
  public:
    void visitOwned(int row, int column, const Datum &value) override
    {
        visit(row, column, value);
    }
    void visit(int row, int column, const Datum &value) override
    {
        const bool fresh = d_cells.emplace(std::make_pair(row, column), text(value)).second;
        EXPECT_TRUE(fresh) << "(" << row << ", " << column << ") visited twice";
    }
    kyrma::Allocator *allocator() const override { return nullptr; }

    std::map<std::pair<int, int>, std::string> d_cells;
};

TEST(JoinSelectionManagerTest, CellsMapThroughTheRowIndexes)
{
    // Left row, right row; -1 and nil (-2) both mean no partner.
    Fixture f({{0, 1}, {2, 0}, {1, -1}, {1, -2}, {2, 1}});
    f.select(0, "v");
    f.select(1, "x");
    f.select(1, "missing");
    f.select(0, "*");
    const Grid expected = {
        {"10", "80", "#NOCOLUMN", "0", "10", "100"},
        {"12", "70", "#NOCOLUMN", "2", "12", "102"},
        {"11", "nil", "#NOCOLUMN", "1", "11", "101"},
        {"11", "nil", "#NOCOLUMN", "1", "11", "101"},
        {"12", "80", "#NOCOLUMN", "2", "12", "102"},
    };
    EXPECT_EQ(expected, cells(*f.manager));

    kemd::ManagedDatum cell;
    for (const auto &[row, column] : std::vector<std::pair<int, int>>{
             {-1, 0}, {5, 0}, {0, -1}, {0, 6}}) {
        EXPECT_EQ(-1, f.manager->getValueChecked(&cell, row, column));
        EXPECT_EQ(nullptr, f.manager->valuePtrChecked(&cell, row, column));
    }
    EXPECT_EQ(0, f.manager->getValueChecked(&cell, 4, 1));
    EXPECT_EQ("80", text(cell.datum()));

    // Visits deliver exactly the cells reads give, at the target cells
    // asked for: windows over groups, missing columns and rows without
    // partner, runs of consecutive base rows and broken ones.
    const std::vector<tukp::CellWindow> windows[] = {
        {{0, 0, 5, 0, 0, 6}},
        {{10, 1, 3, 20, 1, 4}},
        {{0, 2, 2, 0, 2, 1}, {5, 0, 1, 7, 3, 3}},
        {{3, 4, 1, 3, 0, 2}, {0, 0, 0, 0, 0, 6}},  // the empty one is skipped
    };
    for (const std::vector<tukp::CellWindow> &list : windows) {
        Recorder recorder;
        f.manager->visitCellValues(&recorder, tukt::Span<tukp::CellWindow>(
                                                  list.data(), std::uint32_t(list.size())));
        std::map<std::pair<int, int>, std::string> wanted;
        for (const tukp::CellWindow &w : list) {
            for (int r = 0; r < w.rowCount; ++r) {
                for (int c = 0; c < w.columnCount; ++c) {
                    wanted[{w.targetRow + r, w.targetColumn + c}] =
                        expected[w.row + r][w.column + c];
                }
            }
        }
        EXPECT_EQ(wanted, recorder.d_cells);
    }
}

TEST(JoinSelectionManagerTest, WritesReachTheBaseRowOrAreRefused)
{
    Fixture f({{0, 1}, {2, -1}});
    f.select(0, "v");
    f.select(1, "x");
    f.select(1, "missing");
    struct Case {
        int         row;
        int         column;
        int         code;
        const char *message;  // its start; "" for none
    };
    const Case cases[] = {
        {0, 0, 0, ""},
        {1, 1, -3, "Unable to set cell at (1, 1) in this inner join since"},
        {0, 2, -2, "Unable to set cell at (0, 2) in this join table since"},
        {-1, 0, -1, ""},
        {2, 0, -1, ""},
        {0, 3, -1, ""},
    };
    TestScriptedTable other;
    for (const tukp::Table *reporting : {static_cast<const tukp::Table *>(f.manager.get()),
                                         static_cast<const tukp::Table *>(&other)}) {
        if (reporting == &other) {
            f.manager->setReportingTable(&other);
        }
        for (const Case &c : cases) {
            tukp::TableError error;
            error.code = 99;
            EXPECT_EQ(c.code, f.manager->setValueChecked(&error, c.row, c.column,
                                                         Datum::createInteger(5)))
                << c.row << ", " << c.column;
            if (c.code == -2 || c.code == -3) {
                EXPECT_EQ(c.code, error.code);
                EXPECT_EQ(reporting, error.table);
                EXPECT_EQ(0, std::string(error.message).find(c.message))
                    << error.message;
            }
            else {
                EXPECT_EQ(99, error.code) << "the error record is left alone";
            }
        }
    }
    kemd::ManagedDatum cell;
    f.left->getValue(&cell, 0, 1);
    EXPECT_EQ("5", text(cell.datum())) << "left row 0, column v";

    // Unchecked writes drop what they cannot place; a mapped one lands.
    f.manager->setValue(1, 1, Datum::createInteger(6));
    f.manager->setValue(0, 2, Datum::createInteger(6));
    f.manager->setValue(1, 0, Datum::createInteger(6));
    EXPECT_EQ((Grid{{"0", "5", "100"}, {"1", "11", "101"}, {"2", "6", "102"}}),
              cells(*f.left));
    EXPECT_EQ((Grid{{"7", "70"}, {"8", "80"}}), cells(*f.right));
}

TEST(JoinSelectionManagerTest, OneEventPerCycleOnceEverySourceDelivered)
{
    Fixture f({{0, 1}, {1, 0}, {2, 1}});
    f.select(0, "v");
    f.select(0, "w");
    f.select(1, "x");
    f.take();
    std::vector<std::string> log;
    tukpi::TestTableObserver announcements("o", &log);
    f.manager->appendObserver(&announcements);

    // A base cell of a selected column and the joined row that shows it,
    // touched with its index unchanged: the row in that column, once.
    f.relational->announce();
    f.left->announce();
    EXPECT_EQ((Lines{"o pending"}), log) << "forwarded once";
    ASSERT_TRUE(f.left->setCells(1, 1, {Datum::createInteger(99)}));
    EXPECT_TRUE(f.take().empty()) << "the relational table is still pending";
    ASSERT_TRUE(f.relational->setCells(1, 0, {Datum::createInteger(1)}));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(1, 1, 0, 1)] }"}), f.take());
    EXPECT_EQ("99", cells(*f.manager)[1][0]);

    // The order of arrival does not matter; the base may come last.
    f.left->announce();
    f.relational->announce();
    ASSERT_TRUE(f.relational->setCells(0, 0, {Datum::createInteger(0)}));
    EXPECT_TRUE(f.take().empty()) << "the left table is still pending";
    ASSERT_TRUE(f.left->setCells(0, 2, {Datum::createInteger(7)}));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 1, 1, 1)] }"}), f.take());

    // An event that comes unannounced while nothing is pending goes out at
    // once: a right index that changes updates the row's right columns.
    ASSERT_TRUE(f.relational->setCells(2, 1, {Datum::createInteger(0)}));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(2, 1, 2, 1)] }"}), f.take());
    EXPECT_EQ("70", cells(*f.manager)[2][2]);
    EXPECT_EQ("", f.shadow->failure());
    f.manager->removeObserver(&announcements);
}

TEST(JoinSelectionManagerTest, ARepointedRowUpdatesEveryColumnOfItsSide)
{
    Fixture f({{0, 1}, {1, 0}});
    f.select(0, "v");
    f.select(1, "x");
    f.select(1, "missing");
    f.select(1, "k");
    f.take();
    ASSERT_TRUE(f.relational->setCells(0, 1, {Datum::createInteger(0)}));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 1, 1, 3)] }"}), f.take())
        << "the right columns of row 0, the missing one included";
    ASSERT_TRUE(f.relational->setCells(1, 0, {Datum::createInteger(2)}));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(1, 1, 0, 1)] }"}), f.take());
    ASSERT_TRUE(f.relational->setCells(1, 1, {Datum::createInteger(-1)}));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(1, 1, 1, 3)] }"}), f.take());
    EXPECT_EQ((Grid{{"10", "70", "#NOCOLUMN", "7"}, {"12", "nil", "#NOCOLUMN", "nil"}}),
              cells(*f.manager));
    EXPECT_EQ("", f.shadow->failure());
}

TEST(JoinSelectionManagerTest, ANamedColumnThatGoesOrComesIsAWholeColumnUpdate)
{
    Fixture f({{0, 0}, {2, 1}, {1, 0}});
    f.select(0, "v");
    f.select(0, "w");
    f.select(1, "x");
    f.take();
    ASSERT_TRUE(f.left->removeColumns(1, 1));  // "v"
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 3, 0, 1)] }"}), f.take())
        << "no column change: the output column reads #NOCOLUMN now";
    EXPECT_EQ((Grid{{"#NOCOLUMN", "100", "70"},
                    {"#NOCOLUMN", "102", "80"},
                    {"#NOCOLUMN", "101", "70"}}),
              cells(*f.manager));
    ASSERT_TRUE(f.left->insertColumn(2, "v"));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 3, 0, 1)] }"}), f.take());
    EXPECT_EQ((Grid{{"nil", "100", "70"}, {"nil", "102", "80"}, {"nil", "101", "70"}}),
              cells(*f.manager));
    EXPECT_EQ((Lines{"v", "w", "x"}), names(*f.manager));
    EXPECT_EQ("", f.shadow->failure());
}

// With two base columns of one name, a named selection shows the first;
// a column change that puts the other one first turns the output column
// to other cells, which is reported like a column that went and came.
TEST(JoinSelectionManagerTest, ANamedColumnThatTurnsToItsNamesakeIsAWholeColumnUpdate)
{
    Fixture f({{0, 0}, {2, 1}});
    ASSERT_TRUE(f.left->insertColumn(3, "v"));  // id v w v, the new one nil
    f.select(0, "v");
    f.select(1, "x");
    f.take();
    EXPECT_EQ((Grid{{"10", "70"}, {"12", "80"}}), cells(*f.manager));
    for (int version : {0, 1}) {
        ASSERT_TRUE(f.left->moveColumns({0, 3, 2, 1}, version));  // the v's swap
        EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 2, 0, 1)] }"}), f.take())
            << "version " << version;
        EXPECT_EQ("", f.shadow->failure()) << "version " << version;
    }
    EXPECT_EQ((Grid{{"10", "70"}, {"12", "80"}}), cells(*f.manager));
    ASSERT_TRUE(f.left->moveColumns({1, 0, 2, 3}, 0));  // v id w v: the same v
    EXPECT_EQ((Lines{"{ version 0 }"}), f.take());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(JoinSelectionManagerTest, StarGroupsFollowTheirTablesColumns)
{
    Fixture f({{0, 0}, {1, 1}});
    f.select(0, "v");
    f.select(0, "*");  // output columns 1 to 3
    f.select(1, "x");
    f.take();
    ASSERT_TRUE(f.left->insertColumn(1, "u"));
    EXPECT_EQ((Lines{"{ version 0 columnInserts [(2, 1)] }"}), f.take());
    EXPECT_EQ((Lines{"v", "id", "u", "v", "w", "x"}), names(*f.manager));
    ASSERT_TRUE(f.left->removeColumns(0, 1));  // "id"
    EXPECT_EQ((Lines{"{ version 0 columnDeletes [(1, 1)] }"}), f.take());
    EXPECT_EQ(1, f.manager->columnIndex("u"));
    EXPECT_EQ(3, f.manager->columnIndex("w"));
    for (int version : {0, 1}) {
        ASSERT_TRUE(f.left->moveColumns({2, 0, 1}, version));  // u v w: w u v, v w u
        ASSERT_EQ(1u, f.take().size());
        EXPECT_EQ("", f.shadow->failure()) << "version " << version;
    }
    EXPECT_EQ((Lines{"v", "v", "w", "u", "x"}), names(*f.manager));
    EXPECT_EQ((Grid{{"10", "10", "100", "nil", "70"}, {"11", "11", "101", "nil", "80"}}),
              cells(*f.manager));
    EXPECT_EQ(0, f.manager->columnIndex("v")) << "the named column comes first";
}

TEST(JoinSelectionManagerTest, RelationalRowChangesOfOneCycleCombine)
{
    Fixture f({{0, 0}, {1, 1}, {2, 0}});
    f.select(0, "v");
    f.select(1, "x");
    f.take();
    f.right->announce();  // holds the cycle open
    f.relational->announce();
    ASSERT_TRUE(f.relational->insertRows(1, {{Datum::createInteger(2),
                                              Datum::createInteger(1)},
                                             {Datum::createInteger(0),
                                              Datum::createNull()}}));
    ASSERT_TRUE(f.relational->removeRows(0, 2));  // the first old and new rows
    ASSERT_TRUE(f.relational->moveRows({1, 0, 2}, 1));
    EXPECT_TRUE(f.take().empty());
    f.right->emit(tukt::TableEvent());
    const Lines events = f.take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("", f.shadow->failure()) << events[0];
    EXPECT_EQ((Grid{{"11", "80"}, {"10", "nil"}, {"12", "70"}}), cells(*f.manager));
}

// 0 .. n-1 in a random order.
std::vector<int> shuffled(int n, std::mt19937 *random)
{
    std::vector<int> order;
    for (int i = 0; i < n; ++i) {
        order.push_back(i);
    }
    std::shuffle(order.begin(), order.end(), *random);
    return order;
}

// Random cycles against the tables themselves: each cycle changes a base
// table or the join and, as a live join does, reports every joined row
// whose index moved or whose base row changed through the relational
// table.  After each cycle there is one event more, the shadow followed it
// and the cells are those the tables give.
TEST(JoinSelectionManagerTest, RandomCyclesKeepTheShadowInStep)
{
    for (int seed = 0; seed < 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        Fixture      f({{0, 0}, {1, 1}, {2, 0}, {0, -1}});
        f.select(0, "v");
        f.select(0, "*");
        f.select(1, "x");
        f.select(1, "missing");
        f.select(1, "*");
        const char *const pool[] = {"id", "v", "w", "u"};
        auto pick = [&](int n) { return n > 0 ? int(random() % unsigned(n)) : 0; };
        // A partner row, or -1 for none (a live join writes integers only).
        auto indexFor = [&](const Source &table) {
            const int choice = pick(table.numRows() + 1);
            return choice < table.numRows() ? choice : -1;
        };

        for (int step = 0; step < 60; ++step) {
            const int before = f.shadow->events();
            const int side   = pick(2);
            Source   &base   = side == 0 ? *f.left : *f.right;
            const int rows   = f.relational->numRows();
            // The joined rows' indexes of `side` after the base change.
            std::vector<int> indexes(std::size_t(rows), -1);
            for (int r = 0; r < rows; ++r) {
                kemd::ManagedDatum cell;
                f.relational->getValue(&cell, r, side);
                indexes[std::size_t(r)] = cell.datum().theInteger();
            }
            std::vector<int> touched;
            switch (pick(6)) {
              case 0: {  // base cells, the rows showing them touched
                base.announce();
                f.relational->announce();
                const int row = pick(base.numRows());
                const int column = pick(base.numColumns());
                if (base.numRows() && base.numColumns()) {
                    ASSERT_TRUE(base.setCells(row, column, {Datum::createInteger(pick(50))}));
                }
                else {
                    base.emit(tukt::TableEvent());
                }
                for (int r = 0; r < rows; ++r) {
                    if (indexes[std::size_t(r)] == row) {
                        touched.push_back(r);
                    }
                }
                break;
              }
              case 1: {  // base rows in or out; the join follows its rows
                base.announce();
                f.relational->announce();
                if (pick(2) && base.numRows() > 0) {
                    const int row = pick(base.numRows());
                    ASSERT_TRUE(base.removeRows(row, 1));
                    for (int &index : indexes) {
                        index = index == row ? -1 : index > row ? index - 1 : index;
                    }
                }
                else {
                    const int row = pick(base.numRows() + 1);
                    ASSERT_TRUE(base.insertRows(row, {{}}));
                    for (int &index : indexes) {
                        index = index >= row ? index + 1 : index;
                    }
                }
                for (int r = 0; r < rows; ++r) {
                    touched.push_back(r);
                }
                break;
              }
              case 2: {  // base columns: the star group follows
                base.announce();
                f.relational->announce();
                const int columns = base.numColumns();
                const int what    = pick(3);
                if (what == 0 || columns == 0) {
                    ASSERT_TRUE(base.insertColumn(pick(columns + 1), pool[pick(4)]));
                }
                else if (what == 1) {
                    ASSERT_TRUE(base.removeColumns(pick(columns), 1));
                }
                else {
                    std::vector<int> order = shuffled(columns, &random);
                    ASSERT_TRUE(base.moveColumns(order, pick(2)));
                }
                break;
              }
              case 3:  // the join finds another partner for a row
                f.relational->announce();
                if (rows > 0) {
                    const int r = pick(rows);
                    indexes[std::size_t(r)] = indexFor(base);
                    touched.push_back(r);
                }
                break;
              case 4: {  // joined rows in, out or moved
                f.relational->announce();
                const int what = pick(3);
                if (what == 0 || rows == 0) {
                    ASSERT_TRUE(f.relational->insertRows(
                        pick(rows + 1), {{value(indexFor(*f.left)), value(indexFor(*f.right))}}));
                }
                else if (what == 1) {
                    ASSERT_TRUE(f.relational->removeRows(pick(rows), 1));
                }
                else {
                    std::vector<int> order = shuffled(rows, &random);
                    ASSERT_TRUE(f.relational->moveRows(order, pick(2)));
                }
                EXPECT_EQ(before + 1, f.shadow->events());
                ASSERT_EQ("", f.shadow->failure()) << "step " << step;
                continue;
              }
              default:  // a cycle in which nothing changes
                base.announce();
                f.relational->announce();
                base.emit(tukt::TableEvent());
                break;
            }
            // The join reports its rows of this side in one event: the
            // indexes as they are now, touched or re-pointed.
            tukt::TableEvent report;
            std::vector<tukt::CellRange> updates;
            for (int r : touched) {
                f.relational->put(r, side, value(indexes[std::size_t(r)]));
                updates.push_back(tukt::CellRange{r, 1, side, 1});
            }
            report.cellUpdates = tukt::Span<tukt::CellRange>(
                updates.data(), std::uint32_t(updates.size()));
            f.relational->emit(report);

            EXPECT_EQ(before + 1, f.shadow->events()) << "one event per cycle";
            ASSERT_EQ("", f.shadow->failure()) << "step " << step;
        }
        // The cells are the tables' own.
        Grid expected;
        for (int r = 0; r < f.relational->numRows(); ++r) {
            Row row;
            auto add = [&](int side, const std::string &name) {
                const Source &table = side == 0 ? *f.left : *f.right;
                kemd::ManagedDatum cell;
                f.relational->getValue(&cell, r, side);
                const int index = cell.datum().type() == Datum::e_INTEGER
                                      ? cell.datum().theInteger()
                                      : -1;
                std::vector<int> columns;
                if (name == "*") {
                    for (int c = 0; c < table.numColumns(); ++c) {
                        columns.push_back(c);
                    }
                }
                else {
                    columns.push_back(table.columnIndex(name));
                }
                for (int c : columns) {
                    kemd::ManagedDatum held;
                    if (c < 0) {
                        row.push_back("#NOCOLUMN");
                    }
                    else if (index < 0) {
                        row.push_back("nil");
                    }
                    else {
                        table.getValue(&held, index, c);
                        row.push_back(text(held.datum()));
                    }
                }
            };
            add(0, "v");
            add(0, "*");
            add(1, "x");
            add(1, "missing");
            add(1, "*");
            expected.push_back(row);
        }
        EXPECT_EQ(expected, cells(*f.manager));
    }
}

}  // namespace
}  // namespace tukx_joinselectionmanager_t
