#include <tukx_rowchangebuffertabletransformer.h>

#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukpi_testtableobserver.h>

#include <tukp_tableerror.h>
#include <tukp_testinstrumentor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tukx_rowchangebuffertabletransformer_t {
namespace {

using kemd::Datum;
using tukx::RowChangeBufferTableTransformer;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using Ints  = std::vector<int>;
using Lines = std::vector<std::string>;

struct Fixture {
    TestScriptedTable                               *base;
    std::unique_ptr<RowChangeBufferTableTransformer> view;
    tukpi::TestTableObserver                         observer;
    std::unique_ptr<TestTableShadow>                 shadow;

    explicit Fixture(int rows)
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                nullptr, std::vector<std::string>{"a", "b"});
        for (int r = 0; r < rows; ++r) {
            table->appendRow({Datum::createInteger(r), Datum::createInteger(-r)});
        }
        base = table.get();
        view = std::make_unique<RowChangeBufferTableTransformer>(
            nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        view->appendObserver(&observer);
        shadow = std::make_unique<TestTableShadow>(view.get());
        view->appendObserver(shadow.get());
    }
    ~Fixture() { view->removeObserver(shadow.get()); }

    Ints column(int c) const
    {
        Ints out;
        for (int r = 0; r < view->numRows(); ++r) {
            kemd::ManagedDatum d;
            view->getValue(&d, r, c);
            out.push_back(d.datum().type() == Datum::e_NIL
                              ? -99
                              : d.datum().theInteger());
        }
        return out;
    }
    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }
};

TEST(RowChangeBufferTableTransformerTest, PassesWhileNotBuffering)
{
    Fixture f(3);
    f.base->moveRows({2, 1, 0}, 1);
    f.base->removeRows(0, 1);
    EXPECT_EQ((Lines{"{ version 1 rowMoveRanges [(2, 1) (1, 1) (0, 1)] }",
                     "{ version 0 rowDeletes [(0, 1)] }"}),
              f.take());
    f.view->releaseBuffer();  // not buffering: nothing
    EXPECT_EQ(Lines{}, f.take());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(RowChangeBufferTableTransformerTest, DeletedRowsStayUntilRelease)
{
    Fixture f(3);
    f.view->startBuffering();
    f.base->removeRows(0, 1);
    EXPECT_EQ((Lines{"{ version 0 }"}), f.take());
    EXPECT_EQ(3, f.view->numRows());
    EXPECT_EQ((Ints{0, 1, 2}), f.column(0));
    // The deleted row's checked write reaches the base as -1: refused.
    tukp::TableError error;
    EXPECT_EQ(-1, f.view->setValueChecked(&error, 0, 0, Datum::createInteger(5)));
    EXPECT_EQ(-1, f.view->setValueChecked(&error, 3, 0, Datum::createInteger(5)));
    // The unchecked one keeps the value in the copy.
    f.view->setValue(0, 1, Datum::createInteger(42));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 1, 1, 1)] }"}), f.take());
    EXPECT_EQ(42, f.column(1)[0]);
    // A write to a shown row goes to the base, which reports it back.
    EXPECT_EQ(0, f.view->setValueChecked(&error, 2, 0, Datum::createInteger(7)));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(2, 1, 0, 1)] }"}), f.take());
    EXPECT_EQ((Ints{0, 1, 7}), f.column(0));
    f.view->releaseBuffer();
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(0, 1)] }"}), f.take());
    EXPECT_EQ((Ints{1, 7}), f.column(0));
    EXPECT_EQ("", f.shadow->failure());
}

TEST(RowChangeBufferTableTransformerTest, InsertsAndMovesWaitForRelease)
{
    Fixture f(3);
    f.view->startBuffering();
    f.view->startBuffering();  // keeps the first copy
    f.base->insertRows(0, {{Datum::createInteger(9)}});
    f.base->setCells(0, 0, {Datum::createInteger(10)});  // not shown
    f.base->setCells(3, 0, {Datum::createInteger(20)});  // frozen row 2
    f.base->moveRows({0, 3, 2, 1}, 0);
    EXPECT_EQ((Lines{"{ version 0 }", "{ version 0 }",
                     "{ version 0 cellUpdates [(2, 1, 0, 1)] }", "{ version 0 }"}),
              f.take());
    EXPECT_EQ((Ints{0, 1, 20}), f.column(0));
    f.view->releaseBuffer();
    EXPECT_EQ((Ints{10, 20, 1, 0}), f.column(0));
    EXPECT_EQ("", f.shadow->failure());
    f.take();
    f.view->startBuffering();
    f.view->releaseBuffer();  // nothing changed: nothing
    EXPECT_EQ(Lines{}, f.take());
}

TEST(RowChangeBufferTableTransformerTest, ColumnsAndCellsGoOutAtOnce)
{
    Fixture f(3);
    f.view->startBuffering();
    f.base->insertColumn(1, "x");
    EXPECT_EQ((Lines{"{ version 0 columnInserts [(1, 1)] }"}), f.take());
    EXPECT_EQ((Ints{-99, -99, -99}), f.column(1));
    f.base->moveRows({2, 1, 0}, 1);
    // One update of several rows: one rectangle per row at the frozen
    // positions, merged and in row order.
    tukt::CellRange         update{0, 3, 0, 1};
    tukt::TableEvent        event;
    event.cellUpdates = tukt::Span<tukt::CellRange>(&update, 1);
    f.base->put(0, 0, Datum::createInteger(30));
    f.base->put(1, 0, Datum::createInteger(31));
    f.base->put(2, 0, Datum::createInteger(32));
    f.take();
    f.base->emit(event);
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 3, 0, 1)] }"}), f.take());
    EXPECT_EQ((Ints{32, 31, 30}), f.column(0));
    f.base->removeColumns(0, 3);
    EXPECT_EQ(0, f.view->numColumns());
    f.base->insertColumn(0, "y");
    EXPECT_EQ((Ints{-99, -99, -99}), f.column(0));
    f.view->releaseBuffer();
    EXPECT_EQ("", f.shadow->failure());
}

TEST(RowChangeBufferTableTransformerTest, RandomEventsKeepTheMirror)
{
    std::mt19937 random(11);
    Fixture      f(5);
    for (int round = 0; round < 40; ++round) {
        f.view->startBuffering();
        for (int step = 0; step < 6; ++step) {
            const int rows = f.base->numRows();
            switch (random() % 5) {
              case 0:
                f.base->insertRows(int(random() % (rows + 1)),
                                   {{Datum::createInteger(int(random() % 99))}});
                break;
              case 1:
                if (rows > 0) {
                    f.base->removeRows(int(random() % rows), 1);
                }
                break;
              case 2: {
                std::vector<int> order(static_cast<std::size_t>(rows));
                for (int i = 0; i < rows; ++i) {
                    order[std::size_t(i)] = i;
                }
                std::shuffle(order.begin(), order.end(), random);
                f.base->moveRows(order, int(random() % 2));
                break;
              }
              case 3:
                if (rows > 0) {
                    f.base->setCells(int(random() % rows), 0,
                                     {Datum::createInteger(int(random() % 99))});
                }
                break;
              default:
                if (f.view->numRows() > 0) {
                    f.view->setValue(int(random() % f.view->numRows()), 1,
                                     Datum::createInteger(int(random() % 99)));
                }
            }
            ASSERT_EQ("", f.shadow->failure()) << round << " " << step;
        }
        f.view->releaseBuffer();
        ASSERT_EQ("", f.shadow->failure()) << round;
    }
}

TEST(RowChangeBufferTableTransformerTest, ScopesAndAllocator)
{
    kyrma::TestAllocator allocator;
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                &allocator, std::vector<std::string>{"a"}, &allocator);
        table->appendRow({Datum::createInteger(1)});
        TestScriptedTable              *base = table.get();
        RowChangeBufferTableTransformer view(
            &allocator, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        tukp::TestInstrumentor recorder;
        view.setInstrumentor(&recorder);
        base->removeRows(0, 1);  // passing: no scope
        view.startBuffering();
        base->insertRows(0, {{Datum::createInteger(2)}});
        base->removeRows(0, 1);
        view.releaseBuffer();
        base->insertRows(0, {{Datum::createInteger(2)}});
        view.startBuffering();
        base->removeRows(0, 1);  // destroyed while buffering
        EXPECT_EQ((Lines{"beginEvent emitProcessEvent", "end",
                         "beginEvent processEvent", "beginEvent emitProcessEvent",
                         "end", "end", "beginEvent processEvent",
                         "beginEvent emitProcessEvent", "end", "end",
                         "begin releaseBuffer", "end",
                         "beginEvent emitProcessEvent", "end",
                         "beginEvent processEvent",
                         "beginEvent emitProcessEvent", "end", "end"}),
                  recorder.log());
        view.setInstrumentor(nullptr);
    }
    EXPECT_EQ(0, allocator.numBytesInUse());
}

}  // namespace
}  // namespace tukx_rowchangebuffertabletransformer_t
