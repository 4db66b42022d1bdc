// A table changed by a sequence of edits the input picks (rows appended,
// inserted, removed and moved, cells and keys written, keys swapped,
// published, unpublished and key columns removed and put back, some edits
// grouped into one transaction), watched by an
// a_moqme::PublishingTableObserver.  Every update it publishes is applied
// with a_moqme::MessageDatumUtil::applyMessage to a mirror keyed by record
// id.  Checks after every edit: while a column is published, the mirror
// holds exactly one record per row of the table with the values of the
// published columns; the observer's key cache is the table's key column.

#include <a_moqme_messagedatumutil.h>
#include <a_moqme_publishingtableobserver.h>

#include <moqsdk_model.h>
#include <moqsdk_sdkutil.h>
#include <moqsdk_testutil.h>

#include <tukb_basictable.h>
#include <tukb_indexedtable.h>
#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_moqme_publishing {

namespace {

// Maps the printed key to the printed published values. Values are appended, so two rows with the
// same key would leave four entries under it instead of two and could not pass for one record.
typedef std::map<std::string, std::vector<std::string>> Records;

// The order matters: expected() appends the values in this order, and Mirror::records() appends
// field 10 and then field 11.
const char *const k_PUBLISHED[] = {"a", "b"};   // field ids 10 and 11

std::string text(const tukp::Table &table, int row, int column)
{
    kemd::ManagedDatum value;   // a missing column reads as NIL
    // A negative column is what callers pass on from columnIndex for a missing name; the value
    // then stays at its default and is printed as such.
    if (column >= 0) {
        table.getValue(&value, row, column);
    }
    std::ostringstream out;
    out << value.datum();
    return out.str();
}

// Without the key column the result is empty, so the mirror must have dropped all its records by
// then.
Records expected(const tukp::Table &table)
{
    Records   out;
    const int key = table.columnIndex("id");
    for (int row = 0; key >= 0 && row < table.numRows(); ++row) {
        auto &values = out[text(table, row, key)];
        for (const char *name : k_PUBLISHED) {
            // A missing column still gets its place in the list, which keeps a and b from changing
            // positions.
            values.push_back(text(table, row, table.columnIndex(name)));
        }
    }
    return out;
}

struct Mirror {
    tukb::IndexedTable                        table{tukp::ColumnId("recordId")};
    // Sends field 10 to column 1 and field 11 to column 2; the numbers must agree with the columns
    // inserted below, where column 0 is the record id.
    a_moqme::MessageDatumUtil::FieldColumnMap map{{10, 1}, {11, 2}};

    Mirror()
    {
        const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("recordId", tukp::ColumnType::e_ANY),
                                            tukp::ColumnInfo("f10", tukp::ColumnType::e_ANY),
                                            tukp::ColumnInfo("f11", tukp::ColumnType::e_ANY)};
        table.insertCols(0, columns, 3);
    }

    // Builds the same shape as expected(), so that the two can be compared directly.
    Records records() const
    {
        Records out;
        for (int row = 0; row < table.numRows(); ++row) {
            auto &values = out[text(table, row, 0)];
            values.push_back(text(table, row, 1));
            values.push_back(text(table, row, 2));
        }
        return out;
    }
};

// The edits; keys stay unique, so that one row is one record.
struct Editor {
    tukb::BasicTable *table;
    // Shared with the caller's loop, not owned: each draw made by an edit uses up input that the
    // loop tests for its end.
    FuzzInput        *in;
    // Only increases, so the key of a removed row is not handed out again. With three initial rows
    // holding 1 to 3, the next key is 4.
    int               nextKey = 1;

    void setKey(int row)
    {
        const int key = table->columnIndex("id");
        if (key >= 0) {
            table->setValue(row, key, kemd::Datum::createInteger(nextKey++));
        }
    }

    // When the column is missing nothing is written, and no input is used up either.
    void setValue(int row, const char *name)
    {
        const int column = table->columnIndex(name);
        if (column >= 0) {
            table->setValue(row, column, kemd::Datum::createInteger(in->takeInRange(-50, 50)));
        }
    }

    void edit()
    {
        // Row count before the edit. The cases that need an existing row test it first, as 0 to
        // rows - 1 is no valid range for an empty table.
        const int rows = table->numRows();
        switch (in->takeInRange(0, 9)) {
          case 0: {   // append rows with keys
            const int count = in->takeInRange(1, 4);
            // The transaction makes the new rows and their keys one event, so the observer is not
            // shown rows whose keys are still unset.
            table->beginTransaction();
            table->appendRows(count);
            // The old row count is the index of the first new row: with 3 rows and 2 appended,
            // rows 3 and 4 are filled.
            for (int row = rows; row < rows + count; ++row) {
                setKey(row);
                setValue(row, "a");
            }
            table->endTransaction();
            break;
          }
          case 1: {   // insert rows with keys
            // The position may equal the row count, which inserts at the end.
            const int at = in->takeInRange(0, rows), count = in->takeInRange(1, 3);
            table->beginTransaction();
            table->insertRows(tukt::IndexRange{at, count});
            for (int row = at; row < at + count; ++row) {
                setKey(row);
            }
            table->endTransaction();
            break;
          }
          case 2:
            if (rows > 0) {
                const int at = in->takeInRange(0, rows - 1);
                // The count is limited to what follows the start: with 5 rows and a start of 3,
                // one or two rows are removed.
                table->removeRows(tukt::IndexRange{at, in->takeInRange(1, rows - at)});
            }
            break;
          case 3:
            if (rows > 1) {
                const int from  = in->takeInRange(0, rows - 1);
                const int count = in->takeInRange(1, rows - from);
                table->moveRows(tukt::IndexMove{in->takeInRange(0, rows), from, count});
            }
            break;
          case 4:
            if (rows > 0) {
                setValue(in->takeInRange(0, rows - 1), k_PUBLISHED[in->takeInRange(0, 1)]);
            }
            break;
          case 5:   // a key changed in place
            if (rows > 0) {
                setKey(in->takeInRange(0, rows - 1));
            }
            break;
          case 6:   // two keys swapped in one event
            if (rows > 1 && table->columnIndex("id") >= 0) {
                const int key = table->columnIndex("id");
                const int x = in->takeInRange(0, rows - 1), y = in->takeInRange(0, rows - 1);
                // Both keys are read before either is written, since the first write overwrites
                // the key of row x. With keys 1 and 2, both rows hold 2 between the writes, and
                // the transaction keeps that duplicate from being an event of its own. If x equals
                // y, the row gets its own key back.
                kemd::ManagedDatum first, second;
                table->getValue(&first, x, key);
                table->getValue(&second, y, key);
                table->beginTransaction();
                table->setValue(x, key, second.datum());
                table->setValue(y, key, first.datum());
                table->endTransaction();
            }
            break;
          case 7: {   // a column removed, or put back when missing
            // Column "c" is not published, so removing or inserting it may shift the published
            // columns but must leave the mirrored records as they were.
            const char *names[] = {"a", "b", "c"};
            const char *name    = names[in->takeInRange(0, 2)];
            const int   column  = table->columnIndex(name);
            if (column >= 0) {
                table->removeCols(tukt::IndexRange{column, 1});
            }
            else {
                const tukp::ColumnInfo info[] = {tukp::ColumnInfo(name, tukp::ColumnType::e_ANY)};
                table->insertCols(in->takeInRange(0, table->numColumns()), info, 1);
            }
            break;
          }
          case 8: {   // the key column removed, or put back with fresh keys
            const int key = table->columnIndex("id");
            if (key >= 0) {
                table->removeCols(tukt::IndexRange{key, 1});
            }
            else {
                const tukp::ColumnInfo info[] = {tukp::ColumnInfo("id", tukp::ColumnType::e_ANY)};
                table->beginTransaction();
                // The column may come back at another position. Its rows get new keys from nextKey
                // instead of their former ones, so they count as new records.
                table->insertCols(in->takeInRange(0, table->numColumns()), info, 1);
                for (int row = 0; row < rows; ++row) {
                    setKey(row);
                }
                table->endTransaction();
            }
            break;
          }
          default: {   // a few edits as one event
            table->beginTransaction();
            // The loop may stop early when the input runs out, but it falls through to
            // endTransaction, so the transaction is closed in either case.
            const int count = in->takeInRange(1, 4);
            for (int i = 0; i < count && in->remaining() > 0; ++i) {
                // Choices 4 and 5 both reach the default branch, which makes a cell write twice as
                // likely as each other edit.
                const int choice = in->takeInRange(0, 5);   // no column edits inside
                switch (choice) {
                  case 0: {
                    // Earlier edits in the same group may have changed the number of rows, so it
                    // is read afresh here and in the branches below; rows would be out of date.
                    const int n = table->numRows();
                    table->appendRows(1);
                    setKey(n);
                    break;
                  }
                  case 1:
                    if (table->numRows() > 0) {
                        table->removeRows(tukt::IndexRange{
                            in->takeInRange(0, table->numRows() - 1), 1});
                    }
                    break;
                  case 2:
                    if (table->numRows() > 1) {
                        const int n = table->numRows();
                        table->moveRows(tukt::IndexMove{in->takeInRange(0, n),
                                                        in->takeInRange(0, n - 1), 1});
                    }
                    break;
                  case 3:
                    if (table->numRows() > 0) {
                        setKey(in->takeInRange(0, table->numRows() - 1));
                    }
                    break;
                  default:
                    if (table->numRows() > 0) {
                        setValue(in->takeInRange(0, table->numRows() - 1),
                                 k_PUBLISHED[in->takeInRange(0, 1)]);
                    }
                    break;
                }
            }
            table->endTransaction();
            break;
          }
        }
    }
};

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();
    // This counter outlives the call, so the increment must be matched by the decrement at the
    // end; a return added in between would leave it raised for later inputs.
    ++moqsdk::SdkUtil::warningSuppressionCount;

    FuzzInput                                in(data, size);
    // The model is given pointers to the factory and the pool, and later to the subscriber. They
    // are declared before it, so on leaving the function they are destroyed after the local model
    // pointer.
    kuwb::PooledBlobBufferFactory            buffers(8192);
    moqit::RecordPool<moqit::SubscriberData> pool;
    moqsdk::TestSubscriber                   subscriber("S");
    moqsdk::TestClock                        clock;
    moqsdk::ModelParameters                  p;
    p.modelId           = 1;
    p.descriptor.name   = moxu::Symbol("app.fuzz");
    p.fields            = {"a", "b"};
    p.blobBufferFactory = &buffers;
    p.messageVersion    = 1;
    p.dataPool          = &pool;
    p.clock             = clock.modelClock();
    auto model          = std::make_shared<moqsdk::Model>(std::move(p));
    // Set before the observer exists, because the mirror starts empty and needs the updates from
    // the first one on.
    model->setSubscriber(&subscriber);

    auto table = std::make_shared<tukb::BasicTable>();
    const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("id", tukp::ColumnType::e_ANY),
                                        tukp::ColumnInfo("a", tukp::ColumnType::e_ANY),
                                        tukp::ColumnInfo("b", tukp::ColumnType::e_ANY),
                                        tukp::ColumnInfo("c", tukp::ColumnType::e_ANY)};
    table->insertCols(0, columns, 4);
    Editor editor{table.get(), &in};
    const int initial = in.takeInRange(0, 5);
    table->appendRows(initial);
    // These rows are in the table before the observer is built, so their records must reach the
    // mirror through what it publishes for the existing content.
    for (int row = 0; row < initial; ++row) {
        editor.setKey(row);
    }

    Mirror      mirror;
    // Number of updates already applied. The subscriber's list keeps the earlier ones, so each
    // step continues from here and applies an update once and in order.
    std::size_t applied = 0;
    {
        // The ids must pair with the columns as in Mirror::map. The enclosing block ends the
        // observer's life before the model is stopped.
        a_moqme::PublishingTableObserver publisher(table, model, "id", {{10, "a"}, {11, "b"}});
        for (int step = 0; step < 64 && in.remaining() > 0; ++step) {
            editor.edit();
            const auto updates = subscriber.updates();
            for (; applied < updates.size(); ++applied) {
                mirror.table.beginTransaction();
                const int rc = a_moqme::MessageDatumUtil::applyMessage(
                    nullptr, &mirror.table, updates[applied].message, mirror.map, -1);
                mirror.table.endTransaction();
                FUZZ_CHECK(rc == 0);
            }
            // A record without any published value has nothing to carry,
            // so the mirror is only comparable while a column is published.
            if (table->columnIndex("a") >= 0 || table->columnIndex("b") >= 0) {
                FUZZ_CHECK(mirror.records() == expected(*table));
            }
            const int key = table->columnIndex("id");
            if (key >= 0) {
                // The size is checked before the loop, which indexes the cache by table row; entry
                // i must equal the key in row i, so moved rows must move in the cache too.
                FUZZ_CHECK(int(publisher.keyCache().size()) == table->numRows());
                for (int row = 0; row < table->numRows(); ++row) {
                    kemd::ManagedDatum value;
                    table->getValue(&value, row, key);
                    FUZZ_CHECK(publisher.keyCache()[std::size_t(row)].datum() == value.datum());
                }
            }
            else {
                FUZZ_CHECK(publisher.keyCache().empty());
            }
        }
    }
    model->setStopped();
    --moqsdk::SdkUtil::warningSuppressionCount;
    return 0;
}

}  // namespace fuzz_moqme_publishing
