/*
 * Exercises the recording slot, the row visitor and the script table at three distances from the
 * broker. The slot tests drive a basic table by hand and compare the text log of a test session
 * with the log of an observer. The script tests run short scripts against a manager that writes
 * down its calls and answers with preset codes, so a test can steer success and failure. The last
 * group puts the broker's own subscription manager behind the table: a second thread delivers
 * answers and updates, and nothing reaches the table until the test thread runs the queued events.
 */
#include <mejx_moqpubtable.h>

#include <mejpi_testcontext.h>

#include <mejp_moqservice.h>

#include <a_moqme_broker.h>
#include <a_moqme_tablesubscriptionmanagerimp.h>

#include <moqip_engine.h>
#include <moqit_publisherrequest.h>
#include <moqit_recordpool.h>
#include <moqit_subscriberdata.h>
#include <moqit_subscriberresponse.h>
#include <moqmsg_messagewriter.h>
#include <moqmsg_optionswriter.h>

#include <mefp_eventdispatcher.h>

#include <kuwb_pooledblobbufferfactory.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_mutex.h>
#include <kyrmt_threadutil.h>
#include <a_moqme_brokeroptions.h>

#include <moqit_modeldescriptor.h>

#include <tukb_indexedtable.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>
#include <zuku_datumutil.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_timetz.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kemd_manageddatum.h>

#include <v8.h>

#include <deque>
#include <sstream>

#include <mefu_scopehook.h>

#include <tukb_basictable.h>
#include <tukb_nulltable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>

#include <tukt_tableevent.h>

#include <tucp_testsession.h>

#include <kemd_datum.h>

#include <kyrma_managedptr.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mejx_moqpubtable_t {
namespace {

using mejx::MOQSlotTableTransformer;
using mejx::RowTableVisitor;
using tukb::BasicTable;
using tukpi::TestTableObserver;
using Lines    = std::vector<std::string>;
using TablePtr = kyrma::ManagedPtr<tukp::Table>;

// Appears as the number after "begin" in the slot tests' expected log lines, as in "begin 7
// moqEvent 0". It has nothing to do with model id 7 in the broker thread tests.
constexpr int k_OBJECT_ID = 7;

// A basic table with the integer columns named by `names` (one letter
// each) and `rows` rows, cell (r, c) holding 10 * r + c.
kyrma::ManagedPtr<BasicTable> makeTable(const std::string &names, int rows)
{
    // Built as the concrete type so that Fixture can keep a BasicTable pointer for its edits
    // before the table moves into the slot.
    kyrma::ManagedPtr<BasicTable> table =
        kyrma::ManagedPtrUtil::make<BasicTable>(nullptr, nullptr);
    std::vector<tukp::ColumnInfo> columns;
    for (char name : names) {
        columns.emplace_back(std::string(1, name), tukp::ColumnType::e_INT);
    }
    // Columns go in first, then rows, then values, because setValue needs the cell to exist.
    // makeTable("abc", 2) ends up with the rows 0, 1, 2 and 10, 11, 12. The values are distinct up
    // to ten columns; with eleven, cell (0, 10) would hold 10 just like cell (1, 0).
    table->insertCols(0, columns.data(), int(columns.size()));
    table->appendRows(rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < int(names.size()); ++c) {
            table->setValue(r, c, kemd::Datum::createInteger(10 * r + c));
        }
    }
    return table;
}

TablePtr emptyTable()
{
    return kyrma::ManagedPtrUtil::make<tukb::NullTable>(nullptr);
}

// A transformer over an empty table whose base is then `base` (installed
// before recording starts), recording on `session` at `level`.
struct Fixture {
    // Shared with the slot, which takes a shared pointer in setRecording, so the log stays
    // readable through the fixture.
    std::shared_ptr<tucp::TestSession> session =
        std::make_shared<tucp::TestSession>();
    // Borrowed from the table moved into the slot. Once a test swaps the base again this pointer
    // must not be used, so update() has to come before such a swap.
    BasicTable             *base = nullptr;
    MOQSlotTableTransformer slot{emptyTable(), k_OBJECT_ID};
    TestTableObserver       observer;

    // The order keeps both logs empty at the start. The base is installed before the observer is
    // attached, so the observer does not see that swap, and the session comes last. Tests can
    // therefore compare whole logs without skipping setup entries.
    Fixture(int level, int rows = 2)
    {
        kyrma::ManagedPtr<BasicTable> table = makeTable("abc", rows);
        base                                = table.get();
        slot.setBaseTable(std::move(table));
        slot.appendObserver(&observer);
        slot.setRecording(session, level);
    }

    const Lines &log() const { return session->writer().log(); }

    // Two rows inserted at the end and the 2x3 rectangle of rows 0-1
    // changed, in one transaction of the base.
    void update()
    {
        // The transaction joins the append and the six cell writes into a single event, announced
        // first and delivered at the end. With two rows to begin with, that event carries the
        // insert range (2, 2) and the update rectangle (0, 2, 0, 3).
        base->beginTransaction();
        base->appendRows(2);
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 3; ++c) {
                // Only the old rows 0 and 1 are written. The appended rows keep null values, so
                // inserts and updates stay separate in the event.
                base->setValue(r, c, kemd::Datum::createInteger(100 + c));
            }
        }
        base->endTransaction();
    }

    // The labels of the records begun, in order.
    Lines labels() const
    {
        Lines result;
        for (const std::string &line : log()) {
            // Searching backwards from position 0 can match only at the start of the line, which
            // makes this a prefix test. Argument lines such as "int 'row' 2" are left out.
            if (line.rfind("begin ", 0) == 0) {
                result.push_back(line);
            }
        }
        return result;
    }
};

TEST(RowTableVisitorTest, CollectsTakenAndCopiedValuesByColumn)
{
    kyrma::TestAllocator values;
    {
        // The visitor lives in an inner block so that its destructor has run before the block
        // count is read again. A copied value that was not given back to the value allocator would
        // show up in that last check.
        RowTableVisitor visitor(3, &values);
        EXPECT_EQ(&values, visitor.allocator());
        ASSERT_EQ(3u, visitor.values().size());
        EXPECT_EQ(kemd::Datum::e_NIL, visitor.values()[2].type());

        // Long enough that the copy needs storage from the allocator. Without an allocated block
        // the check for blocks in use could not tell a deep copy from a borrowed one.
        const std::string long_text(64, 'x');
        kemd::Datum       source =
            kemd::Datum::copyString(long_text, kyrma::DefaultAllocator::instance());
        visitor.visit(0, 1, source);  // deep copy into `values`
        // The source goes away before the visitor's values are read, so the later comparison with
        // long_text can succeed only on storage that the visitor holds itself.
        kemd::Datum::destroy(source, kyrma::DefaultAllocator::instance());
        visitor.visitOwned(0, 0, kemd::Datum::createInteger(5));
        visitor.visitOwned(0, 0, kemd::Datum::createInteger(6));  // replaces

        EXPECT_EQ(6, visitor.values()[0].theInteger());
        EXPECT_EQ(long_text, visitor.values()[1].theString());
        EXPECT_LT(0, values.numBlocksInUse());
    }
    EXPECT_EQ(0, values.numBlocksInUse());
}

TEST(MOQSlotTableTransformerTest, ConstructionStartsQuiet)
{
    MOQSlotTableTransformer slot(emptyTable(), 3);
    EXPECT_EQ(3, slot.objectId());
    EXPECT_EQ(0, slot.recordingLevel());
    EXPECT_FALSE(slot.isUpdateBegun());
    EXPECT_FALSE(slot.areObserversDetached());
    EXPECT_FALSE(slot.isRecordingSuppressed());
    EXPECT_EQ(0, slot.numRows());
}

TEST(MOQSlotTableTransformerTest, LevelZeroPassesEventsAndRecordsNothing)
{
    int hooks = 0;
    // The default hook is static state that outlasts this test, while the lambda refers to the
    // local counter. It must be replaced again before the function returns, or a later record
    // would write through a dead reference.
    mefu::ScopeHook::defaultHook() = [&](int, bool, bool) { ++hooks; };
    mefu::ScopeHook::setInstalled();
    {
        Fixture f(0);
        // Counting starts after the fixture is built, because installing the base can already run
        // the hook. The four calls expected below are the entry and exit of the begin mark and the
        // entry and exit of the end mark; the event and its rows add none at level 0.
        hooks = 0;
        f.update();
        EXPECT_TRUE(f.log().empty());
        EXPECT_EQ(4, f.slot.numRows());
        EXPECT_EQ(Lines({"pending",
                         "{ version 0 rowInserts [(2, 2)] cellUpdates "
                         "[(0, 2, 0, 3)] }"}),
                  f.observer.log());
        // the hook brackets the begin and end marks even at level 0
        EXPECT_EQ(4, hooks);
        EXPECT_FALSE(f.slot.isUpdateBegun());
    }
    // Puts a hook without captures in place of the one that refers to the local counter.
    mefu::ScopeHook::defaultHook() = [](int, bool, bool) {};
}

TEST(MOQSlotTableTransformerTest, LevelTwoRecordsTheEventItsRowsAndCells)
{
    Fixture f(2);
    f.update();
    // The last number of a line is the kind of the record: 3 opens the bracket, 4 closes it and 0
    // is a plain record. The 2 by 3 rectangle gives two moqRowUpdate records, one for each row,
    // and not six for its cells.
    EXPECT_EQ(Lines({"begin 7 moqBeginUpdate 3",
                     "begin 7 moqEvent 0",
                     "begin 7 moqRowInsert 0",
                     "begin 7 moqRowInsert 0",
                     "begin 7 moqRowUpdate 0",
                     "begin 7 moqRowUpdate 0",
                     "begin 7 moqEndUpdate 4"}),
              f.labels());
    const std::string log = [&] {
        std::string all;
        for (const std::string &line : f.log()) {
            all += line + "\n";
        }
        return all;
    }();
    // inserted rows 2 and 3 (null values), then rows 0 and 1 from column 0
    EXPECT_NE(std::string::npos,
              log.find("begin 7 moqRowInsert 0\nint 'row' 2\narray 'values'\n"))
        << log;
    EXPECT_NE(std::string::npos,
              log.find("begin 7 moqRowInsert 0\nint 'row' 3\n")) << log;
    EXPECT_NE(std::string::npos,
              log.find("begin 7 moqRowUpdate 0\nint 'row' 1\n"
                       "int 'startColumn' 0\narray 'values'\n")) << log;
    // 100 and 102 are what update() writes into the first and last column, 100 + 0 and 100 + 2.
    // Finding them shows that the values are read after the change and over the whole width of the
    // rectangle.
    EXPECT_NE(std::string::npos, log.find("100")) << log;
    EXPECT_NE(std::string::npos, log.find("102")) << log;
    // One entry is the announcement and the other the event, so recording neither adds nor
    // swallows a call to the observer.
    EXPECT_EQ(2u, f.observer.log().size());
    EXPECT_FALSE(f.slot.isUpdateBegun());
}

TEST(MOQSlotTableTransformerTest, InsertRangesAreWalkedLastToFirstWithTheTotal)
{
    // Insert ranges come in descending order, numbered before the
    // inserts: (5, 2) and (0, 1) are the rows 0, 6 and 7 afterwards.
    Fixture          f(2, 8);
    // The walk starts at the last range with a running total of 0: (0, 1) is row 0 and raises the
    // total to 1, then (5, 2) becomes rows 5 + 1 and 6 + 1. Using the ranges as they stand would
    // report rows 0, 5 and 6.
    tukt::IndexRange inserts[] = {{5, 2}, {0, 1}};
    tukt::TableEvent event;
    event.rowInserts = tukt::Span<tukt::IndexRange>(inserts, 2);
    // The event is made by hand and handed straight to the slot, while the base keeps its 8 rows.
    // That is enough for rows 6 and 7 to be read as values.
    f.slot.processEvent(f.base, event);
    Lines rows;
    // The argument "int 'row'" also belongs to update records, so the flag limits the collection
    // to lines that follow the header of an insert record. Each further "begin" line sets it anew.
    bool  inInsert = false;
    for (const std::string &line : f.log()) {
        if (line.rfind("begin ", 0) == 0) {
            inInsert = line == "begin 7 moqRowInsert 0";
        }
        else if (inInsert && line.rfind("int 'row' ", 0) == 0) {
            rows.push_back(line);
        }
    }
    EXPECT_EQ(Lines({"int 'row' 0", "int 'row' 6", "int 'row' 7"}), rows);
}

TEST(MOQSlotTableTransformerTest, LevelThreeRecordsOnlyTheBracket)
{
    Fixture f(3);
    f.update();
    EXPECT_EQ(Lines({"begin 7 moqBeginUpdate 3", "begin 7 moqEndUpdate 4"}),
              f.labels());

    // Removes the bracket of the update, so that an empty list below speaks for the swap alone.
    f.session->writer().clear();
    f.slot.setBaseTable(makeTable("ab", 1));  // a swap: nothing at level 3
    EXPECT_TRUE(f.labels().empty());
}

TEST(MOQSlotTableTransformerTest, ADeliveryWithoutAMarkBeginsAtTheDelivery)
{
    Fixture f(3);
    f.base->setValue(0, 0, kemd::Datum::createInteger(1));  // one observer:
    EXPECT_EQ(Lines({"begin 7 moqBeginUpdate 3", "begin 7 moqEndUpdate 4"}),
              f.labels());
    // A single write outside a transaction comes without an announcement, so the log holds the
    // event but no "pending" entry. The begin record above was therefore written at the delivery
    // itself.
    EXPECT_EQ(1u, f.observer.log().size());
}

TEST(MOQSlotTableTransformerTest, LevelTwoRecordsASwapWithTheNewRows)
{
    Fixture f(2);
    // The swap brings a table of two rows, hence two moqRowInsert records. There are no
    // moqRowUpdate records, since the rows of a new base count as inserted. The table that f.base
    // pointed to has been replaced from here on.
    f.slot.setBaseTable(makeTable("xy", 2));
    EXPECT_EQ(Lines({"begin 7 moqBeginUpdate 3",
                     "begin 7 moqEvent 0",
                     "begin 7 moqRowInsert 0",
                     "begin 7 moqRowInsert 0",
                     "begin 7 moqEndUpdate 4"}),
              f.labels());
    EXPECT_FALSE(f.slot.isUpdateBegun());
    EXPECT_EQ(2, f.slot.numColumns());
}

TEST(MOQSlotTableTransformerTest, SuppressedRecordingStillDelivers)
{
    Fixture f(2);
    // Suppression affects the session log and not the observers: what follows must reach the
    // observer in full while the log stays empty.
    f.slot.setRecordingSuppressed(true);
    f.update();
    f.slot.setBaseTable(makeTable("ab", 1));
    EXPECT_TRUE(f.log().empty());
    // the update (announced and delivered) and the swap
    EXPECT_EQ(3u, f.observer.log().size());
    EXPECT_FALSE(f.slot.isUpdateBegun());

    f.slot.setRecordingSuppressed(false);
    // The new table has no rows, yet something must be recorded: the begin, event and end of a
    // swap do not depend on there being rows to list.
    f.slot.setBaseTable(makeTable("abc", 0));
    EXPECT_FALSE(f.labels().empty());
}

TEST(MOQSlotTableTransformerTest, DetachingAllObserversSilencesTheSlot)
{
    Fixture           f(0);
    TestTableObserver second;
    // Two observers are attached, so the test shows that detaching reaches more than the first
    // entry of the list.
    f.slot.appendObserver(&second);
    f.slot.detachAllObservers();
    EXPECT_TRUE(f.slot.areObserversDetached());
    // Stands for an observer that deregisters itself late, after the owner of the slot has already
    // dropped the whole list. The call has to be harmless although the observer is no longer
    // there.
    f.slot.removeObserver(&second);  // does nothing
    f.update();
    EXPECT_TRUE(f.observer.log().empty());
    EXPECT_TRUE(second.log().empty());
    // Detaching cuts off the observers and not the base: the two rows appended by update() are
    // visible through the slot, 2 + 2 = 4.
    EXPECT_EQ(4, f.slot.numRows());
}

// ---- MOQPubTable

// Keeps every call as one line and answers with the codes the test sets.
// A plain subscription shows a table of the named columns and one row; a
// keyed one gives the keyed table a key column "k" and the named columns.
class FakeManager : public a_moqme::TableSubscriptionManager {
  public:
    // Zero means success. With another value the matching call below is still written down, but it
    // leaves the table and the kept callbacks as they were, which is how a test provokes the "ret
    // = ..." messages.
    int  subscribeResult   = 0;
    int  resubscribeResult = 0;
    int  unsubscribeResult = 0;
    Lines calls;
    // Kept so that a test can call them the way a broker would deliver data, also after the
    // subscription has ended. A failed subscribe leaves the earlier ones in place.
    PropertiesCallback metadata;
    PropertiesCallback data;

    // Gives a line such as "subscribe [p] f>F recap 1 clear 1" once the caller has put the verb in
    // front. The loop runs over the fields and reads the name at the same index, so both lists
    // must have the same length.
    std::string describe(const moqit::ModelDescriptor &d, const Names &fields,
                         const Names &names, bool recap, bool clear)
    {
        std::ostringstream out;
        d.print(out);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            out << " " << fields[i] << ">" << names[i];
        }
        out << " recap " << recap << " clear " << clear;
        return out.str();
    }

    // The pointer type of the first argument selects between this overload and the keyed one. The
    // verb in the log thereby tells which kind of subscription the table asked for.
    int subscribe(tukx::SlotTableTransformer *table, const moqit::ModelDescriptor &d,
                  const Names &fields, const Names &names, bool recap, bool clear,
                  const PropertiesCallback &meta, const PropertiesCallback &sub) override
    {
        calls.push_back("subscribe " + describe(d, fields, names, recap, clear));
        if (subscribeResult == 0) {
            metadata = meta;
            data     = sub;
            std::string letters;
            for (const std::string &name : names) {
                // makeTable takes one letter for each column, so the names are cut to their first
                // letter: Bid and Ask become "BA", two columns and one row. An empty name would
                // add no column.
                letters += name.substr(0, 1);
            }
            table->setBaseTable(makeTable(letters, 1));
        }
        return subscribeResult;
    }
    int subscribe(tukb::IndexedTable *table, const moqit::ModelDescriptor &d,
                  const Names &fields, const Names &names, bool recap, bool clear,
                  const PropertiesCallback &meta, const PropertiesCallback &sub) override
    {
        calls.push_back("keyed " + describe(d, fields, names, recap, clear));
        if (subscribeResult == 0) {
            metadata = meta;
            data     = sub;
            // The key column comes first because MOQPubTable treats column 0 as the key. With the
            // two columns of k_KEYED the table gets three columns and no rows; rows appear when a
            // script adds keys.
            std::vector<tukp::ColumnInfo> columns{
                tukp::ColumnInfo("k", tukp::ColumnType::e_ANY)};
            for (const std::string &name : names) {
                columns.emplace_back(name, tukp::ColumnType::e_ANY);
            }
            table->insertCols(0, columns.data(), int(columns.size()));
        }
        return subscribeResult;
    }
    // Neither resubscribe overload touches the table, so the columns shown stay those of the first
    // subscription. Tests look at the logged call and the returned code instead.
    int resubscribe(tukx::SlotTableTransformer *, const moqit::ModelDescriptor &d,
                    const Names &fields, const Names &names, bool recap,
                    bool clear) override
    {
        calls.push_back("resubscribe " + describe(d, fields, names, recap, clear));
        return resubscribeResult;
    }
    int resubscribe(tukb::IndexedTable *, const moqit::ModelDescriptor &d,
                    const Names &fields, const Names &names, bool recap,
                    bool clear) override
    {
        calls.push_back("keyed resubscribe " + describe(d, fields, names, recap, clear));
        return resubscribeResult;
    }
    int unsubscribe(tukx::SlotTableTransformer *table) override
    {
        calls.push_back("unsubscribe");
        if (unsubscribeResult == 0) {
            // Plain case: the manager is the one that empties the slot, and only on success. After
            // a failure the old rows stay visible.
            table->setBaseTable(emptyTable());
        }
        return unsubscribeResult;
    }
    // Unlike the plain overload this one leaves the table alone. When a keyed table shows nothing
    // after a successful unsubscribe, MOQPubTable has emptied the slot itself.
    int unsubscribe(tukb::IndexedTable *) override
    {
        calls.push_back("keyed unsubscribe");
        return unsubscribeResult;
    }
};

class FakeBroker : public a_moqme::Broker {
  public:
    // Held by value, so the pointer handed out below is good for as long as the broker lives, and
    // tests can set result codes before the table asks for the manager.
    FakeManager manager;
    void registerPublisher(const std::string &, std::shared_ptr<moqsdk::PublisherWrapper>,
                           const moqsdk::PublisherSettings &) override {}
    void unregisterModel(const std::string &) override {}
    a_moqme::TableSubscriptionManager *tableSubscriptionManager() override
    {
        return &manager;
    }
    moqsdk::ModelNameManager *modelNameManager() override { return nullptr; }
};

class FakeService : public mejp::MoqService {
  public:
    FakeBroker broker;
    Lines      requests;
    mejp::MoqBrokerHandle brokerFor(const mejp::MoqBrokerOptions &options) override
    {
        // Writes the options down as "machineOverride/zoneId", so a table made with m1 and NY
        // leaves "m1/NY".
        requests.push_back(std::string(options.machineOverride()) + "/"
                           + std::string(options.zoneId()));
        // The broker is a member of this service and the handle merely lends it, so the service
        // has to outlive the tables that hold such handles.
        return mejp::MoqBrokerHandle(&broker, nullptr, nullptr);
    }
    mejp::MoqBrokerHandle setBroker(const mejp::MoqBrokerOptions &,
                                    const std::shared_ptr<a_moqme::Broker> &) override
    {
        return nullptr;
    }
};

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// Each test gets its own engine, context and manager, with one script table made by make().
// Members are initialised in the order of declaration and destroyed in reverse: the isolate is
// fetched before the handle scope opens, and the scope is open before the engine is built.
class MOQPubTableTest : public ::testing::Test {
  protected:
    MOQPubTableTest()
    : d_isolate(zu3u::V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
    }

    ObjectPtr make(int level = 0)
    {
        // Set before the table is constructed, because the construction itself is recorded with
        // the table's options.
        d_context.setRecording(level, d_session);
        a_moqme::BrokerOptions options;
        options.setMachineOverride("m1");
        options.setZoneId("NY");
        auto native = kyrma::ManagedPtrUtil::make<mejx::MOQPubTable>(
            nullptr, &d_engine, &d_context, nullptr, "pub", &d_service, options);
        native->registerWithContext();
        // Taken before the native table moves into the script object, which owns it from then on.
        // The pointer is good while the returned object lives, and a second make() in the same
        // test redirects it to the newer table.
        d_table = native.get();
        ObjectPtr object = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // Attached last, so the observer does not see what happens during construction. The
        // returned object is a local of the test and goes before this member does.
        d_table->transformer()->appendObserver(&d_observer);
        return object;
    }

    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        // Releases the handles of one script run. Global variables outlive it, since the runs
        // share the engine's context; a "var seen" from one call can be read by the next.
        v8::HandleScope scope(d_isolate);
        return zu3u::V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }

    // `call`'s error message, or "no error".
    std::string error(zukp::ScriptObject *object, const std::string &call)
    {
        // The value of the script is the last expression evaluated, either 'no error' or the
        // message of the exception. An error is thus returned as text and does not escape from the
        // run.
        return run(object, "try { " + call + "; 'no error' } catch (e) { e.message }");
    }

    const Lines &calls() const { return d_service.broker.manager.calls; }
    FakeManager &manager() { return d_service.broker.manager; }

    Lines labels() const
    {
        Lines result;
        for (const std::string &line : d_session->writer().log()) {
            if (line.rfind("begin ", 0) == 0) {
                result.push_back(line);
            }
        }
        return result;
    }

    FakeService                        d_service;  // outlives the engine
    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    TestTableObserver                  d_observer;
    mejx::MOQPubTable                 *d_table = nullptr;
};

const char k_PLAIN[] =
    "{modelName: 'prices', columns: [{field: 'bid', name: 'Bid'}, {field: 'ask', name: 'Ask'}]}";
// Gives three columns with FakeManager: the key column 'k' at 0, Bid at 1 and Ask at 2. Later
// tests use these positions and the name 'k' directly.
const char k_KEYED[] =
    "{modelName: 'prices', mutableRows: true, keyColumn: 'k',"
    " columns: [{field: 'bid', name: 'Bid'}, {field: 'ask', name: 'Ask'}]}";

TEST_F(MOQPubTableTest, ConstructionTakesTheBrokerAndRecordsTheOptions)
{
    ObjectPtr t = make(2);
    EXPECT_EQ(Lines{"m1/NY"}, d_service.requests);
    EXPECT_EQ(&d_service.broker, d_table->broker());
    const Lines &log = d_session->writer().log();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(std::string::npos, log[0].find(" MOQPubTable 1")) << log[0];
    // Arguments are logged on lines of their own after the header of a record, so the lines are
    // joined and searched as one text.
    std::string all;
    for (const std::string &line : log) {
        all += line + "\n";
    }
    EXPECT_NE(std::string::npos, all.find("'machineOverride' m1")) << all;
    EXPECT_NE(std::string::npos, all.find("'zoneId' NY")) << all;
    EXPECT_EQ("MOQPubTable false 0 0", run(t.get(), "t.typeName + ' ' + t.isSubscribed"
                                                    " + ' ' + t.rows + ' ' + t.columns"));
}

TEST_F(MOQPubTableTest, SubscribeWithoutAnObjectFailsWithTheCountCode)
{
    ObjectPtr t = make(2);
    // Drops the records of the construction, so the first label afterwards belongs to the failed
    // subscribe.
    d_session->writer().clear();
    EXPECT_EQ("subscribe: requires subscription object", error(t.get(), "t.subscribe()"));
    EXPECT_EQ(1u, labels().size());
    EXPECT_NE(std::string::npos, labels()[0].find("subscribe")) << labels()[0];
    EXPECT_TRUE(calls().empty());

    kemd::ManagedDatum result;
    zukt::CallContext  context;
    // A script sees only the message of the error. Calling the native method with no arguments
    // makes the error code in the result visible too.
    d_table->subscribe(&result, &context, zukt::CallArgs());
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(zukt::ErrorCode::e_INVALID_ARG_COUNT, result.datum().theError().code());
}

TEST_F(MOQPubTableTest, TheSubscriptionObjectBecomesTheRequest)
{
    // Pairs a subscription object with the one call it must lead to. useAPI counts only as the
    // boolean true, so the number 1 leaves the name without its prefix, and the unknown system tag
    // 'other' disappears without an error. recapModel and clearOnDisconnect are 1 when the object
    // does not mention them.
    struct Case {
        const char *object;
        const char *call;
    } const cases[] = {
        {"{modelName: 'p', columns: []}", "subscribe [p] recap 1 clear 1"},
        {"{modelName: 'p', useAPI: true, columns: [{field: 'f', name: 'F'}]}",
         "subscribe [app.@api.p] f>F recap 1 clear 1"},
        {"{modelName: 'p', useAPI: 1, columns: []}", "subscribe [p] recap 1 clear 1"},
        {"{modelName: 'p', useAPI: false, recapModel: false, clearOnDisconnect: false,"
         " columns: []}",
         "subscribe [p] recap 0 clear 0"},
        {"{modelName: 'p', tags: {ticker: 'IBM'}, columns: []}",
         "subscribe [p ticker:IBM] recap 1 clear 1"},
        {"{modelName: 'p', systemTags: ['firm', 'other'], columns: []}",
         "subscribe [p @firm:@undef] recap 1 clear 1"},
    };
    for (const Case &c : cases) {
        ObjectPtr t = make();
        // The manager is shared by the cases. The table of the case before cancels its
        // subscription when it is destroyed, and that call must not count for this one.
        manager().calls.clear();
        EXPECT_EQ("no error", error(t.get(), std::string("t.subscribe(") + c.object + ")"))
            << c.object;
        EXPECT_EQ(Lines{c.call}, calls()) << c.object;
        EXPECT_EQ("true", run(t.get(), "t.isSubscribed"));
    }
}

TEST_F(MOQPubTableTest, SystemTagsAddOnlyTheKnownNames)
{
    ObjectPtr t = make();
    run(t.get(), "t.subscribe({modelName: 'p', systemTags: ['uuid', 'firm', 'x'], columns: []})");
    ASSERT_EQ(1u, calls().size());
    const std::string &call = calls()[0];
    // Searched tag by tag, so the test does not depend on the order in which the descriptor prints
    // its tags.
    EXPECT_NE(std::string::npos, call.find("@uuid:@undef")) << call;
    EXPECT_NE(std::string::npos, call.find("@firm:@undef")) << call;
    EXPECT_EQ(std::string::npos, call.find("@customer")) << call;
    EXPECT_EQ(std::string::npos, call.find(" x")) << call;
}

TEST_F(MOQPubTableTest, UnreadableObjectsFailBeforeAnySubscription)
{
    // Each object has one defect, and the path must lead to it: names are joined with dots and
    // array elements given by index, as in columns[0].field where a number stands in place of a
    // string. The empty call list shows that the whole object is read before the manager is asked.
    struct Case {
        const char *object;
        const char *path;
    } const cases[] = {
        {"{columns: []}", "<root>.modelName"},
        {"{modelName: 'p'}", "<root>.columns"},
        {"{modelName: 'p', columns: [{field: 1, name: 'F'}]}", "<root>.columns[0].field"},
        {"{modelName: 'p', tags: {a: 2}, columns: []}", "<root>.tags.a"},
        {"{modelName: 'p', systemTags: [3], columns: []}", "<root>.systemTags[0]"},
        {"{modelName: 'p', columns: [], mutableRows: 'yes'}", "<root>.mutableRows"},
        {"{modelName: 'p', columns: [], __metadataCallback: 5}", "<root>.__metadataCallback"},
    };
    for (const Case &c : cases) {
        ObjectPtr t = make();
        manager().calls.clear();
        const std::string message = error(t.get(), std::string("t.subscribe(") + c.object + ")");
        EXPECT_NE(std::string::npos, message.find("Expected: ")) << message;
        EXPECT_NE(std::string::npos, message.find(c.path)) << message;
        EXPECT_TRUE(calls().empty()) << c.object;
        EXPECT_EQ("false", run(t.get(), "t.isSubscribed"));
    }
}

TEST_F(MOQPubTableTest, AFailedSubscribeLeavesTheTableUnsubscribed)
{
    ObjectPtr t = make();
    manager().subscribeResult = -2;
    EXPECT_EQ("subscribe: failed (ret = -2)",
              error(t.get(), std::string("t.subscribe(") + k_PLAIN + ")"));
    EXPECT_EQ("false", run(t.get(), "t.isSubscribed"));
    EXPECT_EQ("subscribe: failed (ret = -2)",
              error(t.get(), std::string("t.subscribe(") + k_KEYED + ")"));
    // A keyed table becomes the base of the slot only once the manager has accepted it. After the
    // failure the table made for this attempt is given up and no pointer to it may remain.
    EXPECT_EQ(nullptr, d_table->keyedTable());
    // The manager would answer 0 here, so this error comes from the table's own check that there
    // is a subscription to change.
    EXPECT_EQ("resubscribe: failed (not subscribed)",
              error(t.get(), std::string("t.resubscribe(") + k_PLAIN + ")"));
    EXPECT_EQ("unsubscribe: failed (not subscribed)", error(t.get(), "t.unsubscribe()"));
}

TEST_F(MOQPubTableTest, ASecondSubscribeReplacesTheFirst)
{
    ObjectPtr t = make();
    run(t.get(), std::string("t.subscribe(") + k_PLAIN + ")");
    // The plain table has one row and a column each for Bid and Ask. The keyed one that follows
    // has no rows yet and the key column in addition, hence "0 3".
    EXPECT_EQ("1 2", run(t.get(), "t.rows + ' ' + t.columns"));
    run(t.get(), std::string("t.subscribe(") + k_KEYED + ")");
    ASSERT_NE(nullptr, d_table->keyedTable());
    EXPECT_EQ("0 3", run(t.get(), "t.rows + ' ' + t.columns"));  // the keyed table
    run(t.get(), std::string("t.subscribe(") + k_PLAIN + ")");
    EXPECT_EQ(nullptr, d_table->keyedTable());
    EXPECT_EQ((Lines{"subscribe [prices] Bid>Bid recap 1 clear 1",
                     "unsubscribe",
                     "keyed [prices] bid>Bid ask>Ask recap 1 clear 1",
                     "keyed unsubscribe",
                     "subscribe [prices] bid>Bid ask>Ask recap 1 clear 1"})
                  .size(),
              calls().size());
    // The old subscription is cancelled before the new one starts, and through the overload of its
    // own kind: plain before the keyed subscribe, keyed before the last plain one.
    EXPECT_EQ("unsubscribe", calls()[1]);
    EXPECT_EQ(0u, calls()[2].rfind("keyed [prices] bid>Bid ask>Ask", 0));
    EXPECT_EQ("keyed unsubscribe", calls()[3]);
    EXPECT_EQ(0u, calls()[4].rfind("subscribe [prices]", 0));
    EXPECT_EQ("true 1 2", run(t.get(), "t.isSubscribed + ' ' + t.rows + ' ' + t.columns"));
}

TEST_F(MOQPubTableTest, ResubscribeKeepsTheKindAndReportsTheManagersCode)
{
    ObjectPtr t = make();
    run(t.get(), std::string("t.subscribe(") + k_KEYED + ")");
    EXPECT_EQ("no error",
              error(t.get(), "t.resubscribe({modelName: 'q', mutableRows: false,"
                             " recapModel: false, columns: [{field: 'x', name: 'X'}]})"));
    // The object asks for mutableRows false, but the call still goes to the keyed overload. The
    // kind is settled by subscribe, and resubscribe changes the model, the columns and the two
    // flags.
    EXPECT_EQ("keyed resubscribe [q] x>X recap 0 clear 1", calls().back());
    EXPECT_NE(nullptr, d_table->keyedTable());
    manager().resubscribeResult = -3;
    EXPECT_EQ("resubscribe: failed (ret = -3)",
              error(t.get(), std::string("t.resubscribe(") + k_PLAIN + ")"));
    EXPECT_EQ("resubscribe: requires subscription object", error(t.get(), "t.resubscribe()"));
    kemd::ManagedDatum result;
    zukt::CallContext  context;
    d_table->resubscribe(&result, &context, zukt::CallArgs());
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(zukt::ErrorCode::e_INVALID_ARG_COUNT, result.datum().theError().code());
    // None of the failures above, neither the manager's code nor the missing argument, ends the
    // subscription that was there before.
    EXPECT_EQ("true", run(t.get(), "t.isSubscribed"));
}

TEST_F(MOQPubTableTest, UnsubscribeOfAKeyedTableShowsNothing)
{
    ObjectPtr t = make();
    run(t.get(), std::string("t.subscribe(") + k_KEYED + ")");
    run(t.get(), "t.addKeys(['a', 'b'])");
    EXPECT_EQ("2 3", run(t.get(), "t.rows + ' ' + t.columns"));
    // A refused cancel must change nothing: the table stays subscribed and keeps its two keyed
    // rows, so the script can try again.
    manager().unsubscribeResult = -1;
    EXPECT_EQ("unsubscribe: failed (ret = -1)", error(t.get(), "t.unsubscribe()"));
    EXPECT_EQ("true 2", run(t.get(), "t.isSubscribed + ' ' + t.rows"));
    manager().unsubscribeResult = 0;
    EXPECT_EQ("no error", error(t.get(), "t.unsubscribe()"));
    EXPECT_EQ("false 0 0", run(t.get(), "t.isSubscribed + ' ' + t.rows + ' ' + t.columns"));
    EXPECT_EQ(nullptr, d_table->keyedTable());
    // Showing the empty table runs with recording suppressed. The flag has to be lowered again
    // afterwards, or later updates would go unrecorded.
    EXPECT_FALSE(d_table->transformer()->isRecordingSuppressed());
}

TEST_F(MOQPubTableTest, CallbacksGetTheValuesUntilUnsubscribe)
{
    ObjectPtr t = make();
    run(t.get(), "var seen = []; t.subscribe({modelName: 'p', columns: [],"
                 " __metadataCallback: function (m) { seen.push('meta ' + m.n + ' ' + m.s); },"
                 " __subscriptionDataCallback: function (m) {"
                 "   seen.push('data ' + m.b + ' ' + m.big + ' ' + (m.d instanceof Object)); }})");
    // The test plays the broker and calls the native callbacks itself, on the script thread as the
    // table requires.
    moqmsg::PropertyMap map;
    map.emplace("n", 7);
    map.emplace("s", std::pmr::string("text"));
    manager().metadata(map);
    moqmsg::PropertyMap data;
    data.emplace("b", true);
    // 2 to the power of 40 is 1099511627776, too large for a 32-bit integer but still exact as a
    // script number. The script prints the digits, so a truncated value would show.
    data.emplace("big", std::int64_t(1) << 40);
    data.emplace("d", 2.5);
    manager().data(data);
    EXPECT_EQ("meta 7 text,data true 1099511627776 false", run(t.get(), "seen.join()"));

    // A later subscribe without callbacks keeps them.
    run(t.get(), "t.subscribe({modelName: 'p', columns: []})");
    manager().metadata(map);
    EXPECT_EQ("meta 7 text,data true 1099511627776 false,meta 7 text",
              run(t.get(), "seen.join()"));
    // Copied before the cancel, to stand for a delivery that was already on its way. Calling the
    // copy afterwards must neither reach the script function nor use the dropped callback, so the
    // list of seen values stays the same.
    auto metadata = manager().metadata;
    run(t.get(), "t.unsubscribe()");
    metadata(map);
    EXPECT_EQ(nullptr, d_table->metadataCallback());
    EXPECT_EQ("meta 7 text,data true 1099511627776 false,meta 7 text",
              run(t.get(), "seen.join()"));
}

TEST_F(MOQPubTableTest, TimesAndDatetimesArriveInUtcAndDatesWithoutOffset)
{
    moqmsg::PropertyMap map;
    // The offsets are minutes east of UTC. 10:00 at +60 becomes 09:00, and 00:30 on 5 March at +60
    // becomes 23:30 on 4 March, so the day changes as well. The pure date keeps its day and merely
    // loses its offset.
    map.emplace("date", kemt::DateTz(kemt::Date(2024, 3, 5), 120));
    map.emplace("time", kemt::TimeTz(kemt::Time(10, 0, 0), 60));
    map.emplace("when", kemt::DatetimeTz(kemt::Datetime(2024, 3, 5, 0, 30, 0), 60));
    kyrma::TestAllocator allocator;
    kemd::Datum datum = mejx::MOQPubTable::propertiesToDatum(map, &allocator);
    std::ostringstream out;
    out << datum;
    // The map and the values in it come from this allocator and are destroyed through the same
    // one. The count of blocks at the end shows that nested values are released with the map.
    kemd::Datum::destroy(datum, &allocator);
    const std::string text = out.str();
    EXPECT_NE(std::string::npos, text.find("05MAR2024")) << text;
    EXPECT_NE(std::string::npos, text.find("09:00:00")) << text;
    EXPECT_NE(std::string::npos, text.find("04MAR2024_23:30:00")) << text;
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST_F(MOQPubTableTest, DisposalCancelsAndSilencesTheCallbacks)
{
    ObjectPtr t = make();
    run(t.get(), "var seen = 0; t.subscribe({modelName: 'p', columns: [],"
                 " __metadataCallback: function () { ++seen; }})");
    // Kept from before the disposal in order to call it afterwards. The native table object still
    // exists, as the script object holds it, but it has been released and must not call the script
    // any more.
    auto metadata = manager().metadata;
    d_table->dispose();
    EXPECT_EQ("unsubscribe", calls().back());
    // Release gives up the slot, so code that runs after a disposal has to expect null here.
    EXPECT_EQ(nullptr, d_table->transformer());
    metadata(moqmsg::PropertyMap());
    EXPECT_EQ("0", run(t.get(), "seen"));
}

// ---- through the broker's table subscription manager, across threads

// Keeps the ids of the requests the manager sends.
struct RequestEngine : moqip::Engine {
    kyrmt::Mutex               lock;
    std::vector<std::uint32_t> ids;

    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> request) override
    {
        // The lock lets a request be kept on whichever thread the manager sends it, while the test
        // takes the ids on its own. The request itself is dropped at the end of the call.
        kyrmt::LockGuard<kyrmt::Mutex> guard(&lock);
        ids.push_back(request->requestId);
    }
    std::vector<std::uint32_t> take()
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&lock);
        std::vector<std::uint32_t> out;
        // Swapping hands the ids over and leaves the list empty, so an id is given out once and
        // cannot be answered twice.
        out.swap(ids);
        return out;
    }
    const char *name() const override { return "engine"; }
    bool        isBroker() const override { return true; }
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>) override {}
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    std::int32_t registerPublisher(moqip::Publisher2 *, const moxu::Symbol &,
                                   const moqip::PublisherProperties &) override { return 0; }
    std::int32_t updatePublisher(moqip::Publisher2 *, const moxu::Symbol &,
                                 const moqip::PublisherProperties &) override { return 0; }
    std::int32_t unregisterPublisher(moqip::Publisher2 *, const moxu::Symbol &) override
    {
        return 0;
    }
    void unregisterPublisherFromAll(moqip::Publisher2 *) override {}
    void logonPublisher(moqip::Publisher2 *) override {}
    void logonSubscriber(moqip::Subscriber2 *) override {}
    using moqip::Engine::logoffPublisher;
    // Declaring one overload here would hide the inherited ones of the same name, which is why the
    // using declaration stands before it.
    void logoffPublisher(moqip::Publisher2 *, bool) override {}
    void logoffSubscriber(moqip::Subscriber2 *) override {}
    void unblacklistPublisher(moqip::Publisher2 *) override {}
};

// Queues what broker threads hand over; the test thread, the script
// thread here, runs it.
struct ScriptThreadDispatcher : mefp::EventDispatcher {
    kyrmt::Mutex      lock;
    std::deque<Event> events;

    void dispatch(const Event &event) override
    {
        // Called on the broker's thread, so it only stores the event. Running it here would touch
        // the table and the script engine from the wrong thread.
        kyrmt::LockGuard<kyrmt::Mutex> guard(&lock);
        events.push_back(event);
    }
    int run()
    {
        // The events are moved out under the lock and run without it. An event that dispatches
        // another would otherwise wait for a lock its own thread holds. What is added meanwhile
        // stays queued for the next call, and the returned count covers just the events run now.
        std::deque<Event> taken;
        {
            kyrmt::LockGuard<kyrmt::Mutex> guard(&lock);
            taken.swap(events);
        }
        for (const Event &event : taken) {
            event();
        }
        return int(taken.size());
    }
};

// Lends a manager that somebody else owns, where FakeBroker has its own. Both the manager and this
// broker must outlive the tables that reach them.
class ManagerBroker : public a_moqme::Broker {
  public:
    explicit ManagerBroker(a_moqme::TableSubscriptionManager *manager)
    : d_manager_p(manager)
    {
    }
    void registerPublisher(const std::string &, std::shared_ptr<moqsdk::PublisherWrapper>,
                           const moqsdk::PublisherSettings &) override {}
    void unregisterModel(const std::string &) override {}
    a_moqme::TableSubscriptionManager *tableSubscriptionManager() override
    {
        return d_manager_p;
    }
    moqsdk::ModelNameManager *modelNameManager() override { return nullptr; }

  private:
    a_moqme::TableSubscriptionManager *d_manager_p;
};

class ManagerService : public mejp::MoqService {
  public:
    explicit ManagerService(a_moqme::Broker *broker)
    : d_broker_p(broker)
    {
    }
    mejp::MoqBrokerHandle brokerFor(const mejp::MoqBrokerOptions &) override
    {
        // The options are ignored, and the same broker is lent for whatever the table asks.
        return mejp::MoqBrokerHandle(d_broker_p, nullptr, nullptr);
    }
    mejp::MoqBrokerHandle setBroker(const mejp::MoqBrokerOptions &,
                                    const std::shared_ptr<a_moqme::Broker> &) override
    {
        return nullptr;
    }

  private:
    a_moqme::Broker *d_broker_p;
};

// The members form a chain of raw pointers, each given the address of one declared earlier:
// requests and dispatcher to the manager, manager to the broker, broker to the service. Moving a
// declaration up or down can leave a pointer to a member that is not yet built or already gone.
class BrokerThreadTest : public ::testing::Test {
  protected:
    BrokerThreadTest()
    : d_isolate(zu3u::V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
    }

    ObjectPtr make(int level)
    {
        d_context.setRecording(level, d_session);
        auto native = kyrma::ManagedPtrUtil::make<mejx::MOQPubTable>(
            nullptr, &d_engine, &d_context, nullptr, "pub", &d_service,
            a_moqme::BrokerOptions());
        native->registerWithContext();
        d_table = native.get();
        return zuki::FactoryUtil::create(&d_engine, std::move(native));
    }

    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return zu3u::V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }

    // On a thread of its own, as the engine does: the answers to the
    // requests sent so far (model 7, fields a = 10, b = 11), then one
    // update of `records` with a = i + `shift`, b = 2 * i, and the
    // metadata "title".  Without `answer` the requests stay unanswered.
    void fromBrokerThread(int records, int shift, bool answer = true)
    {
        // Taken on the test thread before the new thread starts. The ids are taken even when no
        // answer is wanted, so requests left unanswered now are not answered by a later call
        // either.
        std::vector<std::uint32_t> ids = d_requests.take();
        if (!answer) {
            ids.clear();
        }
        kyrmt::ThreadUtil::Handle thread;
        // The lambda refers to locals of this function, which is sound because the thread is
        // joined before the function returns. If the thread cannot be created, the assertion
        // leaves the function before the join.
        ASSERT_EQ(0, kyrmt::ThreadUtil::create(&thread, [&] {
            for (const std::uint32_t id : ids) {
                auto response       = d_responses.getObject();
                response->status    = moqit::SubscriberResponse::e_SUCCESS;
                response->requestId = id;
                response->modelId   = 7;
                // Comes before the two entries are written, since the field map is reached through
                // a pointer and has to belong to this response before it is changed.
                response->makeFieldMapPrivate();
                (*response->fieldMap)[moxu::Symbol("a")] = 10;
                (*response->fieldMap)[moxu::Symbol("b")] = 11;
                d_manager.onSubscribeResponse(std::move(response));
            }
            // The model id and the field ids 10 and 11 repeat those in the answers. That is how
            // the manager finds the subscription of this update and the columns its values go to.
            moqmsg::MessageWriter writer(&d_factory, 7, 0, 1);
            const int a = writer.fieldIndex(10), b = writer.fieldIndex(11);
            for (int i = 0; i < records; ++i) {
                const int record = writer.addRecord(std::string_view("r" + std::to_string(i)));
                // With three records and a shift of 100, the last record, "r2", gets a = 102 and b
                // = 4.
                writer.setInt32(record, a, i + shift);
                writer.setInt32(record, b, 2 * i);
            }
            moqmsg::OptionsWriter option(&d_factory, moqmsg::OptionType::e_METADATA);
            option.addString("title", "prices of the day");
            // Each writer is finished before its result is taken: the option before its blob is
            // added to the message, and the message before it is handed on.
            option.finish();
            writer.addOption(option.blob());
            writer.finish();
            auto message     = d_data.getObject();
            message->type    = moqit::SubscriberData::e_UPDATE;
            message->message = writer.message();
            d_manager.onUpdate(std::move(message));
        }));
        // After the join the broker's work is over and its events wait in the dispatcher. A test
        // can then check the table before and after running them, with no timing involved.
        kyrmt::ThreadUtil::join(&thread);
    }

    Lines labels() const
    {
        Lines result;
        for (const std::string &line : d_session->writer().log()) {
            // The node id is given out by the context and not chosen by the test, so it is cut
            // from the line. For "begin 7 moqEvent 0" the search from position 6 finds the space
            // after the 7 and leaves "moqEvent 0".
            if (line.rfind("begin ", 0) == 0) {
                // "begin <node> <label> <kind>": the label and the kind.
                result.push_back(line.substr(line.find(' ', 6) + 1));
            }
        }
        return result;
    }

    kuwb::PooledBlobBufferFactory                d_factory{256};
    RequestEngine                                d_requests;
    ScriptThreadDispatcher                       d_dispatcher;
    a_moqme::TableSubscriptionManagerImp         d_manager{&d_requests, &d_dispatcher};
    moqit::RecordPool<moqit::SubscriberResponse> d_responses;
    moqit::RecordPool<moqit::SubscriberData>     d_data;
    ManagerBroker                                d_broker{&d_manager};
    ManagerService                               d_service{&d_broker};
    mejpi::TestContext                           d_context;
    v8::Isolate                                 *d_isolate;
    v8::HandleScope                              d_scope;
    zu3i::Engine                                 d_engine;
    std::shared_ptr<tucp::TestSession>           d_session;
    mejx::MOQPubTable                           *d_table = nullptr;
};

TEST_F(BrokerThreadTest, UpdatesFromABrokerThreadReachTheTableOnTheScriptThread)
{
    ObjectPtr t = make(0);
    run(t.get(), "var titles = [];"
                 "t.subscribe({modelName: 'prices', recapModel: false,"
                 " columns: [{field: 'a', name: 'A'}, {field: 'b', name: 'B'}],"
                 " __metadataCallback: function (m) { titles.push(m.title); }})");
    fromBrokerThread(3, 100);
    EXPECT_EQ("0", run(t.get(), "t.rows")) << "nothing before the script thread runs";
    EXPECT_LT(0, d_dispatcher.run());
    // The records carry a = 100, 101, 102 and b = 0, 2, 4. Cell (0, 0) is therefore 100, cell (2,
    // 1) is 4 and cell (2, 0) is 102.
    EXPECT_EQ("3 2 A,B 100 4 102",
              run(t.get(), "[t.rows, t.columns, t.columnName(0) + ',' + t.columnName(1),"
                           " t.getValue(0, 0), t.getValue(2, 1), t.getValue(2, 0)].join(' ')"));
    EXPECT_EQ("prices of the day", run(t.get(), "titles.join('|')"));

    run(t.get(), "t.unsubscribe()");
    // An update for the same model that arrives after the cancel, with the outstanding requests
    // left unanswered. It must add neither a row nor a second title.
    fromBrokerThread(1, 5, false);
    d_dispatcher.run();
    EXPECT_EQ("0 prices of the day", run(t.get(), "t.rows + ' ' + titles.join('|')"));
}

TEST_F(BrokerThreadTest, AReceivedUpdateIsRecordedAsOneBracketWithItsRows)
{
    ObjectPtr t = make(2);
    run(t.get(), "t.subscribe({modelName: 'prices', recapModel: false,"
                 " columns: [{field: 'a', name: 'A'}]})");
    fromBrokerThread(2, 0);
    // Cleared after the broker thread is done and before its events run, so the log holds just
    // what running them on the script thread produces.
    d_session->writer().clear();
    d_dispatcher.run();
    // The answer may bring an event of its own; the update is the last
    // bracket, and every bracket is closed.
    const Lines got = labels();
    int         open = 0;
    for (const std::string &label : got) {
        // The counter goes up at a begin and down at an end. Allowing nothing but 0 and 1 rules
        // out a bracket inside another as well as an end without a begin.
        open += label == "moqBeginUpdate 3" ? 1 : label == "moqEndUpdate 4" ? -1 : 0;
        EXPECT_TRUE(open == 0 || open == 1) << label;
    }
    EXPECT_EQ(0, open);
    const Lines wanted = {"moqBeginUpdate 3", "moqEvent 0", "moqRowInsert 0",
                          "moqRowInsert 0", "moqEndUpdate 4"};
    // Guards the next line, which steps back from the end by the length of the expected list and
    // would leave the range if fewer labels were recorded.
    ASSERT_LE(wanted.size(), got.size());
    EXPECT_EQ(wanted, Lines(got.end() - wanted.size(), got.end()));
}

// ---- keyed editing

TEST_F(MOQPubTableTest, EditsWithoutAKeyedSubscriptionFail)
{
    ObjectPtr t = make();
    // The first pass runs with no subscription, the second with a plain one. Both must fail alike,
    // because a plain table belongs to the model and has no keys to edit.
    for (int subscribed = 0; subscribed < 2; ++subscribed) {
        if (subscribed) {
            run(t.get(), std::string("t.subscribe(") + k_PLAIN + ")");
        }
        const std::string no = "not subscribed for mutableRows";
        EXPECT_EQ(no, error(t.get(), "t.addKeys(['a'])"));
        EXPECT_EQ(no, error(t.get(), "t.removeKeys(['a'])"));
        EXPECT_EQ(no, error(t.get(), "t.setValue(0, 1, 1)"));
        EXPECT_EQ(no, error(t.get(), "t.indexOfKey('a')"));
        EXPECT_EQ(no, error(t.get(), "t.ensureKey('a')"));
        EXPECT_EQ(no, error(t.get(), "t.ensureKeys(['a'])"));
        // From here on the members put their own name in front and the reason in brackets, while
        // the key and cell members above give the bare reason.
        EXPECT_EQ("removeRows: failed " + std::string("(") + no + ")",
                  error(t.get(), "t.removeRows(0, 1)"));
        EXPECT_EQ("setRowValuesByName: failed (" + no + ")",
                  error(t.get(), "t.setRowValuesByName(0, {})"));
        EXPECT_EQ("setRowValuesByRange: failed (" + no + ")",
                  error(t.get(), "t.setRowValuesByRange(0, 1, [])"));
        EXPECT_EQ("setColumnValuesByRange: failed (" + no + ")",
                  error(t.get(), "t.setColumnValuesByRange(1, 0, [])"));
    }
}

TEST_F(MOQPubTableTest, AddKeysStopsAtADuplicateAfterOneEvent)
{
    ObjectPtr t = make();
    run(t.get(), std::string("t.subscribe(") + k_KEYED + ")");
    d_observer.clear();
    EXPECT_EQ("the key already exists", error(t.get(), "t.addKeys(['a', 'b', 'a'])"));
    // 'a' and 'b' go in before the second 'a' stops the call, and both stay. Their inserts share
    // one transaction, so the observer gets one event and not two.
    ASSERT_EQ(1u, d_observer.events().size()) << d_observer.events().back();
    EXPECT_NE(std::string::npos, d_observer.events()[0].find("rowInserts")) << d_observer.events()[0];
    EXPECT_EQ("2 0 1", run(t.get(), "t.rows + ' ' + t.indexOfKey('a') + ' ' + t.indexOfKey('b')"));
    d_observer.clear();
    run(t.get(), "t.addKeys(['c'])");  // one key: no transaction, one event
    EXPECT_EQ(1u, d_observer.events().size());
    EXPECT_FALSE(d_table->transformer()->isRecordingSuppressed());
}

TEST_F(MOQPubTableTest, KeysAreCheckedByTheKeyedEdits)
{
    ObjectPtr t = make();
    run(t.get(), std::string("t.subscribe(") + k_KEYED + ")");
    const std::string type = "'object'/'array'/'function' is not a valid key type";
    const std::string undef = "'undefined' is not a valid key, please use 'null'";
    EXPECT_EQ(type, error(t.get(), "t.addKeys([{}])"));
    EXPECT_EQ(type, error(t.get(), "t.removeKeys([[1]])"));
    EXPECT_EQ(undef, error(t.get(), "t.ensureKeys([undefined])"));
    EXPECT_EQ(type, error(t.get(), "t.ensureKey(function () {})"));
    EXPECT_EQ(undef, error(t.get(), "t.ensureKey(undefined)"));
    // None of the rejected keys has left a row behind, also not in ensureKeys, which would
    // otherwise insert what it does not find.
    EXPECT_EQ("0", run(t.get(), "t.rows"));
    EXPECT_EQ("expected an array!", error(t.get(), "t.addKeys('a')"));
    EXPECT_EQ("expected an array!", error(t.get(), "t.ensureKeys(3)"));
    EXPECT_EQ("no error", error(t.get(), "t.addKeys([null])"));
    // A lookup answers -1 for an unknown key where a removal reports an error. The null key is a
    // real key and sits in row 0.
    EXPECT_EQ("-1 0", run(t.get(), "t.indexOfKey('zz') + ' ' + t.indexOfKey(null)"));
    EXPECT_EQ("the key was not found", error(t.get(), "t.removeKeys(['zz'])"));
}

TEST_F(MOQPubTableTest, EnsureKeysGivesExistingAndNewRowsInKeyOrder)
{
    ObjectPtr t = make();
    run(t.get(), std::string("t.subscribe(") + k_KEYED + ")");
    run(t.get(), "t.addKeys(['a', 'b'])");
    // The rows before are a = 0 and b = 1. 'b' is found at 1, 'c' is appended as 2, 'a' is found
    // at 0 and 'd' is appended as 3; the results follow the order of the keys given.
    EXPECT_EQ("1,2,0,3", run(t.get(), "t.ensureKeys(['b', 'c', 'a', 'd']).join()"));
    EXPECT_EQ("2 4", run(t.get(), "t.ensureKey('c') + ' ' + t.ensureKey('e')"));
    run(t.get(), "t.removeKeys(['a', 'c'])");
    // Removing 'a' and 'c' from a, b, c, d, e leaves b, d, e. The rows move up, so an index
    // obtained before a removal no longer holds.
    EXPECT_EQ("3 -1 0", run(t.get(), "t.rows + ' ' + t.indexOfKey('a') + ' ' + t.indexOfKey('b')"));
    // Row 2 exists, but two rows from there would need four and the table has three. The whole
    // call is refused and nothing is removed.
    EXPECT_EQ("'row'/'count' is out of bounds!  row === 2, count === 2, this.numRows === 3",
              error(t.get(), "t.removeRows(2, 2)"));
    EXPECT_EQ("no error", error(t.get(), "t.removeRows(0, 1)"));
    EXPECT_EQ("2", run(t.get(), "t.rows"));
}

// Throws from every event it is given: an observer's failure at the end of
// a transaction.
class ThrowingObserver : public TestTableObserver {
  public:
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        // Logged before the throw, so the test can count the events that were delivered even
        // though each delivery fails.
        TestTableObserver::processEvent(table, event);
        throw std::runtime_error("observer");
    }
};

// An array of the integer keys given whose read of element `throwAt`
// throws.
class KeyArray : public zukp::TestScriptObject {
  public:
    // The keys are stored as ordinary elements. A throwAt of -1 matches no index, so such an array
    // reads normally.
    KeyArray(std::initializer_list<int> keys, int throwAt)
    : TestScriptObject(e_ARRAY)
    , d_throwAt(throwAt)
    {
        for (int key : keys) {
            pushElement(kemd::Datum::createInteger(key));
        }
    }
    using TestScriptObject::getElement;
    kemd::Datum getElement(zukt::CallContext *context, int index) override
    {
        if (index == d_throwAt) {
            throw std::runtime_error("element");
        }
        return TestScriptObject::getElement(context, index);
    }

  private:
    int d_throwAt;
};

// The keyed edits of several keys run in one transaction of the slot.  An
// end that throws (an observer's failure) reaches the caller with the
// edits made, as the edit of a single key would; an edit that throws
// passes its own failure on, the transaction ended.  Before, the end ran in
// a destructor, and a throw there ended the process.
TEST_F(MOQPubTableTest, KeyedEditsOfSeveralKeysEndTheirTransactionWhenTheEndOrAnEditThrows)
{
    ObjectPtr t = make();
    run(t.get(), std::string("t.subscribe(") + k_KEYED + ")");
    ThrowingObserver observer;
    MOQSlotTableTransformer *slot = d_table->transformer();
    slot->appendObserver(&observer);
    // Brings the three edits to one signature so the table of steps can hold them side by side.
    typedef std::function<void(kemd::ManagedDatum *, const kemd::Datum &)> Edit;
    const Edit add    = [&](kemd::ManagedDatum *result, const kemd::Datum &keys) {
        d_table->addKeys(result, keys);
    };
    const Edit remove = [&](kemd::ManagedDatum *result, const kemd::Datum &keys) {
        d_table->removeKeys(result, keys);
    };
    const Edit ensure = [&](kemd::ManagedDatum *result, const kemd::Datum &keys) {
        d_table->ensureKeys(result, keys);
    };
    // One after the other, on the same table.
    const struct {
        const char                 *label;
        Edit                        edit;
        std::initializer_list<int>  keys;
        int                         throwAt;  // the element whose read throws
        const char                 *thrown;
        const char                 *keysAfter;
    } steps[] = {
        {"add, the end throws", add, {1, 2}, -1, "observer", "1,2"},
        {"ensure, the end throws", ensure, {2, 3}, -1, "observer", "1,2,3"},
        {"remove, the end throws", remove, {1, 3}, -1, "observer", "2"},
        {"add, a read throws", add, {4, 5}, 1, "element", "2,4"},
        {"ensure, a read throws", ensure, {6, 7}, 1, "element", "2,4,6"},
        {"remove, a read throws", remove, {2, 4}, 1, "element", "4,6"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.label);
        KeyArray           keys(step.keys, step.throwAt);
        // The count before the step. The observer stays attached through the whole test, so the
        // step is judged by the difference.
        const std::size_t  events = observer.events().size();
        kemd::ManagedDatum result;
        std::string        thrown = "nothing";
        try {
            // The datum refers to the local array object, which lives until the end of the loop
            // body and so longer than the call.
            step.edit(&result, zuku::DatumUtil::createScriptObject(&keys));
        }
        catch (const std::exception &e) {
            thrown = e.what();
        }
        // In the steps with a failing read the observer throws as well when the transaction ends,
        // yet "element" is expected: the failure of the edit takes precedence over that of the
        // end.
        EXPECT_EQ(step.thrown, thrown);
        EXPECT_FALSE(slot->isTransactionActive());
        EXPECT_FALSE(slot->isRecordingSuppressed());
        // Exactly one event also where the read of the second key throws, because the first key
        // was already edited. Adding 4 and 5 to the lone key 2 stops at the 5 and leaves 2 and 4,
        // and the end of the transaction delivers that insert.
        EXPECT_EQ(events + 1, observer.events().size());
        EXPECT_EQ(step.keysAfter,
                  run(t.get(), "var k = []; for (var r = 0; r < t.rows; ++r) {"
                               " k.push(t.getValue(r, 0)); } k.join()"));
    }
    // The observer is a local that is destroyed before the table, so it has to leave the slot
    // first. Later events would otherwise reach a dead object.
    slot->removeObserver(&observer);
}

TEST_F(MOQPubTableTest, ValueWritesKeepTheKeyColumn)
{
    ObjectPtr t = make();
    run(t.get(), std::string("t.subscribe(") + k_KEYED + ")");
    run(t.get(), "t.addKeys(['a', 'b'])");
    const std::string immutable = "The keyColumn is immutable";
    EXPECT_EQ(immutable, error(t.get(), "t.setValue(0, 0, 'z')"));
    EXPECT_EQ("no error", error(t.get(), "t.setValue(0, 1, 5)"));
    EXPECT_EQ(immutable, error(t.get(), "t.setRowValuesByRange(0, 0, [1])"));
    // With nothing to write the key column is not touched, so starting at column 0 is allowed
    // here.
    EXPECT_EQ("no error", error(t.get(), "t.setRowValuesByRange(0, 0, [])"));
    // The table has columns 0 to 2, and an offset of 3 is refused even for an empty array. The
    // column form is more lenient: further down, offset 2 in a table of two rows passes when there
    // is nothing to write.
    EXPECT_EQ("offset 3 is out of bounds!", error(t.get(), "t.setRowValuesByRange(0, 3, [])"));
    EXPECT_EQ("expected an array!", error(t.get(), "t.setRowValuesByRange(0, 1, {})"));
    EXPECT_EQ("no error", error(t.get(), "t.setRowValuesByRange(1, 1, [7, 8])"));
    EXPECT_EQ(immutable, error(t.get(), "t.setColumnValuesByRange(0, 0, ['x'])"));
    EXPECT_EQ("no error", error(t.get(), "t.setColumnValuesByRange(2, 2, [])"));
    EXPECT_EQ("no error", error(t.get(), "t.setColumnValuesByRange(2, 0, [3, 4])"));
    EXPECT_EQ(immutable, error(t.get(), "t.setRowValuesByName(0, {k: 1})"));
    EXPECT_EQ("expected an object!", error(t.get(), "t.setRowValuesByName(0, [1])"));
    // The names are worked through in order. Bid is written before the unknown name stops the
    // call, and Ask is not reached, so a failed call can leave part of the row changed.
    EXPECT_EQ("unable to set a value for column \"Nope\" as it does not exist!",
              error(t.get(), "t.setRowValuesByName(1, {Bid: 9, Nope: 1, Ask: 6})"));
    // Row 0 has 5 from setValue and 3 from the column write. Row 1 first got 7 and 8, then 4 from
    // the column write over the 8, and 9 from the write by name over the 7.
    EXPECT_EQ("a 5 3|b 9 4",
              run(t.get(), "[0, 1].map(function (r) { return t.getValue(r, 0) + ' ' +"
                           " t.getValue(r, 1) + ' ' + t.getValue(r, 2); }).join('|')"));
}

TEST_F(MOQPubTableTest, EditsAreRecordedWithTheirErrorsButNotAsUpdates)
{
    ObjectPtr t = make(2);
    run(t.get(), std::string("t.subscribe(") + k_KEYED + ")");
    d_session->writer().clear();
    // The first 'a' is really inserted, so the slot passes on an event. With recording at level 2
    // it would appear as a received update if the edit did not suppress it.
    error(t.get(), "t.addKeys(['a', 'a'])");
    error(t.get(), "t.setRowValuesByRange(0, 0, [1])");
    std::string all;
    for (const std::string &line : d_session->writer().log()) {
        all += line + "\n";
    }
    // The script's calls and their errors are in the log, while the events they caused are not. A
    // reader of the session can thus tell local edits from data that came from the broker.
    EXPECT_EQ(std::string::npos, all.find("moqBeginUpdate")) << all;
    EXPECT_NE(std::string::npos, all.find("addKeys")) << all;
    EXPECT_NE(std::string::npos, all.find("the key already exists")) << all;
    EXPECT_NE(std::string::npos, all.find("The keyColumn is immutable")) << all;
    EXPECT_NE(std::string::npos, all.find("'error'")) << all;
}

}  // close unnamed namespace
}  // namespace mejx_moqpubtable_t
