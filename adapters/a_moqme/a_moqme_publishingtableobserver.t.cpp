/*
 * Drives a real table and model through the observer and checks what a subscriber ends up with.
 * The fixture changes `table`, the observer publishes through `model`, and `subscriber` collects
 * the messages. `newUpdates` and `newRecaps` hand out what has arrived since their last call, and
 * a `Mirror` applies those messages in order to a table of its own. Tests then compare the mirror
 * with `expected`, read straight from the source table, and the observer's key cache with the
 * table's row order. A mirror must receive the messages from the first one on, since later ones
 * carry only changes.
 */
#include <a_moqme_publishingtableobserver.h>

#include <a_moqme_messagedatumutil.h>

#include <moqmsg_headers.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_messagereader.h>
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
#include <tukt_tableevent.h>
#include <tukt_tableeventutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace a_moqme_publishingtableobserver_test {
namespace {

using a_moqme::PublishingTableObserver;
using kemd::Datum;
typedef std::vector<std::string>                        Lines;
// Being a sorted map, this ignores row order when two sides are compared; tests that care about
// order compare `Lines` of keys instead.
typedef std::map<std::string, std::vector<std::string>> Records;   // key -> field values

// Reduces a datum to comparable text. Type is lost on the way: the integer 5 and the string "5"
// both give 5, and a string spelling NIL looks like a null.
std::string text(const Datum &datum)
{
    if (datum.type() == Datum::e_NIL) {
        return "NIL";
    }
    if (datum.type() == Datum::e_STRING) {
        return std::string(datum.theString());
    }
    std::ostringstream out;
    out << datum;
    return out.str();
}

std::string cell(const tukp::Table &table, int row, int column)
{
    // `value` owns the datum only until this function returns, so the text is built as a string of
    // its own before that.
    kemd::ManagedDatum value;
    table.getValue(&value, row, column);
    return text(value.datum());
}

// A subscriber's copy of the published model: every message applied in
// order to an indexed table keyed by record id, one column per field id.
struct Mirror {
    tukb::IndexedTable                        table{tukp::ColumnId("recordId")};
    a_moqme::MessageDatumUtil::FieldColumnMap map;
    std::vector<int>                          fieldIds;

    // Column 0 holds the record id and field `ids[i]` goes to column i + 1, so {10, 11} maps 10 to
    // column 1 and 11 to column 2. List the ids in the order of the column names given to
    // `expected`, because values are compared by position.
    explicit Mirror(std::vector<int> ids)
    : fieldIds(ids)
    {
        std::vector<tukp::ColumnInfo> columns{
            tukp::ColumnInfo("recordId", tukp::ColumnType::e_ANY)};
        for (std::size_t i = 0; i < ids.size(); ++i) {
            columns.emplace_back("f" + std::to_string(ids[i]), tukp::ColumnType::e_ANY);
            map[std::uint32_t(ids[i])] = int(i) + 1;
        }
        table.insertCols(0, columns.data(), int(columns.size()));
    }

    // Returns void because ASSERT_EQ can be used only in functions that do. Each message is
    // applied inside one transaction on the mirror's table.
    void apply(const kuwb::Blob &message)
    {
        table.beginTransaction();
        ASSERT_EQ(0, a_moqme::MessageDatumUtil::applyMessage(nullptr, &table, message, map, -1));
        table.endTransaction();
    }

    Records records() const
    {
        Records out;
        for (int row = 0; row < table.numRows(); ++row) {
            // Rows sharing a key append to the same entry, so a duplicate record shows up as a
            // list of four values instead of two rather than being hidden.
            auto &values = out[cell(table, row, 0)];
            for (int c = 1; c < table.numColumns(); ++c) {
                values.push_back(cell(table, row, c));
            }
        }
        return out;
    }
};

// Member order matters here: members are destroyed in reverse, so `observer` outlives `logging`,
// and `factory`, `dataPool`, `subscriber` and `clock` outlive the fixture's hold on the model that
// is set up with them.
struct ObserverTest : ::testing::Test {
    kivl_TestObserver                        observer;
    kivl_LoggerManager                       logging{&observer, levels()};
    kuwb::PooledBlobBufferFactory            factory{8192};
    moqit::RecordPool<moqit::SubscriberData> dataPool;
    moqsdk::TestSubscriber                   subscriber{"S"};
    moqsdk::TestClock                        clock;
    std::shared_ptr<tukb::BasicTable>        table;
    std::shared_ptr<moqsdk::Model>           model;
    std::size_t                              seenUpdates = 0;
    std::size_t                              seenRecaps  = 0;

    // Static because it runs in the initializer of `logging`, while the fixture is still being
    // built. Warnings have to get through to `observer`, as `count` searches the messages
    // collected there.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_WARN, kivl_Severity::e_WARN, 0, 0);
        return c;
    }

    void SetUp() override
    {
        // Raised here and lowered in `TearDown`, so the two must stay paired or the count leaks
        // into later tests.
        ++moqsdk::SdkUtil::warningSuppressionCount;
        moqsdk::ModelParameters p;
        p.modelId           = 7;
        p.descriptor.name   = moxu::Symbol("app.test");
        p.fields            = {"px", "qty", "note"};
        p.blobBufferFactory = &factory;
        p.messageVersion    = 1;
        p.dataPool          = &dataPool;
        p.clock             = clock.modelClock();
        model               = std::make_shared<moqsdk::Model>(std::move(p));
        model->setSubscriber(&subscriber);

        table = freshTable();
    }

    // A table with the columns id, px, qty and note.
    static std::shared_ptr<tukb::BasicTable> freshTable()
    {
        auto fresh = std::make_shared<tukb::BasicTable>();
        const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("id", tukp::ColumnType::e_ANY),
                                            tukp::ColumnInfo("px", tukp::ColumnType::e_ANY),
                                            tukp::ColumnInfo("qty", tukp::ColumnType::e_ANY),
                                            tukp::ColumnInfo("note", tukp::ColumnType::e_ANY)};
        fresh->insertCols(0, columns, 4);
        return fresh;
    }

    void TearDown() override
    {
        // Runs after the test body has ended, so an observer held in a local variable is already
        // destroyed and has left the table when the model stops.
        model->setStopped();
        --moqsdk::SdkUtil::warningSuppressionCount;
    }

    // The transaction makes the append and the three cell writes one event; without it an observer
    // would first see a row with no key. The `note` cell is left unset.
    void addRow(const std::string &id, int px, int qty)
    {
        const int row = table->numRows();
        table->beginTransaction();
        table->appendRows(1);
        table->setValue(row, 0, Datum::createStringRef(id, nullptr));
        table->setValue(row, 1, Datum::createInteger(px));
        table->setValue(row, 2, Datum::createInteger(qty));
        table->endTransaction();
    }

    // Observes whatever `table` points to at the time of the call, with "id" as key. The default
    // mapping leaves `note` out, which gives tests a column that is not published. The caller must
    // keep the result, since destroying it ends the observation.
    std::unique_ptr<PublishingTableObserver> observe(PublishingTableObserver::Fields fields = {
                                                         {10, "px"}, {11, "qty"}})
    {
        return std::make_unique<PublishingTableObserver>(table, model, "id", fields);
    }

    // The updates published since the last call.
    std::vector<moqit::SubscriberData> newUpdates()
    {
        auto all = subscriber.updates();
        std::vector<moqit::SubscriberData> fresh(all.begin() + long(seenUpdates), all.end());
        // Moving the mark consumes the updates: a test that calls this directly must apply them
        // itself if its mirror needs them, because `applyNew` will not see them again.
        seenUpdates = all.size();
        return fresh;
    }
    std::vector<moqit::SubscriberData> newRecaps()
    {
        auto all = subscriber.recaps();
        std::vector<moqit::SubscriberData> fresh(all.begin() + long(seenRecaps), all.end());
        seenRecaps = all.size();
        return fresh;
    }

    void applyNew(Mirror *mirror)
    {
        for (const auto &data : newUpdates()) {
            mirror->apply(data.message);
        }
    }

    // What a subscriber should hold: key -> the published columns' values
    // (NIL for a column the table no longer has).
    Records expected(const std::vector<std::string> &columns = {"px", "qty"}) const
    {
        Records out;
        // The key column is looked up by name, so this still works when a test puts "id" back at
        // another position.
        const int key = table->columnIndex("id");
        for (int row = 0; row < table->numRows(); ++row) {
            auto &values = out[cell(*table, row, key)];
            for (const std::string &name : columns) {
                const int c = table->columnIndex(name);
                values.push_back(c < 0 ? "NIL" : cell(*table, row, c));
            }
        }
        return out;
    }

    // Gives the cached keys in cache order, which should equal row order, so comparing with
    // `tableKeys` catches entries that are right but misplaced.
    Lines keys(const PublishingTableObserver &o) const
    {
        Lines out;
        for (const auto &k : o.keyCache()) {
            out.push_back(text(k.datum()));
        }
        return out;
    }
    // Reads the keys from column 0, so it holds only while "id" is the first column.
    Lines tableKeys() const
    {
        Lines out;
        for (int row = 0; row < table->numRows(); ++row) {
            out.push_back(cell(*table, row, 0));
        }
        return out;
    }

    int count(const std::string &fragment) const
    {
        int n = 0;
        for (const std::string &m : observer.messages()) {
            // Adds one per matching message, however often the fragment occurs in it.
            n += m.find(fragment) != std::string::npos;
        }
        return n;
    }
};

TEST_F(ObserverTest, TheTableAndEveryEventReachASubscriberIntact)
{
    addRow("a", 1, 10);
    addRow("b", 2, 20);
    Mirror mirror({10, 11});
    auto   o = observe();
    ASSERT_EQ(1u, subscriber.updates().size()) << "the whole table at construction";
    applyNew(&mirror);
    EXPECT_EQ(expected(), mirror.records());

    // Copied as text before the change, so the later comparison does not look at the live cache
    // twice.
    const Lines before = keys(*o);
    table->setValue(1, 1, Datum::createInteger(5));   // cells only
    applyNew(&mirror);
    EXPECT_EQ(expected(), mirror.records());
    EXPECT_EQ(before, keys(*o)) << "cell updates leave the key cache alone";

    addRow("c", 3, 30);
    addRow("d", 4, 40);
    // The rows are a, b, c, d here. Removing row 0 and inserting two at row 1 gives b, two blank
    // rows, c, d; the key writes then make it b, e, f, c, d. The mirror is updated only after the
    // move, so messages of several events must also work in sequence.
    table->removeRows(tukt::IndexRange{0, 1});
    table->insertRows(tukt::IndexRange{1, 2});
    table->setValue(1, 0, Datum::createStringRef("e", nullptr));
    table->setValue(2, 0, Datum::createStringRef("f", nullptr));
    table->moveRows(tukt::IndexMove{0, 3, 1});
    applyNew(&mirror);
    EXPECT_EQ(expected(), mirror.records());
    EXPECT_EQ(tableKeys(), keys(*o));

    table->beginTransaction();   // one event of every row part
    table->removeRows(tukt::IndexRange{2, 1});
    table->moveRows(tukt::IndexMove{0, 2, 2});
    table->insertRows(tukt::IndexRange{0, 1});
    table->setValue(0, 0, Datum::createStringRef("g", nullptr));
    table->setValue(0, 2, Datum::createInteger(70));
    // Rows are numbered as they stand after the removal, move and insertion above, so the observer
    // must match cell changes to rows in their final positions.
    table->setValue(3, 1, Datum::createInteger(99));
    table->endTransaction();
    applyNew(&mirror);
    EXPECT_EQ(expected(), mirror.records());
    EXPECT_EQ(tableKeys(), keys(*o));
}

TEST_F(ObserverTest, AKeyChangedInPlaceLeavesOneRecordAndLaterDeletesTheNewKey)
{
    addRow("a", 1, 10);
    addRow("b", 2, 20);
    Mirror mirror({10, 11});
    auto   o = observe();
    applyNew(&mirror);

    table->setValue(0, 0, Datum::createStringRef("z", nullptr));
    applyNew(&mirror);
    EXPECT_EQ(Records({{"b", {"2", "20"}}, {"z", {"1", "10"}}}), mirror.records())
        << "the old key is deleted and the row published whole under the new one";
    EXPECT_EQ(Lines({"z", "b"}), keys(*o));

    // The row is gone by the time its delete is published, so the key has to come from the cache.
    // Had the cache kept "a", the record "z" would stay in the mirror.
    table->removeRows(tukt::IndexRange{0, 1});
    applyNew(&mirror);
    EXPECT_EQ(Records({{"b", {"2", "20"}}}), mirror.records());

    table->beginTransaction();   // two keys swapped in one event
    addRow("c", 3, 30);
    table->endTransaction();
    // The rows are b (2, 20) and c (3, 30), and afterwards c holds (2, 20) and b holds (3, 30).
    // Each key is both an old and a new one in this event, so a delete applied after the new rows
    // would wipe out a record that should remain.
    table->beginTransaction();
    table->setValue(0, 0, Datum::createStringRef("c", nullptr));
    table->setValue(1, 0, Datum::createStringRef("b", nullptr));
    table->endTransaction();
    applyNew(&mirror);
    EXPECT_EQ(expected(), mirror.records());
    EXPECT_EQ(tableKeys(), keys(*o));
}

TEST_F(ObserverTest, DeletedPublishedColumnsAreNulledAndOthersSendNothing)
{
    addRow("a", 1, 10);
    addRow("b", 2, 20);
    Mirror mirror({10, 11});
    auto   o = observe();
    applyNew(&mirror);

    table->removeCols(tukt::IndexRange{3, 1});   // "note": not published
    // Sending no update or an empty one are both accepted; what is ruled out is a message with
    // groups in it.
    auto updates = newUpdates();
    for (const auto &data : updates) {
        moqmsg::MessageReader reader(data.message);
        EXPECT_EQ(0, reader.numGroups()) << "nothing to say for an unpublished column";
    }
    table->removeCols(tukt::IndexRange{2, 1});   // "qty"
    applyNew(&mirror);
    EXPECT_EQ(expected(), mirror.records());
    EXPECT_EQ(Records({{"a", {"1", "NIL"}}, {"b", {"2", "NIL"}}}), mirror.records());
    // Only id and px are left: the key column has no field id, hence -1, and px keeps 10.
    EXPECT_EQ(std::vector<int>({-1, 10}), std::vector<int>(o->columnFieldIds().begin(),
                                                           o->columnFieldIds().end()));
}

TEST_F(ObserverTest, LosingTheKeyColumnDeletesAllAndFindingItRepublishes)
{
    addRow("a", 1, 10);
    addRow("b", 2, 20);
    Mirror mirror({10, 11});
    auto   o = observe();
    applyNew(&mirror);

    table->removeCols(tukt::IndexRange{0, 1});
    auto updates = newUpdates();
    ASSERT_EQ(1u, updates.size());
    EXPECT_TRUE(moqmsg::MessageReader(updates[0].message).deleteAll());
    // Applied by hand because `newUpdates` has already consumed it.
    mirror.apply(updates[0].message);
    EXPECT_TRUE(mirror.records().empty());
    EXPECT_TRUE(o->keyCache().empty());
    EXPECT_EQ(-1, o->keyColumnIndex());

    // Column 0 is px now that "id" is gone. The write sends nothing, yet the value 3 must appear
    // once the key is back.
    table->setValue(0, 0, Datum::createInteger(3));   // unkeyed: nothing
    EXPECT_TRUE(newUpdates().empty());

    const tukp::ColumnInfo id[] = {tukp::ColumnInfo("id", tukp::ColumnType::e_ANY)};
    // Index 3 puts the column after px, qty and note, so the observer has to find its key by name
    // and not at the old position.
    table->insertCols(3, id, 1);
    table->setValue(0, 3, Datum::createStringRef("x", nullptr));
    table->setValue(1, 3, Datum::createStringRef("y", nullptr));
    applyNew(&mirror);
    // Expects x with (3, 10) and y with (2, 20). The 3 was written while no key existed, so it can
    // reach the mirror only if current cells are published again.
    EXPECT_EQ(expected(), mirror.records());
    EXPECT_EQ(Lines({"x", "y"}), keys(*o));
}

TEST_F(ObserverTest, AKeyColumnTheTableLacksPublishesNothingUntilItAppears)
{
    table->removeCols(tukt::IndexRange{0, 1});
    // The rows exist before the observer does, so silence is due to the missing key and not to an
    // empty table.
    table->appendRows(2);
    auto o = observe();
    table->setValue(0, 0, Datum::createInteger(3));
    EXPECT_TRUE(subscriber.updates().empty());

    const tukp::ColumnInfo id[] = {tukp::ColumnInfo("id", tukp::ColumnType::e_ANY)};
    table->insertCols(0, id, 1);
    EXPECT_EQ(1u, subscriber.updates().size()) << "the whole table once the key exists";
    EXPECT_EQ(0, o->keyColumnIndex());
}

TEST_F(ObserverTest, TwoFieldIdsOnOneColumnPublishTheLarger)
{
    addRow("a", 1, 10);
    Mirror mirror({12});
    auto   o = observe({{10, "px"}, {12, "px"}, {3, "absent"}});
    // There is one entry per table column, so px can carry a single id and 12 wins over 10. Field
    // 3 names a column the table lacks and takes no entry.
    EXPECT_EQ(std::vector<int>({-1, 12, -1, -1}),
              std::vector<int>(o->columnFieldIds().begin(), o->columnFieldIds().end()));
    applyNew(&mirror);
    EXPECT_EQ(expected({"px"}), mirror.records());
}

TEST_F(ObserverTest, UnsupportedValuesAreCountedInAWarning)
{
    addRow("a", 1, 10);
    // Set before the observer exists, so it is the publication made by the constructor that meets
    // the value and logs the warning.
    table->setValue(0, 1, Datum::createUdt(nullptr, 1));
    auto o = observe();
    EXPECT_EQ(1, count("Converted ME event with unsupported values into MOQ message."
                       "  NumUnsupportedValues: 1"));
}

TEST_F(ObserverTest, ALargeTableIsCutIntoMessagesPastTheSizeLimit)
{
    table->beginTransaction();
    table->appendRows(12000);
    for (int row = 0; row < 12000; ++row) {
        table->setValue(row, 0, Datum::createInteger(row));
        table->setValue(row, 1, Datum::createInteger(row * 2));
        table->setValue(row, 2, Datum::createInteger(row * 3));
    }
    table->endTransaction();
    Mirror mirror({10, 11});
    auto   o       = observe();
    auto   updates = newUpdates();
    ASSERT_LT(1u, updates.size());
    // Skips the last message, which holds whatever rows remain and may be of any size.
    for (std::size_t i = 0; i + 1 < updates.size(); ++i) {
        // The cut follows an estimate and not the encoded length, so the bounds are wide: over
        // 51200 and under 204800 bytes for a limit of 102400.
        EXPECT_GT(updates[i].message.length(), PublishingTableObserver::k_MESSAGE_SIZE_LIMIT / 2)
            << "message " << i << " was sent before it filled";
        EXPECT_LT(updates[i].message.length(), PublishingTableObserver::k_MESSAGE_SIZE_LIMIT * 2)
            << "message " << i << " went far past the limit";
    }
    for (const auto &data : updates) {
        mirror.apply(data.message);
    }
    EXPECT_EQ(expected(), mirror.records());
}

TEST_F(ObserverTest, DenseAndSparseRowMovesLeaveTheKeyCacheInTableOrder)
{
    struct Case {
        const char                  *name;
        bool                         dense;
        std::vector<tukt::IndexMove> moves;
    };
    const Case cases[] = {
        {"one short move", false, {{2, 3, 1}}},
        {"a forward move", false, {{7, 1, 2}}},
        {"blocks from the end to the front", true, {{0, 9, 1}, {0, 8, 2}, {1, 7, 3}, {0, 6, 4}}},
        {"with forward and empty moves", true,
         {{0, 9, 1}, {9, 0, 3}, {4, 4, 2}, {0, 8, 2}, {0, 5, 5}, {0, 7, 3}}},
    };
    for (const Case &c : cases) {
        // Confirms that each case falls on the intended side of the move budget for 10 rows;
        // otherwise a changed budget could leave one kind of move list untested without any
        // failure.
        EXPECT_EQ(c.dense, tukt::TableEventUtil::exceedsMoveBudget(
                               10, tukt::Span<tukt::IndexMove>(c.moves.data(), c.moves.size())))
            << c.name;
        // Every case starts again from rows a to j. `observe` picks up the new table, and the
        // observer of the previous case was destroyed at the end of its loop pass.
        table = freshTable();
        for (int i = 0; i < 10; ++i) {
            addRow(std::string(1, char('a' + i)), i, i);
        }
        auto o = observe();
        // The same moves one by one on a second table give the order.
        auto reference = freshTable();
        reference->appendRows(10);
        for (int i = 0; i < 10; ++i) {
            reference->setValue(i, 0, Datum::createStringRef(std::string(1, char('a' + i)), nullptr));
        }
        for (const tukt::IndexMove &move : c.moves) {
            reference->moveRows(move);
        }
        tukt::TableEvent event;
        // The span refers to the moves in `cases` without owning them, so they must stay alive
        // until `processEvent` returns.
        event.rowMoves = tukt::Span<tukt::IndexMove>(c.moves.data(), c.moves.size());
        // The event is handed over directly and `table` itself never moves its rows, so only the
        // key cache is checked, against `reference`.
        o->processEvent(table.get(), event);
        Lines want;
        for (int row = 0; row < 10; ++row) {
            want.push_back(cell(*reference, row, 0));
        }
        EXPECT_EQ(want, keys(*o)) << c.name;
    }
}

TEST_F(ObserverTest, ARecapWhosePredicateSaysStopIsOneFinalPublication)
{
    addRow("a", 1, 10);
    addRow("b", 2, 20);
    // The request must be registered before the observer is made, because the constructor already
    // publishes the recap for it.
    ASSERT_TRUE(model->addRecapRequest(5));
    // Declared before `o`, so it outlives the observer holding a predicate that refers to it.
    int  asked = 0;
    auto o     = std::make_unique<PublishingTableObserver>(
        table, model, 0, 9, 5, [&] { ++asked; return false; }, "id",
        PublishingTableObserver::Fields{{10, "px"}, {11, "qty"}});
    auto recaps = newRecaps();
    ASSERT_EQ(1u, recaps.size());
    moqmsg::RecapHeader header;
    ASSERT_EQ(0, moqmsg::HeaderUtil::loadRecapHeader(&header, recaps[0].message));
    EXPECT_TRUE(header.final);
    EXPECT_EQ(5u, header.requestId);
    EXPECT_TRUE(o->isRecapComplete());
    Mirror mirror({10, 11});
    mirror.apply(recaps[0].message);
    EXPECT_EQ(expected(), mirror.records());

    table->setValue(0, 1, Datum::createInteger(8));
    EXPECT_TRUE(newRecaps().empty()) << "a complete recap ignores events";
    EXPECT_TRUE(newUpdates().empty());
    // One question before the constructor's publication and none for the later event: a complete
    // recap no longer consults the predicate.
    EXPECT_EQ(1, asked);
}

TEST_F(ObserverTest, AnOpenRecapIsNotFinalUntilThePredicateSaysStop)
{
    addRow("a", 1, 10);
    ASSERT_TRUE(model->addRecapRequest(6));
    bool more = true;
    auto o    = std::make_unique<PublishingTableObserver>(
        table, model, 0, 9, 6, [&] { return more; }, "id",
        PublishingTableObserver::Fields{{10, "px"}});
    // Consumes the new recaps and gives one word for each. EXPECT is used because an ASSERT cannot
    // return from a lambda that yields a value.
    auto finals = [&] {
        Lines out;
        for (const auto &data : newRecaps()) {
            moqmsg::RecapHeader header;
            EXPECT_EQ(0, moqmsg::HeaderUtil::loadRecapHeader(&header, data.message));
            out.push_back(header.final ? "final" : "open");
        }
        return out;
    };
    EXPECT_EQ(Lines({"open"}), finals());
    table->setValue(0, 1, Datum::createInteger(2));
    EXPECT_EQ(Lines({"open"}), finals());
    // Changing the flag publishes nothing by itself. The predicate is asked when the next event
    // arrives, and the message carrying that event's value 3 is the final one.
    more = false;
    table->setValue(0, 1, Datum::createInteger(3));
    EXPECT_EQ(Lines({"final"}), finals()) << "the publication after the predicate's no";
    table->setValue(0, 1, Datum::createInteger(4));
    EXPECT_TRUE(finals().empty());
}

}  // namespace
}  // namespace a_moqme_publishingtableobserver_test
