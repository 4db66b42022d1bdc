#include <tukx_eventbuffertabletransformer.h>

#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukpi_testtableobserver.h>

#include <tukp_instrumentorutil.h>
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

namespace tukx_eventbuffertabletransformer_t {
namespace {

using kemd::Datum;
using tukx::EventBufferTableTransformer;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using Lines = std::vector<std::string>;

struct Fixture {
    TestScriptedTable                           *base;
    std::unique_ptr<EventBufferTableTransformer> view;
    std::vector<std::string>                     log;
    tukpi::TestTableObserver                     observer{"o", &log};
    std::unique_ptr<TestTableShadow>             shadow;

    explicit Fixture(int rows)
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                nullptr, std::vector<std::string>{"a", "b"});
        for (int r = 0; r < rows; ++r) {
            table->appendRow({Datum::createInteger(r), Datum::createInteger(-r)});
        }
        base = table.get();
        view = std::make_unique<EventBufferTableTransformer>(
            kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        view->appendObserver(&observer);
        shadow = std::make_unique<TestTableShadow>(view.get());
        view->appendObserver(shadow.get());
    }
    ~Fixture() { view->removeObserver(shadow.get()); }

    Lines take()
    {
        Lines events = log;
        log.clear();
        return events;
    }
    int cell(int row, int column) const
    {
        kemd::ManagedDatum d;
        view->getValue(&d, row, column);
        return d.datum().theInteger();
    }
};

TEST(EventBufferTableTransformerTest, PassesEventsWhileNotBuffering)
{
    Fixture f(3);
    f.view->flush();  // not buffering: nothing
    EXPECT_EQ(Lines{}, f.take());
    f.base->moveRows({2, 0, 1}, 1);
    EXPECT_EQ((Lines{"o pending", "o { version 1 rowMoveRanges [(2, 1) (0, 2)] }"}),
              f.take());
    f.base->setCells(0, 1, {Datum::createInteger(9)});
    EXPECT_EQ((Lines{"o pending", "o { version 0 cellUpdates [(0, 1, 1, 1)] }"}),
              f.take());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(EventBufferTableTransformerTest, BufferingMergesIntoOneEventAtFlush)
{
    Fixture f(3);
    f.view->startBuffering();
    EXPECT_EQ((Lines{"o pending"}), f.take());
    EXPECT_TRUE(f.observer.isEventPending());
    f.view->startBuffering();  // already: nothing
    f.base->setCells(1, 0, {Datum::createInteger(5)});
    f.base->setCells(1, 0, {Datum::createInteger(6)});
    f.base->insertRows(3, {{Datum::createInteger(7)}});
    f.base->removeRows(3, 1);
    EXPECT_EQ(Lines{}, f.take());  // the base's announcements stop here
    // Reads show the base now.
    EXPECT_EQ(6, f.cell(1, 0));
    EXPECT_EQ(3, f.view->numRows());
    f.view->flush();
    EXPECT_EQ((Lines{"o { version 0 cellUpdates [(1, 1, 0, 1)] }"}), f.take());
    EXPECT_FALSE(f.view->isBuffering());
    EXPECT_EQ("", f.shadow->failure());

    f.view->startBuffering();
    f.take();
    f.view->flush();  // nothing happened: an empty event
    EXPECT_EQ((Lines{"o { version 0 }"}), f.take());
}

TEST(EventBufferTableTransformerTest, MixedChangesReplayOnTheMirror)
{
    std::mt19937 random(3);
    Fixture      f(6);
    for (int round = 0; round < 30; ++round) {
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
                    f.base->setCells(int(random() % rows), int(random() % 2),
                                     {Datum::createInteger(int(random() % 99))});
                }
                break;
              default:
                if (f.base->numColumns() < 4) {
                    f.base->insertColumn(int(random() % 2), "x");
                }
                else {
                    f.base->removeColumns(0, 1);
                }
            }
        }
        f.view->flush();
        ASSERT_EQ("", f.shadow->failure()) << round;
    }
}

TEST(EventBufferTableTransformerTest, ScopesFollowTheInstrumentationFlag)
{
    Fixture                f(1);
    tukp::TestInstrumentor recorder;
    f.view->setInstrumentor(&recorder);
    f.view->startBuffering();
    f.base->setCells(0, 0, {Datum::createInteger(1)});
    EXPECT_EQ(1, recorder.depth());
    f.view->flush();
    EXPECT_EQ((Lines{"begin buffering", "beginEvent emitProcessEvent", "end",
                     "end"}),
              recorder.log());
    recorder.clear();
    tukp::InstrumentorUtil::setContextInstrumentation(true);
    f.view->startBuffering();
    EXPECT_EQ(0, recorder.depth());
    f.view->flush();
    tukp::InstrumentorUtil::setContextInstrumentation(false);
    EXPECT_EQ((Lines{"begin startBuffering", "end", "begin flush",
                     "beginEvent emitProcessEvent", "end", "end"}),
              recorder.log());
    f.view->setInstrumentor(nullptr);
}

TEST(EventBufferTableTransformerTest, WritesAndStatisticsGoToTheBase)
{
    Fixture          f(2);
    tukp::TableError error;
    EXPECT_EQ(0, f.view->setValueChecked(&error, 1, 1, Datum::createInteger(4)));
    EXPECT_EQ(-1, f.view->setValueChecked(&error, 5, 1, Datum::createInteger(4)));
    f.view->setValue(0, 0, Datum::createInteger(8));
    EXPECT_EQ(8, f.cell(0, 0));
    EXPECT_EQ(4, f.cell(1, 1));
    EXPECT_EQ(3u, f.view->statistics()->setValueCount);
    EXPECT_EQ(0, f.view->columnIndex("a"));
    EXPECT_EQ("b", f.view->columnInfo(1).name);
    EXPECT_EQ("", f.shadow->failure());
}

TEST(EventBufferTableTransformerTest, EverythingGoesBackToTheAllocator)
{
    kyrma::TestAllocator allocator;
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                &allocator, std::vector<std::string>{"a"}, &allocator);
        TestScriptedTable          *base = table.get();
        EventBufferTableTransformer view(
            kyrma::ManagedPtr<tukp::Table>(std::move(table)), &allocator);
        tukpi::TestTableObserver observer;
        view.appendObserver(&observer);
        view.startBuffering();
        base->insertRows(0, {{Datum::createInteger(1)}});
        view.removeObserver(&observer);
        // Destroyed while buffering.
    }
    EXPECT_EQ(0, allocator.numBytesInUse());
}

}  // namespace
}  // namespace tukx_eventbuffertabletransformer_t
