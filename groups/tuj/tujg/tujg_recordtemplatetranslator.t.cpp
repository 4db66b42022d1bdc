/*
 * Drives a record translator over small in-memory tables and compares the events it sends, and the
 * row states its sections keep, with expected text, with simple models or with a second
 * translator. `Fixture` wires a translator to `Mirror`, a listener that replays each event on its
 * own list of record ids and then compares that list with the translator's rows. The tests change
 * the tables directly, and the changes travel from table to section to translator to mirror.
 * Randomised tests draw from fixed seeds, and those with two translators make the draws of a step
 * before either side is changed, so that both sides see the same step.
 */
#include <tujg_recordtemplatetranslator.h>

#include <tujg_basicrecordtemplate.h>
#include <tujg_basicrecordtemplatefactory.h>
#include <tujg_eventlistener.h>
#include <tujg_expressiontemplateselector.h>
#include <tujg_recordcellcursor.h>
#include <tujg_recordevent.h>
#include <tujg_recordtemplatecelldefinition.h>
#include <tujg_recordtemplatepropertydefinition.h>
#include <tujg_recordtemplatetranslatorsection.h>
#include <tujg_testrecordtemplate.h>

#include <tujt_propertybag.h>

#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_instrumentor.h>

#include <ryhqiv_neighborhood.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tujg_recordtemplatetranslator_test {

using kemd::Datum;
using tujg::RecordEvent;
using tujg::RecordTemplateTranslator;
using tujg::RecordTemplateTranslatorSection;
using tujg::TestRecordTemplateConfig;
using tujg::TestRecordTemplateFactory;

// Owns a template factory. `addTemplate` and `replaceTemplate` take its address and empty it when
// they accept the factory, so a test needs a fresh one for each name it adds.
typedef kyrma::ManagedPtr<tujg::RecordTemplateFactory> Factory;

// Wraps a copy of the settings in a new factory on the default allocator. Two calls with the same
// `config` therefore give two separate factories.
Factory factory(const TestRecordTemplateConfig &config)
{
    return kyrma::ManagedPtrUtil::make<TestRecordTemplateFactory>(nullptr, config);
}

// Settings for a row that yields `n` records. `content` lists the columns whose edits count as a
// change of the records: with `records(1, {0})` an edit of column "A" is reported as an update,
// with an empty list it is not.
TestRecordTemplateConfig records(int n, std::vector<int> content = {})
{
    TestRecordTemplateConfig config;
    config.numRecords     = n;
    config.contentColumns = std::move(content);
    return config;
}

// A table of `rows` rows and columns "A", "B", "C", "Sel" (Sel a string).
std::shared_ptr<tukb::BasicTable> makeTable(int rows, const char *sel = "")
{
    auto table = std::make_shared<tukb::BasicTable>();
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("A", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("B", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("C", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("Sel", tukp::ColumnType::e_UNKNOWN)};
    table->insertCols(0, columns, 4);
    table->appendRows(rows);
    // Column "A" gets the row's own number, which lets a test recognise a row after it has moved.
    // "B" and "C" are left unset, and `sel` goes into every row of "Sel".
    for (int r = 0; r < rows; ++r) {
        table->setValue(r, 0, Datum::createInteger(r));
        table->setValue(r, 3, Datum::createStringRef(sel, nullptr));
    }
    return table;
}

// The section gets a share of the table and the test keeps its own, so the test can go on changing
// the table after `insertSection` and the section hears of it.
kyrma::ManagedPtr<tukp::Table> share(const std::shared_ptr<tukb::BasicTable> &table)
{
    return kyrma::ManagedPtrUtil::share(std::shared_ptr<tukp::Table>(table));
}

// The expected events are compared as text. A range prints as (position, count), so `{ inserts
// [(0, 6)] }` means six records inserted at record 0; a move prints as (destination, position,
// count).
std::string print(const RecordEvent &event)
{
    std::ostringstream out;
    out << event;
    return out.str();
}

// The ids of every record, in translator numbering.
std::vector<std::int64_t> currentIds(const RecordTemplateTranslator &translator)
{
    // The ids within a row are consecutive, so a row needs to keep just its first: a row with
    // first id 4 and three records contributes 4, 5 and 6. Sections and rows are walked in order,
    // which makes the index in the result the record number.
    std::vector<std::int64_t> ids;
    for (const auto *entry : translator.sections()) {
        for (const auto &row : entry->section->rows()) {
            for (int k = 0; k < row->numRecords; ++k) {
                ids.push_back(std::int64_t(row->firstRecordId) + k);
            }
        }
    }
    return ids;
}

// Applies every event to a mirror list of record ids and checks it against
// the translator: survivors keep their ids, inserted positions get new ones.
struct Mirror : tujg::EventListener {
    // Must be set before the first event comes, since `processEvent` reads the translator's rows
    // through it. `Fixture` does this before it registers the mirror.
    const RecordTemplateTranslator *translator = nullptr;
    // One id per record, in the order the events alone produce. It starts empty, so the mirror has
    // to listen from the first section on.
    std::vector<std::int64_t>        list;
    std::vector<std::string>         events;
    std::vector<std::int64_t>        updated;   // ids of the last event's updates
    // False skips the comparison with the translator; inserted places then stay at -1 in `list`.
    bool                             check = true;

    // Replays the event in a fixed order: deletes, moves, inserts, updates. Delete positions thus
    // refer to the numbering before the event and update positions to the numbering after it. A
    // failed `ASSERT` leaves just this method, and the test that caused the event carries on.
    void processEvent(const RecordEvent &event) override
    {
        events.push_back(print(event));
        // Ranges are applied one after another to the list as it then stands. Events list them
        // from the back, as in `[(3, 4) (0, 2)]`, so that removing one range does not shift the
        // positions of those still to come.
        for (const auto &range : event.deletes) {
            ASSERT_LE(range.position + range.count, int(list.size())) << print(event);
            list.erase(list.begin() + range.position,
                       list.begin() + range.position + range.count);
        }
        // In pair form the ranges name old positions in their new order, and joining them gives
        // the whole new list. Over five ids, (4, 1) followed by (0, 4) puts the last id in front.
        if (event.pairForm) {
            std::vector<std::int64_t> reordered;
            for (const auto &range : event.pairMoves) {
                reordered.insert(reordered.end(), list.begin() + range.position,
                                 list.begin() + range.position + range.count);
            }
            // No ranges means that nothing moved. Without this test the mirror would lose all its
            // ids on such an event.
            if (!reordered.empty()) {
                list = reordered;
            }
        }
        else {
            // Taken by value, because `normalize` rewrites the move in place and the event is
            // const.
            for (tukt::IndexMove move : event.moves) {
                // `std::rotate` needs its three points in ascending order, so the destination must
                // not lie after the position. A move of row 0 behind row 1 starts as {2, 0, 1} and
                // becomes (0, 1, 1): row 1 goes in front of row 0, with the same result.
                tukt::IndexMove::normalize(&move);
                std::rotate(list.begin() + move.destination, list.begin() + move.position,
                            list.begin() + move.position + move.count);
            }
        }
        // The event says where records were inserted but not which, so -1 holds each place until
        // the translator's ids are read below. Record ids count up from 0, so no real id is
        // mistaken for the mark.
        for (const auto &range : event.inserts) {
            list.insert(list.begin() + range.position, std::size_t(range.count), -1);
        }
        // Read after the inserts, as update positions use the final numbering. `at` throws on a
        // position outside the list instead of reading past it.
        updated.clear();
        for (const auto &range : event.updates) {
            for (int i = range.position; i < range.position + range.count; ++i) {
                updated.push_back(list.at(std::size_t(i)));
            }
        }
        if (!check) {
            return;
        }
        // The list's length is checked before any element is compared, since the loop indexes both
        // lists with the same `i`.
        const std::vector<std::int64_t> ids = currentIds(*translator);
        ASSERT_EQ(ids.size(), list.size()) << print(event);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // An inserted place must hold an id that was not in the list after the previous event,
            // and takes that id from then on. A surviving record skips this branch and has to
            // match the id it already had.
            if (list[i] == -1) {
                EXPECT_EQ(std::find(before.begin(), before.end(), ids[i]), before.end())
                    << "an inserted record has an old id";
                list[i] = ids[i];
            }
            EXPECT_EQ(ids[i], list[i]) << "at " << i << " after " << print(event);
        }
        // Stored once the placeholders have been filled in, so that the next event's new ids are
        // compared with real ones.
        before = list;
    }

    // The ids as they stood after the previous checked event; empty before the first, when every
    // id counts as new.
    std::vector<std::int64_t> before;
};

// The translator and its listener, each holding the other's address. That stays valid because the
// translator's deleted copy constructor keeps a `Fixture` from being copied or moved elsewhere.
struct Fixture {
    RecordTemplateTranslator translator;
    Mirror                   mirror;

    Fixture()
    {
        mirror.translator = &translator;
        translator.setEventListener(&mirror);
    }

    // Returns what `insertSection` returns: 0, or -1 for an index outside 0 to the number of
    // sections. `config` describes the section's default template, the one for rows no selector
    // finds a template for.
    int addSection(int index, const std::shared_ptr<tukb::BasicTable> &table,
                   const TestRecordTemplateConfig &config,
                   RecordTemplateTranslator::Selectors selectors = {})
    {
        return translator.insertSection(index, factory(config), std::move(selectors),
                                        share(table));
    }

    // `i` is not checked and must be below `numSections()`. The reference ends with the section,
    // and the number of a section changes when one is put in or taken out before it.
    const RecordTemplateTranslatorSection &section(int i) const
    {
        return *translator.sections()[std::size_t(i)]->section;
    }

    // The empty string stands for no event so far. A step that should send nothing is better
    // checked by the number of events, since `last()` would still show the one before it.
    std::string last() const { return mirror.events.empty() ? "" : mirror.events.back(); }
};

// A selector naming the template held in column "Sel".
kyrma::ManagedPtr<tujg::RecordTemplateSelector>
selector(const std::shared_ptr<tuzz::LumoEnvironment> &environment, const char *text = "Sel")
{
    // `text` is an expression, not a column name as such: `Sel` reads the column for each row,
    // while a quoted text such as `"two"` gives the same name for every row.
    return kyrma::ManagedPtrUtil::make<tujg::ExpressionTemplateSelector>(
        nullptr, text, environment, environment->neighborhood().rootNamespaceId());
}

std::shared_ptr<tuzz::LumoEnvironment> makeEnvironment()
{
    return std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
}

TEST(RecordTemplateTranslator, TemplateNamesIgnoreLetterCase)
{
    RecordTemplateTranslator translator;
    Factory f = factory(records(1));
    EXPECT_EQ(0, translator.addTemplate("Big", &f));
    // An accepted factory is moved out of the caller's pointer, which is how the caller can tell
    // who owns it now.
    EXPECT_FALSE(f);
    Factory g = factory(records(1));
    EXPECT_EQ(-1, translator.addTemplate("bIG", &g));
    EXPECT_TRUE(g) << "a refused factory stays with the caller";
    for (const char *name : {"big", "BIG", "Big", "bIg"}) {
        EXPECT_TRUE(translator.hasTemplate(name)) << name;
    }
    EXPECT_FALSE(translator.hasTemplate("bigger"));
    // Replacing needs a name that is already there. The refusal leaves `g` filled, and the next
    // call relies on that.
    EXPECT_EQ(-1, translator.replaceTemplate("small", &g));
    EXPECT_EQ(0, translator.replaceTemplate("BIG", &g));
    EXPECT_EQ(-1, translator.removeTemplate("small"));
    EXPECT_EQ(0, translator.removeTemplate("bIg"));
    EXPECT_FALSE(translator.hasTemplate("big"));
}

TEST(RecordTemplateTranslator, SectionsReportTheirRecordsAtTheirOffsets)
{
    Fixture f;
    ASSERT_EQ(0, f.addSection(0, makeTable(3), records(2)));
    // Three rows of two records each make six records starting at 0. The next section, two rows of
    // one record, therefore starts at 6.
    EXPECT_EQ("{ inserts [(0, 6)] }", f.last());
    ASSERT_EQ(0, f.addSection(1, makeTable(2), records(1)));
    EXPECT_EQ("{ inserts [(6, 2)] }", f.last());
    // A section in front moves the others' offsets by its records.
    ASSERT_EQ(0, f.addSection(0, makeTable(3), records(2)));
    EXPECT_EQ("{ inserts [(0, 6)] }", f.last());
    // The section now second was first before, and starts behind the six new records. The third
    // starts at 6 + 6 = 12, and its two records bring the total to 14.
    EXPECT_EQ(6, f.translator.sections()[1]->rowOffset);
    EXPECT_EQ(12, f.translator.sections()[2]->rowOffset);
    EXPECT_EQ(14, f.translator.numRows());
    // With three sections, 0 to 3 are valid places. The refused call leaves the number of sections
    // as it was.
    EXPECT_EQ(-1, f.addSection(5, makeTable(1), records(1)));
    EXPECT_EQ(3, f.translator.numSections());
}

TEST(RecordTemplateTranslator, RemovingASectionDeletesItsRecordsEvenWhenEmpty)
{
    Fixture f;
    f.addSection(0, makeTable(2), records(1));
    f.addSection(1, makeTable(0), records(3));
    f.addSection(2, makeTable(2), records(2));
    // The section in the middle has no rows and thus no records, so the third one starts at 2 as
    // well.
    EXPECT_EQ(2, f.translator.sections()[2]->rowOffset);
    ASSERT_EQ(0, f.translator.removeSection(1));
    // The delete is reported even with a count of 0: the listener gets one event for each section
    // removed, whether or not it had records.
    EXPECT_EQ("{ deletes [(2, 0)] }", f.last());
    ASSERT_EQ(0, f.translator.removeSection(0));
    EXPECT_EQ("{ deletes [(0, 2)] }", f.last());
    EXPECT_EQ(0, f.translator.sections()[0]->rowOffset);
    EXPECT_EQ(4, f.translator.numRows());
    // One section is left, so 1 is now just past the last valid index.
    EXPECT_EQ(-1, f.translator.removeSection(1));
}

TEST(RecordTemplateTranslator, TwoSectionsOverOneBaseGiveOneEventAfterBoth)
{
    Fixture f;
    auto    table = makeTable(2);
    f.addSection(0, table, records(1, {0}));
    f.addSection(1, table, records(2, {0}));
    const std::size_t before = f.mirror.events.size();
    // Both sections hear of this change, but the translator waits for the second report before it
    // sends anything. The test would see two events more if each section were passed on by itself.
    table->appendRows(1);
    ASSERT_EQ(before + 1, f.mirror.events.size());
    // Before the append there are 2 + 4 = 6 records. The second section's two new records go in at
    // 6 and then the first section's one at 2. Working from the back keeps the 6 valid in the old
    // numbering.
    EXPECT_EQ("{ inserts [(6, 2) (2, 1)] }", f.last());
    table->setValue(0, 0, Datum::createInteger(7));
    ASSERT_EQ(before + 2, f.mirror.events.size());
    // Row 0 is record 0 in the first section. The second section now starts at 3, where its row 0
    // holds two records.
    EXPECT_EQ("{ updates [(0, 1) (3, 2)] }", f.last());
    table->removeRows(tukt::IndexRange{0, 2});
    // The second section's rows 0 and 1 are records 3 to 6 and the first section's are 0 and 1,
    // again deleted from the back. One row remains, with 1 + 2 = 3 records.
    EXPECT_EQ("{ deletes [(3, 4) (0, 2)] }", f.last());
    EXPECT_EQ(3, f.translator.numRows());
}

// A section may report twice before the translator combines the sections'
// reports: while another section's event is on the way (its table in a
// transaction, here).  The one event after both holds every change of
// each report once, in their order, and the records' numbering follows
// them (the mirror checks each record's id).
TEST(RecordTemplateTranslator, ASectionReportingTwiceBeforeTheCombineLosesNothing)
{
    struct Case {
        const char *changes;   // of section 0's table while section 1's is held
        const char *expected;  // the one event, section 1's own update at the end
    };
    // 'u' sets row 0, 'a' appends a row, 'i' inserts one at 0, 'r' removes
    // row 0, 'm' moves row 0 after row 1.
    const Case cases[] = {
        {"ua", "{ inserts [(2, 1)] updates [(0, 1) (3, 1)] }"},
        {"au", "{ inserts [(2, 1)] updates [(0, 1) (3, 1)] }"},
        {"ru", "{ deletes [(0, 1)] updates [(0, 2)] }"},
        {"ir", "{ updates [(2, 1)] }"},
        {"iu", "{ inserts [(0, 1)] updates [(3, 1)] }"},
        {"aar", "{ deletes [(0, 1)] inserts [(1, 2)] updates [(3, 1)] }"},
        {"mu", "{ moves [(0, 1, 1)] updates [(0, 1) (2, 1)] }"},
        {"uuu", "{ updates [(0, 1) (2, 1)] }"},
    };
    for (const Case &c : cases) {
        Fixture f;
        auto    first  = makeTable(2);
        auto    second = makeTable(2);
        f.addSection(0, first, records(1, {0}));
        f.addSection(1, second, records(1, {0}));
        const std::size_t before = f.mirror.events.size();
        // Opened before the first table changes, so the second section is still awaited while the
        // first one reports. Without it each change to the first table would go out as an event of
        // its own.
        second->beginTransaction();
        // Each letter is a separate table change and so a separate report by the first section;
        // the string's terminating zero ends the loop.
        for (const char *change = c.changes; *change; ++change) {
            switch (*change) {
              case 'u': first->setValue(0, 0, Datum::createInteger(70)); break;
              case 'a': first->appendRows(1); break;
              case 'i': first->insertRows(tukt::IndexRange{0, 1}); break;
              case 'r': first->removeRows(tukt::IndexRange{0, 1}); break;
              // The fields are destination, position and count: one row from position 0 goes to
              // just before position 2, that is, behind row 1.
              case 'm': first->moveRows(tukt::IndexMove{2, 0, 1}); break;
            }
        }
        second->setValue(0, 0, Datum::createInteger(80));
        EXPECT_EQ(before, f.mirror.events.size()) << c.changes << ": nothing before the combine";
        // The second section reports here, which releases the combined event with everything the
        // first one has gathered.
        second->endTransaction();
        ASSERT_EQ(before + 1, f.mirror.events.size()) << c.changes;
        EXPECT_EQ(c.expected, f.last()) << c.changes;
        // Each row has one record and the second table keeps its two rows, so the total and the
        // second section's offset follow from the first table alone.
        EXPECT_EQ(first->numRows() + 2, f.translator.numRows()) << c.changes;
        EXPECT_EQ(first->numRows(), f.translator.sections()[1]->rowOffset) << c.changes;
    }
}

TEST(RecordTemplateTranslator, TransactionsFoldTheirEventsAndDoNotLeak)
{
    Fixture f;
    auto    table = makeTable(4);
    f.addSection(0, table, records(1, {0}));
    // Inserted then deleted: nothing of them is left.
    const std::size_t before = f.mirror.events.size();
    // Transactions do not nest. The second begin has no further effect, and the single end below
    // closes the transaction.
    f.translator.beginTransaction();
    f.translator.beginTransaction();
    table->appendRows(2);
    // Rows 4 and 5 are the two just appended to the four original ones, so the insert and the
    // delete cancel out.
    table->removeRows(tukt::IndexRange{4, 2});
    EXPECT_EQ(before, f.mirror.events.size()) << "nothing delivered yet";
    f.translator.endTransaction();
    EXPECT_FALSE(f.translator.isTransactionActive()) << "two begins need one end";
    // The end delivers an event even when the folding leaves nothing in it, so a listener must
    // accept an empty one.
    EXPECT_EQ("{ }", f.last());
    // Existing records, an update overlapping an insert, a delete.
    f.translator.beginTransaction();
    // The updated row 1 is pushed to row 2 by the insert. The write to the new row 1 is covered by
    // its insert. Row 3 is then the old row 2, hence the delete at 2 in the numbering before the
    // transaction, the insert at 1 and the update at 2 in the final numbering.
    table->setValue(1, 0, Datum::createInteger(9));
    table->insertRows(tukt::IndexRange{1, 1});
    table->setValue(1, 0, Datum::createInteger(5));
    table->removeRows(tukt::IndexRange{3, 1});
    f.translator.endTransaction();
    EXPECT_EQ("{ deletes [(2, 1)] inserts [(1, 1)] updates [(2, 1)] }", f.last());
    // The next transaction starts afresh.
    f.translator.beginTransaction();
    // Had the folded events of the previous transaction been kept, its delete and insert would
    // show up again in this one.
    table->setValue(0, 0, Datum::createInteger(1));
    f.translator.endTransaction();
    EXPECT_EQ("{ updates [(0, 1)] }", f.last());
    const std::size_t count = f.mirror.events.size();
    f.translator.endTransaction();
    EXPECT_EQ(count, f.mirror.events.size()) << "an end without a begin does nothing";
}

TEST(RecordTemplateTranslator, TransactionScopesFollowTheSplitSwitch)
{
    // Notes each opened scope as "+" and its name and each closed one as "-". Both ways of opening
    // a scope are noted alike, so the test does not depend on which of them the translator uses.
    struct Recorder : tukp::Instrumentor {
        std::vector<std::string> calls;
        void beginEvent(const char *name, const tukt::TableEvent &) override
        {
            calls.push_back(std::string("+") + name);
        }
        void begin(const char *name) override { calls.push_back(std::string("+") + name); }
        void end() override { calls.push_back("-"); }
    };
    for (bool split : {false, true}) {
        RecordTemplateTranslator translator;
        Recorder                 recorder;
        translator.setInstrumentor(&recorder);
        translator.setSplitTransactionScopes(split);
        translator.beginTransaction();
        translator.endTransaction();
        // Either setting gives one balanced scope around an empty transaction; just its name tells
        // the two apart.
        const std::vector<std::string> expected =
            split ? std::vector<std::string>{"+endTransaction", "-"}
                  : std::vector<std::string>{"+transaction", "-"};
        EXPECT_EQ(expected, recorder.calls);
    }
}

TEST(RecordTemplateTranslator, SectionsOpenOneScopePerHandlingStep)
{
    struct Recorder : tukp::Instrumentor {
        std::string calls;
        void beginEvent(const char *name, const tukt::TableEvent &) override
        {
            calls += std::string("+") + name + " ";
        }
        void begin(const char *name) override { calls += std::string("+") + name + " "; }
        void end() override { calls += "- "; }
    };
    Recorder                 recorder;
    RecordTemplateTranslator translator;
    translator.setInstrumentor(&recorder);
    auto table = makeTable(2);
    translator.insertSection(0, factory(records(1, {0})), {}, share(table));
    // The scopes nest: inserting the section processes an event, which handles an insert of rows.
    // The three ends follow together, the innermost first.
    EXPECT_EQ("+insertSection +processEvent +handleRowInsertEvent - - - ", recorder.calls);
    recorder.calls.clear();
    // The table's transaction brings both changes to the section as one event. There is one
    // "processEvent" scope, and inside it each handler opens and closes its scope in turn, the
    // delete before the cell update.
    table->beginTransaction();
    table->removeRows(tukt::IndexRange{0, 1});
    table->setValue(0, 0, Datum::createInteger(3));
    table->endTransaction();
    EXPECT_EQ("+processEvent +handleRowDeleteEvent - +handleCellUpdateEvent - - ",
              recorder.calls);
}

TEST(RecordTemplateTranslator, PropertyNamesKeepTheirFirstMapping)
{
    RecordTemplateTranslator translator;
    std::string              name = "width";
    translator.registerPropertyName(name, 3);
    // Changes the caller's string after the call. The name found below must still be "width", so
    // the translator has to hold its own copy of the characters.
    name = "other";
    // The two directions are kept apart. "width" already has id 3, so that mapping stays, while id
    // 4 had no name yet and now leads to "width". For "height" it is the other way round: the name
    // is new, but id 3 keeps "width".
    translator.registerPropertyName("width", 4);
    translator.registerPropertyName("height", 3);
    // Each direction keeps its first entry.
    EXPECT_EQ(std::make_pair(3, false), translator.propertyId("width"));
    EXPECT_EQ(std::make_pair(3, false), translator.propertyId("height"));
    EXPECT_EQ("width", translator.propertyName(3).first);
    EXPECT_EQ("width", translator.propertyName(4).first);
    // The flag in the returned pair is true when nothing was found and false for a hit, the
    // reverse of what `std::map::insert` returns.
    EXPECT_TRUE(translator.propertyName(5).second);
    EXPECT_TRUE(translator.propertyId("depth").second);
}

// ------------------------------ the section --------------------------------

TEST(RecordTemplateTranslatorSection, SelectorsFallBackToEarlierOnesAndTheDefault)
{
    auto    environment = makeEnvironment();
    Fixture f;
    Factory two = factory(records(2));
    Factory three = factory(records(3));
    f.translator.addTemplate("Two", &two);
    f.translator.addTemplate("three", &three);
    auto table = makeTable(5);
    // The five rows cover a name in other letter case, a name without a template, a number, a
    // known name and null. For all but "TWO" and "Three" the column's selector finds no template,
    // and the earlier selector decides.
    table->setValue(0, 3, Datum::createStringRef("TWO", nullptr));
    table->setValue(1, 3, Datum::createStringRef("none", nullptr));
    table->setValue(2, 3, Datum::createInteger(2));
    table->setValue(3, 3, Datum::createStringRef("Three", nullptr));
    table->setValue(4, 3, Datum::createNull());
    RecordTemplateTranslator::Selectors selectors;
    // Selectors are asked from the last to the first, so this constant one is the fallback for the
    // column's selector pushed after it.
    selectors.push_back(selector(environment, "\"two\""));   // the earlier one
    selectors.push_back(selector(environment));
    ASSERT_EQ(0, f.addSection(0, table, records(1), std::move(selectors)));
    std::vector<std::string> names;
    std::vector<int>         counts;
    for (const auto &row : f.section(0).rows()) {
        names.push_back(f.section(0).templateName(*row));
        counts.push_back(row->numRecords);
    }
    EXPECT_EQ((std::vector<std::string>{"two", "two", "two", "three", "two"}), names);
    EXPECT_EQ((std::vector<int>{2, 2, 2, 3, 2}), counts);
    // 2 + 2 + 2 + 3 + 2 records. Once "two" is gone, its four rows take the default with one
    // record each, and 1 + 1 + 1 + 3 + 1 gives 7.
    EXPECT_EQ(11, f.translator.numRows());
    // Without the earlier selector's name the default shows.
    f.translator.removeTemplate("two");
    names.clear();
    for (const auto &row : f.section(0).rows()) {
        names.push_back(f.section(0).templateName(*row));
    }
    EXPECT_EQ((std::vector<std::string>{"[DEFAULT TEMPLATE]", "[DEFAULT TEMPLATE]",
                                        "[DEFAULT TEMPLATE]", "three",
                                        "[DEFAULT TEMPLATE]"}),
              names);
    EXPECT_EQ(7, f.translator.numRows());
}

TEST(RecordTemplateTranslatorSection, ASelectorColumnChangeReselects)
{
    auto    environment = makeEnvironment();
    Fixture f;
    Factory two = factory(records(2, {0}));
    f.translator.addTemplate("two", &two);
    auto table = makeTable(3);
    RecordTemplateTranslator::Selectors selectors;
    selectors.push_back(selector(environment));
    f.addSection(0, table, records(1, {0}), std::move(selectors));
    EXPECT_EQ("{ inserts [(0, 3)] }", f.last());
    // Kept for the comparison below: ids are handed out in rising order, so records made later
    // must have a larger one.
    const std::uint64_t firstId = f.section(0).rows()[1]->firstRecordId;
    // A new choice: the old records go, new ones with new ids come.
    table->setValue(1, 3, Datum::createStringRef("two", nullptr));
    // Row 1 gives up its one record and gets two in the same place. Row 2 therefore begins at
    // record 1 + 2 = 3, as checked below.
    EXPECT_EQ("{ deletes [(1, 1)] inserts [(1, 2)] }", f.last());
    EXPECT_GT(f.section(0).rows()[1]->firstRecordId, firstId);
    EXPECT_EQ(3, f.section(0).rows()[2]->firstRecord);
    // The same choice again: nothing for the row.
    const std::size_t count = f.mirror.events.size();
    // The text differs from the one before but names the same template, letter case being ignored.
    // What counts is the template chosen and not the cell's value.
    table->setValue(1, 3, Datum::createStringRef("TWO", nullptr));
    EXPECT_EQ(count, f.mirror.events.size()) << f.last();
    // A column only the template reads: its records are updated.
    table->setValue(2, 0, Datum::createInteger(4));
    EXPECT_EQ("{ updates [(3, 1)] }", f.last());
    // A column nothing reads: no event.
    table->setValue(2, 1, Datum::createInteger(4));
    // One more than `count`, for the edit of column "A" alone. The edit of column "B" is read
    // neither by the selector nor by the template and adds no event.
    EXPECT_EQ(count + 1, f.mirror.events.size());
}

// Each row's dirty mask reads as a plain set of flags that every edit of a
// cell sets, a column insert sets from its column on for every row, a new
// row has all set and the row's own calls set or clear throughout: random
// edits of tables up to 600 columns wide, row inserts and removals, column
// inserts and calls on random rows (no listener: no delivery clears them).
TEST(RecordTemplateTranslatorSection, DirtyMasksReadAsPlainFlags)
{
    enum { k_COLUMNS = RecordTemplateTranslatorSection::k_MASK_COLUMNS };
    const tukp::ColumnInfo more("X", tukp::ColumnType::e_UNKNOWN);
    // Counts, over all checks, the rows whose mask lies in their own storage and not in a shared
    // one.
    int                    owned = 0;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937             random(seed);
        // Gives 0 to `n` - 1, and `n` must not be 0. The raw generator with a remainder draws the
        // same sequence with any standard library, which the standard distributions do not
        // promise.
        const auto               pick = [&](int n) { return int(random() % unsigned(n)); };
        RecordTemplateTranslator translator;
        auto                     table = makeTable(1 + pick(6));
        // `c` starts at 4 because `makeTable` has made four columns, and each new column goes to
        // the end. Half of the tables grow past the columns a mask covers.
        for (int c = 4, wide = pick(2) ? 600 : 8; c < wide; ++c) {
            table->insertCols(c, &more, 1);
        }
        translator.insertSection(0, factory(records(1, {0})), {}, share(table));
        // A reference to the section's live list, so it follows each insert and removal below
        // without being fetched again.
        auto &rows = translator.sections()[0]->section->rows();
        std::vector<std::vector<bool>> model(rows.size(), std::vector<bool>(k_COLUMNS, true));
        for (int step = 0; step < 200; ++step) {
            const int numRows = table->numRows(), numColumns = table->numColumns();
            // `row` may be one past the last, which is a valid place for an insert. The other
            // cases test for it before they touch a row.
            const int row = pick(numRows + 1), column = pick(numColumns);
            switch (pick(8)) {
              case 0:
                table->insertRows(tukt::IndexRange{row, 1});
                model.insert(model.begin() + row, std::vector<bool>(k_COLUMNS, true));
                break;
              case 1:
                // Keeps at least one row in the table.
                if (row < numRows && numRows > 1) {
                    table->removeRows(tukt::IndexRange{row, 1});
                    model.erase(model.begin() + row);
                }
                break;
              case 2:
                table->insertCols(column, &more, 1);
                for (auto &flags : model) {
                    // Columns from the new one on have moved by one place, so their old flags say
                    // nothing about them any more. With 8 columns and an insert at 5, flags 5 to 8
                    // are set and 0 to 4 keep their values. The upper bound is the new column
                    // count, cut to the width of the mask.
                    for (int c = column; c < std::min(numColumns + 1, int(k_COLUMNS)); ++c) {
                        flags[std::size_t(c)] = true;
                    }
                }
                break;
              case 3:
              case 4:
                if (row < numRows) {
                    const bool all = pick(3) == 0;
                    // The calls go straight to the row state, past the table, so that flags can
                    // also be cleared during the run.
                    all ? rows[std::size_t(row)]->setAllDirty()
                        : rows[std::size_t(row)]->clearDirty();
                    model[std::size_t(row)].assign(k_COLUMNS, all);
                }
                break;
              default:
                if (row < numRows) {
                    table->setValue(row, column, Datum::createInteger(step));
                    // An edit of a column past the mask leaves no flag behind; the model must not
                    // be indexed there.
                    if (column < k_COLUMNS) {
                        model[std::size_t(row)][std::size_t(column)] = true;
                    }
                }
                break;
            }
            ASSERT_EQ(model.size(), rows.size()) << seed << " " << step;
            for (std::size_t r = 0; r < rows.size(); ++r) {
                const auto &state = *rows[r];
                // Points into the row itself when the row has a mask of its own. A row whose flags
                // equal a common pattern can point to a shared mask, and writing to that would
                // change other rows too, which the comparison with the model would show.
                owned += state.dirtyColumns() == state.ownWords;
                for (int c = 0; c < k_COLUMNS; ++c) {
                    // The flags lie 32 to a word with the lowest column in the highest bit. Column
                    // 37 is in word 1 (37 >> 5) at bit 26 (31 - 5).
                    const bool bit = (state.dirtyColumns()[c >> 5] >> (31 - (c & 31))) & 1u;
                    ASSERT_EQ(model[r][std::size_t(c)], state.isColumnDirty(c))
                        << "seed " << seed << " step " << step << " row " << r << " column " << c;
                    ASSERT_EQ(bit, state.isColumnDirty(c)) << seed << " " << step;
                }
                // Columns outside the mask on either side read as not dirty, so a caller may ask
                // without checking the range first.
                ASSERT_FALSE(state.isColumnDirty(-1));
                ASSERT_FALSE(state.isColumnDirty(k_COLUMNS));
            }
        }
    }
    // Rows took masks of their own, and many read shared ones.
    EXPECT_LT(500, owned);
}

TEST(RecordTemplateTranslatorSection, DirtyMasksStopAt512ButRecordsFollowTheTemplate)
{
    Fixture f;
    auto    table = makeTable(2);
    const tukp::ColumnInfo more("X", tukp::ColumnType::e_UNKNOWN);
    // Ends with 601 columns, the last one being 600, far past the mask.
    for (int c = 4; c <= 600; ++c) {
        table->insertCols(c, &more, 1);
    }
    f.addSection(0, table, records(1, {600}));
    auto &rows = f.translator.sections()[0]->section->rows();
    for (auto &row : rows) {
        row->clearDirty();
    }
    // The template reads column 600, so the update has to be reported although the mask has no
    // flag for it. A section that decided by the mask alone would miss this edit.
    table->setValue(1, 600, Datum::createInteger(1));
    EXPECT_EQ("{ updates [(1, 1)] }", f.last());
    for (const auto &row : rows) {
        for (int w = 0; w < RecordTemplateTranslatorSection::k_MASK_WORDS; ++w) {
            // Every word must still be zero: a column past the end must not spill into the flags
            // of a lower one.
            EXPECT_EQ(0u, row->dirtyColumns()[w]);
        }
    }
    table->setValue(0, 37, Datum::createInteger(1));
    EXPECT_TRUE(rows[0]->isColumnDirty(37));
    EXPECT_FALSE(rows[0]->isColumnDirty(36));
    EXPECT_FALSE(rows[1]->isColumnDirty(37));
}

TEST(RecordTemplateTranslatorSection, LogicalRowsConsumedBeforeARowUpdateIt)
{
    Fixture                  f;
    auto                     table = makeTable(2);
    TestRecordTemplateConfig config = records(2);
    // Each row takes up three logical rows, whatever its number of records, so row 1 begins at
    // logical row 3.
    config.numLogicalRows = 3;
    config.usesLogicalRow = true;
    f.addSection(0, table, config);
    EXPECT_EQ(3, f.section(0).rows()[1]->firstLogicalRow);
    table->insertRows(tukt::IndexRange{1, 1});
    // The new row's records are inserted; the moved row's are updated.
    EXPECT_EQ("{ inserts [(2, 2)] updates [(4, 2)] }", f.last());
    EXPECT_EQ(6, f.section(0).rows()[2]->firstLogicalRow);
    // Without logical row numbers nothing is updated.
    Fixture plain;
    auto    other = makeTable(2);
    // A template that does not show the logical row number has nothing to refresh when it moves,
    // so the same insert gives no update.
    config.usesLogicalRow = false;
    plain.addSection(0, other, config);
    other->insertRows(tukt::IndexRange{1, 1});
    EXPECT_EQ("{ inserts [(2, 2)] }", plain.last());
}

TEST(RecordTemplateTranslatorSection, AnAddedTemplateReselectsEveryRow)
{
    auto    environment = makeEnvironment();
    Fixture f;
    auto    table = makeTable(3);
    // No template is called "late" yet, so this row starts with the default and its one record.
    table->setValue(2, 3, Datum::createStringRef("late", nullptr));
    RecordTemplateTranslator::Selectors selectors;
    selectors.push_back(selector(environment));
    f.addSection(0, table, records(1, {0}), std::move(selectors));
    Factory late = factory(records(2));
    f.translator.addTemplate("Late", &late);
    // Row 2 re-templated; the others tested as if column 0 had changed.
    EXPECT_EQ("{ deletes [(2, 1)] inserts [(2, 2)] updates [(0, 2)] }", f.last());
    EXPECT_EQ("late", f.section(0).templateName(*f.section(0).rows()[2]));
    // Replacing it re-templates its rows without updates.
    Factory wider = factory(records(3));
    f.translator.replaceTemplate("LATE", &wider);
    // Row 2 changes from two records to three, which with the two default rows makes five. The
    // other rows do not use the replaced template and are left out.
    EXPECT_EQ("{ deletes [(2, 2)] inserts [(2, 3)] }", f.last());
    EXPECT_EQ(5, f.translator.numRows());
}

TEST(RecordTemplateTranslatorSection, MovesInEitherFormKeepTheRecords)
{
    Fixture f;
    auto    table = makeTable(5);
    f.addSection(0, table, records(2, {0}));
    // Takes rows 3 and 4 to the front, so the values of "A" become 3, 4, 0, 1, 2.
    table->moveRows(tukt::IndexMove{0, 3, 2});
    EXPECT_NE(std::string::npos, f.last().find("moves")) << f.last();
    // The other form of a move lists ranges of old rows in their new order: the last row first,
    // then the four others. Applied to 3, 4, 0, 1, 2 this gives 2, 3, 4, 0, 1.
    const tukt::IndexRange order[] = {{4, 1}, {0, 4}};
    table->moveRows(tukt::Span<tukt::IndexRange>(order, 2));
    EXPECT_NE(std::string::npos, f.last().find("moves")) << f.last();
    std::vector<int> values;
    for (const auto &row : f.section(0).rows()) {
        kemd::ManagedDatum scratch;
        f.section(0).storage()->getValue(&scratch, row->row, 0);
        values.push_back(scratch.datum().theInteger());
        // Two records a row: after a move the first record must follow from the row's new place,
        // not from its old one.
        EXPECT_EQ(2 * row->row, row->firstRecord);
    }
    EXPECT_EQ((std::vector<int>{2, 3, 4, 0, 1}), values);
}

TEST(RecordTemplateTranslatorSection, ColumnChangesRebindAndUpdateEverything)
{
    Fixture f;
    auto    table = makeTable(2);
    f.addSection(0, table, records(1, {0}));
    const tukp::ColumnInfo added("D", tukp::ColumnType::e_UNKNOWN);
    // Moves the columns from "B" on by one place. Whatever the templates had bound by index has to
    // be bound again, so all rows are updated, not just those with changed cells.
    table->insertCols(1, &added, 1);
    EXPECT_EQ("{ updates [(0, 2)] }", f.last());
    for (const auto &row : f.section(0).rows()) {
        // Column 4 is the last of the now five columns; the insert at 1 marks everything behind it
        // dirty too.
        EXPECT_TRUE(row->isColumnDirty(4));
    }
}

// The row holding a record, found from any hint (before, at or past it),
// is the one a scan from the first row finds: rows of zero to three
// records, runs of empty rows included, sections whose rows all hold the
// same count (where a record's share of the records names its row), and
// records past the end.
TEST(RecordTemplateTranslatorSection, RowOfARecordFromAHintIsTheScannedOne)
{
    auto         environment = makeEnvironment();
    std::mt19937 random(7);
    // The position in this list is also the number of records the template makes, so a drawn `k`
    // selects both.
    const char  *names[] = {"none", "one", "two", "three"};
    for (int round = 0; round < 24; ++round) {
        Fixture f;
        Factory made[4] = {factory(records(0)), factory(records(1)), factory(records(2)),
                           factory(records(3))};
        for (int k = 0; k < 4; ++k) {
            f.translator.addTemplate(names[k], &made[k]);
        }
        const int rows    = int(random() % 40);
        auto      table   = makeTable(rows);
        // One round in four gives all its rows the same count of 1 to 3. There the row can be had
        // by division (with 3 records a row, record 7 is in row 2), and that shortcut needs
        // checking as well.
        const int uniform = round % 4 == 1 ? 1 + int(random() % 3) : -1;
        for (int r = 0; r < rows; ++r) {
            // Mostly empty rows in some rounds, so that runs of them occur;
            // one count for every row in others.
            const int k = uniform > 0 ? uniform
                          : round % 3 == 0 && random() % 4 != 0 ? 0
                                                                : int(random() % 4);
            table->setValue(r, 3, Datum::createStringRef(names[k], nullptr));
        }
        RecordTemplateTranslator::Selectors selectors;
        selectors.push_back(selector(environment));
        ASSERT_EQ(0, f.addSection(0, table, records(1), std::move(selectors)));
        const RecordTemplateTranslatorSection &section = f.section(0);
        const auto                            &states  = section.rows();
        // Goes two past the last record, where the answer must be -1. An empty section, which has
        // no records at all, is asked in the same way.
        for (int record = 0; record <= section.numRecords() + 1; ++record) {
            int expected = -1;
            for (int r = 0; r < int(states.size()); ++r) {
                // The first row that ends after the record holds it. A row without records ends
                // where it starts, so it is passed over and a run of such rows never gives an
                // answer.
                if (states[std::size_t(r)]->firstRecord + states[std::size_t(r)]->numRecords
                    > record) {
                    expected = r;
                    break;
                }
            }
            EXPECT_EQ(expected, section.rowIndexOfRecord(record)) << record;
            // Hints from one before the first row to past the end are tried, since a hint may be
            // out of date. It may shorten the search but must not change the answer.
            for (int from = -1; from <= int(states.size()) + 1; ++from) {
                EXPECT_EQ(expected, section.rowIndexOfRecord(record, from))
                    << "record " << record << " from " << from << " round " << round;
            }
        }
    }
}

// Every record id leads to its row, whenever the first look-up comes
// (right after the load or after many changes) and through the changes
// after it: reselected rows, inserts, deletes, moves, an added template.
// Ids given up (a deleted row's, a reselected row's old ones) and ids
// never handed out lead nowhere.
TEST(RecordTemplateTranslatorSection, RecordIdsLeadToTheirRowsThroughEveryChange)
{
    auto         environment = makeEnvironment();
    std::mt19937 random(11);
    const char  *names[]     = {"none", "one", "two", "three"};
    const auto   pick        = [&](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 40; ++round) {
        Fixture f;
        Factory made[4] = {factory(records(0)), factory(records(1)), factory(records(2)),
                           factory(records(3))};
        for (int k = 0; k < 4; ++k) {
            f.translator.addTemplate(names[k], &made[k]);
        }
        const int rows  = 1 + pick(30);
        auto      table = makeTable(rows);
        for (int r = 0; r < rows; ++r) {
            table->setValue(r, 3, Datum::createStringRef(names[pick(4)], nullptr));
        }
        RecordTemplateTranslator::Selectors selectors;
        selectors.push_back(selector(environment));
        ASSERT_EQ(0, f.addSection(0, table, records(1), std::move(selectors)));
        const RecordTemplateTranslatorSection &section = f.section(0);
        // Grows with each check and may hold an id several times, which does no harm as it is just
        // read through.
        std::vector<std::uint64_t>             given;  // every id seen so far
        const auto check = [&](int step) {
            std::vector<std::uint64_t> live;
            for (const auto &state : section.rows()) {
                for (int k = 0; k < state->numRecords; ++k) {
                    const std::uint64_t id = state->firstRecordId + std::uint64_t(k);
                    // Each id of a row has to lead to that row, not the first one alone, so a row
                    // with three records is looked up three times.
                    EXPECT_EQ(state, section.rowOfRecord(id))
                        << "round " << round << " step " << step << " id " << id;
                    live.push_back(id);
                }
            }
            for (std::uint64_t id : given) {
                // An id seen earlier but held by no row now must give null. If its row were still
                // returned, a caller with an outdated id would reach a record that replaced the
                // one it meant.
                if (std::find(live.begin(), live.end(), id) == live.end()) {
                    EXPECT_EQ(nullptr, section.rowOfRecord(id))
                        << "round " << round << " step " << step << " old id " << id;
                }
            }
            // Far above any id the counter can have reached in these few steps.
            EXPECT_EQ(nullptr, section.rowOfRecord(std::uint64_t(1) << 40));
            given.insert(given.end(), live.begin(), live.end());
        };
        // The first look-up comes after 0 to 7 changes. Anything a section sets up at the first
        // look-up is thus built from many different states and must then be kept right through the
        // later changes.
        const int firstCheck = pick(8);
        for (int step = 0; step < 8; ++step) {
            if (step >= firstCheck) {
                check(step);
            }
            const int n = table->numRows();
            switch (pick(5)) {
              case 0:
                if (n > 0) {
                    table->setValue(pick(n), 3, Datum::createStringRef(names[pick(4)], nullptr));
                }
                break;
              case 1: {
                const int at = pick(n + 1);
                table->insertRows(tukt::IndexRange{at, 1 + pick(3)});
              } break;
              case 2:
                if (n > 0) {
                    const int at = pick(n);
                    // `at` is below `n`, so the count lies between 1 and `n` - `at` and the range
                    // ends within the table.
                    table->removeRows(tukt::IndexRange{at, 1 + pick(n - at)});
                }
                break;
              case 3:
                if (n > 1) {
                    table->moveRows(tukt::IndexMove{pick(n - 1), 1, n - 1});
                }
                break;
              default: {
                // No row holds a name ending in "x", so the addition makes the section choose for
                // all rows again without changing what they get. When a name is drawn twice, the
                // second factory is refused and nothing happens.
                Factory added = factory(records(1 + pick(3)));
                f.translator.addTemplate(names[pick(4)] + std::string("x"), &added);
              }
            }
        }
        check(8);
    }
}

// Two sections over equal tables, one with rows after the last numbered by
// the general insert's passes: after every step of appends (most), inserts,
// deletes, moves and template choices of 0 to 3 records and logical rows,
// the same events and row states.
TEST(RecordTemplateTranslatorSection, AppendedRowsMatchTheGeneralInsert)
{
    auto         environment = makeEnvironment();
    std::mt19937 random(23);
    const char  *names[]     = {"none", "one", "two", "three"};
    const auto   pick        = [&](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 30; ++round) {
        Fixture                                      fixtures[2];
        // The tables start empty, so all rows come through insert events after `setFastPaths` has
        // been set and none through the initial load.
        std::shared_ptr<tukb::BasicTable>            tables[2] = {makeTable(0), makeTable(0)};
        for (int side = 0; side < 2; ++side) {
            for (int k = 0; k < 4; ++k) {
                TestRecordTemplateConfig config = records(k);
                // Varies with the round, so that records and logical rows do not go hand in hand;
                // it also gives templates that use no logical rows.
                config.numLogicalRows           = (k + round) % 3;
                Factory made                    = factory(config);
                fixtures[side].translator.addTemplate(names[k], &made);
            }
            RecordTemplateTranslator::Selectors selectors;
            selectors.push_back(selector(environment));
            ASSERT_EQ(0, fixtures[side].addSection(0, tables[side], records(1),
                                                   std::move(selectors)));
            // Side 0 may number appended rows by the short way and side 1 always takes the general
            // one. Everything else about the two sides is the same, so a difference points to this
            // switch.
            fixtures[side].translator.sections()[0]->section->setFastPaths(side == 0);
        }
        for (int step = 0; step < 12; ++step) {
            const int n    = tables[0]->numRows();
            const int kind = pick(8);
            const int at   = pick(n + 1);
            const int k    = pick(4);
            // Drawn before the loop over the tables. Drawing inside it would give the two sides
            // different steps.
            std::vector<const char *> chosen;
            for (int i = 0; i < k + 1; ++i) {
                chosen.push_back(names[pick(4)]);
            }
            for (auto &table : tables) {
                if (kind < 4) {  // appended
                    table->appendRows(k);
                    // The rows arrive before their names, so they first get the default template
                    // and are then chosen again one by one. With `k` 0 the append itself is empty.
                    for (int i = 0; i < k; ++i) {
                        table->setValue(n + i, 3, Datum::createStringRef(chosen[i], nullptr));
                    }
                }
                else if (kind == 4) {
                    table->insertRows(tukt::IndexRange{at, k + 1});
                }
                else if (kind == 5 && n > 0) {
                    table->removeRows(tukt::IndexRange{std::min(at, n - 1), 1});
                }
                else if (kind == 6 && n > 1) {
                    table->moveRows(tukt::IndexMove{std::min(at, n - 2), 1, n - 1});
                }
                else if (n > 0) {
                    // Also reached by a removal or a move drawn for a table with too few rows, so
                    // a step on a filled table is seldom wasted.
                    table->setValue(std::min(at, n - 1), 3,
                                    Datum::createStringRef(chosen[0], nullptr));
                }
            }
            const std::string where =
                "round " + std::to_string(round) + " step " + std::to_string(step);
            // Compares the whole histories, not just the last event, so a step in which one side
            // sent an additional event is caught as well.
            ASSERT_EQ(fixtures[1].mirror.events, fixtures[0].mirror.events) << where;
            const auto &fast  = fixtures[0].section(0);
            const auto &plain = fixtures[1].section(0);
            ASSERT_EQ(plain.numRecords(), fast.numRecords()) << where;
            ASSERT_EQ(plain.rows().size(), fast.rows().size()) << where;
            for (std::size_t r = 0; r < fast.rows().size(); ++r) {
                const auto &a = *fast.rows()[r];
                const auto &b = *plain.rows()[r];
                const std::string row = where + " row " + std::to_string(r);
                EXPECT_EQ(b.row, a.row) << row;
                EXPECT_EQ(plain.templateName(b), fast.templateName(a)) << row;
                EXPECT_EQ(b.firstRecord, a.firstRecord) << row;
                EXPECT_EQ(b.firstLogicalRow, a.firstLogicalRow) << row;
                EXPECT_EQ(b.numRecords, a.numRecords) << row;
                EXPECT_EQ(b.numLogicalRows, a.numLogicalRows) << row;
                // The ids come from each translator's own counter, so they agree only when both
                // sides asked for records in the same order and number.
                EXPECT_EQ(b.firstRecordId, a.firstRecordId) << row;
                EXPECT_EQ(b.isNew, a.isNew) << row;
                EXPECT_EQ(b.read, a.read) << row;
                EXPECT_EQ(b.logicalRowChanged, a.logicalRowChanged) << row;
                // Sixteen words of 32 columns, the full 512 a mask covers. The contents are
                // compared and not the addresses, as one side may use a shared mask where the
                // other has its own.
                EXPECT_TRUE(std::equal(a.dirtyColumns(), a.dirtyColumns() + 16, b.dirtyColumns()))
                    << row;
            }
        }
    }
}

// A basic template of `records` records, each a plain cell reading column
// "A" and, with `switches`, a switch cell choosing by column "B" between a
// cell of "A" and one of "C".
Factory basicFactory(const std::shared_ptr<tuzz::LumoEnvironment> &environment,
                     int                                           records,
                     bool                                          switches)
{
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    typedef tujg::RecordTemplateCellDefinition     Cell;
    auto made = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
        nullptr, records, environment->neighborhood().rootNamespaceId(), nullptr, environment);
    for (int r = 0; r < records; ++r) {
        made->addCell(r, Cell::plain(1, {Prop::column(1, 0)}));
        if (switches) {
            // A switch cell holds one list of cells for each alternative. The first shows type 2
            // from "A", the second type 3 from "C", so the type of the cell shown tells which
            // alternative was chosen.
            std::vector<Cell::Alternative> alternatives(2);
            alternatives[0].push_back(Cell::plain(2, {Prop::column(1, 0)}));
            alternatives[1].push_back(Cell::plain(3, {Prop::column(1, 2)}));
            made->addCell(r, Cell::switchCell(4, "B", alternatives));
        }
    }
    return Factory(std::move(made));
}

// "type@record" of every cell of the translator's records.
std::string shownCells(const RecordTemplateTranslator &translator)
{
    std::ostringstream       out;
    const tujg::CellFilter   all;
    // Covers the records of all sections at once. A filter made without arguments lets all cells
    // through.
    tujg::RecordCellCursor   cursor(&translator, 0, translator.numRows(), all, false);
    int                      type, record, column;
    tujt::PropertyBag       *bag;
    // Each turn moves to the next shown cell and fills the four variables; the loop ends when no
    // cell is left. The bag is fetched but not looked at here, `everyCell` does that.
    while (cursor.next(&type, &record, &column, &bag)) {
        out << type << '@' << record << ' ';
    }
    return out.str();
}

// Sections of basic templates with switch cells and without (the default
// and the templates a selector names by column "Sel"), one making rows
// after the last as they come and one by the general insert's passes:
// after every step of appends (most), inserts, removals and edits of the
// columns the choices read, every row holds the same selections (none
// where its template has no switch cell) and the reads show the same
// cells; a basic template says it selects nothing exactly when it has no
// switch cell.
TEST(RecordTemplateTranslatorSection, AppendedRowsOfBasicTemplatesSelectAsTheGeneralInsert)
{
    auto         environment = makeEnvironment();
    std::mt19937 random(41);
    const char  *names[]     = {"plain", "switch", "wide", ""};
    const auto   pick        = [&](int n) { return int(random() % unsigned(n)); };
    int          selecting   = 0;  // rows seen of either kind
    int          quiet       = 0;
    for (int round = 0; round < 24; ++round) {
        Fixture                           fixtures[2];
        std::shared_ptr<tukb::BasicTable> tables[2] = {makeTable(0), makeTable(0)};
        // Every second round gives the default a switch cell, so that rows without a named
        // template occur both with and without selections.
        const bool                        defaultSwitches = round % 2 == 1;
        for (int side = 0; side < 2; ++side) {
            const bool switches[] = {false, true, round % 3 != 0};
            for (int k = 0; k < 3; ++k) {
                // One or two records, so that a selection is also checked for rows with more than
                // one record.
                Factory made = basicFactory(environment, 1 + k % 2, switches[k]);
                fixtures[side].translator.addTemplate(names[k], &made);
            }
            RecordTemplateTranslator::Selectors selectors;
            selectors.push_back(selector(environment));
            ASSERT_EQ(0, fixtures[side].translator.insertSection(
                             0, basicFactory(environment, 1, defaultSwitches),
                             std::move(selectors), share(tables[side])));
            fixtures[side].translator.sections()[0]->section->setFastPaths(side == 0);
        }
        for (int step = 0; step < 10; ++step) {
            const int n    = tables[0]->numRows();
            const int kind = pick(6);
            const int at   = pick(n + 1);
            const int k    = pick(5);
            std::vector<int> draws;
            // Two draws for each possible row, one for "B" and one for "Sel", all made before
            // either side is touched.
            for (int i = 0; i < 2 * (k + 1); ++i) {
                draws.push_back(pick(4));
            }
            for (auto &table : tables) {
                if (kind < 3) {  // appended
                    table->appendRows(k);
                    for (int i = 0; i < k; ++i) {
                        // "B" decides the alternative of a switch cell, and 0 or 1 picks one of
                        // its two.
                        table->setValue(n + i, 1, Datum::createInteger(draws[2 * i] % 2));
                        table->setValue(n + i, 3,
                                        Datum::createStringRef(names[draws[2 * i + 1]], nullptr));
                    }
                }
                else if (kind == 3) {
                    table->insertRows(tukt::IndexRange{at, k + 1});
                }
                else if (kind == 4 && n > 0) {
                    table->removeRows(tukt::IndexRange{std::min(at, n - 1), 1});
                }
                else if (n > 0) {
                    // The column is 1 or 3, "B" or "Sel", by the parity of the first draw. The
                    // value follows the same parity: a number for "B", a name for "Sel".
                    table->setValue(std::min(at, n - 1), 1 + 2 * (draws[0] % 2),
                                    draws[0] % 2 ? Datum::createStringRef(names[draws[1]], nullptr)
                                                 : Datum::createInteger(draws[1] % 2));
                }
            }
            const std::string where =
                "round " + std::to_string(round) + " step " + std::to_string(step);
            ASSERT_EQ(fixtures[1].mirror.events, fixtures[0].mirror.events) << where;
            const auto &fast  = fixtures[0].section(0);
            const auto &plain = fixtures[1].section(0);
            ASSERT_EQ(plain.rows().size(), fast.rows().size()) << where;
            for (std::size_t r = 0; r < fast.rows().size(); ++r) {
                const auto &a = *fast.rows()[r];
                const auto &b = *plain.rows()[r];
                const std::string row = where + " row " + std::to_string(r);
                ASSERT_EQ(plain.templateName(b), fast.templateName(a)) << row;
                // Checked before the contents: a row whose template selects nothing has no
                // selection cache on either side, and the comparison below follows both pointers.
                ASSERT_EQ(bool(b.selectionCache), bool(a.selectionCache)) << row;
                if (a.selectionCache) {
                    EXPECT_EQ(*b.selectionCache, *a.selectionCache) << row;
                }
                // All templates here come from `basicFactory`, so the cast must succeed. It gives
                // access to `selectsNothing`, which the base type does not offer to this test.
                auto *basic = dynamic_cast<tujg::BasicRecordTemplate *>(a.template_p);
                ASSERT_NE(nullptr, basic) << row;
                // A template with a switch cell selected for every row.
                EXPECT_EQ(!a.selectionCache, basic->selectsNothing()) << row;
                // Both counts have to be large at the end, or the comparisons above might have met
                // just one kind of row.
                ++(basic->selectsNothing() ? quiet : selecting);
            }
            // Reading the cells uses the selections, so this would also show a selection that is
            // stored alike on both sides but read differently.
            ASSERT_EQ(shownCells(fixtures[1].translator), shownCells(fixtures[0].translator))
                << where;
        }
    }
    // Both kinds of rows were made and checked many times over.
    EXPECT_LT(400, selecting);
    EXPECT_LT(400, quiet);
}

// Each selector against the same text in parentheses (evaluated row by
// row): the same template names, record counts and events, through loads,
// selector-column edits, inserts and an added template; the expected names
// pin down the letter-case handling both share.
TEST(RecordTemplateTranslatorSection, ConstantSelectorsGiveTheRecordsOfRowByRowOnes)
{
    // Row 0 holds "Three" in "Sel". The selector `Sel` therefore gives "three", `'t' & Sel` gives
    // "tThree", which no template has, and `1/0` and `Nope` give errors; the last three all end
    // with the default. `'new'` names a template that is added later in the test.
    const struct {
        const char *text;
        const char *firstName;  // the template of row 0 after the load
    } cases[] = {{"''", "[DEFAULT TEMPLATE]"},
                 {"'two'", "two"},
                 {"'TWO'", "two"},
                 {"\"Zed\"", "zed"},
                 {"'none'", "[DEFAULT TEMPLATE]"},
                 {"'new'", "[DEFAULT TEMPLATE]"},
                 {"Sel", "three"},
                 {"1/0", "[DEFAULT TEMPLATE]"},
                 {"Nope", "[DEFAULT TEMPLATE]"},
                 {"'t' & Sel", "[DEFAULT TEMPLATE]"}};
    auto environment = makeEnvironment();
    for (const auto &c : cases) {
        Fixture fixtures[2];
        std::shared_ptr<tukb::BasicTable> tables[2];
        for (int k = 0; k < 2; ++k) {
            Fixture &f = fixtures[k];
            Factory two = factory(records(2, {0}));
            Factory three = factory(records(3));
            // A template without records is still a valid choice: its rows take it and show
            // nothing, and do not fall back to the default.
            Factory zed = factory(records(0));
            f.translator.addTemplate("Two", &two);
            f.translator.addTemplate("three", &three);
            f.translator.addTemplate("ZED", &zed);
            // Row 1 gets another known name and row 2 a number below, so the column's selector
            // meets a hit, a second hit and a value that is no text.
            tables[k] = makeTable(4, "Three");
            tables[k]->setValue(1, 3, Datum::createStringRef("TWO", nullptr));
            tables[k]->setValue(2, 3, Datum::createInteger(2));
            // The parentheses leave the value as it is but keep the selector from counting as a
            // constant, so side 1 is the reference that is evaluated for each row.
            const std::string text = k ? "(" + std::string(c.text) + ")" : c.text;
            RecordTemplateTranslator::Selectors selectors;
            selectors.push_back(selector(environment, text.c_str()));
            ASSERT_EQ(0, f.addSection(0, tables[k], records(1, {0}), std::move(selectors)));
        }
        EXPECT_EQ(c.firstName, fixtures[0].section(0).templateName(*fixtures[0].section(0).rows()[0])) << c.text;
        // A failed `ASSERT` in here leaves the lambda alone, and the test goes on to its next
        // step.
        const auto compare = [&](const char *step) {
            const auto &rows  = fixtures[0].section(0).rows();
            const auto &plain = fixtures[1].section(0).rows();
            ASSERT_EQ(plain.size(), rows.size()) << c.text << " " << step;
            for (std::size_t r = 0; r < rows.size(); ++r) {
                EXPECT_EQ(fixtures[1].section(0).templateName(*plain[r]),
                          fixtures[0].section(0).templateName(*rows[r]))
                    << c.text << " " << step << " row " << r;
                EXPECT_EQ(plain[r]->numRecords, rows[r]->numRecords)
                    << c.text << " " << step << " row " << r;
            }
            EXPECT_EQ(fixtures[1].mirror.events, fixtures[0].mirror.events)
                << c.text << " " << step;
            EXPECT_EQ(fixtures[1].translator.numRows(), fixtures[0].translator.numRows())
                << c.text << " " << step;
        };
        compare("load");
        // The write to "Sel" changes row 0 for the selectors that read the column. The write to
        // column "A" of row 3 is an ordinary content change, reported where the row's template
        // reads that column.
        for (int k = 0; k < 2; ++k) {
            tables[k]->setValue(0, 3, Datum::createStringRef("two", nullptr));
            tables[k]->setValue(3, 0, Datum::createInteger(30));
        }
        compare("edits");
        for (int k = 0; k < 2; ++k) {
            tables[k]->insertRows(tukt::IndexRange{1, 2});
            tables[k]->setValue(1, 3, Datum::createStringRef("zed", nullptr));
        }
        compare("inserts");
        for (int k = 0; k < 2; ++k) {
            Factory made = factory(records(2));
            // From here on `'new'` finds a template, so a default kept from the earlier steps
            // would now be wrong.
            fixtures[k].translator.addTemplate("New", &made);
        }
        compare("added template");
    }
}

// What a selector of `text` gives `row` of `table` ("Sel" at `selColumn`):
// the name, or none ("" with false) for a value that is no string or an
// error.
std::pair<std::string, bool> modelSelect(const std::string &text,
                                         tukb::BasicTable  &table,
                                         int                row,
                                         int                selColumn)
{
    // May serve as storage for the value `sel` points to, so it has to live as long as `sel` is
    // used.
    kemd::ManagedDatum buffer;
    const Datum       *sel  = table.valuePtrChecked(&buffer, row, selColumn);
    const bool         text_ = sel && sel->type() == Datum::e_STRING;
    const std::string  selText = text_ ? std::string(sel->theString()) : std::string();
    if (text == "Sel") {
        return {selText, text_};
    }
    if (text == "'t' & Sel") {
        // A "Sel" that is no string counts as empty text in the joined value, so the result is a
        // string in any case. With "x" in the column it is "tx", one of the names the test uses.
        return {"t" + selText, true};
    }
    if (text.size() >= 2 && (text[0] == '\'' || text[0] == '"')) {
        // Drops the quotes at both ends. The letter case is kept here; the caller lowers it.
        return {text.substr(1, text.size() - 2), true};
    }
    return {"", false};  // a number, an error or an unknown name
}

// Random selector lists (constant literals, row-by-row and erroring
// expressions, letter case mixed) through loads, selector-column edits,
// inserts, deletes, moves, added, replaced and removed templates and column
// inserts: every row's template is the one the selectors name (the last
// one first) as a model of them says, and the events, ids and counts are
// those of the same texts in parentheses, which are asked row by row.
TEST(RecordTemplateTranslatorSection, KeptConstantChoicesMatchAskingEveryRow)
{
    const char *const texts[] = {"'one'", "'TWO'", "''", "'none'", "\"Three\"",
                                 "'x'",   "Sel",   "A",  "1/0",    "'t' & Sel",
                                 "Nope",  "'X'"};
    const char *const names[] = {"one", "Two", "three", "x", "none", "zz", "tx"};
    auto              environment = makeEnvironment();
    std::mt19937      random(23);
    const auto        pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 150; ++round) {
        Fixture                           fixtures[2];
        std::shared_ptr<tukb::BasicTable> tables[2];
        // The model of what is registered, under lower-case names as the translator ignores their
        // case. It holds the number of records because the test checks that for each row.
        std::map<std::string, int>        templates;  // lower-case name: records
        int                               selColumn = 3;
        const int                         rows      = pick(12);
        std::vector<std::string>          chosen;
        // One to three selectors, possibly the same text twice. Drawn once, so both sides get the
        // same list in the same order.
        for (int s = 1 + pick(3); s > 0; --s) {
            chosen.push_back(texts[pick(int(std::size(texts)))]);
        }
        std::vector<int> selValues;
        for (int r = 0; r < rows; ++r) {
            selValues.push_back(pick(int(std::size(names))));
        }
        const int initial = pick(4);
        for (int k = 0; k < 2; ++k) {
            Fixture &f = fixtures[k];
            for (int t = 0; t < initial; ++t) {
                // Up to three templates exist at the start and the `t`-th makes `t` records, so
                // "one" has none, "Two" one and "three" two.
                Factory made = factory(records(t, {0}));
                f.translator.addTemplate(names[t], &made);
                templates[RecordTemplateTranslatorSection::lowerCaseName(names[t])] = t;
            }
            tables[k] = makeTable(rows);
            for (int r = 0; r < rows; ++r) {
                tables[k]->setValue(r, 3, Datum::createStringRef(names[selValues[r]], nullptr));
            }
            RecordTemplateTranslator::Selectors selectors;
            for (const std::string &text : chosen) {
                const std::string written = k ? "(" + text + ")" : text;
                selectors.push_back(selector(environment, written.c_str()));
            }
            ASSERT_EQ(0, f.addSection(0, tables[k], records(1, {0}), std::move(selectors)));
        }
        std::string selectorsText;
        for (const std::string &text : chosen) {
            selectorsText += text + " ";
        }
        // Goes through the texts from the last to the first and takes the first one that gives a
        // string naming a registered template. A string without a template is passed over like an
        // error. When none is left, the default's name is returned.
        const auto expectedName = [&](int row) {
            for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
                const auto value = modelSelect(*it, *tables[0], row, selColumn);
                const std::string key =
                    RecordTemplateTranslatorSection::lowerCaseName(value.first);
                if (value.second && templates.count(key)) {
                    return key;
                }
            }
            return RecordTemplateTranslatorSection::k_DEFAULT_TEMPLATE_NAME;
        };
        const auto compare = [&](int step) {
            const auto &kept  = fixtures[0].section(0).rows();
            const auto &plain = fixtures[1].section(0).rows();
            ASSERT_EQ(plain.size(), kept.size()) << selectorsText << "step " << step;
            for (std::size_t r = 0; r < kept.size(); ++r) {
                const std::string name = expectedName(int(r));
                // The default is not in the map and always makes one record.
                const int count = templates.count(name) ? templates[name] : 1;
                EXPECT_EQ(name, fixtures[0].section(0).templateName(*kept[r]))
                    << selectorsText << "step " << step << " row " << r;
                EXPECT_EQ(name, fixtures[1].section(0).templateName(*plain[r]))
                    << selectorsText << "step " << step << " row " << r;
                EXPECT_EQ(count, kept[r]->numRecords)
                    << selectorsText << "step " << step << " row " << r;
                // Equal ids show that the side keeping its choice made new records at exactly the
                // same moments as the side that asks each row.
                EXPECT_EQ(plain[r]->firstRecordId, kept[r]->firstRecordId)
                    << selectorsText << "step " << step << " row " << r;
            }
            EXPECT_EQ(fixtures[1].mirror.events, fixtures[0].mirror.events)
                << selectorsText << "step " << step;
        };
        compare(-1);
        for (int step = 0; step < 10; ++step) {
            const int n      = tables[0]->numRows();
            const int action = pick(9);
            // `a` may equal the number of rows, which suits an insert; the cases that need an
            // existing row take it modulo `n`.
            const int a = pick(n + 1), b = pick(3), c = pick(int(std::size(names)));
            const std::string key = RecordTemplateTranslatorSection::lowerCaseName(names[c]);
            for (int k = 0; k < 2; ++k) {
                tukb::BasicTable &table = *tables[k];
                Fixture          &f     = fixtures[k];
                switch (action) {
                  case 0:
                  case 1:
                    if (n > 0) {
                        table.setValue(a % n, selColumn,
                                       Datum::createStringRef(names[c], nullptr));
                    }
                    break;
                  case 2:
                    table.insertRows(tukt::IndexRange{a, 1 + b});
                    break;
                  case 3:
                    if (n > 0) {
                        // With `n` = 5 and row 3 there are two rows left to remove, and 1 + `b` %
                        // 2 is 1 or 2, so the range stays within the table.
                        table.removeRows(tukt::IndexRange{a % n, 1 + b % (n - a % n)});
                    }
                    break;
                  case 4:
                    if (n > 1) {
                        table.moveRows(tukt::IndexMove{a % (n - 1), 1, n - 1});
                    }
                    break;
                  case 5: {
                    Factory made = factory(records(1 + b, {0}));
                    f.translator.addTemplate(names[c], &made);
                  } break;
                  case 6: {
                    Factory made = factory(records(b, {0}));
                    // May make a template of 0 records, unlike an addition, which makes at least
                    // one. For a name that is not registered the call is refused.
                    f.translator.replaceTemplate(names[c], &made);
                  } break;
                  case 7:
                    f.translator.removeTemplate(names[c]);
                    break;
                  default: {
                    const tukp::ColumnInfo column("New", tukp::ColumnType::e_UNKNOWN);
                    // Put in front of all others, so "Sel" moves one place to the right at each
                    // such step.
                    table.insertCols(0, &column, 1);
                  }
                }
            }
            // The model follows once for both sides. It applies the translator's rules: an
            // addition counts only for a new name, a replacement only for a known one, and a
            // removal of an unknown name changes nothing.
            if (action == 5 && !templates.count(key)) {
                templates[key] = 1 + b;
            }
            else if (action == 6 && templates.count(key)) {
                templates[key] = b;
            }
            else if (action == 7) {
                templates.erase(key);
            }
            else if (action == 8) {
                // Keeps the model reading the same column that the selectors are bound to again.
                ++selColumn;
            }
            compare(step);
        }
    }
}

// A selector that says it is constant, counting its calls.
struct CountingSelector : tujg::RecordTemplateSelector {
    std::string name;
    // Decides just what `isConstant` says. The name given is the same for every row either way, so
    // a section may keep the choice but is told when it must not.
    bool        constant = true;
    int        *calls    = nullptr;
    std::string renamed;  // the name from the second binding on, if any
    // Counts the bindings to a table; a call with null is not counted.
    int         binds    = 0;

    void setTable(const tukp::Table *table) override
    {
        if (table && ++binds > 1 && !renamed.empty()) {
            name = renamed;  // a value that holds until the next binding
        }
    }
    int  select(kemd::ManagedDatum *result, int) override
    {
        ++*calls;
        // Refers to the characters of `name`, so the result is good until the name changes at a
        // later binding.
        result->assign(Datum::createStringRef(name.c_str(), nullptr));
        return 0;
    }
    // Names no column, so an edit of a cell gives a section no reason to ask this selector again.
    int  columns(std::vector<int> *columns) const override
    {
        columns->clear();
        return 0;
    }
    void expression(std::string *text) const override { *text = name; }
    bool isConstant() const override { return constant; }
};

// Several selectors may count into the same `calls`, which makes the count a total over the whole
// list.
kyrma::ManagedPtr<tujg::RecordTemplateSelector> counting(const std::string &name,
                                                         bool constant, int *calls,
                                                         const std::string &renamed = "")
{
    auto made      = kyrma::ManagedPtrUtil::make<CountingSelector>(nullptr);
    made->name     = name;
    made->renamed  = renamed;
    made->constant = constant;
    made->calls    = calls;
    return kyrma::ManagedPtr<tujg::RecordTemplateSelector>(std::move(made));
}

// A choice made by constant selectors alone is asked once and kept until
// the templates change; one selector that is not constant asks every row.
TEST(RecordTemplateTranslatorSection, ConstantSelectorsAreAskedOncePerChange)
{
    // The later selector is asked first and, if it names a template, alone. For six rows that
    // makes 1 call when it is constant and 6 when not. When it names none, the earlier one is
    // asked as well: 2 calls if both are constant, and 6 x 2 = 12 as soon as one is not, since the
    // choice as a whole can then not be kept.
    const struct {
        bool firstConstant;   // the earlier selector, asked second
        bool secondConstant;  // the later one, asked first
        const char *later;    // what the later one names
        int  loadCalls;       // calls for the 6 rows of the load
    } cases[] = {{true, true, "missing", 2},  {true, true, "two", 1},
                 {false, true, "two", 1},     {false, true, "missing", 12},
                 {true, false, "two", 6},     {true, false, "missing", 12}};
    for (const auto &c : cases) {
        Fixture f;
        Factory two = factory(records(2));
        f.translator.addTemplate("two", &two);
        int calls = 0;
        RecordTemplateTranslator::Selectors selectors;
        selectors.push_back(counting("TWO", c.firstConstant, &calls));
        selectors.push_back(counting(c.later, c.secondConstant, &calls));
        auto base = makeTable(6);
        ASSERT_EQ(0, f.addSection(0, base, records(1), std::move(selectors)));
        EXPECT_EQ(c.loadCalls, calls) << c.firstConstant << c.secondConstant << c.later;
        for (const auto &row : f.section(0).rows()) {
            EXPECT_EQ("two", f.section(0).templateName(*row));
            EXPECT_EQ(2, row->numRecords);
        }
        // A new template: the kept choice is forgotten, the later selector
        // (which names a template now) asked again, once when constant.
        calls = 0;
        Factory other = factory(records(1));
        f.translator.addTemplate("missing", &other);
        for (const auto &row : f.section(0).rows()) {
            EXPECT_EQ(c.later, f.section(0).templateName(*row));
        }
        // After the addition the later selector finds a template in each case, so the earlier one
        // is not asked. What remains is one call for a constant selector or one for each of the
        // six rows.
        EXPECT_EQ(c.secondConstant ? 1 : 6, calls)
            << c.firstConstant << c.secondConstant << c.later;
        // A replaced template, then a removed one: the rows inserted after
        // each get what the selectors name then.
        Factory replacement = factory(records(3));
        // Changes the template behind the name but not the name. The old rows as well as the two
        // inserted next must get the new three records, so the kept choice may not hold on to the
        // former template.
        ASSERT_EQ(0, f.translator.replaceTemplate(c.later, &replacement));
        base->insertRows(tukt::IndexRange{0, 2});
        ASSERT_EQ(8u, f.section(0).rows().size());
        for (const auto &row : f.section(0).rows()) {
            EXPECT_EQ(c.later, f.section(0).templateName(*row));
            EXPECT_EQ(3, row->numRecords) << c.later;
        }
        ASSERT_EQ(0, f.translator.removeTemplate(c.later));
        base->insertRows(tukt::IndexRange{8, 1});
        // With "two" removed neither selector finds a template, as the earlier one names "TWO"
        // too. With "missing" removed the earlier one still does.
        const std::string fallback = std::string(c.later) == "two" ? "[DEFAULT TEMPLATE]" : "two";
        for (const auto &row : f.section(0).rows()) {
            EXPECT_EQ(fallback, f.section(0).templateName(*row)) << c.later;
        }
    }
}

// A column change binds the selectors again: a kept choice is made anew
// for the rows inserted after it.
TEST(RecordTemplateTranslatorSection, ARebindingForgetsTheKeptChoice)
{
    Fixture f;
    Factory two   = factory(records(2));
    Factory three = factory(records(3));
    f.translator.addTemplate("two", &two);
    f.translator.addTemplate("three", &three);
    int calls = 0;
    RecordTemplateTranslator::Selectors selectors;
    // Names "two" at the first binding and "three" from the second on, so the name a row has tells
    // when its choice was made.
    selectors.push_back(counting("two", true, &calls, "three"));
    auto base = makeTable(3);
    ASSERT_EQ(0, f.addSection(0, base, records(1), std::move(selectors)));
    EXPECT_EQ(1, calls);
    const tukp::ColumnInfo column("New", tukp::ColumnType::e_UNKNOWN);
    // Binds the selector a second time but does not choose again for the rows already there. They
    // keep "two", and just the rows inserted afterwards get "three".
    base->insertCols(0, &column, 1);
    base->insertRows(tukt::IndexRange{3, 2});
    std::vector<std::string> names;
    for (const auto &row : f.section(0).rows()) {
        names.push_back(f.section(0).templateName(*row));
    }
    EXPECT_EQ((std::vector<std::string>{"two", "two", "two", "three", "three"}), names);
    // One call for the load and one for the two rows inserted after the new binding.
    EXPECT_EQ(2, calls);
}

// A row given another template lets go of its caches, whatever cache was
// put in place of its own, and starts over with its own cache unsized; a
// row keeping its template keeps its cache.
TEST(RecordTemplateTranslatorSection, ARetemplatedRowLetsGoOfItsCachesAndStartsUnsized)
{
    typedef tujg::RecordTemplate::ValueCache ValueCache;
    auto    environment = makeEnvironment();
    Fixture f;
    auto    table = makeTable(3);
    table->setValue(2, 3, Datum::createStringRef("late", nullptr));
    RecordTemplateTranslator::Selectors selectors;
    selectors.push_back(selector(environment));
    f.addSection(0, table, records(1, {0}), std::move(selectors));
    Factory late = factory(records(2));
    f.translator.addTemplate("Late", &late);
    const auto &rows = f.translator.sections()[0]->section->rows();
    ASSERT_EQ("late", f.translator.sections()[0]->section->templateName(*rows[2]));
    for (const auto &row : rows) {
        // A row starts with its shared pointer leading to the cache built into the row itself,
        // which saves an allocation for each row. Code may put another cache in its place, as is
        // done for row 2 below.
        EXPECT_EQ(&row->ownCache, row->valueCache.get());
        EXPECT_TRUE(tujg::ValueCacheSlots::isUnsized(*row->valueCache));
    }
    rows[0]->valueCache->resize(3);  // as its template sizes it
    auto                      external = std::make_shared<ValueCache>(std::size_t(2));
    std::weak_ptr<ValueCache> put      = external;
    // Moved and not copied, so the row holds the only share and `put` shows whether it was let go.
    rows[2]->valueCache                = std::move(external);
    Factory wider                      = factory(records(3));
    // Row 2 uses "late" and starts over with its own cache. Row 0 has the default template, so its
    // cache must still have the three places given above.
    f.translator.replaceTemplate("LATE", &wider);
    EXPECT_TRUE(put.expired());
    EXPECT_EQ(&rows[2]->ownCache, rows[2]->valueCache.get());
    EXPECT_TRUE(tujg::ValueCacheSlots::isUnsized(*rows[2]->valueCache));
    EXPECT_EQ(&rows[0]->ownCache, rows[0]->valueCache.get());
    EXPECT_EQ(std::size_t(3), rows[0]->valueCache->size());
}

// Makes test templates that count into counters the test keeps, so that
// the counts outlive the section that owns the factory.
struct KeptCountersFactory : tujg::RecordTemplateFactory {
    tujg::TestRecordTemplateConfig                      config;
    // Shared by the factory, the templates it makes and the test; the last of them to go frees it.
    std::shared_ptr<tujg::TestRecordTemplate::Counters> counters =
        std::make_shared<tujg::TestRecordTemplate::Counters>();

    kyrma::ManagedPtr<tujg::RecordTemplate> createTemplate() override
    {
        return kyrma::ManagedPtrUtil::make<tujg::TestRecordTemplate>(nullptr, config,
                                                                     counters);
    }
};

// A section going clears each row's value cache once, through the row's
// template, and lets go of every row's caches: those held elsewhere stay,
// cleared, the others are freed.
TEST(RecordTemplateTranslatorSection, GoingClearsEachRowsCacheOnceAndFreesTheRows)
{
    typedef tujg::RecordTemplate::ValueCache     ValueCache;
    typedef tujg::RecordTemplate::SelectionCache SelectionCache;
    auto  made     = kyrma::ManagedPtrUtil::make<KeptCountersFactory>(nullptr);
    auto  counters = made->counters;
    const int k_ROWS = 7;
    std::vector<std::shared_ptr<ValueCache>>   kept;
    std::vector<std::weak_ptr<ValueCache>>     values;
    // The block ends the translator, and with it the section and its rows, before the counts are
    // read.
    std::vector<std::weak_ptr<SelectionCache>> selections;
    {
        auto translator = std::make_unique<RecordTemplateTranslator>();
        ASSERT_EQ(0, translator->insertSection(0, Factory(std::move(made)), {},
                                               share(makeTable(k_ROWS))));
        const auto &rows = translator->sections()[0]->section->rows();
        ASSERT_EQ(std::size_t(k_ROWS), rows.size());
        for (int r = 0; r < k_ROWS; ++r) {
            auto &state      = *rows[std::size_t(r)];
            // Replaces the row's built-in cache by one outside the row, so that a weak pointer can
            // tell whether the row has let go of it.
            state.valueCache = std::make_shared<ValueCache>(std::size_t(r + 1));
            (*state.valueCache)[0].assign(Datum::createInteger(r));
            values.push_back(state.valueCache);
            selections.push_back(state.selectionCache);
            ASSERT_FALSE(selections.back().expired()) << r;
            if (r % 2 == 0) {
                // Holds a second share for rows 0, 2, 4 and 6. These caches must outlive the
                // section but come back cleared, while those of rows 1, 3 and 5 must be gone.
                kept.push_back(state.valueCache);
            }
        }
        // Set to 0 last, so that clearing done during the load or the set-up is not counted.
        counters->clearValueCache = 0;
    }
    EXPECT_EQ(k_ROWS, counters->clearValueCache);
    for (int r = 0; r < k_ROWS; ++r) {
        EXPECT_TRUE(selections[std::size_t(r)].expired()) << r;
        EXPECT_EQ(r % 2 != 0, values[std::size_t(r)].expired()) << r;
    }
    for (const auto &cache : kept) {
        EXPECT_TRUE(cache->empty());
    }
}

// A deleted row's state ends with its delete, not with the section: the
// caches it held are let go at once (those held elsewhere stay, cleared
// by its template), and the rows left keep their own states, in order.
TEST(RecordTemplateTranslatorSection, DeletedRowsLetGoOfTheirStatesAtOnce)
{
    typedef tujg::RecordTemplate::ValueCache     ValueCache;
    typedef tujg::RecordTemplate::SelectionCache SelectionCache;
    typedef RecordTemplateTranslatorSection::RowState RowState;
    auto      made     = kyrma::ManagedPtrUtil::make<KeptCountersFactory>(nullptr);
    auto      counters = made->counters;
    const int k_ROWS   = 9;
    auto      table    = makeTable(k_ROWS);
    RecordTemplateTranslator translator;
    ASSERT_EQ(0, translator.insertSection(0, Factory(std::move(made)), {}, share(table)));
    const auto &rows = translator.sections()[0]->section->rows();
    std::vector<std::shared_ptr<ValueCache>>   kept;
    std::vector<std::weak_ptr<ValueCache>>     values;
    std::vector<std::weak_ptr<SelectionCache>> selections;
    std::vector<const RowState *>              states;
    for (int r = 0; r < k_ROWS; ++r) {
        auto &state      = *rows[std::size_t(r)];
        state.valueCache = std::make_shared<ValueCache>(std::size_t(1));
        values.push_back(state.valueCache);
        selections.push_back(state.selectionCache);
        ASSERT_FALSE(selections.back().expired()) << r;
        if (r == 3) {
            kept.push_back(state.valueCache);
        }
        // The addresses show later that the remaining rows still have the same state objects and
        // that only their places in the list changed.
        states.push_back(&state);
    }
    counters->clearValueCache = 0;
    // The row further back goes first, so rows 2 and 3 still have their original numbers when they
    // are removed. Of the nine rows 0, 1, 4, 5, 7 and 8 are left.
    table->removeRows(tukt::IndexRange{6, 1});
    table->removeRows(tukt::IndexRange{2, 2});
    EXPECT_EQ(3, counters->clearValueCache);
    const std::vector<int> left = {0, 1, 4, 5, 7, 8};
    ASSERT_EQ(left.size(), rows.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        EXPECT_EQ(states[std::size_t(left[i])], rows[i]) << i;
    }
    for (int r = 0; r < k_ROWS; ++r) {
        const bool deleted = r == 2 || r == 3 || r == 6;
        EXPECT_EQ(deleted, selections[std::size_t(r)].expired()) << r;
        // Row 3's cache is the one the test shares, so it stays alive although its row was
        // deleted.
        EXPECT_EQ(deleted && r != 3, values[std::size_t(r)].expired()) << r;
    }
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(1, kept[0].use_count()) << "the deleted row let go of its share";
}

// Hands out one template, held by the test, to every section that asks:
// the names it is added under (and the default's place) then hold the
// same template.
struct OneTemplateFactory : tujg::RecordTemplateFactory {
    // Not owned by the factory; it must live until the last section that uses it has gone.
    tujg::RecordTemplate *held;

    explicit OneTemplateFactory(tujg::RecordTemplate *t)
    : held(t)
    {
    }

    kyrma::ManagedPtr<tujg::RecordTemplate> createTemplate() override
    {
        return kyrma::ManagedPtr<tujg::RecordTemplate>(held, kyrma::ManagedPtrDeleter());
    }
};

// A row's template name is the one it was chosen under, also where one
// template is held under two names (added, or put in another's place), or
// under a name and as the default: random selector changes, inserts,
// deletes, and a third template added, replaced and removed give every row
// the name and records a section of distinct templates (of the same
// counts) gives it.
TEST(RecordTemplateTranslatorSection, RowsOfATemplateHeldTwiceKeepTheNameTheyWereChosenUnder)
{
    auto environment = makeEnvironment();
    const char *const k_NAMES[] = {"one", "TWO", "x", "", "Three"};
    enum Held { e_ADDED_TWICE, e_AS_DEFAULT, e_IN_ANOTHERS_PLACE };
    for (const Held held : {e_ADDED_TWICE, e_AS_DEFAULT, e_IN_ANOTHERS_PLACE}) {
        const bool asDefault = held == e_AS_DEFAULT;
        for (unsigned seed = 1; seed <= 12; ++seed) {
            // Declared before the fixtures, so it is destroyed after the sections that refer to
            // it.
            tujg::TestRecordTemplate shared(records(2),
                                            std::make_shared<tujg::TestRecordTemplate::Counters>());
            Fixture                  fixtures[2];  // [0]: the shared template, [1]: distinct
            std::shared_ptr<tukb::BasicTable> tables[2];
            for (int k = 0; k < 2; ++k) {
                Fixture &f   = fixtures[k];
                const auto one = [&]() -> Factory {
                    return k ? factory(records(2))
                             : kyrma::ManagedPtrUtil::make<OneTemplateFactory>(nullptr, &shared);
                };
                // "One" is added over rows already made (step 5).
                Factory second = held == e_ADDED_TWICE ? one() : factory(records(3 - held / 2));
                ASSERT_EQ(0, f.translator.addTemplate("two", &second));
                tables[k] = makeTable(6);
                // Five names over six rows: each occurs, and the first one twice.
                for (int r = 0; r < 6; ++r) {
                    tables[k]->setValue(r, 3, Datum::createStringRef(k_NAMES[r % 5], nullptr));
                }
                RecordTemplateTranslator::Selectors selectors;
                selectors.push_back(selector(environment));
                ASSERT_EQ(0, f.translator.insertSection(0, asDefault ? one() : factory(records(1)),
                                                        std::move(selectors), share(tables[k])));
            }
            const auto one = [&](int k) -> Factory {
                return k ? factory(records(2))
                         : kyrma::ManagedPtrUtil::make<OneTemplateFactory>(nullptr, &shared);
            };
            std::mt19937 random(seed);
            const auto   pick = [&](unsigned n) { return unsigned(random() % n); };
            for (int step = 0; step < 40; ++step) {
                const int      rows = tables[0]->numRows();
                const unsigned what = pick(5);
                const int      row  = rows ? int(pick(unsigned(rows))) : 0;
                const char    *name = k_NAMES[pick(5)];
                for (int k = 0; k < 2; ++k) {
                    Fixture &f = fixtures[k];
                    // Templates change at fixed steps, so each run passes through the same stages
                    // whatever the seed; the random steps in between change the rows.
                    if (step == 5) {
                        Factory first = one(k);
                        // Rows that already hold "one" had the default until now. Where the shared
                        // template is that default, their template stays the same object while the
                        // name has to change, so comparing templates by address is not enough.
                        ASSERT_EQ(0, f.translator.addTemplate("One", &first));
                    }
                    else if (step == 8 && held == e_IN_ANOTHERS_PLACE) {
                        Factory first = one(k);
                        ASSERT_EQ(0, f.translator.replaceTemplate("two", &first));
                    }
                    else if (step == 10) {
                        Factory third = factory(records(1));
                        ASSERT_EQ(0, f.translator.addTemplate("three", &third));
                    }
                    else if (step == 20) {
                        Factory other = factory(records(3));
                        ASSERT_EQ(0, f.translator.replaceTemplate("THREE", &other));
                    }
                    else if (step == 30) {
                        ASSERT_EQ(0, f.translator.removeTemplate("three"));
                    }
                    else if (what <= 1 && rows > 0) {
                        tables[k]->setValue(row, 3, Datum::createStringRef(name, nullptr));
                    }
                    else if (what == 2) {
                        tables[k]->insertRows(tukt::IndexRange{row, 2});
                        // Of the two rows inserted, the second gets a name and the first is left
                        // without one.
                        tables[k]->setValue(row + 1, 3, Datum::createStringRef(name, nullptr));
                    }
                    else if (what == 3 && rows > 1) {
                        tables[k]->removeRows(tukt::IndexRange{row, 1});
                    }
                    else {
                        tables[k]->appendRows(1);
                        // `rows` was read before the append, so it is now the index of the new
                        // row.
                        tables[k]->setValue(rows, 3, Datum::createStringRef(name, nullptr));
                    }
                }
                const auto &shown = fixtures[0].section(0);
                const auto &plain = fixtures[1].section(0);
                ASSERT_EQ(plain.rows().size(), shown.rows().size()) << seed << " " << step;
                for (std::size_t r = 0; r < shown.rows().size(); ++r) {
                    ASSERT_EQ(plain.templateName(*plain.rows()[r]),
                              shown.templateName(*shown.rows()[r]))
                        << "seed " << seed << " step " << step << " row " << r
                        << " held " << int(held);
                    ASSERT_EQ(plain.rows()[r]->numRecords, shown.rows()[r]->numRecords)
                        << "seed " << seed << " step " << step << " row " << r;
                }
            }
        }
    }
}

// ---- templates on the set-up pool

typedef tujg::RecordTemplatePropertyDefinition PoolProp;
typedef tujg::RecordTemplateCellDefinition     PoolCell;

// What a random template is made of: its records, each a list of cells.
typedef std::vector<std::vector<PoolCell>> TemplateShape;

// A random template: one to three records of one to three plain cells,
// each of one to three properties drawn from literals, expressions (of
// numbers, texts and unknown names), columns by index (one past the
// table's) and by name (one unknown), and a nested list.
TemplateShape randomShape(std::mt19937 *random)
{
    static const char *const k_TEXTS[] = {
        "A", "B * 2", "A + C", "Sel", "IF(A > 2, 'big', 'small')", "Nope", "'x'", "B"};
    const auto pick = [&](int n) { return int((*random)() % unsigned(n)); };
    const auto property = [&](int name) {
        // Two of the seven numbers go to the default case, so expressions come up more often than
        // each other kind.
        switch (pick(7)) {
          case 0:
            return PoolProp::literal(name, Datum::createInteger(pick(9)));
          case 1:
            return PoolProp::literal(name, Datum::createStringRef(pick(2) ? "lit" : "", nullptr));
          case 2:
            return PoolProp::column(name, pick(5));
          case 3:
            return PoolProp::column(name, std::string(pick(3) ? "B" : "Gone"));
          case 4:
            return PoolProp::nested(name, {PoolProp::expression(1, k_TEXTS[pick(8)]),
                                           PoolProp::column(2, pick(4))});
          default:
            return PoolProp::expression(name, k_TEXTS[pick(8)]);
        }
    };
    TemplateShape shape(std::size_t(1 + pick(3)));
    for (auto &record : shape) {
        for (int c = 1 + pick(3); c > 0; --c) {
            PoolProp::List properties;
            for (int p = 1 + pick(3); p > 0; --p) {
                // Properties are numbered from 1 within their cell, so no name occurs twice in it.
                properties.push_back(property(1 + int(properties.size())));
            }
            record.push_back(PoolCell::plain(1 + pick(4), properties));
        }
    }
    return shape;
}

Factory build(const TemplateShape                          &shape,
              const std::shared_ptr<tuzz::LumoEnvironment> &environment,
              kyrma::Allocator                             *allocator)
{
    // A null allocator puts the factory on the default heap. The same allocator is handed to the
    // factory too, so that what it makes comes from there as well.
    auto made = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
        allocator, int(shape.size()), environment->neighborhood().rootNamespaceId(),
        allocator, environment);
    // As a data source makes them: on a pool, sharing the programs.
    made->setSharesPrograms(allocator != nullptr);
    // The shape is only read, so one shape can be built several times, for either side and for
    // more than one section.
    for (std::size_t r = 0; r < shape.size(); ++r) {
        for (const PoolCell &cell : shape[r]) {
            made->addCell(int(r), cell);
        }
    }
    return Factory(std::move(made));
}

void printBag(std::ostream &out, const tujt::PropertyBag &bag)
{
    tujt::PropertyBag::Iterator properties(bag);
    out << '{';
    while (const tujt::Property *property = properties.next()) {
        out << property->nameIndex() << '=';
        // A property holds either a value or another list. Nested lists are printed by the same
        // function, inside their own braces.
        if (property->isBag()) {
            printBag(out, *property->bag());
        }
        else {
            out << property->value();
        }
        out << ' ';
    }
    out << '}';
}

// Every cell of the translator's records: type, record, column and every
// property's value, nested lists included.
std::string everyCell(const RecordTemplateTranslator &translator)
{
    std::ostringstream     out;
    const tujg::CellFilter all;
    tujg::RecordCellCursor cursor(&translator, 0, translator.numRows(), all, false);
    int                    type, record, column;
    tujt::PropertyBag     *bag;
    while (cursor.next(&type, &record, &column, &bag)) {
        // The column is printed as well, so a cell in the right record but at the wrong place
        // shows up.
        out << type << '@' << record << ':' << column;
        printBag(out, *bag);
        out << '\n';
    }
    return out.str();
}

// The set-up pool keeps its chunks, so its blocks in use say what was
// made from it and has not gone: a block taken and given back, a
// container grown on it and dropped, a section (whose lists and entry
// come from the pool) inserted and removed, a template added and
// removed, each leave the count as it was; a property name is kept.
TEST(RecordTemplateTranslator, TheSetupPoolCountsTheBlocksInUse)
{
    RecordTemplateTranslator translator;
    kyrma::Allocator        *pool = translator.setupAllocator();
    // The translator may hold blocks of its pool from the start, so the test compares with this
    // count instead of 0.
    const std::int64_t       none = translator.numSetupBlocksInUse();
    // A request for no bytes gives null and takes no block, and giving null back changes nothing.
    // If just one of the two were counted, the balance would drift.
    EXPECT_EQ(nullptr, pool->allocate(0));
    pool->deallocate(nullptr);
    EXPECT_EQ(none, translator.numSetupBlocksInUse());
    void *block = pool->allocate(40);
    EXPECT_EQ(none + 1, translator.numSetupBlocksInUse());
    void *large = pool->allocate(1 << 20);  // past the pools' classes
    EXPECT_EQ(none + 2, translator.numSetupBlocksInUse());
    pool->deallocate(block);
    pool->deallocate(large);
    EXPECT_EQ(none, translator.numSetupBlocksInUse());
    {
        std::pmr::vector<int> grown(pool);
        for (int i = 0; i < 1000; ++i) {
            grown.push_back(i);
        }
        // Growing takes a larger block and gives the former one back each time, so after a
        // thousand elements a single block is in use.
        EXPECT_EQ(none + 1, translator.numSetupBlocksInUse());
    }
    EXPECT_EQ(none, translator.numSetupBlocksInUse());
    ASSERT_EQ(0, translator.insertSection(0, factory(records(1)), {}, share(makeTable(3))));
    EXPECT_LT(none, translator.numSetupBlocksInUse());
    ASSERT_EQ(0, translator.removeSection(0));
    EXPECT_EQ(none, translator.numSetupBlocksInUse());
    Factory named = factory(records(2));
    ASSERT_EQ(0, translator.addTemplate("named", &named));
    ASSERT_EQ(0, translator.removeTemplate("named"));
    EXPECT_EQ(none, translator.numSetupBlocksInUse());
    translator.registerPropertyName("price", 7);
    // A registered name has no counterpart that removes it, so its blocks stay in use until the
    // translator goes.
    EXPECT_LT(none, translator.numSetupBlocksInUse());
}

// Two translators driven alike, one whose factories (so their templates,
// expression sets and handles) take their memory from its set-up pool,
// their programs shared, and one on the heap: named templates chosen by column "Sel", a second
// section of its own default template, and random steps of cell writes
// (numbers and texts), appends, inserts and removals of rows, columns put
// in and taken out (every template bound again), templates added,
// replaced and removed, the second section taken out and put back at
// either end, and transactions.  After every step both give the same
// events and the same cells, every property read.
TEST(RecordTemplateTranslator, TemplatesOnTheSetupPoolMatchThoseOnTheHeap)
{
    auto         environment = makeEnvironment();
    std::mt19937 random(8);
    const auto   pick   = [&](int n) { return int(random() % unsigned(n)); };
    const char  *names[] = {"t0", "t1", "t2", ""};
    int          texts   = 0;  // text values read, and error values
    int          errors  = 0;
    for (int round = 0; round < 24; ++round) {
        Fixture                           fixtures[2];
        std::shared_ptr<tukb::BasicTable> tables[2][2];
        // Side 0 takes the pool of its own translator, side 1 null and so the heap. What is built
        // on the pool must be gone before that translator is, which holds here as each `made` ends
        // within its step.
        const auto allocatorOf = [&](int side) {
            return side == 0 ? fixtures[0].translator.setupAllocator() : nullptr;
        };
        // Runs one step on both sides. All draws are made before the call: a draw inside `step`
        // would give the sides different values. A failed `ASSERT` in a step leaves that step for
        // one side only.
        const auto forBoth = [&](const std::function<void(int)> &step) {
            for (int side = 0; side < 2; ++side) {
                step(side);
            }
        };
        std::vector<TemplateShape> shapes;
        for (int k = 0; k < 3; ++k) {
            shapes.push_back(randomShape(&random));
        }
        const TemplateShape defaults[2] = {randomShape(&random), randomShape(&random)};
        forBoth([&](int side) {
            for (int t = 0; t < 2; ++t) {
                // One row in the first table and four in the second, with "Sel" naming a different
                // template in each.
                tables[side][t] = makeTable(1 + t * 3, names[t]);
            }
            for (int k = 0; k < 3; ++k) {
                Factory made = build(shapes[std::size_t(k)], environment, allocatorOf(side));
                fixtures[side].translator.addTemplate(names[k], &made);
            }
            RecordTemplateTranslator::Selectors selectors;
            selectors.push_back(selector(environment));
            ASSERT_EQ(0, fixtures[side].translator.insertSection(
                             0, build(defaults[0], environment, allocatorOf(side)),
                             std::move(selectors), share(tables[side][0])));
            // No selectors here, so all rows of this section use its own default template.
            ASSERT_EQ(0, fixtures[side].translator.insertSection(
                             1, build(defaults[1], environment, allocatorOf(side)), {},
                             share(tables[side][1])));
        });
        for (int step = 0; step < 24; ++step) {
            const int t    = pick(2);
            const int n    = tables[0][t]->numRows();
            const int at   = pick(n + 1);
            const int kind = pick(12);
            const int k    = 1 + pick(3);
            std::vector<int> draws;
            for (int i = 0; i < 8; ++i) {
                draws.push_back(pick(6));
            }
            // Drawn at every step, needed or not, and outside `forBoth`, so both sides build the
            // same template.
            const TemplateShape shape = randomShape(&random);
            // Writes one cell in a way that fits its column. `draw` picks the column and `other`
            // the value: outside "Sel", 0 and 3 give a text and 1, 2, 4 and 5 a number.
            const auto write = [&](tukb::BasicTable *table, int row, int draw, int other) {
                const int columns = table->numColumns();
                const int column  = draw % columns;
                // The column is recognised by its name, since the steps that add and remove
                // columns move "Sel" to other places or take it away.
                const Datum value =
                    table->columnInfo(column).name == "Sel"
                        ? Datum::createStringRef(names[other % 4], nullptr)
                    : other % 3 == 0 ? Datum::createStringRef(other % 2 ? "w" : "", nullptr)
                                     : Datum::createInteger(other);
                table->setValue(row, column, value);
            };
            forBoth([&](int side) {
                tukb::BasicTable         *table      = tables[side][t].get();
                RecordTemplateTranslator &translator = fixtures[side].translator;
                if (kind < 3 && n > 0) {
                    write(table, std::min(at, n - 1), draws[0], draws[1]);
                }
                else if (kind == 3) {
                    table->appendRows(k);
                    for (int i = 0; i < k; ++i) {
                        // With at most three new rows the highest draw used is number 5, within
                        // the eight made.
                        write(table, n + i, draws[size_t(2 * i)], draws[size_t(2 * i + 1)]);
                    }
                }
                else if (kind == 4) {
                    table->insertRows(tukt::IndexRange{at, k});
                }
                else if (kind == 5 && n > 0) {
                    table->removeRows(tukt::IndexRange{std::min(at, n - 1), 1});
                }
                else if (kind == 6) {
                    // "C" can give the table a second column of that name, which a lookup by name
                    // then has to handle the same way on both sides.
                    const tukp::ColumnInfo more(draws[0] % 2 ? "C" : "Z",
                                                tukp::ColumnType::e_UNKNOWN);
                    table->insertCols(draws[1] % (table->numColumns() + 1), &more, 1);
                }
                else if (kind == 7 && table->numColumns() > 1) {
                    // The last column is never removed, because `write` takes a remainder by the
                    // number of columns.
                    table->removeCols(tukt::IndexRange{draws[1] % table->numColumns(), 1});
                }
                else if (kind == 8) {
                    Factory made = build(shape, environment, allocatorOf(side));
                    translator.replaceTemplate(names[draws[0] % 3], &made);
                }
                else if (kind == 9) {
                    // An odd draw removes the template if there is one. In the other cases one is
                    // added, and for a name already taken the call is refused and `made` frees the
                    // factory at the end of its block, giving its memory back to the pool.
                    if (draws[0] % 2 && translator.hasTemplate(names[draws[1] % 3])) {
                        translator.removeTemplate(names[draws[1] % 3]);
                    }
                    else {
                        Factory made = build(shape, environment, allocatorOf(side));
                        translator.addTemplate(names[draws[1] % 3], &made);
                    }
                }
                else if (kind == 10 && translator.numSections() == 2) {
                    // After the removal one section is left, so 0 and 1 are both valid places for
                    // the new one. Its table is drawn separately, so both sections may end up over
                    // the same table and then report together.
                    const int gone = draws[0] % 2;
                    ASSERT_EQ(0, translator.removeSection(gone));
                    ASSERT_EQ(0, translator.insertSection(
                                     draws[1] % 2, build(shape, environment, allocatorOf(side)),
                                     {}, share(tables[side][draws[2] % 2])));
                }
                else if (kind == 11 && n > 0) {
                    translator.beginTransaction();
                    for (int i = 0; i < 4; ++i) {
                        // Four writes with neighbouring draws, using numbers 0 to 5. Some may hit
                        // the same row, and they are all folded into the event sent at the end of
                        // the transaction.
                        write(table, draws[size_t(i)] % n, draws[size_t(i + 1)],
                              draws[size_t(i + 2)]);
                    }
                    translator.endTransaction();
                }
            });
            const std::string where =
                "round " + std::to_string(round) + " step " + std::to_string(step);
            ASSERT_EQ(fixtures[1].mirror.events, fixtures[0].mirror.events) << where;
            const std::string cells = everyCell(fixtures[1].translator);
            // Reading evaluates each property of each cell, so this also compares the programs
            // that side 0 shares between its templates with the separate ones of side 1.
            ASSERT_EQ(cells, everyCell(fixtures[0].translator)) << where;
            // Counted in the printed cells by the quotes around texts and by the "#" of error
            // values. As both sides print the same, one of them is enough.
            texts += int(std::count(cells.begin(), cells.end(), '"'));
            for (std::size_t i = cells.find('#'); i != std::string::npos;
                 i = cells.find('#', i + 1)) {
                ++errors;
            }
        }
    }
    // Texts and errors were read many times over, not only numbers.
    EXPECT_LT(1000, texts);
    EXPECT_LT(1000, errors);
}

}  // namespace tujg_recordtemplatetranslator_test
