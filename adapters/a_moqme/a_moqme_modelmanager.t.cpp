/*
 * Drives a ModelManager through its public calls and compares column names, cell text and return
 * codes. Where cells matter, the fixture's `feed` builds a message and applies it through
 * `fieldColumns()`, so a value passes from message to base table to the group's filter view, then
 * through the column projection to the slot that is read. `addSubscriber` and `changeSubscription`
 * adjust the base columns themselves, whereas a removal takes two steps: `removeSubscriber`, then
 * `removeFields` with the same list. One test adds an observer that throws, to check field counts
 * against columns after a failure.
 */
#include <a_moqme_modelmanager.h>

#include <a_moqme_messagedatumutil.h>

#include <moqmsg_messagewriter.h>

#include <tukx_slottabletransformer.h>

#include <tukb_nulltable.h>
#include <tukp_columninfo.h>
#include <tukt_tableevent.h>
#include <tukp_tableobserver.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace a_moqme_modelmanager_t {
namespace {

using a_moqme::ModelManager;
using kemd::Datum;
using Lines      = std::vector<std::string>;
using FieldList  = ModelManager::FieldList;
using GroupList  = ModelManager::GroupList;
using Slot       = tukx::SlotTableTransformer;

// A `std::string` because `FieldList` holds string pairs, and a `string_view` does not convert to
// one implicitly.
const std::string k_ID(ModelManager::RECORD_ID_FIELD);

Lines columnNames(const tukp::Table &table)
{
    Lines names;
    for (int c = 0; c < table.numColumns(); ++c) {
        names.emplace_back(table.columnInfo(c).name);
    }
    return names;
}

// A type other than nil, string or integer gives "?", so an unexpected cell type shows up as a
// mismatch in the compared text instead of failing inside an accessor.
std::string text(const Datum &datum)
{
    if (datum.type() == Datum::e_NIL) {
        return "NIL";
    }
    if (datum.type() == Datum::e_STRING) {
        return std::string(datum.theString());
    }
    if (datum.type() == Datum::e_INTEGER) {
        return std::to_string(datum.theInteger());
    }
    return "?";
}

// One string per row, the cells joined by single spaces in column order: a row holding 10 and "x"
// becomes "10 x".
Lines rows(const tukp::Table &table)
{
    Lines out;
    for (int r = 0; r < table.numRows(); ++r) {
        std::string line;
        for (int c = 0; c < table.numColumns(); ++c) {
            kemd::ManagedDatum value;
            table.getValue(&value, r, c);
            line += (c ? " " : "") + text(value.datum());
        }
        out.push_back(line);
    }
    return out;
}

// Members are destroyed in reverse order, so the slots go before the manager and the manager
// before the allocator whose address it was given. A new member that points into another belongs
// below it.
struct ModelManagerTest : ::testing::Test {
    kyrma::TestAllocator          allocator;
    kuwb::PooledBlobBufferFactory factory{256};
    ModelManager                  manager{&allocator};
    Slot                          first, second;

    // Records (id, group, bid, ask) written into the base table, bid being
    // field 4 and ask field 5.
    void feed(const std::vector<std::tuple<std::string, int, int, int>> &records)
    {
        moqmsg::MessageWriter writer(&factory, 1, 0, 1);
        // The message carries both fields whatever the manager maps. A field id without an entry
        // in `fieldColumns()` reaches no column, so a test that leaves out "ask" still feeds a
        // number for it.
        const int bid = writer.fieldIndex(4), ask = writer.fieldIndex(5);
        for (const auto &[id, group, b, a] : records) {
            writer.setGroup(group);
            const int record = writer.addRecord(std::string_view(id));
            writer.setInt32(record, bid, b);
            writer.setInt32(record, ask, a);
        }
        writer.finish();
        manager.baseTable().beginTransaction();
        ASSERT_EQ(0, a_moqme::MessageDatumUtil::applyMessage(nullptr, &manager.baseTable(),
                                                             writer.message(),
                                                             manager.fieldColumns(), 1));
        manager.baseTable().endTransaction();
    }
};

TEST_F(ModelManagerTest, ANewManagerHasTheKeyAndGroupColumnsOnly)
{
    EXPECT_EQ(Lines({"recordId", "groupId"}), columnNames(manager.baseTable()));
    EXPECT_EQ(0, manager.baseTable().numRows());
    EXPECT_FALSE(manager.hasGroupSets());
    EXPECT_TRUE(manager.fieldColumns().empty());
}

TEST_F(ModelManagerTest, SubscribersWithEqualListsShareOneFieldSetAndCountFieldsTwice)
{
    manager.setFieldIds({{"bid", 4}, {"ask", 5}});
    // The record id is listed second on purpose: it is column 0 of the base table, so the expected
    // row "10 x" shows that the view follows the order of the list and not that of the base table.
    const FieldList fields{{"bid", "Bid"}, {k_ID, "Key"}};
    ASSERT_EQ(0, manager.addSubscriber(&first, {}, fields));
    ASSERT_EQ(0, manager.addSubscriber(&second, {}, fields));
    EXPECT_TRUE(manager.hasGroupSets());
    EXPECT_EQ(first.baseTable(), second.baseTable());
    EXPECT_EQ(Lines({"recordId", "groupId", "field_bid"}), columnNames(manager.baseTable()))
        << "the record id has no column of its own";
    // Field id 4 maps to column 2, the first one after "recordId" and "groupId".
    EXPECT_EQ((ModelManager::FieldColumnMap{{4, 2}}), manager.fieldColumns());

    feed({{"x", 1, 10, 11}});
    EXPECT_EQ(Lines({"Bid", "Key"}), columnNames(first));
    EXPECT_EQ(Lines({"10 x"}), rows(first));

    // One removal leaves the column: the other subscriber still counts it.
    ASSERT_EQ(0, manager.removeSubscriber(&first, {}, fields, true));
    // The two adds took the count of "bid" to 2. This call lowers it to 1 and reports no column
    // change; the next one reaches 0 and takes the column away.
    EXPECT_FALSE(manager.removeFields(fields));
    EXPECT_EQ(3, manager.baseTable().numColumns());
    ASSERT_EQ(0, manager.removeSubscriber(&second, {}, fields, true));
    EXPECT_TRUE(manager.removeFields(fields));
    manager.rebuildFieldColumns();
    EXPECT_EQ(2, manager.baseTable().numColumns());
    EXPECT_TRUE(manager.fieldColumns().empty());
    EXPECT_FALSE(manager.hasGroupSets());
}

// Fails the n-th event that reaches it (0: none), after the table changed.
class FailingObserver : public tukp::TableObserver {
  public:
    int  failAt = 0;
    int  events = 0;
    bool pending = false;
    void setEventPending(const tukp::Table *) override { pending = true; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &) override
    {
        pending = false;
        // The count is raised before the comparison, so the first event is number 1 and a `failAt`
        // of 0 never matches. `pending` is already cleared at this point, so a throwing event does
        // not leave the observer marked as waiting.
        if (++events == failAt) {
            throw std::runtime_error("observer");
        }
    }
    bool isEventPending() const override { return pending; }
};

// The last removal of three fields while an observer of the base table
// fails at the n-th column removal, for every n: the failure goes on, the
// fields after it are removed all the same, and each field's count agrees
// with its column, so that the next subscriber of the same fields finds
// each column once and its leaving takes every field column away.
TEST_F(ModelManagerTest, AFailedRemovalOfFieldsLeavesCountsAndColumnsAgreeing)
{
    const FieldList fields{{"bid", "Bid"}, {"ask", "Ask"}, {"last", "Last"}};
    const Lines     all{"recordId", "groupId", "field_bid", "field_ask", "field_last"};
    const Lines     bare{"recordId", "groupId"};
    // Round 0 is the run without a failure. Rounds 1 to 3 fail at the first, second and third
    // event, so round 3 passes only if taking three columns away raises at least three events,
    // that is, if the removal went on after each column.
    for (int n = 0; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ModelManager m(&allocator);
        m.setFieldIds({{"bid", 4}, {"ask", 5}, {"last", 6}});
        ASSERT_EQ(0, m.addSubscriber(&first, {}, fields));
        ASSERT_EQ(all, columnNames(m.baseTable()));
        ASSERT_EQ(0, m.removeSubscriber(&first, {}, fields, true));
        FailingObserver observer;
        observer.failAt = n;
        m.baseTable().appendObserver(&observer);
        if (n) {
            EXPECT_THROW(m.removeFields(fields), std::runtime_error);
        }
        else {
            EXPECT_TRUE(m.removeFields(fields));
        }
        // `observer` is declared after `m` and so destroyed before it; the table must not keep its
        // address. Taking it off here also keeps the add and removal below free of its exception.
        m.baseTable().removeObserver(&observer);
        m.rebuildFieldColumns();
        EXPECT_EQ(bare, columnNames(m.baseTable()));
        EXPECT_TRUE(m.fieldColumns().empty());

        ASSERT_EQ(0, m.addSubscriber(&second, {}, fields));
        EXPECT_EQ(all, columnNames(m.baseTable()));
        // The ids land on columns 2, 3 and 4 as in the first subscription. A column left behind by
        // the failed removal would shift these numbers or appear twice in the names.
        EXPECT_EQ((ModelManager::FieldColumnMap{{4, 2}, {5, 3}, {6, 4}}), m.fieldColumns());
        ASSERT_EQ(0, m.removeSubscriber(&second, {}, fields, true));
        EXPECT_TRUE(m.removeFields(fields));
        EXPECT_EQ(bare, columnNames(m.baseTable()));
    }
}

// How the codes build up: a field set answers -2 for a subscriber it already has, the group set
// makes that -2 * 10 - 2 = -22, the group-set step -222, and `addSubscriber` -2221. A null
// subscriber starts at -1 and runs -12, -122, -1221. The last digit therefore names the outermost
// layer and the first digit the cause.
TEST_F(ModelManagerTest, FailureCodesNestOneDigitPerLayer)
{
    const FieldList fields{{"bid", "Bid"}};
    ASSERT_EQ(0, manager.addSubscriber(&first, {1}, fields));
    EXPECT_EQ(-2221, manager.addSubscriber(&first, {1}, fields));
    EXPECT_EQ(-1221, manager.addSubscriber(nullptr, {1}, fields));
    EXPECT_EQ(-1221, manager.addSubscriber(nullptr, {2}, fields));
    EXPECT_EQ(nullptr, manager.groupSet({2})) << "a group set made for a failed add is dropped";
    EXPECT_EQ(nullptr, manager.groupSet({1})->fieldSet({{"ask", "Ask"}}));
    EXPECT_EQ(Lines({"recordId", "groupId", "field_bid"}), columnNames(manager.baseTable()));

    EXPECT_EQ(-1, manager.removeSubscriber(&first, {9}, fields, false));
    // Removal has one layer less. No field set for the list is -2 in the group set, hence -22
    // here. An unknown subscriber is -2 in the field set, -23 in the group set and -232 here; a
    // null one goes -1, -13, -132.
    EXPECT_EQ(-22, manager.removeSubscriber(&first, {1}, {{"ask", "Ask"}}, false));
    EXPECT_EQ(-232, manager.removeSubscriber(&second, {1}, fields, false));
    EXPECT_EQ(-132, manager.removeSubscriber(nullptr, {1}, fields, false));

    // Moving to another group set where the subscriber already is.
    ASSERT_EQ(0, manager.addSubscriber(&first, {2}, fields));
    // `first` is now in both group sets, so the add to {2} is refused: -2, -22, -222, and then
    // -2223 with the 3 of `changeSubscription`. The new place is tried before the old one is left,
    // which is why the entry under {1} survives.
    EXPECT_EQ(-2223, manager.changeSubscription(&first, {1}, fields, {2}, fields));
    EXPECT_TRUE(manager.groupSet({1})->fieldSet(fields)->hasSubscriber(&first))
        << "a failed move leaves the subscriber where it was";
    // With equal groups the call takes the field-change path, and equal field lists there give 0
    // without a move.
    EXPECT_EQ(0, manager.changeSubscription(&first, {1}, fields, {1}, fields));
}

TEST_F(ModelManagerTest, GroupListsFilterRowsAndAnEmptyListShowsAll)
{
    manager.setFieldIds({{"bid", 4}});
    ASSERT_EQ(0, manager.addSubscriber(&first, {3, 5}, {{"bid", "Bid"}}));
    ASSERT_EQ(0, manager.addSubscriber(&second, {}, {{k_ID, "Id"}}));
    feed({{"a", 3, 1, 0}, {"b", 4, 2, 0}, {"c", 5, 3, 0}});
    // Record "b" has group 4, which is not in {3, 5}, so only the bids of "a" and "c" come
    // through. The filter works although the projection does not show the group column.
    EXPECT_EQ(Lines({"1", "3"}), rows(first));
    EXPECT_EQ(Lines({"a", "b", "c"}), rows(second));
    EXPECT_EQ(Lines({"a 3 1", "b 4 2", "c 5 3"}), rows(manager.baseTable()));
}

TEST_F(ModelManagerTest, ChangingOnlyAColumnNameMovesToANewFieldSetWithoutColumnChanges)
{
    manager.setFieldIds({{"bid", 4}});
    const FieldList before{{"bid", "Bid"}}, after{{"bid", "Price"}};
    ASSERT_EQ(0, manager.addSubscriber(&first, {}, before));
    // `auto` makes a copy here. `fieldColumns()` returns a reference, and a reference kept across
    // the change would be compared with itself at the end.
    const auto columnMap = manager.fieldColumns();
    ASSERT_EQ(0, manager.changeSubscription(&first, {}, before, {}, after));
    EXPECT_EQ(nullptr, manager.groupSet({})->fieldSet(before));
    ASSERT_NE(nullptr, manager.groupSet({})->fieldSet(after));
    EXPECT_TRUE(manager.groupSet({})->fieldSet(after)->hasSubscriber(&first));
    EXPECT_EQ(Lines({"Price"}), columnNames(first));
    EXPECT_EQ(Lines({"recordId", "groupId", "field_bid"}), columnNames(manager.baseTable()));
    EXPECT_EQ(columnMap, manager.fieldColumns());
}

// "bid" is in both lists. Adding the new list first keeps its count above 0 throughout, so its
// column and the cell 7 survive; dropping the old list first would remove the column with its
// data. The "ask" cell is NIL because the 8 was fed while field 5 had no column. The record stays
// visible since {2, 1} still includes group 1.
TEST_F(ModelManagerTest, ChangingFieldsAddsNewColumnsBeforeDroppingOldOnes)
{
    manager.setFieldIds({{"bid", 4}, {"ask", 5}});
    ASSERT_EQ(0, manager.addSubscriber(&first, {1}, {{"bid", "Bid"}}));
    feed({{"a", 1, 7, 8}});
    ASSERT_EQ(0, manager.changeSubscription(&first, {1}, {{"bid", "Bid"}}, {2, 1},
                                            {{"bid", "Bid"}, {"ask", "Ask"}}));
    EXPECT_EQ(nullptr, manager.groupSet({1}));
    EXPECT_EQ(Lines({"recordId", "groupId", "field_bid", "field_ask"}),
              columnNames(manager.baseTable()));
    EXPECT_EQ(Lines({"7 NIL"}), rows(first)) << "the kept column keeps its cells";
    EXPECT_EQ((ModelManager::FieldColumnMap{{4, 2}, {5, 3}}), manager.fieldColumns());
}

// Columns depend on the subscribed names, the map on the ids as well: "bid" has a column but no
// id, so only "ask" at column 3 is mapped. "bid" stands in the list twice and is counted twice,
// whatever its column names, so it takes two removals to drop its column. A name that was never
// counted changes nothing.
TEST_F(ModelManagerTest, FieldsWithoutAnIdAreLeftOutOfTheColumnMap)
{
    ASSERT_EQ(0, manager.addSubscriber(&first, {}, {{"bid", "Bid"}, {"ask", "Ask"}, {"bid", "B2"}}));
    EXPECT_EQ(Lines({"recordId", "groupId", "field_bid", "field_ask"}),
              columnNames(manager.baseTable()))
        << "a field named twice gets one column";
    manager.setFieldIds({{"ask", 5}});
    EXPECT_EQ((ModelManager::FieldColumnMap{{5, 3}}), manager.fieldColumns());
    EXPECT_FALSE(manager.removeFields({{"bid", "Bid"}})) << "still counted once more";
    EXPECT_TRUE(manager.removeFields({{"bid", "B2"}}));
    EXPECT_FALSE(manager.removeFields({{"never", "N"}}));
}

TEST_F(ModelManagerTest, DetachPointsTheSubscriberAtTheSharedEmptyTable)
{
    const FieldList fields{{"bid", "Bid"}};
    ASSERT_EQ(0, manager.addSubscriber(&first, {}, fields));
    ASSERT_EQ(0, manager.addSubscriber(&second, {}, fields));
    const tukp::Table *view = first.baseTable();
    ASSERT_EQ(0, manager.removeSubscriber(&first, {}, fields, false));
    // `second` still uses the field set, so the view stays alive and the comparison is with a
    // living table.
    EXPECT_EQ(view, first.baseTable()) << "not touched without detach";
    // Without detach, `first` would go on pointing at a view that is dropped when `second`, its
    // last recorded subscriber, leaves. It has to be pointed elsewhere before that removal.
    first.setBaseTable(kyrma::ManagedPtrUtil::make<tukb::NullTable>(nullptr));   // the caller's job
    ASSERT_EQ(0, manager.removeSubscriber(&second, {}, fields, true));
    EXPECT_NE(view, second.baseTable());
    EXPECT_NE(nullptr, dynamic_cast<const tukb::NullTable *>(second.baseTable()));
    EXPECT_EQ(0, second.numColumns());
}

}  // close unnamed namespace
}  // close namespace a_moqme_modelmanager_t
