#include <tuzxa_bufferstoragetabletransformer.h>

#include <tukx_columnselectiontransformer.h>
#include <tukx_eventbuffertabletransformer.h>
#include <tukx_storagetabletransformer.h>
#include <tukx_testscriptedtable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tuzxa_bufferstoragetabletransformer_t {
namespace {

using kemd::Datum;
using tuzxa::BufferStorageTableTransformer;
using Lines = std::vector<std::string>;

// One observer is not told of pending events before they arrive (the
// table protocol announces only to two or more); buffering announces.
struct Fixture {
    kyrma::TestAllocator                           ta;
    tukx::TestScriptedTable                       *base = nullptr;
    std::unique_ptr<BufferStorageTableTransformer> view;
    std::vector<std::string>                       log;
    tukpi::TestTableObserver                       observer{"o", &log};

    Fixture()
    {
        kyrma::ManagedPtr<tukx::TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<tukx::TestScriptedTable>(
                &ta, std::vector<std::string>{"bid", "ask"});
        for (int r = 0; r < 3; ++r) {
            table->appendRow({Datum::createInteger(r), Datum::createInteger(10 + r)});
        }
        base = table.get();
        view = std::make_unique<BufferStorageTableTransformer>(
            &ta, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        view->appendObserver(&observer);
    }
    ~Fixture() { view->removeObserver(&observer); }

    Lines take()
    {
        Lines lines = log;
        log.clear();
        return lines;
    }
    int cell(int row, int column) const
    {
        kemd::ManagedDatum d;
        view->getValue(&d, row, column);
        return d.datum().theInteger();
    }
};

TEST(BufferStorageTableTransformerTest, ShowsTheBaseAndPassesItsEvents)
{
    Fixture f;
    EXPECT_EQ(3, f.view->numRows());
    EXPECT_EQ(2, f.view->numColumns());
    EXPECT_EQ(1, f.view->columnIndex("ask"));
    EXPECT_EQ("bid", std::string(f.view->columnInfo(0).name));
    EXPECT_EQ(12, f.cell(2, 1));
    kemd::ManagedDatum d;
    EXPECT_EQ(-1, f.view->getValueChecked(&d, 3, 0));
    EXPECT_EQ(nullptr, f.view->valuePtrChecked(&d, 0, 2));

    f.base->setCells(1, 0, {Datum::createInteger(7)});
    EXPECT_EQ((Lines{"o { version 0 cellUpdates [(1, 1, 0, 1)] }"}), f.take());
    EXPECT_EQ(7, f.cell(1, 0));
    f.base->removeRows(0, 1);
    EXPECT_EQ((Lines{"o { version 0 rowDeletes [(0, 1)] }"}), f.take());
    EXPECT_EQ(2, f.view->numRows());
    EXPECT_FALSE(f.view->isEventPending());
}

TEST(BufferStorageTableTransformerTest, AnAppendedColumnFollowsTheBaseColumns)
{
    Fixture f;
    f.view->storage()->appendColumn(tukp::ColumnInfo("mean", tukp::ColumnType::e_UNKNOWN));
    EXPECT_EQ((Lines{"o { version 0 columnInserts [(2, 1)] }"}), f.take());
    ASSERT_EQ(3, f.view->numColumns());
    EXPECT_EQ(2, f.view->columnIndex("mean"));

    // A base column insert goes before the own column.
    f.base->insertColumn(2, "last");
    f.take();
    EXPECT_EQ(3, f.view->columnIndex("mean"));
    EXPECT_EQ(2, f.view->columnIndex("last"));
}

TEST(BufferStorageTableTransformerTest, WritesWhileBufferingAreAnnouncedAtFlush)
{
    Fixture f;
    f.view->storage()->appendColumn(tukp::ColumnInfo("mean", tukp::ColumnType::e_UNKNOWN));
    f.take();

    f.view->buffer()->startBuffering();
    EXPECT_EQ((Lines{"o pending"}), f.take());
    f.view->setValue(0, 2, Datum::createInteger(100));
    EXPECT_EQ(0, f.view->setValueChecked(nullptr, 2, 2, Datum::createInteger(102)));
    f.base->setCells(1, 1, {Datum::createInteger(55)});
    // Readable at once, announced later.
    EXPECT_EQ(100, f.cell(0, 2));
    EXPECT_EQ(102, f.cell(2, 2));
    EXPECT_EQ(55, f.cell(1, 1));
    EXPECT_EQ(Lines{}, f.take());
    EXPECT_TRUE(f.observer.isEventPending());

    f.view->buffer()->flush();
    Lines lines = f.take();
    ASSERT_EQ(1u, lines.size());  // one event for the whole batch
    EXPECT_NE(std::string::npos, lines[0].find("cellUpdates")) << lines[0];
    EXPECT_FALSE(f.observer.isEventPending());

    // Outside buffering a write is its own event.
    f.view->setValue(1, 2, Datum::createInteger(101));
    EXPECT_EQ((Lines{"o { version 0 cellUpdates [(1, 1, 2, 1)] }"}), f.take());
}

// Reads and writes of an appended column through selections in place
// count once for the selection and once for the storage, as the calls
// through the chain did, whether the writes were held back or not and
// whichever table's counters are read when: random reads, runs and
// scattered writes through two selections (sharing the column), writes of
// the storage itself, buffered or not, against the calls made.
TEST(BufferStorageTableTransformerTest, CallsInPlaceCountForTheSelectionAndTheStorage)
{
    std::mt19937 random(1234);
    for (int round = 0; round < 20; ++round) {
        Fixture f;
        f.view->storage()->appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_UNKNOWN));
        auto share = [&f] { return kyrma::ManagedPtr<tukp::Table>(f.view.get(), nullptr, nullptr); };
        tukx::ColumnSelectionTransformer first(share()), second(share());
        first.addColumn("x", "x");
        second.addColumn("x", "x");
        tukx::ColumnSelectionTransformer *const selections[] = {&first, &second};
        tukx::StorageTableTransformer    *const storage      = f.view->storage();
        std::int64_t reads[2] = {0, 0}, writes[2] = {0, 0}, storageWrites = 0, cells = 0;
        int          next[2] = {0, 0};
        for (int step = 0; step < 200; ++step) {
            const int which = int(random() % 2);
            const int rows  = f.view->numRows();
            const int row   = random() % 3 ? next[which] % rows : int(random() % unsigned(rows));
            switch (random() % 6) {
              case 0: {
                kemd::ManagedDatum buffer;
                selections[which]->valuePtr(&buffer, row, 0);
                ++reads[which];
              } break;
              case 1:
                storage->setValue(row, 2, Datum::createInteger(step));
                ++storageWrites;
                ++cells;
                break;
              case 2:
                if (random() % 4 == 0) {
                    f.view->buffer()->isBuffering() ? f.view->buffer()->flush()
                                                    : f.view->buffer()->startBuffering();
                }
                break;
              default:
                selections[which]->setValue(row, 0, Datum::createInteger(step));
                next[which] = row + 1;
                ++writes[which];
                ++cells;
            }
            if (random() % 4 == 0) {
                const std::string where = "round " + std::to_string(round) + " step "
                                        + std::to_string(step);
                switch (random() % 4) {
                  case 0:
                    ASSERT_EQ(reads[0], first.statistics()->valuePtrCount) << where;
                    ASSERT_EQ(writes[0], first.statistics()->setValueCount) << where;
                    break;
                  case 1:
                    ASSERT_EQ(reads[1], second.statistics()->valuePtrCount) << where;
                    ASSERT_EQ(writes[1], second.statistics()->setValueCount) << where;
                    break;
                  case 2:
                    ASSERT_EQ(reads[0] + reads[1], storage->statistics()->valuePtrCount)
                        << where;
                    ASSERT_EQ(writes[0] + writes[1] + storageWrites,
                              storage->statistics()->setValueCount)
                        << where;
                    break;
                  default:
                    // Every cell written is one update of the buffer.
                    ASSERT_EQ(cells, f.view->buffer()->statistics()->cellUpdatesCount) << where;
                }
            }
        }
        EXPECT_EQ(reads[0] + reads[1], storage->statistics()->valuePtrCount);
        EXPECT_EQ(writes[0] + writes[1] + storageWrites, storage->statistics()->setValueCount);
        EXPECT_EQ(writes[0], first.statistics()->setValueCount);
        EXPECT_EQ(reads[1], second.statistics()->valuePtrCount);
        EXPECT_EQ(cells, f.view->buffer()->statistics()->cellUpdatesCount);
        f.view->buffer()->flush();
    }
}

TEST(BufferStorageTableTransformerTest, DestructionReleasesBufferStorageAndBase)
{
    kyrma::TestAllocator ta;
    {
        kyrma::ManagedPtr<tukx::TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<tukx::TestScriptedTable>(
                &ta, std::vector<std::string>{"a"});
        table->appendRow({Datum::createInteger(1)});
        BufferStorageTableTransformer view(&ta, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        view.storage()->appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_UNKNOWN));
        view.setValue(0, 1, Datum::createInteger(3));
        EXPECT_GT(ta.numBytesInUse(), 0);
    }
    EXPECT_EQ(0, ta.numBytesInUse());
}

}  // namespace
}  // namespace tuzxa_bufferstoragetabletransformer_t
