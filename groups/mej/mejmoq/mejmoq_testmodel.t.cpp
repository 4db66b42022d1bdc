/*
 * Exercises mejmoq::MoqTestModel through its public calls: integer-keyed records go in as datum
 * maps, and the results are read back from the model's own record table and from the slot and
 * indexed tables subscribed to it. The fixture supplies the allocator, the descriptor and a
 * publish helper; free functions look cells up by key or by row and return negative codes for
 * anything missing. Subscriptions differ by two flags, recap and clear on disconnect, and much of
 * the file pins down what these mean across connect, disconnect and resubscribe. Other tests make
 * observers throw or allocations fail, then check that no table is left inside a transaction.
 */
#include <mejmoq_testmodel.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>
#include <tukt_indexrange.h>

#include <tukp_columninfo.h>
#include <tukp_tableobserver.h>
#include <tukx_slottabletransformer.h>

#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_sequentialallocator.h>
#include <kyrma_testallocator.h>
#include <tukt_tableevent.h>
#include <moxu_symbol.h>
#include <zukt_conversionexception.h>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

typedef mejmoq::MoqTestModel Model;

// A map datum of (name, integer) entries.
kemd::Datum values(kemd::DatumMapOwningKeysBuilder                                *builder,
                   const std::vector<std::pair<std::string, int>>                 &entries)
{
    // Entries are pushed as they come, with no sorting and no check for duplicates, so the map
    // follows the order of `entries`.
    for (const auto &entry : entries) {
        builder->pushBack(entry.first, kemd::Datum::createInteger(entry.second));
    }
    // The caller owns the committed datum and must destroy it with the allocator given to the
    // builder, as the fixture's publish() does.
    return builder->commit();
}

// An integer datum is created without an allocator, so callers pass the result on and never
// destroy it.
kemd::Datum key(int k) { return kemd::Datum::createInteger(k); }

// The integer under column `name` in the row of `k`, -1 when the row or
// the column is missing, -2 when the cell is not an integer.
int cell(const tukp::Table &table, int k, const std::string &name)
{
    // The codes -1 and -2 share the range of real cell values, so the tests store only positive
    // integers.
    const int column = table.columnIndex(name);
    if (column < 0) {
        return -1;
    }
    // A linear scan that stops at the first matching row; column 0 is taken to hold the key, which
    // is true of both the record table and the indexed tables used here.
    for (int r = 0; r < table.numRows(); ++r) {
        kemd::ManagedDatum value;
        table.getValue(&value, r, 0);
        // The type is tested before theInteger() is called, so a row whose key is not an integer
        // is passed over.
        if (value.datum().type() == kemd::Datum::e_INTEGER && value.datum().theInteger() == k) {
            table.getValue(&value, r, column);
            return value.datum().type() == kemd::Datum::e_INTEGER ? value.datum().theInteger()
                                                                 : -2;
        }
    }
    return -1;
}

// The integer under column `name` in row `row`, -1 when the column is
// missing (slot views show only their named columns).
int at(const tukp::Table &table, int row, const std::string &name)
{
    const int column = table.columnIndex(name);
    // A row past the end also gives -1, so a caller can't tell it from a missing column; `row`
    // must not be negative.
    if (column < 0 || row >= table.numRows()) {
        return -1;
    }
    kemd::ManagedDatum value;
    table.getValue(&value, row, column);
    return value.datum().type() == kemd::Datum::e_INTEGER ? value.datum().theInteger() : -2;
}

class TestModelTest : public ::testing::Test {
  protected:
    // `allocator` is declared ahead of `descriptor`, so it exists before the descriptor is built
    // on it and outlives it at teardown. Keep that order.
    TestModelTest() : descriptor(&allocator)
    {
        descriptor.name = moxu::Symbol("prices");
    }

    void publish(Model *model, int k, const std::vector<std::pair<std::string, int>> &entries)
    {
        kemd::DatumMapOwningKeysBuilder builder(0, 0, &allocator);
        const kemd::Datum               map = values(&builder, entries);
        // The map is destroyed as soon as the model's publish() returns, so whatever a table shows
        // afterwards can't depend on the caller's datum still being alive.
        model->publish(key(k), map);
        kemd::Datum::destroy(map, &allocator);
    }

    kyrma::TestAllocator   allocator;
    moqit::ModelDescriptor descriptor;
};

TEST_F(TestModelTest, RecordTableKeysRecordIdAndAppendsFieldsInOrderOnce)
{
    // The repeated "bid" adds nothing: the key column plus two distinct fields make three columns.
    Model model(descriptor, {"bid", "ask", "bid"}, &allocator);
    // The reference is taken once and read again after addFields(), so the columns must be added
    // to this same table and not to a replacement.
    const tukb::IndexedTable &records = model.recordTable();
    ASSERT_EQ(3, records.numColumns());
    EXPECT_EQ("recordId", records.columnInfo(0).name);
    EXPECT_EQ("field_bid", records.columnInfo(1).name);
    EXPECT_EQ("field_ask", records.columnInfo(2).name);

    model.addFields({"ask", "bid"});   // all known: no column
    EXPECT_EQ(3, records.numColumns());
    model.addFields({"aaa"});   // sorts first by name, still appended last
    ASSERT_EQ(4, records.numColumns());
    EXPECT_EQ("field_aaa", records.columnInfo(3).name);
    // The field map gives a field's column index in the record table, so "aaa" maps to 3, the
    // position checked just above.
    EXPECT_EQ(3u, model.fieldMap().at("aaa"));
}

TEST_F(TestModelTest, PublishUpdatesOneRecordAndIgnoresUnknownNames)
{
    Model model(descriptor, {"bid", "ask"}, &allocator);
    tukx::SlotTableTransformer slot(&allocator);
    model.subscribe(&slot, {{"bid", "Bid"}, {"ask", "Ask"}}, true, true);
    // Connecting before the first publish means the slot table is fed by live updates here, not by
    // a recap.
    model.connect();
    publish(&model, 7, {{"bid", 1}, {"ask", 2}, {"nofield", 9}});
    // Same key, fewer fields: the row is updated, not replaced, so bid goes from 1 to 3 while ask
    // stays at 2.
    publish(&model, 7, {{"bid", 3}});
    EXPECT_EQ(1, model.recordTable().numRows());
    EXPECT_EQ(3, cell(model.recordTable(), 7, "field_bid"));
    EXPECT_EQ(2, cell(model.recordTable(), 7, "field_ask"));   // kept
    EXPECT_EQ(-1, model.recordTable().columnIndex("field_nofield"));
    EXPECT_EQ(1, slot.numRows());
    EXPECT_EQ(3, at(slot, 0, "Bid"));
    EXPECT_EQ(2, at(slot, 0, "Ask"));
}

TEST_F(TestModelTest, PublishOfANonMapFailsAndChangesNothing)
{
    Model model(descriptor, {"bid"}, &allocator);
    try {
        model.publish(key(1), kemd::Datum::createInteger(5));
        FAIL() << "no error";
    }
    catch (const zukt::ConversionException &error) {
        // Only a part of the text is matched, so the exception may put more around it.
        EXPECT_NE(std::string::npos,
                  std::string(error.what()).find("Expected: map but received: int"))
            << error.what();
    }
    // The value must be rejected before a row for key 1 is made; otherwise an empty record would
    // remain.
    EXPECT_EQ(0, model.recordTable().numRows());
}

// Which subscriptions see records published before and during a
// connection, and after a disconnect.
TEST_F(TestModelTest, ConnectRecapsOnlyRecapSubscriptionsAndDisconnectClearsOnlyClearOnes)
{
    // Traced for recap false, clear true: record 1 predates the connection and is not seen (0),
    // record 2 arrives live (1), disconnecting empties the table (0), and reconnecting brings
    // nothing back (0). With recap true and clear false, the second recap meets two rows that are
    // still there and must not double them, so the count stays 2.
    struct Case {
        bool recap;
        bool clear;
        int  afterConnect;      // rows once connected (one record published before)
        int  afterPublish;      // one more record published while connected
        int  afterDisconnect;
        int  afterReconnect;
    } cases[] = {
        {true, true, 1, 2, 0, 2},
        {true, false, 1, 2, 2, 2},
        {false, true, 0, 1, 0, 0},
        {false, false, 0, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "recap " << c.recap << " clear " << c.clear);
        Model model(descriptor, {"bid"}, &allocator);
        tukx::SlotTableTransformer slot(&allocator);
        tukb::IndexedTable         indexed(tukp::ColumnId("key", &allocator), &allocator);
        model.subscribe(&slot, {{"bid", "Bid"}}, c.recap, c.clear);
        model.subscribeIndexed(&indexed, {{"bid", "Bid"}}, c.recap, c.clear);
        publish(&model, 1, {{"bid", 10}});
        // Until connect() nothing reaches a subscriber, whatever its flags; the record waits in
        // the model's own table.
        EXPECT_EQ(0, slot.numRows());
        EXPECT_EQ(0, indexed.numRows());
        model.connect();
        EXPECT_EQ(c.afterConnect, slot.numRows());
        EXPECT_EQ(c.afterConnect, indexed.numRows());
        publish(&model, 2, {{"bid", 20}});
        EXPECT_EQ(c.afterPublish, slot.numRows());
        EXPECT_EQ(c.afterPublish, indexed.numRows());
        // A live record arrives in all four cases, since the flags only govern what happens at
        // connect and disconnect.
        EXPECT_EQ(20, cell(indexed, 2, "Bid"));
        model.disconnect();
        EXPECT_EQ(c.afterDisconnect, slot.numRows());
        EXPECT_EQ(c.afterDisconnect, indexed.numRows());
        model.connect();
        EXPECT_EQ(c.afterReconnect, slot.numRows());
        EXPECT_EQ(c.afterReconnect, indexed.numRows());
        // Both tables are declared after the model and so are destroyed before it; they leave the
        // model first.
        model.unsubscribe(&slot);
        model.unsubscribeIndexed(&indexed);
    }
}

TEST_F(TestModelTest, EraseWhileDisconnectedLeavesAStaleRowOnlyWithoutRecapOrClear)
{
    Model model(descriptor, {"bid"}, &allocator);
    tukx::SlotTableTransformer recapped(&allocator), stale(&allocator);
    // Neither subscription clears on disconnect, so both still hold row 1 afterwards and differ
    // only in recap.
    model.subscribe(&recapped, {{"bid", "Bid"}}, true, false);
    model.subscribe(&stale, {{"bid", "Bid"}}, false, false);
    model.connect();
    publish(&model, 1, {{"bid", 10}});
    EXPECT_EQ(1, stale.numRows());
    model.disconnect();
    // Without a connection the erase changes the record table but is not passed on to the
    // subscribers.
    model.erase(key(1));
    model.erase(key(99));   // absent: no error
    EXPECT_EQ(0, model.recordTable().numRows());
    model.connect();
    // A recap brings the table in line with the model's records, so it also drops rows that no
    // longer have one.
    EXPECT_EQ(0, recapped.numRows());
    EXPECT_EQ(1, stale.numRows());
    // Key 1 has already gone from the record table, yet the erase must still be forwarded.
    // Stopping early because the model has no such record would leave the stale row in place for
    // good.
    model.erase(key(1));   // connected: searched in every table
    EXPECT_EQ(0, stale.numRows());
}

// Counts the events that reach a table's observer.
class CountingObserver : public tukp::TableObserver {
  public:
    // One delivered event counts as one, however many row changes it carries; that is how a merged
    // transaction is told from separate updates.
    int  events  = 0;
    bool pending = false;
    // The flag is raised here, lowered by processEvent() and reported by isEventPending().
    void setEventPending(const tukp::Table *) override { pending = true; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &) override
    {
        pending = false;
        ++events;
    }
    bool isEventPending() const override { return pending; }
};

TEST_F(TestModelTest, ATransactionReachesSubscriberTablesMergedAtItsEnd)
{
    Model model(descriptor, {"bid"}, &allocator);
    tukb::IndexedTable indexed(tukp::ColumnId("key", &allocator), &allocator);
    model.subscribeIndexed(&indexed, {{"bid", "Bid"}}, true, false);
    model.connect();
    CountingObserver observer;
    // Attached only after subscribing and connecting, so the column set-up is not counted and the
    // tally starts at zero for the transaction.
    indexed.appendObserver(&observer);
    model.beginTransaction();
    EXPECT_TRUE(model.isTransactionActive());
    publish(&model, 1, {{"bid", 10}});
    publish(&model, 2, {{"bid", 20}});
    EXPECT_EQ(0, observer.events);
    model.endTransaction();
    EXPECT_FALSE(model.isTransactionActive());
    // Two publishes give one event, because the subscriber's table holds its changes back until
    // the outer transaction ends.
    EXPECT_EQ(1, observer.events);
    EXPECT_EQ(2, indexed.numRows());
    // The observer is declared after the table and dies before it, so it must be detached here.
    indexed.removeObserver(&observer);
}

// Counts as the counting observer does, and throws from every event.
class ThrowingObserver : public CountingObserver {
  public:
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        // The base runs first, so the event is counted and the pending flag lowered even though
        // the call then throws.
        CountingObserver::processEvent(table, event);
        throw std::runtime_error("observer");
    }
};

TEST_F(TestModelTest, AnEndThatThrowsStillEndsEveryTableOfTheTransaction)
{
    Model model(descriptor, {"bid"}, &allocator);
    tukb::IndexedTable first(tukp::ColumnId("key", &allocator), &allocator);
    tukb::IndexedTable second(tukp::ColumnId("key", &allocator), &allocator);
    model.subscribeIndexed(&first, {{"bid", "Bid"}}, true, false);
    model.subscribeIndexed(&second, {{"bid", "Bid"}}, true, false);
    model.connect();
    // Both observers throw, so the test doesn't depend on which table is ended first.
    ThrowingObserver firstObserver, secondObserver;
    first.appendObserver(&firstObserver);
    second.appendObserver(&secondObserver);
    model.beginTransaction();
    publish(&model, 1, {{"bid", 10}});
    publish(&model, 2, {{"bid", 20}});
    // The exception does reach the caller, but only after the remaining tables have been ended;
    // leaving at the first throw would keep the other table in its transaction.
    EXPECT_THROW(model.endTransaction(), std::runtime_error);
    EXPECT_FALSE(model.isTransactionActive());
    for (const tukb::IndexedTable *table : {&first, &second}) {
        EXPECT_FALSE(table->isTransactionActive());
        // The rows are in both tables although the observers threw: the failure lies in the
        // notification, not in the data.
        EXPECT_EQ(20, cell(*table, 2, "Bid"));
    }
    EXPECT_EQ(1, firstObserver.events);
    EXPECT_EQ(1, secondObserver.events);
    first.removeObserver(&firstObserver);
    second.removeObserver(&secondObserver);
}

// Column changes that throw (a failing allocation, from the k-th on, every
// k until the change goes through) leave the table out of its transaction;
// the same change again, with memory, gives the wanted columns.
TEST_F(TestModelTest, ReconciledColumnsThatFailLeaveTheTableOutOfItsTransaction)
{
    // Counts the passes in which an allocation really failed; the check after the loop keeps the
    // test from passing without having met one.
    int failures = 0;
    for (int k = 0;; ++k) {
        SCOPED_TRACE(k);
        // Each pass gets a fresh allocator, and the inner block destroys the table before the
        // blocks in use are counted.
        kyrma::TestAllocator failing;
        {
            tukb::IndexedTable table(tukp::ColumnId("key", &failing), &failing);
            std::vector<std::string> fields;
            ASSERT_TRUE(Model::reconcileColumns(&table, &fields, {{"bid", "Bid"}}));
            // The starting column is built without a limit, so a failure can come only from the
            // change under test. Going from bid as "Bid" to ask as "Ask" plus last as "Bid" needs
            // both an insertion and a replacement, as "Bid" now shows another field.
            failing.setAllocationLimit(k);
            bool threw = false;
            try {
                Model::reconcileColumns(&table, &fields, {{"ask", "Ask"}, {"last", "Bid"}});
            }
            catch (const std::bad_alloc &) {
                threw = true;
            }
            // -1 lifts the limit, so the retry below has memory.
            failing.setAllocationLimit(-1);
            EXPECT_FALSE(table.isTransactionActive());
            if (!threw) {
                break;
            }
            ++failures;
            // The retry starts from whatever columns and `fields` the failed call left behind, and
            // must still end with key, Ask, Bid. This holds only if `fields` keeps matching the
            // columns that are really there.
            Model::reconcileColumns(&table, &fields, {{"ask", "Ask"}, {"last", "Bid"}});
            ASSERT_EQ(3, table.numColumns());
            EXPECT_EQ("Ask", table.columnInfo(1).name);
            EXPECT_EQ("Bid", table.columnInfo(2).name);
        }
        EXPECT_EQ(0, failing.numBlocksInUse());
    }
    EXPECT_LT(0, failures);
}

// A subscription that leaves a shared manager, when the removal of its
// field columns fails (from the k-th allocation on, every k until it goes
// through): the manager's table is out of its transaction, and the other
// subscriber still hears of every later record.
TEST_F(TestModelTest, AFailedLeaveOfASharedManagerKeepsTheOtherSubscriberFed)
{
    int failures = 0;
    for (int k = 0;; ++k) {
        SCOPED_TRACE(k);
        kyrma::TestAllocator failing;
        // Declared outside the block because it is read after the model and its tables are gone.
        bool                 threw = false;
        {
            Model model(descriptor, {"bid", "ask"}, &failing);
            model.connect();
            tukx::SlotTableTransformer leaving(&failing), staying(&failing);
            // Both subscriptions ask for recap and so share one manager; bid is needed by the
            // leaving one alone, so its column is what the leave has to remove.
            model.subscribe(&leaving, {{"bid", "Bid"}}, true, true);
            model.subscribe(&staying, {{"ask", "Ask"}}, true, true);
            publish(&model, 1, {{"bid", 10}, {"ask", 11}});
            failing.setAllocationLimit(k);
            try {
                model.unsubscribe(&leaving);
            }
            catch (const std::bad_alloc &) {
                threw = true;
            }
            // Lifted before the next publish, so that a missing row in `staying` can only be an
            // effect of the failed leave.
            failing.setAllocationLimit(-1);
            publish(&model, 2, {{"bid", 20}, {"ask", 21}});
            // The rows only: a failed column removal leaves the manager's
            // field columns behind its table, which is the manager's own
            // recovery.
            EXPECT_EQ(2, staying.numRows());
            model.unsubscribe(&staying);
            // When the first attempt went through, this repeats it for a table that is no longer
            // subscribed, which must do no harm.
            model.unsubscribe(&leaving);
        }
        // Checked before the loop can break, so the pass in which the leave succeeds is tested for
        // leftover blocks too.
        EXPECT_EQ(0, failing.numBlocksInUse());
        if (!threw) {
            break;
        }
        ++failures;
    }
    EXPECT_LT(0, failures);
}

TEST_F(TestModelTest, RecapSubscriptionsShareAManagerOthersOwnOne)
{
    Model model(descriptor, {"bid", "ask"}, &allocator);
    publish(&model, 1, {{"bid", 10}, {"ask", 11}});
    model.connect();
    tukx::SlotTableTransformer first(&allocator), second(&allocator), own(&allocator);
    // Subscribing while connected recaps at once: the value 10 is there with no further publish.
    model.subscribe(&first, {{"bid", "Bid"}}, true, true);
    // This adds ask to a shared table that already holds record 1 without it, so the existing row
    // has to be filled in from the model.
    model.subscribe(&second, {{"ask", "Ask"}}, true, true);
    EXPECT_EQ(10, at(first, 0, "Bid"));
    EXPECT_EQ(11, at(second, 0, "Ask"));   // refreshed into the shared table
    // Without recap a subscriber must not see earlier records, which a shared table would show it;
    // hence a manager of its own, starting empty.
    model.subscribe(&own, {{"bid", "Bid"}}, false, true);
    EXPECT_EQ(1u, model.numOwnManagers());
    EXPECT_EQ(0, own.numRows());   // starts empty
    EXPECT_EQ(3, model.subscriptionCount());

    model.unsubscribe(&own);
    // An own manager goes away with its one subscription.
    EXPECT_EQ(0u, model.numOwnManagers());
    EXPECT_EQ(2, model.subscriptionCount());
}

TEST_F(TestModelTest, ResubscribingChangesInPlaceOrMovesBetweenManagers)
{
    Model model(descriptor, {"bid", "ask"}, &allocator);
    publish(&model, 1, {{"bid", 10}, {"ask", 11}});
    model.connect();
    tukx::SlotTableTransformer slot(&allocator);
    model.subscribe(&slot, {{"bid", "Bid"}}, true, true);
    // A second subscribe() of the same slot table replaces its columns and adds no subscription:
    // "Bid" is no longer found (-1) and the count stays 1.
    model.subscribe(&slot, {{"ask", "Ask"}}, true, true);   // same flags: in place
    EXPECT_EQ(11, at(slot, 0, "Ask"));
    EXPECT_EQ(-1, at(slot, 0, "Bid"));
    EXPECT_EQ(1, model.subscriptionCount());

    // Changed flags make the slot table leave the shared manager for an own one. The count must
    // still be 1, or the old subscription would have stayed behind.
    model.subscribe(&slot, {{"bid", "Bid"}}, false, false);   // moves to an own manager
    EXPECT_EQ(1u, model.numOwnManagers());
    EXPECT_EQ(1, model.subscriptionCount());
    publish(&model, 2, {{"bid", 20}});
    // The last row is read because record 2 was published last, whatever number of rows the slot
    // table shows before it.
    EXPECT_EQ(20, at(slot, slot.numRows() - 1, "Bid"));

    model.subscribe(&slot, {{"bid", "Bid"}}, true, false);   // and back to a shared one
    EXPECT_EQ(0u, model.numOwnManagers());
    EXPECT_EQ(20, at(slot, slot.numRows() - 1, "Bid"));
}

TEST_F(TestModelTest, SubscriptionDescribesItsColumnsAndFlags)
{
    Model model(descriptor, {"price"}, &allocator);
    tukx::SlotTableTransformer slot(&allocator);
    model.subscribe(&slot, {{"price", "Price"}}, true, false);
    // The returned datum is built in the arena, which frees it as a whole, so nothing here calls
    // destroy.
    kyrma::SequentialAllocator arena(&allocator);
    const kemd::Datum d = model.subscription(0, &arena);
    ASSERT_EQ(kemd::Datum::e_MAP, d.type());
    const kemd::DatumMapRef map = d.theMap();
    ASSERT_EQ(3, map.size());
    // Entries are read by position, which makes their order part of what is tested: columns,
    // recapModel, clearOnDisconnect.
    EXPECT_EQ("columns", map.data()[0].key());
    EXPECT_EQ("recapModel", map.data()[1].key());
    EXPECT_EQ("clearOnDisconnect", map.data()[2].key());
    EXPECT_TRUE(map.data()[1].value().theBoolean());
    EXPECT_FALSE(map.data()[2].value().theBoolean());
    const kemd::DatumArrayRef columns = map.data()[0].value().theArray();
    ASSERT_EQ(1, columns.length());
    const kemd::DatumMapRef column = columns[0].theMap();
    // "name" is the column as the subscriber sees it, "field" the model's field that feeds it.
    EXPECT_EQ("Price", column.findUnsorted("name")->theString());
    EXPECT_EQ("price", column.findUnsorted("field")->theString());
    // One subscription has index 0 only; an index past the end yields nil and no error.
    EXPECT_EQ(kemd::Datum::e_NIL, model.subscription(1, &arena).type());
}

TEST_F(TestModelTest, IndexedColumnsAreReconciledWithTheSubscription)
{
    Model model(descriptor, {"bid", "ask", "last"}, &allocator);
    publish(&model, 1, {{"bid", 10}, {"ask", 11}, {"last", 12}});
    model.connect();
    tukb::IndexedTable table(tukp::ColumnId("key", &allocator), &allocator);
    // The table arrives with just its key column; the subscription adds "Bid" and, being connected
    // with recap, fills it.
    model.subscribeIndexed(&table, {{"bid", "Bid"}}, true, true);
    ASSERT_EQ(2, table.numColumns());
    EXPECT_EQ("key", table.columnInfo(0).name);
    EXPECT_EQ("Bid", table.columnInfo(1).name);
    EXPECT_EQ(10, cell(table, 1, "Bid"));

    // One more pair: only that column is inserted; the old one stays.
    CountingObserver observer;
    table.appendObserver(&observer);
    model.subscribeIndexed(&table, {{"bid", "Bid"}, {"ask", "Ask"}}, true, true);
    ASSERT_EQ(3, table.numColumns());
    EXPECT_EQ("Ask", table.columnInfo(2).name);
    EXPECT_EQ(11, cell(table, 1, "Ask"));
    EXPECT_EQ(10, cell(table, 1, "Bid"));

    // A pair whose field changed replaces its column, order follows pairs.
    model.subscribeIndexed(&table, {{"ask", "Ask"}, {"last", "Bid"}}, true, true);
    ASSERT_EQ(3, table.numColumns());
    EXPECT_EQ("Ask", table.columnInfo(1).name);
    EXPECT_EQ("Bid", table.columnInfo(2).name);
    EXPECT_EQ(11, cell(table, 1, "Ask"));
    // 12 and not 10 shows that the column kept its name but was rebuilt from the field last.
    EXPECT_EQ(12, cell(table, 1, "Bid"));
    table.removeObserver(&observer);

    // The same pairs again: nothing to do.
    std::vector<std::string> fields{"ask", "last"};
    // `fields` names the field behind each column after the key, in column order: ask for "Ask",
    // last for "Bid". The result is false when the columns already match the pairs.
    EXPECT_FALSE(Model::reconcileColumns(&table, &fields, {{"ask", "Ask"}, {"last", "Bid"}}));

    model.unsubscribeIndexed(&table);
    // Leaving takes the mapped columns away and gives the table back with its key column only.
    EXPECT_EQ(1, table.numColumns());
    EXPECT_EQ(0, model.subscriptionCount());
}

// The subscriber owns its indexed table: columns it takes away afterwards
// leave the model's map naming columns past the table's end.  A row sent
// then writes every field whose column is still there, skips the others
// with a log record, and the fan-out reports it.
TEST_F(TestModelTest, ColumnsTakenFromAnIndexedTableAreNotWrittenPastItsEnd)
{
    // Columns start as key 0, Bid 1, Ask 2. Removing two from index 1 leaves only the key;
    // removing one from index 2 leaves Bid, which must then take the new value 20.
    struct Case {
        const char *name;
        int         first;   // the columns the table's owner removes
        int         count;
        int         bid;     // what the table shows afterwards, -1 no column
        int         ask;
    };
    const Case cases[] = {
        {"both mapped columns", 1, 2, -1, -1},
        {"the last one", 2, 1, 20, -1},
    };
    kivl_TestObserver  logs;
    // Declared after `logs`, so the logger manager is destroyed before the observer it was given.
    kivl_LoggerManager logging(&logs, kivl_LoggerManagerConfiguration());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        Model model(descriptor, {"bid", "ask"}, &allocator);
        publish(&model, 1, {{"bid", 10}, {"ask", 11}});
        model.connect();
        tukb::IndexedTable table(tukp::ColumnId("key", &allocator), &allocator);
        model.subscribeIndexed(&table, {{"bid", "Bid"}, {"ask", "Ask"}}, true, false);
        ASSERT_EQ(3, table.numColumns());
        ASSERT_EQ(11, cell(table, 1, "Ask"));

        table.removeCols(tukt::IndexRange{c.first, c.count});
        const int columns = table.numColumns();
        publish(&model, 1, {{"bid", 20}, {"ask", 21}});
        // A publish must not bring back columns that the owner removed; only subscribing again
        // does.
        ASSERT_EQ(columns, table.numColumns());
        if (c.bid >= 0) {
            EXPECT_EQ(c.bid, cell(table, 1, "Bid"));
        }
        EXPECT_EQ(-1, table.columnIndex("Ask"));
        int skipped = 0;
        for (const std::string &m : logs.messages()) {
            skipped += m.find("out of range") != std::string::npos;
        }
        // One log record for the row, not one per field: the first case skips two fields and still
        // expects 1. It is checked before propagateRow() sends the row again.
        EXPECT_EQ(1, skipped);
        const int row = 0;
        // Record 1 is the only one, so its row is 0. A non-zero result tells that some mapped
        // field could not be written.
        EXPECT_NE(0, model.propagateRow(key(1), row));

        // The recap of a subscription that comes back rebuilds its columns.
        model.subscribeIndexed(&table, {{"bid", "Bid"}, {"ask", "Ask"}}, true, false);
        EXPECT_EQ(0, model.propagateRow(key(1), row));
        EXPECT_EQ(20, cell(table, 1, "Bid"));
        // 21 was never written to this table before, so it has to come from the model's record
        // table, which took the whole publish.
        EXPECT_EQ(21, cell(table, 1, "Ask"));
        model.unsubscribeIndexed(&table);
    }
}

TEST_F(TestModelTest, AnIndexedTableKeepsItsFirstSubscriptionsFlags)
{
    Model model(descriptor, {"bid"}, &allocator);
    tukb::IndexedTable table(tukp::ColumnId("key", &allocator), &allocator);
    model.subscribeIndexed(&table, {{"bid", "Bid"}}, true, false);
    // The clear flag given here is ignored, unlike a slot table's, whose changed flags move it to
    // another manager.
    model.subscribeIndexed(&table, {{"bid", "Bid"}}, true, true);
    model.connect();
    publish(&model, 1, {{"bid", 1}});
    model.disconnect();
    EXPECT_EQ(1, table.numRows());   // the first flags: no clear
}

}  // close unnamed namespace
