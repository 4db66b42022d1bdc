#include <tukx_indexprovidertabletransformer.h>

#include <tukx_indexprovidertabletransformerchildimp.h>
#include <tukx_indexprovidertabletransformerrowlist.h>
#include <tukx_testtableshadow.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_testinstrumentor.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_datumequalityvisitor.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_hugepageutil.h>
#include <kivl_attribute.h>
#include <kivl_attributecontext.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tukx_indexprovidertabletransformer_t {
namespace {

using kemd::Datum;
using tukb::BasicTable;
using tukpi::TestTableObserver;
using tukx::IndexProviderTableTransformer;
using tukx::IndexProviderTableTransformerChildImp;
using tukx::TestTableShadow;
using Lines    = std::vector<std::string>;
using TablePtr = std::shared_ptr<tukp::Table>;

// A base of columns "id" (the row's identity), "k" and "j" (keys), one row
// per entry of `keys` (k) and `others` (j, 0 when absent).
struct Fixture {
    BasicTable                    *base;
    std::unique_ptr<IndexProviderTableTransformer> provider;

    explicit Fixture(const std::vector<int> &keys,
                     const std::vector<int> &others = {},
                     kyrma::Allocator       *allocator = nullptr)
    {
        kyrma::ManagedPtr<BasicTable> table =
            kyrma::ManagedPtrUtil::make<BasicTable>(allocator, allocator);
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("id", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("k", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("j", tukp::ColumnType::e_UNKNOWN)};
        table->insertCols(0, columns, 3);
        table->appendRows(int(keys.size()));
        for (std::size_t i = 0; i < keys.size(); ++i) {
            table->setValue(int(i), 0, Datum::createInteger(int(i)));
            table->setValue(int(i), 1, Datum::createInteger(keys[i]));
            table->setValue(int(i), 2,
                            Datum::createInteger(i < others.size() ? others[i] : 0));
        }
        base     = table.get();
        provider = std::make_unique<IndexProviderTableTransformer>(
            kyrma::ManagedPtr<tukp::Table>(std::move(table)), allocator);
    }

    TablePtr child(const char *column, int value)
    {
        TablePtr result;
        provider->childForKey(&result, tukp::ColumnId(column),
                              Datum::createInteger(value));
        return result;
    }
};

// The base rows a child shows.
std::vector<int> rowsOf(const TablePtr &child)
{
    auto *imp = static_cast<IndexProviderTableTransformerChildImp *>(child.get());
    std::pmr::vector<int> rows;
    imp->rowList().appendTo(&rows);
    return std::vector<int>(rows.begin(), rows.end());
}

std::string text(const tukp::Table &table, int row, int column)
{
    kemd::ManagedDatum buffer;
    std::ostringstream out;
    out << *table.valuePtr(&buffer, row, column);
    return out.str();
}

// An observer that logs the child's events and checks it against a
// shadow copy.
struct Watch {
    TablePtr          child;
    TestTableObserver observer;
    TestTableShadow   shadow;

    explicit Watch(TablePtr table)
    : child(std::move(table))
    , shadow(child.get())
    {
        child->appendObserver(&observer);
        child->appendObserver(&shadow);
    }

    ~Watch()
    {
        child->removeObserver(&observer);
        child->removeObserver(&shadow);
    }

    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }
};

// An observer of the provider that logs as a `TestTableObserver` named
// "d" and, told an event, lets go of a child (the last holder).
class Dropper : public tukp::TableObserver {
  public:
    Dropper(Lines *log, TablePtr *held)
    : d_log(log)
    , d_held(held)
    {}

    void setEventPending(const tukp::Table *) override
    {
        d_log->push_back("d pending");
    }
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &) override
    {
        d_log->push_back("d event");
        d_held->reset();
    }

  private:
    Lines    *d_log;
    TablePtr *d_held;
};

// What the observers of two children (a: k == 1, b: k == 2) and an
// observer of the provider between them (f, or d dropping b) log for one
// edit of `edit`, the provider `instrumented` or not: an instrumented
// provider delivers through its observers' virtual functions, the other
// calls its children directly.
Lines deliveries(int edit, bool instrumented)
{
    Lines                  log;
    Fixture                f({1, 2, 1, 2});
    tukp::TestInstrumentor instrumentor;
    if (instrumented) {
        f.provider->setInstrumentor(&instrumentor);
    }
    TablePtr          a = f.child("k", 1);
    TestTableObserver between("f", &log);
    TablePtr          b;
    Dropper           dropper(&log, &b);
    tukp::TableObserver *middle = edit == 4 ? static_cast<tukp::TableObserver *>(&dropper)
                                            : &between;
    f.provider->appendObserver(middle);
    b = f.child("k", 2);
    TestTableObserver aObserver("a", &log);
    TestTableObserver bObserver("b", &log);
    a->appendObserver(&aObserver);
    b->appendObserver(&bObserver);
    switch (edit) {
      case 0:  // a cell of one child's row
      case 4:
        f.base->setValue(2, 2, Datum::createInteger(7));
        break;
      case 1:  // a key: the row goes from a to b
        f.base->setValue(0, 1, Datum::createInteger(2));
        break;
      case 2:  // a transaction of both
        f.base->beginTransaction();
        f.base->setValue(2, 2, Datum::createInteger(7));
        f.base->setValue(0, 1, Datum::createInteger(2));
        f.base->endTransaction();
        break;
      case 3:  // rows inserted
        f.base->insertRows(tukt::IndexRange{1, 2});
        break;
    }
    a->removeObserver(&aObserver);
    if (b) {
        b->removeObserver(&bObserver);
    }
    f.provider->removeObserver(middle);
    return log;
}

TEST(IndexProviderTableTransformerTest, ChildrenAndOtherObserversAreToldInListOrder)
{
    EXPECT_EQ(Lines({"a pending", "f pending", "b pending",
                     "a { version 0 cellUpdates [(1, 1, 2, 1)] }",
                     "f { version 0 cellUpdates [(2, 1, 2, 1)] }",
                     "b { version 0 }"}),
              deliveries(0, false));
    EXPECT_EQ(Lines({"a pending", "f pending", "b pending",
                     "a { version 0 rowDeletes [(0, 1)] }",
                     "f { version 0 cellUpdates [(0, 1, 1, 1)] }",
                     "b { version 0 rowInserts [(0, 1)] }"}),
              deliveries(1, false));
    EXPECT_EQ(Lines({"a pending", "d pending", "b pending", "a { version 0 "
                     "cellUpdates [(1, 1, 2, 1)] }", "d event"}),
              deliveries(4, false))
        << "a child released during the delivery is told nothing more";
    for (int edit = 0; edit < 5; ++edit) {
        EXPECT_EQ(deliveries(edit, true), deliveries(edit, false)) << edit;
    }
}

TEST(IndexProviderTableTransformerTest, EqualRequestsShareALiveChild)
{
    Fixture  f({1, 2, 1, 3});
    TablePtr first = f.child("k", 1);
    TablePtr again = f.child("k", 1);
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(1, f.provider->numChildren());
    EXPECT_EQ(std::vector<int>({0, 2}), rowsOf(first));
    EXPECT_EQ(2, first->numRows());
    EXPECT_EQ(3, first->numColumns());
    EXPECT_EQ("2", text(*first, 1, 0));
    TablePtr byIndex = f.child("k", 2);
    EXPECT_NE(first.get(), byIndex.get());
    EXPECT_EQ(2, f.provider->numChildren());

    const void *old = first.get();
    first.reset();
    EXPECT_EQ(2, f.provider->numChildren()) << "still held";
    again.reset();
    EXPECT_EQ(1, f.provider->numChildren()) << "forgotten when released";
    TablePtr fresh = f.child("k", 1);
    EXPECT_EQ(std::vector<int>({0, 2}), rowsOf(fresh));
    (void)old;
    EXPECT_EQ(-1, f.provider->childRowOf(byIndex.get(), 0));
    EXPECT_EQ(0, f.provider->childRowOf(byIndex.get(), 1));
    EXPECT_EQ(-1, f.provider->childRowOf(byIndex.get(), 9));
}

TEST(IndexProviderTableTransformerTest, AnUnknownColumnGivesAnEmptyChild)
{
    Fixture  f({1, 1});
    TablePtr child = f.child("nope", 1);
    EXPECT_EQ(0, child->numRows());
    TablePtr past;
    f.provider->childForKey(&past, tukp::ColumnId(7), Datum::createInteger(1));
    EXPECT_EQ(0, past->numRows());
    TablePtr byIndex;
    f.provider->childForKey(&byIndex, tukp::ColumnId(1), Datum::createInteger(1));
    EXPECT_EQ(2, byIndex->numRows()) << "a reference by index resolves too";
}

TEST(IndexProviderTableTransformerTest, ARowCanBelongToChildrenOfTwoColumns)
{
    Fixture  f({1, 1, 2}, {5, 6, 5});
    TablePtr k1 = f.child("k", 1);
    TablePtr j5 = f.child("j", 5);
    EXPECT_EQ(0, f.provider->childRowOf(k1.get(), 0));
    EXPECT_EQ(0, f.provider->childRowOf(j5.get(), 0));
    EXPECT_EQ(1, f.provider->childRowOf(j5.get(), 2));
    k1.reset();
    EXPECT_EQ(0, f.provider->childRowOf(j5.get(), 0));
    Watch j(j5);
    f.base->setValue(0, 0, Datum::createInteger(9));
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(0, 1, 0, 1)] }"}), j.take());
}

TEST(IndexProviderTableTransformerTest, AKeyChangeMovesTheRowBetweenChildren)
{
    Fixture f({1, 2, 1, 2});
    Watch   a(f.child("k", 1));
    Watch   b(f.child("k", 2));
    f.base->setValue(2, 1, Datum::createInteger(2));
    EXPECT_EQ(Lines({"{ version 0 rowDeletes [(1, 1)] }"}), a.take());
    EXPECT_EQ(Lines({"{ version 0 rowInserts [(1, 1)] }"}), b.take())
        << "an insert, no cell update";
    EXPECT_EQ(std::vector<int>({0}), rowsOf(a.child));
    EXPECT_EQ(std::vector<int>({1, 2, 3}), rowsOf(b.child));
    EXPECT_EQ(1, f.provider->childRowOf(b.child.get(), 2));
    EXPECT_EQ(2, f.provider->childRowOf(b.child.get(), 3));
    EXPECT_EQ("", a.shadow.failure());
    EXPECT_EQ("", b.shadow.failure());
}

TEST(IndexProviderTableTransformerTest, OtherCellUpdatesReachEachChildOnItsRow)
{
    Fixture f({1, 2, 1}, {7, 7, 8});
    Watch   k1(f.child("k", 1));
    Watch   j7(f.child("j", 7));
    f.base->setValue(2, 0, Datum::createInteger(40));
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(1, 1, 0, 1)] }"}), k1.take());
    EXPECT_EQ(Lines({"{ version 0 }"}), j7.take()) << "children always emit";
    f.base->beginTransaction();
    f.base->setValue(0, 0, Datum::createInteger(41));
    f.base->setValue(1, 2, Datum::createInteger(7));
    f.base->endTransaction();
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(0, 1, 0, 1)] }"}), k1.take());
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(0, 1, 0, 1) (1, 1, 2, 1)] }"}),
              j7.take())
        << "a key cell written with the value it had stays a cell update";
}

TEST(IndexProviderTableTransformerTest, DeletesRenumberTheRemainingRows)
{
    Fixture f({0, 1, 0, 1, 0, 1});
    Watch   child(f.child("k", 1));
    EXPECT_EQ(std::vector<int>({1, 3, 5}), rowsOf(child.child));
    f.base->beginTransaction();
    f.base->removeRows(tukt::IndexRange{3, 1});
    f.base->removeRows(tukt::IndexRange{2, 1});
    f.base->endTransaction();
    EXPECT_EQ(Lines({"{ version 0 rowDeletes [(1, 1)] }"}), child.take());
    EXPECT_EQ(std::vector<int>({1, 3}), rowsOf(child.child));
    EXPECT_EQ(1, f.provider->childRowOf(child.child.get(), 3));
    EXPECT_EQ("5", text(*child.child, 1, 0));
    EXPECT_EQ("", child.shadow.failure());
}

TEST(IndexProviderTableTransformerTest, AnInsertedMatchAtZeroComesFirst)
{
    Fixture f({1, 0, 1});
    Watch   child(f.child("k", 1));
    f.base->beginTransaction();
    f.base->insertRows(tukt::IndexRange{0, 1});
    f.base->setValue(0, 1, Datum::createInteger(1));
    f.base->setValue(0, 0, Datum::createInteger(9));
    f.base->endTransaction();
    EXPECT_EQ(Lines({"{ version 0 rowInserts [(0, 1)] }"}), child.take());
    EXPECT_EQ(std::vector<int>({0, 1, 3}), rowsOf(child.child));
    EXPECT_EQ("9", text(*child.child, 0, 0));
    EXPECT_EQ("", child.shadow.failure());
}

TEST(IndexProviderTableTransformerTest, AColumnInFrontReResolvesTheKeyByName)
{
    Fixture f({1, 0, 1});
    Watch   child(f.child("k", 1));
    f.base->insertCols(tukt::IndexRange{0, 1});
    EXPECT_EQ(Lines({"{ version 0 columnInserts [(0, 1)] }"}), child.take());
    EXPECT_EQ(std::vector<int>({0, 2}), rowsOf(child.child));
    EXPECT_EQ(4, child.child->numColumns());
    f.base->setValue(1, 2, Datum::createInteger(1));  // "k" is column 2 now
    EXPECT_EQ(Lines({"{ version 0 rowInserts [(1, 1)] }"}), child.take());
    EXPECT_EQ("", child.shadow.failure());
}

TEST(IndexProviderTableTransformerTest, MovesCarryMatchingChildMoves)
{
    Fixture f({1, 0, 1, 1, 0, 1});
    Watch   child(f.child("k", 1));
    f.base->moveRows(tukt::IndexMove{0, 4, 2});  // rows 4, 5 to the front
    EXPECT_EQ(Lines({"{ version 0 rowMoves [(0, 3, 1)] }"}), child.take());
    EXPECT_EQ(std::vector<int>({1, 2, 4, 5}), rowsOf(child.child));
    EXPECT_EQ("5", text(*child.child, 0, 0));
    EXPECT_EQ("", child.shadow.failure());

    const std::vector<tukt::IndexRange> order = {{3, 3}, {0, 3}};
    f.base->moveRows(tukt::Span<tukt::IndexRange>(order));
    EXPECT_EQ("", child.shadow.failure()) << "a range order reaches the child";
    EXPECT_EQ(4, child.child->numRows());
    for (int r = 0; r < child.child->numRows(); ++r) {
        EXPECT_EQ("1", text(*child.child, r, 1));
    }
}

TEST(IndexProviderTableTransformerTest, MovesStartAtTheSmallestDestination)
{
    // Triples from a producer that does not put the smallest destination
    // first: every row from the smallest one on is renumbered.
    Fixture f({1, 0, 1, 0, 1, 0, 1});
    Watch   child(f.child("k", 1));
    f.base->removeObserver(f.provider.get());
    f.base->moveRows(tukt::IndexMove{3, 5, 1});
    f.base->moveRows(tukt::IndexMove{0, 2, 1});
    f.base->appendObserver(f.provider.get());
    const std::vector<tukt::IndexMove> moves = {{3, 5, 1}, {0, 2, 1}};
    tukt::TableEvent                   event;
    event.rowMoves = tukt::Span<tukt::IndexMove>(moves);
    f.provider->processEvent(f.base, event);
    EXPECT_EQ(Lines({"{ version 0 rowMoves [(0, 1, 1)] }"}), child.take());
    EXPECT_EQ(std::vector<int>({0, 1, 5, 6}), rowsOf(child.child));
    EXPECT_EQ("2", text(*child.child, 0, 0));
    EXPECT_EQ("0", text(*child.child, 1, 0));
    EXPECT_EQ("", child.shadow.failure());
}

TEST(IndexProviderTableTransformerTest, ChildVisitsJoinConsecutiveBaseRows)
{
    Fixture  f({0, 0, 0, 0, 1, 1, 1, 0, 2, 2, 0, 2, 2});
    TablePtr run  = f.child("k", 1);   // base rows 4, 5, 6
    TablePtr gaps = f.child("k", 2);   // base rows 8, 9, 11, 12
    struct Sink : tukp::TableValueVisitor {
        int  cells = 0;
        void visitOwned(int, int, const Datum &) override { ++cells; }
        void visit(int, int, const Datum &) override { ++cells; }
        kyrma::Allocator *allocator() const override { return nullptr; }
    } sink;
    const std::vector<tukp::CellWindow> windows = {{5, 0, 3, 0, 0, 2}};
    run->visitCellValues(&sink, windows);
    EXPECT_EQ(1, run->statistics()->windowsOutCount);
    gaps->visitCellValues(&sink, windows);
    EXPECT_EQ(2, gaps->statistics()->windowsOutCount) << "rows 8-9, then 11";
    EXPECT_EQ(12, sink.cells);
    const std::vector<tukp::CellWindow> none = {{0, 0, 0, 0, 0, 2}};
    gaps->visitCellValues(&sink, none);
    EXPECT_EQ(2, gaps->statistics()->windowsOutCount) << "no rows, no request";
}

TEST(IndexProviderTableTransformerTest, AChildOutlivingItsProviderIsEmpty)
{
    kyrma::TestAllocator allocator;
    TablePtr             child;
    {
        Fixture f({1, 1}, {}, &allocator);
        child = f.child("k", 1);
        EXPECT_EQ(2, child->numRows());
    }
    EXPECT_EQ(0, child->numRows());
    EXPECT_EQ(0, child->numColumns());
    EXPECT_EQ(-1, child->columnIndex("k"));
    kemd::ManagedDatum result;
    EXPECT_EQ(-1, child->getValueChecked(&result, 0, 0));
    EXPECT_EQ(nullptr, child->valuePtrChecked(&result, 0, 0));
    tukp::TableError error;
    EXPECT_EQ(-1, child->setValueChecked(&error, 0, 0, Datum::createInteger(1)));
    child->setValue(0, 0, Datum::createInteger(1));  // does nothing
    EXPECT_EQ("[nil]", text(*child, 0, 0));
    child.reset();  // its release does not reach the provider
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(IndexProviderTableTransformerTest, ChildWritesAndVisitsGoToTheBaseRows)
{
    Fixture  f({1, 0, 1, 1});
    TablePtr child = f.child("k", 1);
    tukp::TableError error;
    EXPECT_EQ(0, child->setValueChecked(&error, 1, 0, Datum::createInteger(50)));
    EXPECT_EQ("50", text(*f.base, 2, 0));
    EXPECT_EQ(-1, child->setValueChecked(&error, 3, 0, Datum::createInteger(1)));

    struct Collector : tukp::TableValueVisitor {
        std::vector<std::string> cells;
        void visitOwned(int r, int c, const Datum &v) override { visit(r, c, v); }
        void visit(int r, int c, const Datum &v) override
        {
            std::ostringstream out;
            out << r << "," << c << "=" << v;
            cells.push_back(out.str());
        }
        kyrma::Allocator *allocator() const override { return nullptr; }
    } collector;
    const std::vector<tukp::CellWindow> windows = {{0, 0, 3, 0, 0, 1}};
    child->visitCellValues(&collector, windows);
    std::sort(collector.cells.begin(), collector.cells.end());
    EXPECT_EQ(Lines({"0,0=0", "1,0=50", "2,0=3"}), collector.cells);
}

TEST(IndexProviderTableTransformerTest, NaNKeysAreOrderedSoundly)
{
    kyrma::ManagedPtr<BasicTable> table = kyrma::ManagedPtrUtil::make<BasicTable>(nullptr);
    table->insertCols(tukt::IndexRange{0, 1});
    table->appendRows(3);
    table->setValue(0, 0, Datum::createDouble(5.0));
    table->setValue(1, 0, Datum::createDouble(std::nan("")));
    table->setValue(2, 0, Datum::createDouble(6.0));
    IndexProviderTableTransformer provider(
        kyrma::ManagedPtr<tukp::Table>(std::move(table)));
    TablePtr five, nan, six, nanAgain;
    provider.childForKey(&five, tukp::ColumnId(0), Datum::createDouble(5.0));
    provider.childForKey(&nan, tukp::ColumnId(0), Datum::createDouble(std::nan("")));
    provider.childForKey(&six, tukp::ColumnId(0), Datum::createDouble(6.0));
    provider.childForKey(&nanAgain, tukp::ColumnId(0),
                         Datum::createDouble(std::nan("")));
    EXPECT_EQ(3, provider.numChildren());
    EXPECT_EQ(nan.get(), nanAgain.get());
    EXPECT_EQ(std::vector<int>({0}), rowsOf(five));
    EXPECT_EQ(std::vector<int>({2}), rowsOf(six));
}

// Keys of several kinds in one column (INTEGERs, doubles equal to some of
// them, others, NaN), children asked for and let go in random order, and
// single writes of keys and of the other column, some in transactions:
// after every step each child shows the rows whose key equals its own, in
// base order, and its events replay onto its shadow.
TEST(IndexProviderTableTransformerTest, KeysOfEveryKindMatchAsARebuild)
{
    const Datum pool[] = {Datum::createInteger(0),   Datum::createInteger(1),
                          Datum::createInteger(2),   Datum::createInteger(-3),
                          Datum::createDouble(1.0),  Datum::createDouble(2.5),
                          Datum::createDouble(-3.0), Datum::createDouble(std::nan(""))};
    const int   kinds = int(sizeof pool / sizeof pool[0]);
    std::mt19937 random(6029);
    for (int round = 0; round < 20; ++round) {
        kyrma::ManagedPtr<BasicTable> table =
            kyrma::ManagedPtrUtil::make<BasicTable>(nullptr);
        table->insertCols(tukt::IndexRange{0, 2});
        const int rows = 1 + int(random() % 40);
        table->appendRows(rows);
        for (int r = 0; r < rows; ++r) {
            table->setValue(r, 0, pool[random() % kinds]);
            table->setValue(r, 1, Datum::createInteger(r));
        }
        BasicTable                   *base = table.get();
        IndexProviderTableTransformer provider(
            kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        struct Held {
            Datum                  key;
            std::unique_ptr<Watch> watch;
        };
        std::vector<Held> held;
        for (int step = 0; step < 300; ++step) {
            const int kind = int(random() % 8);
            if (kind == 0 || held.empty()) {
                const Datum &value = pool[random() % kinds];
                TablePtr     child;
                provider.childForKey(&child, tukp::ColumnId(0), value);
                // An equal key in the key order gives the live child of it.
                Datum key = value;
                for (const Held &h : held) {
                    if (h.watch->child == child) {
                        key = h.key;
                    }
                }
                held.push_back(Held{key, std::make_unique<Watch>(child)});
            }
            else if (kind == 1) {
                held.erase(held.begin() + random() % held.size());
            }
            else if (kind == 2) {
                base->beginTransaction();
                base->setValue(int(random() % rows), 0, pool[random() % kinds]);
                base->setValue(int(random() % rows), 0, pool[random() % kinds]);
                base->endTransaction();
            }
            else if (kind == 3) {
                base->setValue(int(random() % rows), 1,
                               Datum::createInteger(int(random() % 100)));
            }
            else {
                base->setValue(int(random() % rows), 0, pool[random() % kinds]);
            }
            for (const Held &h : held) {
                std::vector<int> expected;
                for (int r = 0; r < rows; ++r) {
                    kemd::ManagedDatum buffer;
                    if (tukt::DatumEqualityVisitor::areEqual(
                            h.key, *base->valuePtr(&buffer, r, 0))) {
                        expected.push_back(r);
                    }
                }
                ASSERT_EQ(expected, rowsOf(h.watch->child))
                    << "round " << round << " step " << step << " key "
                    << h.key;
                ASSERT_EQ("", h.watch->shadow.failure())
                    << "round " << round << " step " << step;
                for (std::size_t p = 0; p < expected.size(); ++p) {
                    ASSERT_EQ(int(p), provider.childRowOf(h.watch->child.get(),
                                                          expected[p]));
                }
            }
        }
        held.clear();
        EXPECT_EQ(0, provider.numChildren());
    }
}

TEST(IndexProviderTableTransformerTest, ProcessingCarriesTheObjectIdAttribute)
{
    struct Probe : TestTableObserver {
        const void *d_provider = nullptr;
        bool        d_seen     = false;
        void processEvent(const tukp::Table *table,
                          const tukt::TableEvent &event) override
        {
            d_seen = kivl_AttributeContext::getContext()->hasAttribute(
                kivl_Attribute("ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(
                                               d_provider))));
            TestTableObserver::processEvent(table, event);
        }
    };
    Fixture f({1});
    Probe   probe;
    probe.d_provider = f.provider.get();
    f.provider->appendObserver(&probe);
    f.base->setValue(0, 0, Datum::createInteger(3));
    EXPECT_TRUE(probe.d_seen);
    EXPECT_EQ(1, int(probe.events().size()));
    f.provider->removeObserver(&probe);
}

// The base rows whose key `column` holds `value`, read from the base.
std::vector<std::string> expectedRows(const tukp::Table &base,
                                      const char        *column,
                                      int                value)
{
    std::vector<std::string> rows;
    const int                c = base.columnIndex(column);
    if (c < 0) {
        return rows;
    }
    for (int r = 0; r < base.numRows(); ++r) {
        if (text(base, r, c) == std::to_string(value)) {
            rows.push_back(text(base, r, base.columnIndex("id")));
        }
    }
    return rows;
}

std::vector<std::string> shownRows(const tukp::Table &child)
{
    std::vector<std::string> rows;
    const int                c = child.columnIndex("id");
    for (int r = 0; r < child.numRows(); ++r) {
        rows.push_back(text(child, r, c));
    }
    return rows;
}

TEST(IndexProviderTableTransformerTest, RandomEditsAgainstShadows)
{
    std::mt19937 random(1552);
    Fixture      f({0, 1, 2, 0, 1, 2, 0, 1});
    struct Held {
        const char            *column;
        int                    value;
        std::unique_ptr<Watch> watch;
    };
    std::vector<Held> held;
    int               nextId = 100;
    for (int step = 0; step < 1500; ++step) {
        const int rows = f.base->numRows();
        switch (random() % 10) {
          case 0: {
            const char *column = random() % 2 ? "k" : "j";
            const int   value  = int(random() % 3);
            held.push_back(Held{column, value,
                                std::make_unique<Watch>(f.child(column, value))});
            break;
          }
          case 1:
            if (!held.empty()) {
                held.erase(held.begin() + random() % held.size());
            }
            break;
          case 2: {
            const int position = int(random() % (rows + 1));
            const int count    = 1 + int(random() % 3);
            f.base->beginTransaction();
            f.base->insertRows(tukt::IndexRange{position, count});
            for (int i = 0; i < count; ++i) {
                f.base->setValue(position + i, 0, Datum::createInteger(nextId++));
                f.base->setValue(position + i, 1, Datum::createInteger(int(random() % 3)));
                f.base->setValue(position + i, 2, Datum::createInteger(int(random() % 3)));
            }
            f.base->endTransaction();
            break;
          }
          case 3:
            if (rows > 0) {
                const int p = int(random() % rows);
                f.base->removeRows(
                    tukt::IndexRange{p, 1 + int(random() % std::min(3, rows - p))});
            }
            break;
          case 4:
            if (rows > 1) {
                const int cut = 1 + int(random() % (rows - 1));
                const std::vector<tukt::IndexRange> order = {{cut, rows - cut},
                                                             {0, cut}};
                f.base->moveRows(tukt::Span<tukt::IndexRange>(order));
            }
            break;
          case 5:
            if (rows > 1) {
                const int p = int(random() % (rows - 1));
                f.base->moveRows(tukt::IndexMove{int(random() % rows), p,
                                                 1 + int(random() % (rows - p - 1 + 1))});
            }
            break;
          case 6:
            if (random() % 5 == 0 && f.base->numColumns() < 6) {
                f.base->insertCols(tukt::IndexRange{int(random() % 2), 1});
            }
            else if (f.base->numColumns() > 3 && f.base->columnInfo(0).name.empty()) {
                f.base->removeCols(tukt::IndexRange{0, 1});
            }
            break;
          default:
            if (rows > 0) {
                f.base->beginTransaction();
                for (int k = 0; k < 1 + int(random() % 3); ++k) {
                    const char *column = random() % 2 ? "k" : "j";
                    f.base->setValue(int(random() % rows), f.base->columnIndex(column),
                                     Datum::createInteger(int(random() % 3)));
                }
                f.base->endTransaction();
            }
            break;
        }
        for (const Held &h : held) {
            ASSERT_EQ("", h.watch->shadow.failure()) << "step " << step;
            ASSERT_EQ(expectedRows(*f.base, h.column, h.value),
                      shownRows(*h.watch->child))
                << "step " << step << " " << h.column << "=" << h.value;
            const tukp::Table *child = h.watch->child.get();
            for (int r = 0; r < child->numRows(); ++r) {
                const int base = static_cast<const IndexProviderTableTransformerChildImp *>(
                                     child)->baseRow(r);
                ASSERT_EQ(r, f.provider->childRowOf(child, base)) << "step " << step;
            }
        }
    }
}

// Wider bases than above, so that single key changes land amid long
// children and transactions of many key changes take the merging path:
// after every step each child holds what a rebuild from the base gives,
// its events replay onto its shadow, and every base row's child row is
// its place in that rebuild (-1 for the rows outside).  `width` rows at
// the start, `steps` steps; children of "k" only unless `holdJ`.
void runKeyChangesAgainstRebuild(unsigned seed, int width, int steps, bool holdJ = true)
{
    std::mt19937     random(seed);
    std::vector<int> keys, others;
    for (int i = 0; i < width; ++i) {
        keys.push_back(int(random() % 4));
        others.push_back(int(random() % 4));
    }
    Fixture f(keys, others);
    struct Held {
        const char            *column;
        int                    value;
        std::unique_ptr<Watch> watch;
    };
    std::vector<Held> held;
    for (int value = 0; value < 4; ++value) {
        held.push_back(Held{"k", value, std::make_unique<Watch>(f.child("k", value))});
    }
    if (holdJ) {
        held.push_back(Held{"j", 1, std::make_unique<Watch>(f.child("j", 1))});
    }
    int nextId = 1000 + width;
    for (int step = 0; step < steps; ++step) {
        const int rows = f.base->numRows();
        switch (random() % 8) {
          case 0: {
            const int position = int(random() % (rows + 1));
            f.base->beginTransaction();
            f.base->insertRows(tukt::IndexRange{position, 1});
            f.base->setValue(position, 0, Datum::createInteger(nextId++));
            f.base->setValue(position, 1, Datum::createInteger(int(random() % 4)));
            f.base->setValue(position, 2, Datum::createInteger(int(random() % 4)));
            f.base->endTransaction();
            break;
          }
          case 1:
            if (rows > 20) {
                f.base->removeRows(tukt::IndexRange{int(random() % rows), 1});
            }
            break;
          case 2:
            if (rows > 1) {
                const int p = 1 + int(random() % (rows - 1));
                const int n = 1 + int(random() % std::min(8, rows - p));
                f.base->moveRows(tukt::IndexMove{int(random() % p), p, n});
            }
            break;
          case 3: {
            // Many key changes at once: more than a few per child.
            f.base->beginTransaction();
            const int writes = 9 + int(random() % 20);
            for (int w = 0; w < writes && rows > 0; ++w) {
                f.base->setValue(int(random() % rows), f.base->columnIndex("k"),
                                 Datum::createInteger(int(random() % 4)));
            }
            f.base->endTransaction();
            break;
          }
          case 4:
            if (rows > 0) {
                // A write of the other column together with a key change.
                const int r = int(random() % rows);
                f.base->beginTransaction();
                f.base->setValue(r, f.base->columnIndex("j"),
                                 Datum::createInteger(int(random() % 4)));
                f.base->setValue(int(random() % rows), f.base->columnIndex("k"),
                                 Datum::createInteger(int(random() % 4)));
                f.base->endTransaction();
            }
            break;
          case 5:
            if (f.base->numColumns() < 5 && random() % 3 == 0) {
                f.base->insertCols(tukt::IndexRange{0, 1});
            }
            else if (f.base->numColumns() > 3) {
                f.base->removeCols(tukt::IndexRange{0, 1});
            }
            break;
          default:
            if (rows > 0) {
                const char *column = random() % 3 ? "k" : "j";
                f.base->setValue(int(random() % rows), f.base->columnIndex(column),
                                 Datum::createInteger(int(random() % 4)));
            }
            break;
        }
        for (const Held &h : held) {
            ASSERT_EQ("", h.watch->shadow.failure()) << "step " << step;
            const std::vector<std::string> expected =
                expectedRows(*f.base, h.column, h.value);
            ASSERT_EQ(expected, shownRows(*h.watch->child)) << "step " << step;
            const int c = f.base->columnIndex(h.column);
            int       p = 0;
            for (int r = 0; r < f.base->numRows(); ++r) {
                const bool member = text(*f.base, r, c) == std::to_string(h.value);
                ASSERT_EQ(member ? p : -1,
                          f.provider->childRowOf(h.watch->child.get(), r))
                    << "step " << step << " row " << r;
                p += member;
            }
        }
    }
}

TEST(IndexProviderTableTransformerTest, KeyChangesAmidLongChildrenAgainstRebuild)
{
    runKeyChangesAgainstRebuild(3361, 60, 1200);
}

// Children of several hundred rows: their row lists span several blocks,
// which split and join as rows come and go.
TEST(IndexProviderTableTransformerTest, KeyChangesAmidChildrenOfManyBlocks)
{
    runKeyChangesAgainstRebuild(5107, 900, 150);
}

// Children of a few thousand rows: their row lists span a few dozen
// blocks, more than one group of the lists' searches.
TEST(IndexProviderTableTransformerTest, KeyChangesAmidChildrenOfManyGroupsOfBlocks)
{
    runKeyChangesAgainstRebuild(7741, 8000, 16);
}

// A long base (tens of thousands of rows, children of thousands), one key
// column:
// every single write gives each child the event a model of the members
// gives, and the children end as the model.
TEST(IndexProviderTableTransformerTest, SingleWritesToALongBaseGiveTheModelsEvents)
{
    const int        n = 70000;
    std::mt19937     random(4483);
    std::vector<int> keys(n);
    for (int i = 0; i < n; ++i) {
        keys[std::size_t(i)] = i % 3;
    }
    Fixture                   f(keys);
    std::vector<TablePtr>     children;
    TestTableObserver         observers[2];
    std::vector<std::vector<int>> members(2);  // ascending base rows
    for (int value = 0; value < 2; ++value) {
        children.push_back(f.child("k", value));
        children.back()->appendObserver(&observers[value]);
        for (int i = value; i < n; i += 3) {
            members[std::size_t(value)].push_back(i);
        }
    }
    for (int step = 0; step < 300; ++step) {
        const int row    = int(random() % n);
        const int column = 1 + int(random() % 2);
        const int value  = int(random() % 4);
        f.base->setValue(row, column, Datum::createInteger(value));
        for (int c = 0; c < 2; ++c) {
            std::vector<int> &rows = members[std::size_t(c)];
            const auto        it   = std::lower_bound(rows.begin(), rows.end(), row);
            const int         at   = int(it - rows.begin());
            const bool        was  = it != rows.end() && *it == row;
            const bool        is   = column == 1 ? value == c : was;
            tukt::TableEvent  expected;
            tukt::IndexRange  range{at, 1};
            tukt::CellRange   cells{at, 1, column, 1};
            if (was && !is) {
                rows.erase(it);
                expected.rowDeletes = tukt::Span<tukt::IndexRange>(&range, 1);
            }
            else if (!was && is) {
                rows.insert(it, row);
                expected.rowInserts = tukt::Span<tukt::IndexRange>(&range, 1);
            }
            else if (was) {
                expected.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
            }
            std::ostringstream printed;
            printed << expected;
            ASSERT_EQ(Lines{printed.str()}, observers[c].events())
                << "step " << step << " child " << c;
            observers[c].clear();
        }
    }
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(members[std::size_t(c)], rowsOf(children[std::size_t(c)]));
        children[std::size_t(c)]->removeObserver(&observers[c]);
    }
}

// The row lists of a base of several hundred thousand rows share one region
// on advised huge pages; a list growing past what the region holds goes on
// elsewhere, keeping its rows, and a child outliving its provider lets go
// of its list without it.
TEST(IndexProviderTableTransformerTest, LongListsKeepTheirRowsAcrossGrowthPastTheirRegion)
{
    const int        n = 360000;
    std::vector<int> keys(n);
    for (int i = 0; i < n; ++i) {
        keys[std::size_t(i)] = i % 5 == 0 ? 2 : 1;
    }
    TablePtr ones;
    {
        Fixture  f(keys);
        TablePtr twos = f.child("k", 2);
        ones          = f.child("k", 1);
        std::vector<std::vector<int>> members(3);
        for (int i = 0; i < n; ++i) {
            members[std::size_t(keys[std::size_t(i)])].push_back(i);
        }
        auto *imp = static_cast<IndexProviderTableTransformerChildImp *>(ones.get());
        const auto firstSpan = [imp] {
            const int *first = nullptr;
            imp->rowList().forEachSpan([&first](const int *span, int) {
                first = first ? first : span;
            });
            return first;
        };
        EXPECT_TRUE(kemma::HugePageUtil::isAdvised(firstSpan()));

        // Twice the rows, each new one joining the long child: its pool
        // doubles beyond what the region has left.
        f.base->appendRows(n);
        for (int i = n; i < 2 * n; ++i) {
            f.base->setValue(i, 1, Datum::createInteger(1));
            members[1].push_back(i);
        }
        // The premise: the pool left the region.
        EXPECT_FALSE(kemma::HugePageUtil::isAdvised(firstSpan()));
        // Rows moved between the two, across the old and the new blocks.
        std::mt19937 random(2027);
        for (int step = 0; step < 2000; ++step) {
            const int row = int(random() % unsigned(2 * n));
            const int key = 1 + int(random() % 2);
            f.base->setValue(row, 1, Datum::createInteger(key));
            for (auto &rows : members) {
                const auto it = std::lower_bound(rows.begin(), rows.end(), row);
                if (it != rows.end() && *it == row) {
                    rows.erase(it);
                }
            }
            auto &to = members[std::size_t(key)];
            to.insert(std::lower_bound(to.begin(), to.end(), row), row);
        }
        EXPECT_EQ(members[1], rowsOf(ones));
        EXPECT_EQ(members[2], rowsOf(twos));
        for (int p = 0; p < int(members[1].size()); p += 997) {
            ASSERT_EQ(p, f.provider->childRowOf(ones.get(), members[1][std::size_t(p)]));
            ASSERT_EQ(text(*f.base, members[1][std::size_t(p)], 0), text(*ones, p, 0));
        }
    }
    EXPECT_EQ(0, ones->numRows());
    ones.reset();
}

// Children of a few thousand rows, edited one base event at a time where
// a window of rows drifts along the base: key writes move rows between
// the children (their blocks split and join under the rows the provider
// last found there), writes of the other column find their rows again,
// and inserted and removed base rows renumber the members after them.
// Every child's event is the one a model of the members gives, and at the
// end each child lists the model's rows, each at its place.
TEST(IndexProviderTableTransformerTest, EditsAmidLongChildrenGiveTheModelsEvents)
{
    const int        n = 6000;
    std::mt19937     random(7193);
    std::vector<int> keys(n);
    for (int i = 0; i < n; ++i) {
        keys[std::size_t(i)] = i % 3;
    }
    Fixture                       f(keys);
    std::vector<TablePtr>         children;
    TestTableObserver             observers[2];
    std::vector<std::vector<int>> members(2);  // ascending base rows
    for (int value = 0; value < 2; ++value) {
        children.push_back(f.child("k", value));
        children.back()->appendObserver(&observers[value]);
        for (int i = value; i < n; i += 3) {
            members[std::size_t(value)].push_back(i);
        }
    }
    int window = 0;
    for (int step = 0; step < 3000; ++step) {
        const int rows = f.base->numRows();
        if (step % 60 == 0) {
            window = int(random() % unsigned(rows - 300));
        }
        const int row  = window + int(random() % 300);
        const int kind = int(random() % 10);
        int       column = -1;  // the column written, -1 for a row edit
        int       value  = 0;
        bool      inserted = false;
        if (kind == 0) {
            // A new row holds no key: no child shows it.
            f.base->insertRows(tukt::IndexRange{row, 1});
            inserted = true;
        }
        else if (kind == 1) {
            f.base->removeRows(tukt::IndexRange{row, 1});
        }
        else {
            column = kind < 6 ? 1 : 2;
            value  = int(random() % 4);
            f.base->setValue(row, column, Datum::createInteger(value));
        }
        for (int c = 0; c < 2; ++c) {
            std::vector<int> &model = members[std::size_t(c)];
            const auto        it    = std::lower_bound(model.begin(), model.end(), row);
            const int         at    = int(it - model.begin());
            const bool        was   = !inserted && it != model.end() && *it == row;
            const bool        is    = column == 1 ? value == c : column == 2 && was;
            tukt::TableEvent  expected;
            tukt::IndexRange  range{at, 1};
            tukt::CellRange   cells{at, 1, column, 1};
            if (was && !is) {
                expected.rowDeletes = tukt::Span<tukt::IndexRange>(&range, 1);
            }
            else if (!was && is) {
                expected.rowInserts = tukt::Span<tukt::IndexRange>(&range, 1);
            }
            else if (was) {
                expected.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
            }
            std::ostringstream printed;
            printed << expected;
            ASSERT_EQ(Lines{printed.str()}, observers[c].events())
                << "step " << step << " child " << c;
            observers[c].clear();
            const auto next = was && !is ? model.erase(it)
                              : !was && is ? model.insert(it, row) + 1
                                           : it + was;
            // The rows after an inserted or removed one move with it.
            const int shift = inserted ? 1 : column < 0 ? -1 : 0;
            for (auto later = next; later != model.end(); ++later) {
                *later += shift;
            }
        }
    }
    for (int c = 0; c < 2; ++c) {
        const std::vector<int> &model = members[std::size_t(c)];
        ASSERT_EQ(model, rowsOf(children[std::size_t(c)]));
        for (std::size_t p = 0; p < model.size(); ++p) {
            ASSERT_EQ(int(p), f.provider->childRowOf(children[std::size_t(c)].get(),
                                                     model[p]));
        }
        children[std::size_t(c)]->removeObserver(&observers[c]);
    }
}

// The cases of `runSingleEditsAgainstRebuild`.
struct SingleEditCase {
    unsigned         seed;
    bool             holdJ;        // a child of "j" too: two key columns
    int              scale;        // key k of a drawn value v: v * scale + offset
    int              offset;
    int              drawn;        // values drawn for k: 0 to drawn - 1
    std::vector<int> heldValues;   // the drawn values whose k child is held
    bool             observeBase;  // another observer of the base beside
                                   // the provider: the base's events come
    int              steps;
};

// One key column, children of a few thousand rows each: a key write
// leaves one long list and joins another.
TEST(IndexProviderTableTransformerTest, KeyChangesAmidLongChildrenOfOneColumn)
{
    runKeyChangesAgainstRebuild(6607, 17400, 10, false);
}

// Single edits outside transactions, each its own base event: every
// child's event is the one a rebuild from the base before and after the
// edit gives (a member leaving is a delete at its old place, one joining
// an insert at its new place, a member written a cell update of its row,
// any other child an empty event), and the child holds what the rebuild
// gives.
void runSingleEditsAgainstRebuild(const SingleEditCase &setup)
{
    std::mt19937     random(setup.seed);
    auto             keyOf = [&](unsigned drawn) {
        return int(drawn % unsigned(setup.drawn)) * setup.scale + setup.offset;
    };
    std::vector<int> keys, others;
    for (int i = 0; i < 40; ++i) {
        keys.push_back(keyOf(random()));
        others.push_back(int(random() % 4));
    }
    Fixture f(keys, others);
    TestTableObserver baseObserver;
    if (setup.observeBase) {
        f.base->appendObserver(&baseObserver);
    }
    struct Held {
        const char            *column;
        int                    value;
        std::unique_ptr<Watch> watch;
    };
    std::vector<Held> held;
    for (int value : setup.heldValues) {
        const int key = value * setup.scale + setup.offset;
        held.push_back(Held{"k", key, std::make_unique<Watch>(f.child("k", key))});
    }
    if (setup.holdJ) {
        held.push_back(Held{"j", 2, std::make_unique<Watch>(f.child("j", 2))});
    }
    // The member base rows of a child, rebuilt from the base.
    auto members = [&](const Held &h) {
        std::vector<int> rows;
        const int        c = f.base->columnIndex(h.column);
        for (int r = 0; r < f.base->numRows(); ++r) {
            if (text(*f.base, r, c) == std::to_string(h.value)) {
                rows.push_back(r);
            }
        }
        return rows;
    };
    auto place = [](const std::vector<int> &rows, int row) {
        const auto it = std::lower_bound(rows.begin(), rows.end(), row);
        return it != rows.end() && *it == row ? int(it - rows.begin()) : -1;
    };
    int nextId = 100;
    for (int step = 0; step < setup.steps; ++step) {
        for (Held &h : held) {
            h.watch->take();
        }
        std::vector<std::vector<int>> before;
        for (const Held &h : held) {
            before.push_back(members(h));
        }
        const int rows = f.base->numRows();
        int       row  = -1;  // the row written or removed
        int       column = -1;
        switch (random() % 6) {
          case 0:
            if (rows > 10) {
                row = int(random() % rows);
                f.base->removeRows(tukt::IndexRange{row, 1});
                break;
            }
            [[fallthrough]];
          case 1:
            // A new row holds no key: no child shows it yet.
            f.base->insertRows(tukt::IndexRange{int(random() % (rows + 1)), 1});
            break;
          default: {
            row    = int(random() % rows);
            column = int(random() % 3);
            const int value = column == 0   ? nextId++
                              : column == 1 ? keyOf(random())
                                            : int(random() % 4);
            f.base->setValue(row, column, Datum::createInteger(value));
            break;
          }
        }
        for (std::size_t c = 0; c < held.size(); ++c) {
            const Held            &h     = held[c];
            const std::vector<int> after = members(h);
            tukt::TableEvent       expected;
            tukt::IndexRange       range{0, 1};
            tukt::CellRange        cells{0, 1, column, 1};
            if (row >= 0 && column < 0 && place(before[c], row) >= 0) {
                range.position      = place(before[c], row);
                expected.rowDeletes = tukt::Span<tukt::IndexRange>(&range, 1);
            }
            else if (row >= 0 && column >= 0) {
                const int was = place(before[c], row);
                const int is  = place(after, row);
                if (was >= 0 && is < 0) {
                    range.position      = was;
                    expected.rowDeletes = tukt::Span<tukt::IndexRange>(&range, 1);
                }
                else if (was < 0 && is >= 0) {
                    range.position      = is;
                    expected.rowInserts = tukt::Span<tukt::IndexRange>(&range, 1);
                }
                else if (was >= 0) {
                    cells.rowStart       = was;
                    expected.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
                }
            }
            std::ostringstream printed;
            printed << expected;
            ASSERT_EQ(Lines{printed.str()}, h.watch->take())
                << "step " << step << " " << h.column << "=" << h.value;
            ASSERT_EQ("", h.watch->shadow.failure()) << "step " << step;
            ASSERT_EQ(expectedRows(*f.base, h.column, h.value),
                      shownRows(*h.watch->child))
                << "step " << step;
            for (std::size_t p = 0; p < after.size(); ++p) {
                ASSERT_EQ(int(p), f.provider->childRowOf(h.watch->child.get(),
                                                         after[p]))
                    << "step " << step;
            }
        }
    }
    if (setup.observeBase) {
        f.base->removeObserver(&baseObserver);
    }
}

TEST(IndexProviderTableTransformerTest, SingleEditsGiveTheRebuildsEvents)
{
    runSingleEditsAgainstRebuild(
        SingleEditCase{8713, true, 1, 0, 4, {0, 1, 2, 3}, false, 2000});
}

// One key column (a row shows in one child at most), keys close together
// or spread out, negative ones, values no child holds between and beyond
// the held ones, and the base's events delivered as events (another
// observer of the base) or cell by cell.
TEST(IndexProviderTableTransformerTest, SingleEditsOfOneKeyColumnGiveTheRebuildsEvents)
{
    const SingleEditCase cases[] = {
        {8713, false, 1, 0, 4, {0, 1, 2, 3}, false, 300},
        {8713, false, 1, 0, 4, {0, 1, 2, 3}, true, 300},
        {2203, false, 1, 0, 6, {0, 1, 3}, false, 300},
        {2203, false, 1, 0, 6, {0, 1, 3}, true, 300},
        {4421, false, -1, -2, 6, {0, 2, 3, 5}, false, 300},
        {5981, false, 1000, 7, 5, {0, 1, 4}, false, 300},
        {5981, false, 1000, 7, 5, {0, 1, 4}, true, 300},
        {6173, false, 1 << 28, -(1 << 30), 5, {0, 1, 2, 3}, false, 300},
        {7019, true, 1000, -3000, 5, {1, 2, 3}, false, 300},
        {7019, true, 1, 5, 5, {1, 2, 3}, true, 300},
    };
    for (const SingleEditCase &c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + " scale "
                     + std::to_string(c.scale) + " observed "
                     + std::to_string(c.observeBase));
        runSingleEditsAgainstRebuild(c);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// The same edits on two bases, one observed by the provider alone (which
// then takes its single writes cell by cell) and one with another observer
// (whose single writes come as events): the children's events, the
// provider's own events and the provider's statistics are the same.
TEST(IndexProviderTableTransformerTest, CellByCellAndEventDeliveriesAgree)
{
    std::mt19937     random(3907);
    std::vector<int> keys, others;
    for (int i = 0; i < 30; ++i) {
        keys.push_back(int(random() % 5));
        others.push_back(int(random() % 5));
    }
    Fixture           alone(keys, others);
    Fixture           observed(keys, others);
    TestTableObserver baseObserver;
    observed.base->appendObserver(&baseObserver);
    std::vector<std::unique_ptr<Watch>> aloneWatches, observedWatches;
    for (int value : {0, 2, 3}) {
        aloneWatches.push_back(std::make_unique<Watch>(alone.child("k", value)));
        observedWatches.push_back(std::make_unique<Watch>(observed.child("k", value)));
    }
    TestTableObserver aloneProvider, observedProvider;
    alone.provider->appendObserver(&aloneProvider);
    observed.provider->appendObserver(&observedProvider);
    for (int step = 0; step < 600; ++step) {
        const int row    = int(random() % 30);
        const int column = int(random() % 3);
        const int value  = int(random() % 5);
        const bool inTransaction = random() % 7 == 0;
        for (Fixture *f : {&alone, &observed}) {
            if (inTransaction) {
                f->base->beginTransaction();
            }
            f->base->setValue(row, column, Datum::createInteger(value));
            if (inTransaction) {
                f->base->endTransaction();
            }
        }
        for (std::size_t w = 0; w < aloneWatches.size(); ++w) {
            // The announcements too, in their order among the events.
            ASSERT_EQ(observedWatches[w]->observer.log(),
                      aloneWatches[w]->observer.log())
                << "step " << step;
            ASSERT_EQ(observedWatches[w]->take(), aloneWatches[w]->take())
                << "step " << step;
            ASSERT_EQ("", aloneWatches[w]->shadow.failure()) << "step " << step;
        }
        ASSERT_EQ(observedProvider.log(), aloneProvider.log()) << "step " << step;
        aloneProvider.clear();
        observedProvider.clear();
    }
    const tukp::TableStatistics &a = *alone.provider->statistics();
    const tukp::TableStatistics &o = *observed.provider->statistics();
    EXPECT_EQ(600, a.eventsCount);
    EXPECT_EQ(o.eventsCount, a.eventsCount);
    EXPECT_EQ(o.cellUpdatesCount, a.cellUpdatesCount);
    alone.provider->removeObserver(&aloneProvider);
    observed.provider->removeObserver(&observedProvider);
    observed.base->removeObserver(&baseObserver);
}

// The child a key column finds for a value, keys added and removed in
// random order (close together, so found through the table of them, and
// then spread out, so found through their search), against a plain map
// of the keys held.
TEST(IndexProviderTableTransformerTest, KeyColumnFindsTheChildOfAMapOfItsKeys)
{
    using tukx::IndexProviderTableTransformer_ChildContext;
    using tukx::IndexProviderTableTransformer_KeyColumn;
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
    std::mt19937      random(9127);
    std::vector<std::unique_ptr<IndexProviderTableTransformer_ChildContext>> contexts;
    for (int i = 0; i < 8; ++i) {
        contexts.push_back(
            std::make_unique<IndexProviderTableTransformer_ChildContext>(allocator));
    }
    for (const int spread : {1, 3, 40, 100000}) {
        IndexProviderTableTransformer_KeyColumn column(0, allocator);
        std::map<int, IndexProviderTableTransformer_ChildContext *> plain;
        for (int step = 0; step < 400; ++step) {
            const int key = (int(random() % 12) - 4) * spread;
            if (plain.count(key)) {
                plain.erase(key);
                column.removeKey(Datum::createInteger(key));
            }
            else {
                IndexProviderTableTransformer_ChildContext *context =
                    contexts[random() % contexts.size()].get();
                plain[key] = context;
                column.addKey(Datum::createInteger(key), context);
            }
            for (int probe = -6 * spread - 1; probe <= 9 * spread + 1;
                 probe += std::max(1, spread / 7)) {
                const auto it = plain.find(probe);
                ASSERT_EQ(it == plain.end() ? nullptr : it->second,
                          column.find(Datum::createInteger(probe)))
                    << "spread " << spread << " step " << step << " value " << probe;
            }
        }
    }
}


// A child whose last change was a lone write (its change restarts without
// the mapping) follows a later change of columns, in a transaction with
// writes of every column of its rows, as a child made just before it does:
// the same events, and a shadow that stays equal to it.
TEST(IndexProviderTableTransformerTest, AColumnChangeAfterALoneWriteStartsFromTheColumns)
{
    enum Edit { e_INSERT_LAST, e_DELETE_LAST, e_DELETE_FIRST, e_MOVE_LAST_FIRST,
                e_ORDER, e_INSERT_THEN_DELETE };
    struct Case {
        Edit edit;
        int  lone;  // 0 a cell of a row of the child, 1 a key: it joins
    };
    const Case cases[] = {
        {e_INSERT_LAST, 0},    {e_DELETE_LAST, 0}, {e_DELETE_FIRST, 0},
        {e_MOVE_LAST_FIRST, 0}, {e_ORDER, 0},      {e_INSERT_THEN_DELETE, 0},
        {e_INSERT_LAST, 1},    {e_DELETE_LAST, 1}, {e_MOVE_LAST_FIRST, 1},
        {e_ORDER, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "edit " << c.edit << " lone " << c.lone);
        // `f` holds its child through the lone write, `g` makes its child
        // after it.
        Fixture                f({1, 2, 1, 2, 1});
        Fixture                g({1, 2, 1, 2, 1});
        std::unique_ptr<Watch> early = std::make_unique<Watch>(f.child("k", 1));
        for (Fixture *x : {&f, &g}) {
            if (c.lone == 0) {
                x->base->setValue(2, 2, Datum::createInteger(9));
            }
            else {
                x->base->setValue(1, 1, Datum::createInteger(1));
            }
        }
        EXPECT_EQ(1u, early->take().size());
        Watch late(g.child("k", 1));
        for (Fixture *x : {&f, &g}) {
            BasicTable *base = x->base;
            base->beginTransaction();
            switch (c.edit) {
              case e_INSERT_LAST:
                base->insertCols(tukt::IndexRange{3, 1});
                break;
              case e_DELETE_LAST:
                base->removeCols(tukt::IndexRange{2, 1});
                break;
              case e_DELETE_FIRST:
                base->removeCols(tukt::IndexRange{0, 1});
                break;
              case e_MOVE_LAST_FIRST:
                base->moveCols(tukt::IndexMove{2, 0, 1});
                break;
              case e_ORDER: {
                const std::vector<tukt::IndexRange> order = {{2, 1}, {0, 2}};
                base->moveCols(tukt::Span<tukt::IndexRange>(order));
                break;
              }
              case e_INSERT_THEN_DELETE:
                base->insertCols(tukt::IndexRange{3, 2});
                base->removeCols(tukt::IndexRange{1, 3});
                break;
            }
            for (int column = 0; column < base->numColumns(); ++column) {
                base->setValue(0, column, Datum::createInteger(40 + column));
                base->setValue(4, column, Datum::createInteger(50 + column));
            }
            base->endTransaction();
        }
        const Lines events = late.take();
        EXPECT_FALSE(events.empty());
        EXPECT_EQ(events, early->take());
        EXPECT_EQ("", early->shadow.failure());
        EXPECT_EQ("", late.shadow.failure());
        EXPECT_EQ(late.child->numColumns(), early->child->numColumns());
    }
}

// How a run of `deliveryScript` reaches its children: through the calls
// the provider makes to its own children from its walk of them (while it
// has no other observers), through their entries in its observer list
// called inline from the start, through the plain walk of virtual calls
// (the children observe the provider as any observer does), or
// instrumented (the provider's own events through the timed path).
enum Delivery { e_DIRECT, e_LISTED, e_PLAIN, e_INSTRUMENTED };

// An observer that logs each call (with the pending flags of its table and
// of every live child) and, on its `when`-th call, does `action` once:
// 0 removes itself, 1 appends a new logger to its table, 2 removes the
// logger before it, 3 lets go of a child, 4 appends a logger to the
// provider, 5 removes an observer of the provider, 6 writes a cell of the
// base.
struct ScriptRun;

class Meddler : public tukp::TableObserver {
  public:
    Meddler(ScriptRun *run, std::string name, tukp::Table *table, int action, int when)
    : d_run(run)
    , d_name(std::move(name))
    , d_table(table)
    , d_action(action)
    , d_when(when)
    {}

    void setEventPending(const tukp::Table *table) override;
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override;
    bool isEventPending() const override { return false; }

    tukp::Table *table() const { return d_table; }

  private:
    void act();

    ScriptRun   *d_run;
    std::string  d_name;
    tukp::Table *d_table;
    int          d_action;
    int          d_when;
};

struct ScriptRun {
    Lines                                           log;
    tukp::TestInstrumentor                          instrumentor;
    std::unique_ptr<Fixture>                        f;
    Delivery                                        delivery = e_DIRECT;
    std::vector<TablePtr>                           children;  // null: let go
    std::vector<std::unique_ptr<TestTableObserver>> loggers;
    std::vector<tukp::Table *>                      loggerTables;  // null: off
    std::vector<std::unique_ptr<Meddler>>           meddlers;
    std::vector<bool>                               meddlerOn;
    std::vector<tukp::TableObserver *>              providerObservers;
    std::mt19937                                    meddling;
    int                                             names = 0;
    // The tables whose meddlers are being called: each is in a walk of
    // its observers, and must not go before the walk ends.
    std::vector<const tukp::Table *>                busy;

    std::string flags() const
    {
        std::string out;
        for (const TablePtr &child : children) {
            if (child) {
                out += static_cast<IndexProviderTableTransformerChildImp *>(child.get())
                               ->isEventPending()
                           ? 'P'
                           : '-';
            }
        }
        return out;
    }

    void addLogger(tukp::Table *table)
    {
        loggers.push_back(std::make_unique<TestTableObserver>(
            "l" + std::to_string(names++), &log));
        loggerTables.push_back(table);
        table->appendObserver(loggers.back().get());
        if (table == f->provider.get()) {
            providerObservers.push_back(loggers.back().get());
        }
    }

    void removeLoggerBefore(tukp::Table *table, std::size_t end)
    {
        for (std::size_t i = end; i-- > 0;) {
            if (loggerTables[i] == table) {
                table->removeObserver(loggers[i].get());
                loggerTables[i] = nullptr;
                return;
            }
        }
    }

    void newChild(const char *column, int value)
    {
        const int before = f->provider->numChildren();
        TablePtr  child  = f->child(column, value);
        if (delivery == e_PLAIN && f->provider->numChildren() > before) {
            // Observed as any other observer, at the same place.
            f->provider->removeObserver(
                static_cast<IndexProviderTableTransformerChildImp *>(child.get()));
            f->provider->appendObserver(
                static_cast<IndexProviderTableTransformerChildImp *>(child.get()));
        }
        children.push_back(child);
    }

    void letGo(std::size_t index)
    {
        if (index < children.size() && children[index]) {
            // Its observers stay on it until it goes.
            children[index].reset();
        }
    }

    void detachAll()
    {
        for (std::size_t i = 0; i < loggers.size(); ++i) {
            if (loggerTables[i] && isLive(loggerTables[i])) {
                loggerTables[i]->removeObserver(loggers[i].get());
            }
        }
        for (std::size_t i = 0; i < meddlers.size(); ++i) {
            if (meddlerOn[i] && isLive(meddlers[i]->table())) {
                meddlers[i]->table()->removeObserver(meddlers[i].get());
            }
        }
    }

    bool isLive(const tukp::Table *table) const
    {
        if (table == f->provider.get()) {
            return true;
        }
        for (const TablePtr &child : children) {
            if (child.get() == table) {
                return true;
            }
        }
        return false;
    }
};

void Meddler::setEventPending(const tukp::Table *)
{
    d_run->log.push_back(d_name + " pending " + d_run->flags());
    d_run->busy.push_back(d_table);
    act();
    d_run->busy.pop_back();
}

void Meddler::processEvent(const tukp::Table *, const tukt::TableEvent &event)
{
    std::ostringstream out;
    out << event;
    const std::string given = out.str();
    d_run->log.push_back(d_name + " " + given + " " + d_run->flags());
    d_run->busy.push_back(d_table);
    act();
    d_run->busy.pop_back();
    // The event stays what it was while its observer is called: the
    // deliveries its action causes (a write of the base) bring events of
    // their own.
    std::ostringstream after;
    after << event;
    if (after.str() != given) {
        d_run->log.push_back(d_name + " saw its event become " + after.str());
    }
}

void Meddler::act()
{
    if (d_when-- != 0) {
        return;
    }
    std::size_t self = 0;
    while (d_run->meddlers[self].get() != this) {
        ++self;
    }
    switch (d_action) {
      case 0:
        d_table->removeObserver(this);
        d_run->meddlerOn[self] = false;
        break;
      case 1:
        d_run->addLogger(d_table);
        break;
      case 2:
        d_run->removeLoggerBefore(d_table, d_run->loggers.size());
        break;
      case 3:
        for (std::size_t i = 0; i < d_run->children.size(); ++i) {
            // Not a table whose walk this is (also one below, when a
            // meddler's write made this call).
            const std::vector<const tukp::Table *> &busy = d_run->busy;
            if (d_run->children[i]
                && std::find(busy.begin(), busy.end(), d_run->children[i].get())
                       == busy.end()) {
                d_run->letGo(i);
                break;
            }
        }
        break;
      case 4:
        d_run->addLogger(d_run->f->provider.get());
        break;
      case 5:
        d_run->removeLoggerBefore(d_run->f->provider.get(), d_run->loggers.size());
        break;
      case 6:
        if (d_run->f->base->numRows() > 0) {
            // A key or the other column, by the name.
            d_run->f->base->setValue(0, 1 + int(d_name.size() % 2),
                                     Datum::createInteger(3));
        }
        break;
    }
}

// Random children (of both key columns), observers of them and of the
// provider, some of which add and remove observers or let go of children
// while they are told, and random single writes, transactions, inserts
// and removals of rows, the base observed by the provider alone or not:
// the log of every call the observers get, in order.  Variant 1 makes half
// of the transactions the provider's (written through it), variant 2
// appends an observer to the provider seldom (the provider's walk of its
// children lasts longer).  `*walkedSteps`, when given, counts the steps
// that ended with the provider walking two or more children itself.
Lines deliveryScript(unsigned seed,
                     Delivery delivery,
                     int      variant     = 0,
                     int     *walkedSteps = nullptr)
{
    const bool providerTransactions = variant == 1;
    const int  addToProvider        = variant == 2 ? 8 : 2;
    std::mt19937 random(seed);
    ScriptRun    run;
    run.delivery = delivery;
    std::vector<int> keys, others;
    const int        n = 4 + int(random() % 20);
    for (int i = 0; i < n; ++i) {
        keys.push_back(int(random() % 4));
        others.push_back(int(random() % 4));
    }
    run.f = std::make_unique<Fixture>(keys, others);
    if (delivery == e_INSTRUMENTED) {
        run.f->provider->setInstrumentor(&run.instrumentor);
    }
    if (delivery == e_LISTED) {
        // An observer of another kind puts the children into the list for
        // good; it goes before anything is delivered.
        TestTableObserver none("none", &run.log);
        run.f->provider->appendObserver(&none);
        run.f->provider->removeObserver(&none);
    }
    TestTableObserver baseObserver("base", &run.log);
    bool              baseObserved = false;
    for (int step = 0; step < 120; ++step) {
        BasicTable *base = run.f->base;
        const int   rows = base->numRows();
        switch (random() % 12) {
          case 0:
          case 1: {
            run.newChild(random() % 3 ? "k" : "j", int(random() % 4));
            tukp::Table *child = run.children.back().get();
            const int    count = int(random() % 3);
            for (int i = 0; i < count; ++i) {
                run.addLogger(child);
            }
            if (random() % 2) {
                run.meddlers.push_back(std::make_unique<Meddler>(
                    &run, "m" + std::to_string(run.names++), child,
                    int(random() % 7), int(random() % 4)));
                run.meddlerOn.push_back(true);
                child->appendObserver(run.meddlers.back().get());
            }
            break;
          }
          case 2:
            run.letGo(random() % (run.children.size() + 1));
            break;
          case 3:
            if (random() % addToProvider == 1) {
                run.addLogger(run.f->provider.get());
            }
            else {
                run.removeLoggerBefore(run.f->provider.get(), run.loggers.size());
            }
            break;
          case 4:
            if (baseObserved) {
                base->removeObserver(&baseObserver);
            }
            else {
                base->appendObserver(&baseObserver);
            }
            baseObserved = !baseObserved;
            break;
          case 5: {
            if (providerTransactions && random() % 2) {
                tukp::Table *provider = run.f->provider.get();
                provider->beginTransaction();
                const int writes = 1 + int(random() % 3);
                for (int i = 0; i < writes && rows > 0; ++i) {
                    provider->setValue(int(random() % rows), 1 + int(random() % 2),
                                       Datum::createInteger(int(random() % 4)));
                }
                provider->endTransaction();
                break;
            }
            base->beginTransaction();
            const int writes = 1 + int(random() % 3);
            for (int i = 0; i < writes && rows > 0; ++i) {
                base->setValue(int(random() % rows), 1 + int(random() % 2),
                               Datum::createInteger(int(random() % 4)));
            }
            if (random() % 3 == 0) {
                base->insertRows(tukt::IndexRange{int(random() % (rows + 1)), 1});
            }
            base->endTransaction();
            break;
          }
          case 6:
            if (rows > 1) {
                base->removeRows(tukt::IndexRange{int(random() % rows), 1});
            }
            break;
          case 7:
            base->insertRows(tukt::IndexRange{int(random() % (rows + 1)), 1});
            break;
          default:
            if (rows > 0) {
                base->setValue(int(random() % rows), int(random() % 3),
                               Datum::createInteger(int(random() % 4)));
            }
            break;
        }
        run.log.push_back("step " + std::to_string(step) + " " + run.flags());
        if (walkedSteps && run.f->provider->walksChildren()
            && run.f->provider->numChildren() > 1) {
            ++*walkedSteps;
        }
    }
    std::ostringstream statistics;
    for (const TablePtr &child : run.children) {
        if (child) {
            const tukp::TableStatistics &s = *child->statistics();
            statistics << s.eventsCount << "/" << s.cellUpdatesCount << " ";
        }
    }
    run.log.push_back(statistics.str());
    run.detachAll();
    if (baseObserved) {
        run.f->base->removeObserver(&baseObserver);
    }
    return run.log;
}

TEST(IndexProviderTableTransformerTest, DirectDeliveryToChildrenAgreesWithThePlainOne)
{
    // The provider's walk of its children goes over to the list when an
    // observer of the provider, a transaction of it or an instrumentor
    // comes, also from inside a delivery: every way must give the plain
    // walk's calls.
    int walkedSteps = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        const int   variant = seed <= 200 ? 0 : seed <= 300 ? 1 : 2;
        const Lines direct  = deliveryScript(seed, e_DIRECT, variant, &walkedSteps);
        ASSERT_GT(direct.size(), 120u);
        ASSERT_EQ(deliveryScript(seed, e_PLAIN, variant), direct) << "seed " << seed;
        ASSERT_EQ(deliveryScript(seed, e_LISTED, variant), direct) << "seed " << seed;
        ASSERT_EQ(deliveryScript(seed, e_INSTRUMENTED, variant), direct)
            << "seed " << seed;
    }
    // The walk of its own, not only the list, served many of the steps.
    EXPECT_GT(walkedSteps, 4000);
}

// A copy of `base` (its columns and every cell) under a provider of its
// own: the children it hands out are built from scratch.
std::unique_ptr<IndexProviderTableTransformer> rebuiltProvider(const tukp::Table &base)
{
    kyrma::Allocator             *none = nullptr;
    kyrma::ManagedPtr<BasicTable> copy = kyrma::ManagedPtrUtil::make<BasicTable>(none, none);
    std::vector<tukp::ColumnInfo> columns;
    for (int c = 0; c < base.numColumns(); ++c) {
        columns.push_back(base.columnInfo(c));
    }
    copy->insertCols(0, columns.data(), int(columns.size()));
    copy->appendRows(base.numRows());
    for (int r = 0; r < base.numRows(); ++r) {
        for (int c = 0; c < base.numColumns(); ++c) {
            kemd::ManagedDatum buffer;
            copy->setValue(r, c, *base.valuePtr(&buffer, r, c));
        }
    }
    return std::make_unique<IndexProviderTableTransformer>(
        kyrma::ManagedPtr<tukp::Table>(std::move(copy)));
}

// Every cell of `table`, row by row.
std::vector<std::string> cellsOf(const tukp::Table &table)
{
    std::vector<std::string> cells;
    for (int r = 0; r < table.numRows(); ++r) {
        for (int c = 0; c < table.numColumns(); ++c) {
            cells.push_back(text(table, r, c));
        }
    }
    return cells;
}

// Random single writes (most of them key changes among many keys, the
// base observed by the provider alone, so that each takes the one-cell
// path), inserts and removals of rows and now and then a transaction, with
// children opened and let go and observers put on and taken off them at
// random: after every step each held child shows what a child built from
// scratch over a copy of the base shows, its events replay onto its
// shadow, and after a single write every observer of a child got exactly
// one event, empty when the written row is in that child neither before
// nor after the write.  `skewed`: the written keys mostly one key, another
// one in each phase of 500 steps, so that children grow long and short
// again (their row lists past the array they start in, and back).  Sets
// `*empties` to the number of empty events seen and `*crossings` to the
// times a held child went from longer than a row list's array to a quarter
// of it.
void randomSingleWrites(unsigned seed,
                        int      rows0,
                        int      k_KEYS,
                        int      steps,
                        bool     skewed,
                        int     *empties,
                        int     *crossings)
{
    std::mt19937 random(seed);
    int          step = 0;
    const auto   keyOf = [&]() {
        if (skewed && random() % 32 != 0) {
            return (step / 500) % k_KEYS;
        }
        return int(random() % unsigned(k_KEYS));
    };
    std::vector<int> keys, others;
    for (int i = 0; i < rows0; ++i) {
        keys.push_back(int(random() % unsigned(k_KEYS)));
        others.push_back(int(random() % unsigned(k_KEYS)));
    }
    Fixture f(keys, others);
    struct Held {
        const char                                     *column;
        int                                             value;
        std::unique_ptr<Watch>                          watch;
        std::vector<std::unique_ptr<TestTableObserver>> extra;
        bool                                            wasLong = false;
    };
    std::vector<Held> held;
    int               nextId = 1000;
    int               emptyEventsSeen = 0;
    *crossings = 0;
    for (; step < steps; ++step) {
        const int rows = f.base->numRows();
        // The rows each child shows before the step.
        std::vector<std::vector<int>> before;
        for (const Held &h : held) {
            before.push_back(rowsOf(h.watch->child));
            h.watch->take();
            for (const auto &observer : h.extra) {
                observer->clear();
            }
        }
        int written = -1;
        switch (random() % 12) {
          case 0: {
            const char *column = random() % 4 ? "k" : "j";
            held.push_back(Held{column, int(random() % k_KEYS), nullptr, {}});
            held.back().watch =
                std::make_unique<Watch>(f.child(column, held.back().value));
            before.push_back(rowsOf(held.back().watch->child));
            break;
          }
          case 1:
            if (!held.empty()) {
                Held &h = held[random() % held.size()];
                for (auto &observer : h.extra) {
                    h.watch->child->removeObserver(observer.get());
                }
                const std::size_t at = std::size_t(&h - held.data());
                held.erase(held.begin() + std::ptrdiff_t(at));
                before.erase(before.begin() + std::ptrdiff_t(at));
            }
            break;
          case 2:
            if (!held.empty()) {
                // Another observer on a random child, or one taken off.
                Held &h = held[random() % held.size()];
                if (h.extra.empty() || random() % 2) {
                    h.extra.push_back(std::make_unique<TestTableObserver>());
                    h.watch->child->appendObserver(h.extra.back().get());
                }
                else {
                    h.watch->child->removeObserver(h.extra.back().get());
                    h.extra.pop_back();
                }
            }
            break;
          case 3: {
            const int position = int(random() % (rows + 1));
            f.base->beginTransaction();
            f.base->insertRows(tukt::IndexRange{position, 1});
            f.base->setValue(position, 0, Datum::createInteger(nextId++));
            f.base->setValue(position, 1, Datum::createInteger(keyOf()));
            f.base->setValue(position, 2, Datum::createInteger(keyOf()));
            f.base->endTransaction();
            break;
          }
          case 4:
            if (rows > 4) {
                f.base->removeRows(tukt::IndexRange{int(random() % rows), 1});
            }
            break;
          case 5:
            if (rows > 0) {
                f.base->beginTransaction();
                for (int w = 0; w < 1 + int(random() % 3); ++w) {
                    f.base->setValue(int(random() % rows), 1 + int(random() % 2),
                                     Datum::createInteger(keyOf()));
                }
                f.base->endTransaction();
            }
            break;
          default:
            if (rows > 0) {
                written = int(random() % rows);
                f.base->setValue(written, random() % 3 ? 1 : 2,
                                 Datum::createInteger(keyOf()));
            }
            break;
        }
        std::unique_ptr<IndexProviderTableTransformer> rebuilt =
            rebuiltProvider(*f.base);
        for (std::size_t i = 0; i < held.size(); ++i) {
            Held &h = held[i];
            const int size = h.watch->child->numRows();
            if (size > tukx::IndexProviderTableTransformerRowList::k_INLINE) {
                h.wasLong = true;
            }
            else if (h.wasLong
                     && size <= tukx::IndexProviderTableTransformerRowList::k_BACK_INLINE) {
                h.wasLong = false;
                ++*crossings;
            }
            ASSERT_EQ("", h.watch->shadow.failure()) << "step " << step;
            TablePtr fresh;
            rebuilt->childForKey(&fresh, tukp::ColumnId(h.column),
                                 Datum::createInteger(h.value));
            ASSERT_EQ(fresh->numRows(), h.watch->child->numRows()) << "step " << step;
            ASSERT_EQ(cellsOf(*fresh), cellsOf(*h.watch->child)) << "step " << step;
            const std::vector<int> after = rowsOf(h.watch->child);
            for (int r = 0; r < f.base->numRows(); ++r) {
                const auto at = std::lower_bound(after.begin(), after.end(), r);
                ASSERT_EQ(at != after.end() && *at == r ? int(at - after.begin()) : -1,
                          f.provider->childRowOf(h.watch->child.get(), r))
                    << "step " << step << " row " << r;
            }
            if (written < 0) {
                continue;
            }
            const auto shows = [written](const std::vector<int> &list) {
                return std::binary_search(list.begin(), list.end(), written);
            };
            const bool  untouched = !shows(before[i]) && !shows(after);
            const Lines events    = h.watch->take();
            ASSERT_EQ(1u, events.size()) << "step " << step;
            ASSERT_EQ(untouched, events[0] == "{ version 0 }")
                << "step " << step << " " << events[0];
            emptyEventsSeen += untouched;
            for (const auto &observer : h.extra) {
                ASSERT_EQ(Lines(1, events[0]), observer->events()) << "step " << step;
            }
        }
    }
    for (Held &h : held) {
        for (auto &observer : h.extra) {
            h.watch->child->removeObserver(observer.get());
        }
    }
    *empties = emptyEventsSeen;
}

TEST(IndexProviderTableTransformerTest, RandomSingleWritesAgainstChildrenBuiltFromScratch)
{
    const struct {
        unsigned seed;
        int      rows;
        int      keys;
        int      steps;
        bool     skewed;
    } k_CASES[] = {
        {2711, 24, 6, 1500, false},  // many short children
        {2712, 48, 2, 3000, true},   // children growing long and short again
        {2713, 60, 3, 3000, true},
    };
    for (const auto &c : k_CASES) {
        SCOPED_TRACE(c.seed);
        int empties   = 0;
        int crossings = 0;
        randomSingleWrites(c.seed, c.rows, c.keys, c.steps, c.skewed, &empties,
                           &crossings);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        if (c.skewed) {
            EXPECT_GT(crossings, 1);
        }
        else {
            // The run held several children at once, most writes touching one.
            EXPECT_GT(empties, 500);
        }
    }
}

// A child told by the provider's walk of its children, then observed by
// two while the provider has one observer left (the walk is then not
// taken): the child's next event is announced to both of its observers
// first, as after any delivery.
TEST(IndexProviderTableTransformerTest, AChildToldInTheWalkAnnouncesToObserversItGainsAfter)
{
    enum Drop { e_OTHER_CHILD, e_PROVIDER_OBSERVER };
    const struct {
        Drop        drop;
        int         firstRow;   // 0 in the child, 1 not
        int         secondRow;
        const char *secondEvent;
    } k_CASES[] = {
        {e_OTHER_CHILD, 0, 0, "{ version 0 cellUpdates [(0, 1, 2, 1)] }"},
        {e_OTHER_CHILD, 1, 0, "{ version 0 cellUpdates [(0, 1, 2, 1)] }"},
        {e_OTHER_CHILD, 0, 1, "{ version 0 }"},
        {e_OTHER_CHILD, 1, 1, "{ version 0 }"},
        {e_PROVIDER_OBSERVER, 0, 0, "{ version 0 cellUpdates [(0, 1, 2, 1)] }"},
        {e_PROVIDER_OBSERVER, 1, 1, "{ version 0 }"},
    };
    for (const auto &c : k_CASES) {
        Fixture           f({0, 1, 0});
        Lines             log;
        TestTableObserver a("a", &log);
        TestTableObserver b("b", &log);
        TestTableObserver p("p", &log);
        TablePtr          child = f.child("k", 0);
        TablePtr          other = c.drop == e_OTHER_CHILD ? f.child("k", 1) : nullptr;
        if (c.drop == e_PROVIDER_OBSERVER) {
            f.provider->appendObserver(&p);
        }
        child->appendObserver(&a);
        f.base->setValue(c.firstRow, 2, Datum::createInteger(5));
        ASSERT_EQ(log.front(), "a pending") << c.firstRow;
        if (c.drop == e_OTHER_CHILD) {
            other.reset();
        }
        else {
            f.provider->removeObserver(&p);
        }
        child->appendObserver(&b);
        log.clear();
        f.base->setValue(c.secondRow, 2, Datum::createInteger(6));
        EXPECT_EQ(Lines({"a pending", "b pending", std::string("a ") + c.secondEvent,
                         std::string("b ") + c.secondEvent}),
                  log)
            << c.drop << " " << c.firstRow << " " << c.secondRow;
        child->removeObserver(&a);
        child->removeObserver(&b);
    }
}

// An observer that logs as `TestTableObserver` does and, on its first
// announcement (`onPending`) or its first event, appends `gained` to
// `provider`.
class GainingObserver : public tukp::TableObserver {
  public:
    GainingObserver(Lines *log, bool onPending, tukp::Table *provider,
                    tukp::TableObserver *gained)
    : d_log(log)
    , d_onPending(onPending)
    , d_provider(provider)
    , d_gained(gained)
    {}

    void setEventPending(const tukp::Table *) override
    {
        d_log->push_back("g pending");
        if (d_onPending) {
            gain();
        }
    }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        std::ostringstream out;
        out << "g " << event;
        d_log->push_back(out.str());
        gain();
    }
    bool isEventPending() const override { return false; }

  private:
    void gain()
    {
        if (d_gained) {
            d_provider->appendObserver(d_gained);
            d_gained = nullptr;
        }
    }

    Lines               *d_log;
    bool                 d_onPending;
    tukp::Table         *d_provider;
    tukp::TableObserver *d_gained;
};

// An observer the provider gains while a one-cell write's walk tells its
// children (from a child's observer) gets that write's event, untold, when
// it comes while they are announced, and nothing of that write when it
// comes while they are given their events.
TEST(IndexProviderTableTransformerTest, AnObserverGainedInTheWalkGetsTheEventsStillToCome)
{
    const struct {
        bool  onPending;
        Lines expected;
    } k_CASES[] = {
        {true,
         {"g pending", "b pending", "g { version 0 cellUpdates [(0, 1, 2, 1)] }",
          "b { version 0 }", "p { version 0 cellUpdates [(0, 1, 2, 1)] }"}},
        {false,
         {"g pending", "b pending", "g { version 0 cellUpdates [(0, 1, 2, 1)] }",
          "b { version 0 }"}},
    };
    for (const auto &c : k_CASES) {
        Fixture           f({0, 1, 0});
        Lines             log;
        TestTableObserver b("b", &log);
        TestTableObserver p("p", &log);
        TablePtr          zero = f.child("k", 0);
        TablePtr          one  = f.child("k", 1);
        GainingObserver   g(&log, c.onPending, f.provider.get(), &p);
        zero->appendObserver(&g);
        one->appendObserver(&b);
        f.base->setValue(0, 2, Datum::createInteger(5));
        EXPECT_EQ(c.expected, log) << c.onPending;
        f.provider->removeObserver(&p);
        zero->removeObserver(&g);
        one->removeObserver(&b);
    }
}

}  // namespace
}  // namespace tukx_indexprovidertabletransformer_t
