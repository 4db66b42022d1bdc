/*
 * Tests the subscriber from both of its ends: canned responses, updates and events go into the
 * delivery slots, and the requests it sends and the cells it writes are checked. The fixture holds
 * the sink, the event queue, the record pools and the keyed table; a slot call with a dispatcher
 * only queues work, so the helpers run the queue before a test looks at the result. Field ids
 * reach the subscriber with a response alone, so a test that expects cells from an update must
 * respond first. One longer test makes the table's allocator fail at successive points and
 * compares the table, and the views over it, with an undisturbed run.
 */
#include <a_moqme_indexedtablesubscriber.h>

#include <moqip_publisher2.h>
#include <moqit_subscriberdata.h>
#include <moqit_subscriberevent.h>
#include <moqit_subscriberresponse.h>
#include <moqmsg_messagewriter.h>

#include <tukb_indexedtable.h>
#include <tukf_simplefiltercriterion.h>
#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columnorvalue.h>
#include <tuks_simplesortcriterion.h>
#include <tukx_filtertabletransformer.h>
#include <tukx_sorttabletransformer.h>
#include <tukx_testtableshadow.h>

#include <mefp_eventdispatcher.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace a_moqme_indexedtablesubscriber_t {
namespace {

using a_moqme::IndexedTableSubscriber;
using Lines = std::vector<std::string>;

// Keeps each request it is handed, printed as "<type> <request id>
// <recap id> {fields}".
struct RequestSink : moqip::Publisher2 {
    Lines requests;

    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> request) override
    {
        std::vector<std::string> fields;
        for (const moxu::Symbol &field : request->fields) {
            fields.emplace_back(field.str());
        }
        // Sorted so that the expected lines don't depend on the order in which a request lists its
        // fields.
        std::sort(fields.begin(), fields.end());
        // The tests read the type as 1 for SUBSCRIBE, 2 for RESUBSCRIBE, 3 for UNSUBSCRIBE and 4
        // for RECAP REQUEST. An id that was not assigned prints as -1, so "1 1 2 {a,b}" is a
        // SUBSCRIBE with id 1 that also asks for a recap under id 2.
        std::string line = std::to_string(int(request->type)) + " "
                           + std::to_string(std::int32_t(request->requestId)) + " "
                           + std::to_string(std::int32_t(request->recapRequestId)) + " {";
        for (const std::string &f : fields) {
            line += (line.back() == '{' ? "" : ",") + f;
        }
        line += "}";
        EXPECT_EQ(1u, request->subscriptionId);
        requests.push_back(line);
    }
    const char *name() const override { return "sink"; }
    bool        isBroker() const override { return false; }
};

// Queues events until `run`.
struct QueueDispatcher : mefp::EventDispatcher {
    std::deque<Event> events;
    void dispatch(const Event &event) override { events.push_back(event); }
    void run()
    {
        while (!events.empty()) {
            // The event is copied and popped before it is called, so it may dispatch further
            // events without disturbing the one that runs; those are run by this same loop.
            Event e = events.front();
            events.pop_front();
            e();
        }
    }
};

Lines columnNames(const tukp::Table &table)
{
    Lines names;
    for (int c = 0; c < table.numColumns(); ++c) {
        names.emplace_back(table.columnInfo(c).name);
    }
    return names;
}

// Reads one cell as text. Whatever is neither nil nor a string is read as an integer, so a test
// that stores another type must extend this first.
std::string cell(const tukp::Table &table, int row, int column)
{
    kemd::ManagedDatum value;
    table.getValue(&value, row, column);
    if (value.datum().type() == kemd::Datum::e_NIL) {
        return "NIL";
    }
    if (value.datum().type() == kemd::Datum::e_STRING) {
        return std::string(value.datum().theString());
    }
    return std::to_string(value.datum().theInteger());
}

// The state shared by the tests, built anew for each. The observer stands before the logger
// manager because that one is constructed with its address.
struct SubscriberTest : ::testing::Test {
    kivl_TestObserver                    observer;
    kivl_LoggerManager                   logging{&observer, levels()};
    kuwb::PooledBlobBufferFactory        factory{256};
    RequestSink                          sink;
    QueueDispatcher                      dispatcher;
    IndexedTableSubscriber::RequestPool  pool;
    moqit::RecordPool<moqit::SubscriberResponse> responses;
    moqit::RecordPool<moqit::SubscriberData>     data;
    moqit::RecordPool<moqit::SubscriberEvent>    events;
    tukb::IndexedTable                   table{tukp::ColumnId("key")};
    moqit::ModelDescriptor               model;

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        // Severities below warning stay out of the observer, so its publication count covers
        // warnings and errors only.
        c.setDefaultThresholdLevels(kivl_Severity::e_WARN, kivl_Severity::e_WARN, 0, 0);
        return c;
    }

    SubscriberTest() { model.name = moxu::Symbol("prices"); }

    // Delivers a response to SUBSCRIBE and lets it take effect. By default it gives fields a, b
    // and c the ids 10, 11 and 12, whatever fields were requested; the ids passed to `update` have
    // to match these.
    void respond(IndexedTableSubscriber *subscriber,
                 moqit::SubscriberResponse::Status status,
                 std::map<std::string, int> fields = {{"a", 10}, {"b", 11}, {"c", 12}})
    {
        auto response    = responses.getObject();
        response->status = status;
        response->makeFieldMapPrivate();
        for (const auto &[name, id] : fields) {
            (*response->fieldMap)[moxu::Symbol(name)] = id;
        }
        // With a dispatcher the slot only queues the response and `run` handles it. For a
        // subscriber with a null dispatcher the work is done inside the slot, and `run` finds an
        // empty queue.
        subscriber->onSubscribeResponse(std::move(response));
        dispatcher.run();
    }

    // An update of record "r" with field id `field` = `value`.
    void update(IndexedTableSubscriber *subscriber, int field, int value)
    {
        moqmsg::MessageWriter writer(&factory, 1, 0, 1);
        // The record key is fixed, so repeated calls write to one and the same row.
        writer.setInt32(writer.addRecord("r"), writer.fieldIndex(field), value);
        writer.finish();
        auto message     = data.getObject();
        message->type    = moqit::SubscriberData::e_UPDATE;
        message->message = writer.message();
        subscriber->onUpdate(std::move(message));
        dispatcher.run();
    }
};

TEST_F(SubscriberTest, SubscribeShapesTheColumnsAndAResponseMapsFieldsToThem)
{
    IndexedTableSubscriber subscriber(&table, &sink, &dispatcher, &pool);
    EXPECT_EQ(0u, std::string(subscriber.name()).find("InxedTableSubscriber(0x"));
    ASSERT_EQ(0, subscriber.subscribe(model, {"a", "b"}, {"A", "B"}, true, true, {}, {}));
    // A second subscribe is refused without side effects: the two checks below still find the
    // first request's columns and a single request in the sink.
    EXPECT_EQ(-1, subscriber.subscribe(model, {"a"}, {"A"}, true, true, {}, {}));
    EXPECT_EQ(Lines({"key", "A", "B"}), columnNames(table));
    EXPECT_EQ(Lines({"1 1 2 {a,b}"}), sink.requests);
    // The columns exist as soon as `subscribe` returns, but no field id is known yet.
    EXPECT_TRUE(subscriber.fieldColumns().empty());

    update(&subscriber, 10, 5);
    EXPECT_EQ(0, table.numRows()) << "nothing is placed while no field has a column";

    respond(&subscriber, moqit::SubscriberResponse::e_SUCCESS);
    // Column 0 holds the key, so field a (position 0, id 10) lands in column 1 and field b
    // (position 1, id 11) in column 2.
    EXPECT_EQ((std::map<std::uint32_t, int>{{10, 1}, {11, 2}}), subscriber.fieldColumns());
    update(&subscriber, 11, 6);
    EXPECT_EQ("6", cell(table, 0, 2));
}

TEST_F(SubscriberTest, ResubscribeKeepsAColumnOnlyWhenItsNameAndFieldStay)
{
    IndexedTableSubscriber subscriber(&table, &sink, &dispatcher, &pool);
    ASSERT_EQ(0, subscriber.subscribe(model, {"a", "b"}, {"A", "B"}, true, true, {}, {}));
    respond(&subscriber, moqit::SubscriberResponse::e_SUCCESS);
    update(&subscriber, 10, 1);
    update(&subscriber, 11, 2);

    // Column B keeps both its name and its field b and moves from column 2 to column 1 with its
    // value 2. A is dropped, and C is created empty.
    ASSERT_EQ(0, subscriber.resubscribe(model, {"b", "c"}, {"B", "C"}, true, true));
    EXPECT_EQ(Lines({"key", "B", "C"}), columnNames(table));
    EXPECT_EQ("2", cell(table, 0, 1)) << "B kept its cells";
    EXPECT_EQ("NIL", cell(table, 0, 2));
    // The recap request names only c, the one field whose column is new; b still has its cells.
    // Request and recap take successive ids, 3 and 4, after the 1 and 2 of the subscribe.
    EXPECT_EQ(Lines({"1 1 2 {a,b}", "2 3 -1 {b,c}", "4 4 -1 {c}"}), sink.requests);
    // No response has followed the resubscribe. The id 12 of field c comes from the field map of
    // the first response, which already listed it.
    EXPECT_EQ((std::map<std::uint32_t, int>{{11, 1}, {12, 2}}), subscriber.fieldColumns());

    // B now shows another field: a new, empty B.
    ASSERT_EQ(0, subscriber.resubscribe(model, {"b", "a"}, {"X", "B"}, false, true));
    EXPECT_EQ(Lines({"key", "X", "B"}), columnNames(table));
    // Field b was shown by B and is now shown by X, so the change of name alone costs it its
    // value.
    EXPECT_EQ("NIL", cell(table, 0, 1));
    EXPECT_EQ("NIL", cell(table, 0, 2));
    EXPECT_EQ("2 5 -1 {a,b}", sink.requests.back()) << "no recap without recapModel";

    // An added tag is enough to make it another model. The call has to fail before anything is
    // sent, which the unchanged request count shows.
    moqit::ModelDescriptor other(model);
    other.setTag("ticker", "IBM");
    const std::size_t sent = sink.requests.size();
    EXPECT_EQ(-2, subscriber.resubscribe(other, {"a"}, {"A"}, true, true));
    EXPECT_EQ(sent, sink.requests.size());
}

TEST_F(SubscriberTest, AnUnkeyedTableShowsFieldIFromColumnI)
{
    tukb::IndexedTable     plain;
    // A null dispatcher makes deliveries run at once, inside the slot call.
    IndexedTableSubscriber subscriber(&plain, &sink, nullptr, &pool);
    ASSERT_EQ(0, subscriber.subscribe(model, {"a", "b"}, {"A", "B"}, false, true, {}, {}));
    EXPECT_EQ(Lines({"A", "B"}), columnNames(plain));
    // Without `recapModel` no recap id is drawn, hence the -1.
    EXPECT_EQ(Lines({"1 1 -1 {a,b}"}), sink.requests);
    respond(&subscriber, moqit::SubscriberResponse::e_SUCCESS);
    // With no key column in front, positions and columns coincide: a is in column 0 and b in
    // column 1.
    EXPECT_EQ((std::map<std::uint32_t, int>{{10, 0}, {11, 1}}), subscriber.fieldColumns());
}

// Loss of the publisher makes the subscriber forget its field ids and subscribe again under new
// ids. Here `clearOnDisconnect` is false, so the old rows stay visible in the meantime.
TEST_F(SubscriberTest, PublisherLostClearsAndResubscribesUnlessTheEventSaysOtherwise)
{
    IndexedTableSubscriber subscriber(&table, &sink, &dispatcher, &pool);
    ASSERT_EQ(0, subscriber.subscribe(model, {"a"}, {"A"}, true, false, {}, {}));
    respond(&subscriber, moqit::SubscriberResponse::e_SUCCESS);
    update(&subscriber, 10, 1);

    auto lost  = events.getObject();
    lost->type = moqit::SubscriberEventType::e_PUBLISHER_LOST;
    subscriber.onSubscriberEvent(std::move(lost));
    dispatcher.run();
    EXPECT_EQ(1, table.numRows()) << "kept without clearOnDisconnect";
    EXPECT_TRUE(subscriber.fieldColumns().empty());
    // The first subscribe used ids 1 and 2, so the new one draws 3 and its recap 4.
    EXPECT_EQ("1 3 4 {a}", sink.requests.back());
    update(&subscriber, 10, 9);
    EXPECT_EQ("1", cell(table, 0, 1)) << "no field ids until the next response";

    auto quiet   = events.getObject();
    quiet->type  = moqit::SubscriberEventType::e_PUBLISHER_LOST;
    // A lost event with this flag value leads to no new request, unlike the one above, whose flags
    // were left unset.
    quiet->flags = 2;
    subscriber.onSubscriberEvent(std::move(quiet));
    auto notFound  = events.getObject();
    notFound->type = moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND;
    subscriber.onSubscriberEvent(std::move(notFound));
    dispatcher.run();
    // Still the two SUBSCRIBE requests: neither the flagged loss nor the publisher that was not
    // found added a third.
    EXPECT_EQ(2u, sink.requests.size());
}

TEST_F(SubscriberTest, FailedResponsesAreLoggedAndRetriedOnlyWhenRetryable)
{
    IndexedTableSubscriber subscriber(&table, &sink, &dispatcher, &pool);
    ASSERT_EQ(0, subscriber.subscribe(model, {"a"}, {"A"}, false, true, {}, {}));
    respond(&subscriber, moqit::SubscriberResponse::e_ERROR_NONRETRYABLE);
    // A nonretryable failure is logged but leaves the first request as the only one.
    EXPECT_EQ(1u, sink.requests.size());
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ(0u, observer.messages()[0].find("Subscription failed.  Response: "));
    EXPECT_EQ("A_MOQME.INDEXEDTABLESUBSCRIBER", observer.publication(0).category);
    respond(&subscriber, moqit::SubscriberResponse::e_ERROR_RETRYABLE);
    // The retry repeats the whole SUBSCRIBE under a fresh id. It is 2 and not 3 because no recap
    // id was drawn in between.
    EXPECT_EQ(Lines({"1 1 -1 {a}", "1 2 -1 {a}"}), sink.requests);
}

TEST_F(SubscriberTest, AMessageThatCannotBeAppliedIsLogged)
{
    IndexedTableSubscriber subscriber(&table, &sink, &dispatcher, &pool);
    ASSERT_EQ(0, subscriber.subscribe(model, {"a"}, {"A"}, false, true, {}, {}));
    // The record is given a type but no message, so applying it returns -1.
    auto message     = data.getObject();
    message->type    = moqit::SubscriberData::e_UPDATE;
    subscriber.onUpdate(std::move(message));   // an empty blob
    dispatcher.run();
    // Only a lower bound: the check below looks at the last message, and others may come before
    // it.
    ASSERT_LE(1, observer.numPublications());
    EXPECT_EQ(0u, observer.messages().back().find("Couldn't apply MOQ message to table.  Ret: -1, "
                                              "Message:\n"));
}

// ---- an apply that fails

// The cells of `table`, a line a row.
Lines contents(const tukp::Table &table)
{
    Lines out;
    for (int r = 0; r < table.numRows(); ++r) {
        std::string line;
        for (int c = 0; c < table.numColumns(); ++c) {
            line += (c ? " " : "") + cell(table, r, c);
        }
        out.push_back(line);
    }
    return out;
}

// The views kept over a subscribed table: a sort by "A" and a filter of
// "B" at least 50, each followed by a shadow of its events.
struct Views {
    std::unique_ptr<tukx::SortTableTransformer>   sorted;
    std::unique_ptr<tukx::FilterTableTransformer> filtered;
    // Declared after the transformers they were built on, so the shadows are destroyed before
    // them.
    std::unique_ptr<tukx::TestTableShadow>        sortedShadow, filteredShadow;

    explicit Views(tukp::Table *base, kyrma::Allocator *allocator)
    {
        // The managed pointer gets no deleter because `base` belongs to the caller, and both
        // transformers refer to it.
        sorted = std::make_unique<tukx::SortTableTransformer>(
            kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr), allocator);
        auto order = std::make_shared<tuks::SimpleSortCriterion>();
        order->setColumn("A");
        sorted->setSortCriterion(order);
        filtered = std::make_unique<tukx::FilterTableTransformer>(
            allocator, kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr));
        tukp::ColumnOrValue fifty;
        fifty.setValue(kemd::Datum::createInteger(50));
        const tukx::FilterTableTransformer::CriterionPtr criteria[] = {
            std::make_shared<tukf::SimpleFilterCriterion>(
                tukf::SimpleFilterCriterion::e_GREATER_THAN_EQUAL,
                tukp::ColumnOrValue(tukp::ColumnId("B")), fifty, true)};
        filtered->setFilterCriterion(
            tukt::Span<tukx::FilterTableTransformer::CriterionPtr>(criteria, 1));
        // The shadows are made and attached once the criteria are in place, so they follow the
        // sorted and filtered views and not the step of setting them up.
        sortedShadow   = std::make_unique<tukx::TestTableShadow>(sorted.get());
        filteredShadow = std::make_unique<tukx::TestTableShadow>(filtered.get());
        sorted->appendObserver(sortedShadow.get());
        filtered->appendObserver(filteredShadow.get());
    }

    ~Views()
    {
        // The transformers hold plain pointers to the shadows, so these are detached before the
        // members are destroyed.
        sorted->removeObserver(sortedShadow.get());
        filtered->removeObserver(filteredShadow.get());
    }
};

// Message `step` of a run over records "r0".."r39": inserts, updates of
// both fields (long texts for "A" in every other step) and deletes.
void writeStep(moqmsg::MessageWriter *writer, int step)
{
    const int a = writer->fieldIndex(10), b = writer->fieldIndex(11);
    // Step 1 deletes r3 and r6, then adds r4 to r27. So r3 is gone afterwards, while r6 is deleted
    // and added again within one message.
    if (step > 0) {
        writer->deleteRecord(("r" + std::to_string(step * 3)).c_str());
        writer->deleteRecord(("r" + std::to_string(step * 5 + 1)).c_str());
    }
    for (int i = step * 4; i < step * 4 + 24; ++i) {
        const int record = writer->addRecord(("r" + std::to_string(i)).c_str());
        if (step % 2 == 0) {
            // Step 2 gives r8 a text of 108 letters: (8 * 7 + 2) % 26 is 6, which selects 'g'. As
            // step 1 writes integers, a record present in successive steps changes the type of its
            // A cell.
            writer->setString(record, a, std::string(100 + i, char('a' + (i * 7 + step) % 26)));
        }
        else {
            writer->setInt32(record, a, (i * 37 + step) % 101);
        }
        // The values cross the filter's limit of 50 in both directions: from step 0 to step 1, r7
        // goes from 91 to 20 and leaves the view, and r10 goes from 30 to 59 and enters it.
        writer->setInt32(record, b, (i * 13 + step * 29) % 100);
    }
}

TEST_F(SubscriberTest, AnApplyThatFailsEndsTheTransactionAndTheViewsFollowTheTable)
{
    // The table's allocator fails from its k-th request on while message 1
    // is applied, for every k until it gets through.  The failure
    // propagates; the views must then show what the table holds, and after
    // message 1 again (a peer's repeat) and message 2 the table must equal
    // one that got the three plainly.  Nothing may be left allocated.
    const int k_STEPS = 3;
    auto subscribeTable = [&](IndexedTableSubscriber *subscriber) {
        ASSERT_EQ(0, subscriber->subscribe(model, {"a", "b"}, {"A", "B"}, false, true, {}, {}));
        respond(subscriber, moqit::SubscriberResponse::e_SUCCESS);
    };
    auto send = [&](IndexedTableSubscriber *subscriber, int step) {
        moqmsg::MessageWriter writer(&factory, 1, 0, 1);
        writeStep(&writer, step);
        writer.finish();
        auto message     = data.getObject();
        message->type    = moqit::SubscriberData::e_UPDATE;
        message->message = writer.message();
        subscriber->onUpdate(std::move(message));
    };
    Lines expected;
    {
        // With a null dispatcher the message is applied inside `onUpdate`, which is why `send`
        // runs no queue; in the loop below it also lets a failed allocation reach the catch block.
        IndexedTableSubscriber subscriber(&table, &sink, nullptr, &pool);
        subscribeTable(&subscriber);
        for (int step = 0; step < k_STEPS; ++step) {
            send(&subscriber, step);
        }
        expected = contents(table);
        // An empty result would make the comparisons in the loop meaningless.
        ASSERT_FALSE(expected.empty());
    }
    int failures = 0;
    for (int k = 0;; ++k) {
        // Bounds the loop in case message 1 never gets through.
        ASSERT_LT(k, 20000) << "never got through";
        SCOPED_TRACE(::testing::Message() << "k " << k);
        // The views' own failures are theirs: their memory does not fail.
        kyrma::TestAllocator allocator, viewAllocator;
        bool                 threw = false;
        {
            // The inner scope destroys table, subscriber and views before the allocators are asked
            // for blocks still in use.
            tukb::IndexedTable     base{tukp::ColumnId("key"), &allocator};
            IndexedTableSubscriber subscriber(&base, &sink, nullptr, &pool);
            subscribeTable(&subscriber);
            // Created after the subscribe, when the columns A and B named by the criteria exist,
            // and declared after `base`, so that the views are destroyed before the table they
            // watch.
            Views views(&base, &viewAllocator);
            send(&subscriber, 0);
            // Set only now, so that message 0 and the building of the views can't use up the limit
            // and each failure falls within message 1.
            allocator.setAllocationLimit(k);
            try {
                send(&subscriber, 1);
            }
            catch (const std::bad_alloc &) {
                threw = true;
            }
            // -1 lifts the limit again; the repeat, message 2 and the checks need memory.
            allocator.setAllocationLimit(-1);
            EXPECT_FALSE(base.isTransactionActive());
            if (threw) {
                // A repeat must be harmless wherever the first attempt stopped: it deletes records
                // that may already be gone and writes the same values over those already stored.
                send(&subscriber, 1);
            }
            send(&subscriber, 2);
            // Compares the order of the rows as well, since `contents` lists them as the table
            // holds them.
            EXPECT_EQ(expected, contents(base));
            // Each view equals one built anew on the table, and its events
            // took its shadow there.
            Views fresh(&base, &viewAllocator);
            EXPECT_EQ(contents(*fresh.sorted), contents(*views.sorted));
            EXPECT_EQ(contents(*fresh.filtered), contents(*views.filtered));
            EXPECT_EQ("", views.sortedShadow->failure());
            EXPECT_EQ("", views.filteredShadow->failure());
        }
        EXPECT_EQ(0, allocator.numBlocksInUse());
        EXPECT_EQ(0, allocator.numMismatches());
        EXPECT_EQ(0, viewAllocator.numBlocksInUse());
        if (::testing::Test::HasFailure()) {
            return;  // the first failing k says enough
        }
        // The first k that lets message 1 through has covered its last allocation, so a larger one
        // would test nothing new.
        if (!threw) {
            break;
        }
        ++failures;
    }
    // Shows that at least one allocation really failed; otherwise the loop would have proved
    // nothing about recovery.
    EXPECT_LT(0, failures);
}

TEST_F(SubscriberTest, DeliveriesQueuedForADestroyedSubscriberAreDropped)
{
    {
        IndexedTableSubscriber subscriber(&table, &sink, &dispatcher, &pool);
        ASSERT_EQ(0, subscriber.subscribe(model, {"a"}, {"A"}, false, true, {}, {}));
        auto response    = responses.getObject();
        // A retryable error is chosen because a live subscriber would answer it with a log entry
        // and a second request, so a delivery that was not dropped would show in both checks
        // below.
        response->status = moqit::SubscriberResponse::e_ERROR_RETRYABLE;
        subscriber.onSubscribeResponse(std::move(response));
    }
    // The delivery is still queued after the subscriber's destruction; running it must not reach
    // the dead object.
    ASSERT_EQ(1u, dispatcher.events.size());
    dispatcher.run();
    EXPECT_EQ(1u, sink.requests.size()) << "no retry from a dead subscriber";
    EXPECT_EQ(0, observer.numPublications());
}

TEST_F(SubscriberTest, UnsubscribeEmptiesTheTableAndAllowsANewSubscribe)
{
    IndexedTableSubscriber subscriber(&table, &sink, &dispatcher, &pool);
    EXPECT_EQ(-1, subscriber.unsubscribe());
    EXPECT_EQ(-1, subscriber.resubscribe(model, {"a"}, {"A"}, true, true));
    ASSERT_EQ(0, subscriber.subscribe(model, {"a"}, {"A"}, false, true, {}, {}));
    respond(&subscriber, moqit::SubscriberResponse::e_SUCCESS);
    update(&subscriber, 10, 1);
    ASSERT_EQ(0, subscriber.unsubscribe());
    EXPECT_EQ(0, table.numRows());
    // The key column goes too, as the subscriber created it; the next subscribe puts it back as
    // column 0.
    EXPECT_EQ(0, table.numColumns());
    // An UNSUBSCRIBE draws no request id and names no fields.
    EXPECT_EQ("3 -1 -1 {}", sink.requests.back());
    EXPECT_TRUE(subscriber.fieldColumns().empty());
    EXPECT_EQ(0, subscriber.subscribe(model, {"b"}, {"B"}, false, true, {}, {}));
    EXPECT_EQ(Lines({"key", "B"}), columnNames(table));
}

}  // close unnamed namespace
}  // close namespace a_moqme_indexedtablesubscriber_t
