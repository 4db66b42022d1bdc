/*
 * Runs the table subscription manager against a fake engine and compares the request lines it
 * sends, the rows its tables show and the log lines it writes. Most tests use a fixture whose
 * dispatcher only queues: a helper hands a response, message or event to the manager and then
 * drains the queue, so the handlers have finished when the helper returns. The thread and callback
 * tests pass no dispatcher, and the handlers then run inside the delivering call. Expected lines
 * hold literal ids because each manager numbers its requests from 1 and each test counts from
 * there. The last tests drive the callback queue and the instance data directly, without a
 * manager.
 */
#include <a_moqme_tablesubscriptionmanagerimp.h>

#include <moqip_engine.h>
#include <moqit_subscriberdata.h>
#include <moqit_subscriberevent.h>
#include <moqit_subscriberresponse.h>
#include <moqmsg_messagewriter.h>
#include <moqmsg_optionswriter.h>

#include <tukb_indexedtable.h>
#include <tukp_columninfo.h>
#include <tukx_slottabletransformer.h>
#include <tukx_testtableshadow.h>

#include <mefp_eventdispatcher.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>
#include <kyrmt_mutex.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_threadutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace a_moqme_tablesubscriptionmanagerimp_t {
namespace {

using a_moqme::TableSubscriptionManagerImp;
using Lines = std::vector<std::string>;
using Slot  = tukx::SlotTableTransformer;
using Props = moqmsg::PropertyMap;

// Keeps each request as "<type> <sub id> <request id> <recap id> {fields}"
// and the subscribers logged on and off.
struct FakeEngine : moqip::Engine {
    // Guards `requests`, which the thread test appends to from two threads. `logons` is written
    // without it, so indexed tables may be subscribed and unsubscribed here from one thread only.
    kyrmt::Mutex lock;
    Lines        requests;
    Lines        logons;

    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> request) override
    {
        std::vector<std::string> fields;
        for (const moxu::Symbol &field : request->fields) {
            fields.emplace_back(field.str());
        }
        // Sorted so that an expected line does not depend on the order in which the manager lists
        // the fields.
        std::sort(fields.begin(), fields.end());
        // The casts to signed types print an id with all bits set as -1, the mark of an id that
        // was not given. "1 1 1 2 {a}" is a SUBSCRIBE for subscription 1 with request id 1 and
        // recap id 2; "3 1 -1 -1 {}" is an UNSUBSCRIBE, which carries neither.
        std::string line = std::to_string(int(request->type)) + " "
                           + std::to_string(std::int64_t(request->subscriptionId)) + " "
                           + std::to_string(std::int32_t(request->requestId)) + " "
                           + std::to_string(std::int32_t(request->recapRequestId)) + " {";
        for (const std::string &f : fields) {
            // The last character tells whether a field is the first: after '{' no comma is put, so
            // a and b give "{a,b}".
            line += (line.back() == '{' ? "" : ",") + f;
        }
        // Taken only for the append; the line is built from the request and locals, which no other
        // thread sees.
        kyrmt::LockGuard<kyrmt::Mutex> guard(&lock);
        requests.push_back(line + "}");
    }
    const char *name() const override { return "engine"; }
    bool        isBroker() const override { return true; }
    // The engine's own delivery methods do nothing, since the tests call the manager's methods
    // directly in the engine's place.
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
    // The tests never log the manager itself on, so an entry here comes from the subscriber that
    // an indexed table gets.
    void logonSubscriber(moqip::Subscriber2 *) override { logons.push_back("on"); }
    using moqip::Engine::logoffPublisher;
    // The using-declaration above keeps the base's other overloads of this name visible, which the
    // override would otherwise hide.
    void logoffPublisher(moqip::Publisher2 *, bool) override {}
    void logoffSubscriber(moqip::Subscriber2 *) override { logons.push_back("off"); }
    void unblacklistPublisher(moqip::Publisher2 *) override {}

    // Returns the lines recorded since the last call and leaves none behind, so each expectation
    // covers only the steps just before it. Some tests call it merely to discard the lines of
    // their set-up.
    Lines take()
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&lock);
        Lines out;
        out.swap(requests);
        return out;
    }
};

// Keeps events until `run` is called, which lets a test act between a delivery and its handling,
// for instance destroy the manager. It has no lock and is meant for one thread.
struct QueueDispatcher : mefp::EventDispatcher {
    std::deque<Event> events;
    void dispatch(const Event &event) override { events.push_back(event); }
    void run()
    {
        while (!events.empty()) {
            // Copied and removed before it is called: an event that throws is then not met again
            // by the next `run`, and events queued by a handler are picked up by this same loop.
            Event e = events.front();
            events.pop_front();
            e();
        }
    }
};

// Renders a cell for comparison. Whatever is neither a string nor an integer gives "NIL", so that
// text does not prove the cell is null.
std::string text(const tukp::Table &table, int row, int column)
{
    kemd::ManagedDatum value;
    table.getValue(&value, row, column);
    const kemd::Datum &datum = value.datum();
    if (datum.type() == kemd::Datum::e_STRING) {
        return std::string(datum.theString());
    }
    if (datum.type() == kemd::Datum::e_INTEGER) {
        return std::to_string(datum.theInteger());
    }
    return "NIL";
}

// One line per row in the table's own row order, cells parted by a blank: a row with 5 and 11
// becomes "5 11". Tests that compare whole results therefore check the row order too.
Lines rows(const tukp::Table &table)
{
    Lines out;
    for (int r = 0; r < table.numRows(); ++r) {
        std::string line;
        for (int c = 0; c < table.numColumns(); ++c) {
            line += (c ? " " : "") + text(table, r, c);
        }
        out.push_back(line);
    }
    return out;
}

Lines columns(const tukp::Table &table)
{
    Lines names;
    for (int c = 0; c < table.numColumns(); ++c) {
        names.emplace_back(table.columnInfo(c).name);
    }
    return names;
}

// Members are destroyed in reverse order, so the manager goes first, while the engine, the
// dispatcher and the pools it was working with still exist. Keep it last when adding members.
struct ManagerTest : ::testing::Test {
    kivl_TestObserver                              observer;
    kivl_LoggerManager                             logging{&observer, levels()};
    kuwb::PooledBlobBufferFactory                  factory{256};
    FakeEngine                                     engine;
    QueueDispatcher                                dispatcher;
    moqit::RecordPool<moqit::SubscriberResponse>   responses;
    moqit::RecordPool<moqit::SubscriberData>       data;
    moqit::RecordPool<moqit::SubscriberEvent>      events;
    moqit::ModelDescriptor                         model;
    TableSubscriptionManagerImp                    manager{&engine, &dispatcher};

    // Static because a test outside the fixture builds its logger with the same thresholds.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_INFO, kivl_Severity::e_INFO, 0, 0);
        return c;
    }

    // Tests that need a second descriptor copy this one and set a tag on it; the different tag
    // alone makes it a different model instance.
    ManagerTest() { model.name = moxu::Symbol("prices"); }

    // Subscribes under the shared descriptor and uses each field name as its column name too. The
    // defaults put the table in the shared store that is emptied on disconnect.
    int subscribe(Slot *slot, const Lines &fields, bool recap = true, bool clear = true,
                  const TableSubscriptionManagerImp::PropertiesCallback &meta = {},
                  const TableSubscriptionManagerImp::PropertiesCallback &sub = {})
    {
        return manager.subscribe(slot, model, fields, fields, recap, clear, meta, sub);
    }

    // A successful response to `requestId`: fields a=10, b=11, c=12, model 7.
    void respond(std::uint32_t requestId, bool resubscribe = false,
                 moqit::SubscriberResponse::Status status = moqit::SubscriberResponse::e_SUCCESS)
    {
        auto response       = responses.getObject();
        response->status    = status;
        response->requestId = requestId;
        // The same model id whatever the request, so answering two subscriptions binds both to one
        // model.
        response->modelId   = 7;
        // Set for a success as well; only the tests with a failed status look for it in the log.
        response->errorString = "no such model";
        response->makeFieldMapPrivate();
        // The map lists all three fields even when the tables asked for fewer; names nobody
        // subscribed to must not turn into columns.
        for (const auto &[name, id] : std::map<std::string, int>{{"a", 10}, {"b", 11}, {"c", 12}}) {
            (*response->fieldMap)[moxu::Symbol(name)] = id;
        }
        if (resubscribe) {
            manager.onResubscribeResponse(std::move(response));
        }
        else {
            manager.onSubscribeResponse(std::move(response));
        }
        // Runs the queued handler now, so the tables are bound when this returns.
        dispatcher.run();
    }

    // An update (or a recap answering `recapId`) of model 7: record `id`
    // with field 10 = `value`; metadata and data options when given.
    void send(const std::string &id, int value, std::int64_t recapId = -1, bool final = true,
              const std::string &meta = "", const std::string &extra = "")
    {
        std::unique_ptr<moqmsg::MessageWriter> writer;
        // A negative `recapId`, the default, makes an update. Otherwise the number must be the
        // recap id of an earlier request: after "1 1 1 2 {a}" the matching value is 2, and a value
        // nobody asked for is a recap the manager has to drop.
        if (recapId < 0) {
            writer = std::make_unique<moqmsg::MessageWriter>(&factory, 7, 0, 1);
        }
        else {
            writer = std::make_unique<moqmsg::MessageWriter>(&factory, 7, 0u, 0u,
                                                             std::uint32_t(recapId), 1);
            // A recap that is not final leaves its id open for further parts; a final one closes
            // it, and later messages with that id are ignored.
            writer->recapHeader().final = final;
        }
        // Field id 10 is the one `respond` gives to "a", so the value lands in the column of that
        // field.
        writer->setInt32(writer->addRecord(id), writer->fieldIndex(10), value);
        // The two option kinds feed different callbacks: this one reaches the metadata callback as
        // "title", the next the subscription-data callback as "note". Empty arguments leave the
        // option out, and the callback is then not called.
        if (!meta.empty()) {
            moqmsg::OptionsWriter option(&factory, moqmsg::OptionType::e_METADATA);
            option.addString("title", meta);
            option.finish();
            writer->addOption(option.blob());
        }
        if (!extra.empty()) {
            moqmsg::OptionsWriter option(&factory, moqmsg::OptionType::e_MARKERS);
            option.addString("note", extra);
            option.finish();
            writer->addOption(option.blob());
        }
        // Has to follow the record and the options and precede `message()`, which is read just
        // below.
        writer->finish();
        auto message     = data.getObject();
        message->message = writer->message();
        if (recapId < 0) {
            message->type = moqit::SubscriberData::e_UPDATE;
            manager.onUpdate(std::move(message));
        }
        else {
            message->type = moqit::SubscriberData::e_RECAP;
            manager.onRecap(std::move(message));
        }
        dispatcher.run();
    }

    // `flags` is passed on as it stands; with the value 2 (bit 1) a lost publisher does not lead
    // to a new SUBSCRIBE.
    void event(std::uint64_t subscriptionId, moqit::SubscriberEventType::Value type,
               std::uint32_t flags = 0)
    {
        auto e            = events.getObject();
        e->subscriptionId = subscriptionId;
        e->type           = type;
        e->flags          = flags;
        manager.onSubscriberEvent(std::move(e));
        dispatcher.run();
    }

    Lines messages() const
    {
        Lines out;
        for (const auto &m : observer.messages()) {
            out.emplace_back(m);
        }
        return out;
    }

    bool logged(const std::string &prefix) const
    {
        // `rfind` with position 0 can match only at the start of the message, so this is a prefix
        // test. Prefixes end before table addresses, which differ from run to run.
        for (const std::string &m : messages()) {
            if (m.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(ManagerTest, ArgumentErrorsAndRepeatedCallsGiveTheirCodesAndSendNothing)
{
    Slot slot;
    // Two fields against one column: the lists must pair up one to one.
    EXPECT_EQ(-1, manager.subscribe(&slot, model, {"a", "b"}, {"A"}, true, true, {}, {}));
    EXPECT_EQ(-3, manager.resubscribe(&slot, model, {"a"}, {"A"}, true, true));
    EXPECT_EQ(-1, manager.unsubscribe(&slot));
    EXPECT_TRUE(engine.take().empty());

    ASSERT_EQ(0, subscribe(&slot, {"a"}));
    EXPECT_EQ(-2, subscribe(&slot, {"a"}));
    // The table is subscribed by now, so the -1 can come only from the lengths, one field against
    // no column.
    EXPECT_EQ(-1, manager.resubscribe(&slot, model, {"a"}, {}, true, true));
    // One line for all calls since the last `take`: neither the repeated subscribe nor the refused
    // resubscribe sent a request.
    EXPECT_EQ(Lines({"1 1 1 2 {a}"}), engine.take()) << "a SUBSCRIBE with recap takes 1 and 2";
    EXPECT_EQ("MOQ.C.TABLESUBMANAGERIMP", observer.publication(0).category);
    // Looking at index 0 also shows that the three refused calls at the top published nothing. The
    // text is compared up to "0x", where the table's address starts.
    EXPECT_EQ(0u, messages()[0].find("MOQ subscription.  Table: 0x"));
    EXPECT_NE(std::string::npos, messages()[0].find(", Model: [prices]"));
    EXPECT_STREQ("TableManager", manager.name());
}

TEST_F(ManagerTest, TablesOfOneDescriptorShareOneSubscriptionAndAskOnlyForNewFields)
{
    Slot first, second, third;
    ASSERT_EQ(0, subscribe(&first, {"a"}));
    ASSERT_EQ(0, subscribe(&second, {"a"}));
    EXPECT_EQ(Lines({"1 1 1 2 {a}"}), engine.take()) << "the second table sends nothing";
    // The union of wanted fields grows from {a} to {a,b}. That sends a RESUBSCRIBE with the whole
    // union under id 3 and a recap request under id 4 for b alone, since a was already recapped.
    // Ids 1 and 2 went to the first SUBSCRIBE.
    ASSERT_EQ(0, subscribe(&third, {"a", "b"}));
    EXPECT_EQ(Lines({"2 1 3 -1 {a,b}", "4 1 4 -1 {b}"}), engine.take());
    EXPECT_EQ(1u, manager.subscriptions().numModelInstances());

    // The first table still wants a and the third a and b, so the union is unchanged.
    ASSERT_EQ(0, manager.unsubscribe(&second));
    EXPECT_TRUE(engine.take().empty()) << "every field is still asked for";
    // Now only a is wanted. A shrinking union sends a RESUBSCRIBE but no recap request, as no
    // field is new.
    ASSERT_EQ(0, manager.unsubscribe(&third));
    EXPECT_EQ(Lines({"2 1 5 -1 {a}"}), engine.take()) << "b is no longer wanted";
    // The last table takes the instance with it, so the subscription is cancelled instead of
    // narrowed.
    ASSERT_EQ(0, manager.unsubscribe(&first));
    EXPECT_EQ(Lines({"3 1 -1 -1 {}"}), engine.take()) << "UNSUBSCRIBE takes no request id";
    EXPECT_EQ(0u, manager.subscriptions().numModelInstances());
    EXPECT_TRUE(logged("MOQ unsubscription.  Table: 0x"));
}

TEST_F(ManagerTest, ResponsesBindTheTablesAndUpdatesAndRecapsFillTheSharedStore)
{
    Slot first, second;
    ASSERT_EQ(0, subscribe(&first, {"a"}));
    // Binds subscription 1 to model 7 and gives the store its field ids; without it the messages
    // below would match no known model.
    respond(1);
    EXPECT_TRUE(logged("MOQ subscribe response.  SubscriptionId: 1, ModelId: 7"));
    send("r1", 5);
    EXPECT_EQ(Lines({"5"}), rows(first));
    EXPECT_EQ(Lines({"a"}), columns(first));

    send("r2", 6, 2, false);   // the recap asked for by the SUBSCRIBE
    EXPECT_EQ(Lines({"5", "6"}), rows(first));
    send("r3", 7, 99);          // nobody asked for recap 99
    // Still r1 and r2: the record r3 of the unknown recap was not written.
    EXPECT_EQ(2, first.numRows());

    // No message is sent between this call and the check; the rows come from the store the first
    // table has already filled.
    ASSERT_EQ(0, subscribe(&second, {"a"}));
    EXPECT_EQ(Lines({"5", "6"}), rows(second)) << "a recapping table joins the shared store";

    // Recap 2 was still open because its first part was not final. r4 makes the third row, and the
    // id is then closed, so r5 is dropped.
    send("r4", 8, 2, true);     // the final recap of 2
    EXPECT_EQ(3, second.numRows());
    send("r5", 9, 2, true);     // a repeat is ignored
    EXPECT_EQ(3, second.numRows());

    // The first answer took request 1 off the pending list, so a second one finds nothing to
    // answer and is only logged.
    respond(1);                 // no longer pending
    EXPECT_TRUE(logged("Unexpected response received.  RequestId: 1"));
}

TEST_F(ManagerTest, ARecapReachesOnlyTheInstancesThatAskedForIt)
{
    Slot                   first, second, bare;
    moqit::ModelDescriptor other(model);
    other.setTag("ticker", "IBM");
    ASSERT_EQ(0, subscribe(&first, {"a"}));
    ASSERT_EQ(0, manager.subscribe(&second, other, {"a"}, {"a"}, true, true, {}, {}));
    moqit::ModelDescriptor third(model);
    third.setTag("ticker", "XYZ");
    // A table without fields leaves nothing to recap, so this SUBSCRIBE takes the single id 5,
    // where the two before it took a pair each.
    ASSERT_EQ(0, manager.subscribe(&bare, third, {}, {}, true, true, {}, {}));
    EXPECT_EQ(Lines({"1 1 1 2 {a}", "1 2 3 4 {a}", "1 3 5 -1 {}"}), engine.take())
        << "no recap without a field";
    respond(1);
    respond(3);   // both instances are model 7
    // Two instances share the one model, so a message for model 7 concerns both and only the recap
    // id can tell them apart.
    EXPECT_EQ(1u, manager.subscriptions().numModels());

    // Recap id 2 belongs to the first instance and 4, used below, to the second.
    send("r1", 5, 2);
    EXPECT_EQ(1, first.numRows());
    EXPECT_EQ(0, second.numRows());
    send("r2", 6, 4);
    EXPECT_EQ(1, first.numRows());
    EXPECT_EQ(1, second.numRows());
    // An update answers no request and goes to both instances. The first then holds r1 and r3, the
    // second r2 and r3.
    send("r3", 7);
    EXPECT_EQ(2, first.numRows());
    EXPECT_EQ(2, second.numRows());
}

TEST_F(ManagerTest, ResubscribingWithoutRecapMovesTheTableToAStoreOfItsOwn)
{
    Slot slot, other;
    ASSERT_EQ(0, subscribe(&slot, {"a"}));
    ASSERT_EQ(0, subscribe(&other, {"a"}));
    respond(1);
    send("r1", 5);
    ASSERT_EQ(1, slot.numRows());
    engine.take();

    // Only the recap flag changes. It decides which store the table is attached to and is no part
    // of what the engine is asked for, so the union {a} stays and nothing is sent.
    ASSERT_EQ(0, manager.resubscribe(&slot, model, {"a"}, {"a"}, false, true));
    EXPECT_TRUE(engine.take().empty()) << "the instance asks for the same fields";
    EXPECT_EQ(0, slot.numRows()) << "a store of its own starts empty";
    EXPECT_EQ(1, other.numRows());
    // The shared store now has r1 and r2, the table's own store only r2, because r1 arrived before
    // the move.
    send("r2", 6);
    EXPECT_EQ(Lines({"6"}), rows(slot)) << "the new store has the field ids";
    EXPECT_EQ(2, other.numRows());
}

TEST_F(ManagerTest, AFailedResponseIsLoggedAndLeavesTheTableWaiting)
{
    Slot slot;
    ASSERT_EQ(0, subscribe(&slot, {"a"}));
    respond(1, false, moqit::SubscriberResponse::e_ERROR_NONRETRYABLE);
    EXPECT_TRUE(logged("Subscription failed for   subscriptionId: 1, error: 'no such model'"));
    // The failed response bound no model id to the subscription, so model 7 is unknown and the
    // update is dropped.
    send("r1", 5);
    EXPECT_EQ(0, slot.numRows()) << "no model id is known";
    // A failure settles its request just as a success does; it must not stay pending.
    EXPECT_EQ(0u, manager.numPendingRequests());

    // The table counts as subscribed despite the failure, so this gives 0 and not -3. The request
    // lines include the first SUBSCRIBE because nothing was taken before.
    ASSERT_EQ(0, manager.resubscribe(&slot, model, {"a", "b"}, {"a", "b"}, true, true));
    EXPECT_EQ(Lines({"1 1 1 2 {a}", "2 1 3 -1 {a,b}", "4 1 4 -1 {b}"}), engine.take());
    respond(3, true, moqit::SubscriberResponse::e_ERROR_RETRYABLE);
    EXPECT_TRUE(logged("Resubscription failed for   subscriptionId: 1, error: 'no such model'"));
    EXPECT_TRUE(logged("MOQ resubscription.  Table: 0x"));
}

TEST_F(ManagerTest, ResubscribeWithAnotherDescriptorMovesTheTableWithItsCallbacks)
{
    Slot  slot;
    Lines seen;
    auto  meta = [&](const Props &p) { seen.push_back("meta " + std::to_string(p.size())); };
    ASSERT_EQ(0, subscribe(&slot, {"a"}, true, true, meta));
    moqit::ModelDescriptor other(model);
    other.setTag("ticker", "IBM");
    engine.take();
    // A descriptor cannot be changed within a subscription. The table leaves subscription 1, which
    // ends because it was the only table there, and opens subscription 2 with the ids 3 and 4.
    // `resubscribe` has no callback parameters, so the manager must carry the old callbacks over
    // itself.
    EXPECT_EQ(0, manager.resubscribe(&slot, other, {"b"}, {"B"}, true, true));
    EXPECT_TRUE(logged("Resubscribe with changed modelName or tags caused "
                       "unsubscribe/resubscribe  Table: 0x"));
    EXPECT_EQ(Lines({"3 1 -1 -1 {}", "1 2 3 4 {b}"}), engine.take());
    ASSERT_TRUE(manager.subscriptions().findModelInstance(other));

    // Request 3 is the SUBSCRIBE of the new subscription; its response ties model 7 to the new
    // instance.
    respond(3);
    send("r1", 5, -1, true, "Prices");
    EXPECT_EQ(Lines({"meta 1"}), seen) << "the callback came along";
}

TEST_F(ManagerTest, CallbacksGetMetadataAndDataAndALateTableGetsTheMetadataAtOnce)
{
    Slot  first, second;
    Lines seen;
    // Makes a callback that tags its entries with `who`. The tag is captured by value because it
    // is a parameter that is gone when the returned callback runs; `seen` outlives the callbacks'
    // use and is captured by reference.
    auto  record = [&](const std::string &who) {
        return [&seen, who](const Props &p) {
            for (const auto &[key, value] : p) {
                // `std::get` throws if the value is not a string, so only options written with
                // `addString` may reach this callback.
                seen.push_back(who + " " + std::string(key) + "="
                               + std::string(std::get<std::pmr::string>(value)));
            }
        };
    };
    ASSERT_EQ(0, subscribe(&first, {"a"}, true, true, record("m1"), record("d1")));
    respond(1);
    send("r1", 5, -1, true, "", "hello");
    EXPECT_EQ(Lines({"d1 note=hello"}), seen);
    seen.clear();
    send("r1", 6, -1, true, "Prices");
    EXPECT_EQ(Lines({"m1 title=Prices"}), seen) << "no data groups: no data callback";
    seen.clear();
    // The metadata of the earlier update was kept by the instance and is passed on during the
    // subscribe itself, without any delivery. The first table is not told a second time.
    ASSERT_EQ(0, subscribe(&second, {"a"}, true, true, record("m2"), record("d2")));
    EXPECT_EQ(Lines({"m2 title=Prices"}), seen) << "the data callback is not called at once";
}

TEST_F(ManagerTest, PublisherLostClearsTheClearingStoresAndResubscribesUnderANewId)
{
    Slot clearing, keeping, own;
    // The three tables cover three stores of one instance: shared and clearing, shared and
    // keeping, and a dedicated keeping one.
    ASSERT_EQ(0, subscribe(&clearing, {"a"}, true, true));
    ASSERT_EQ(0, subscribe(&keeping, {"a"}, true, false));
    ASSERT_EQ(0, subscribe(&own, {"a"}, false, false));
    respond(1);
    send("r1", 5);
    ASSERT_EQ(1, clearing.numRows());
    ASSERT_EQ(1, own.numRows());
    engine.take();

    // The instance stays but gets a new subscription id, 2, and a fresh SUBSCRIBE with ids 3 and
    // 4. Only stores with clearOnDisconnect lose their rows.
    event(1, moqit::SubscriberEventType::e_PUBLISHER_LOST);
    EXPECT_TRUE(logged("MOQ subscription event.  SubId: 1, Event: PUBLISHER_LOST"));
    EXPECT_EQ(0, clearing.numRows());
    EXPECT_EQ(1, keeping.numRows());
    EXPECT_EQ(1, own.numRows());
    EXPECT_EQ(Lines({"1 2 3 4 {a}"}), engine.take());
    // The cast selects the lookup by subscription id. The old id must be gone, so that late events
    // for it are recognised as stale, as the next event shows.
    EXPECT_FALSE(manager.subscriptions().findModelInstance(std::uint64_t(1)));

    event(1, moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND);
    EXPECT_TRUE(logged("Received PUBLISHER_NOT_FOUND with unknown subscriptionId.  Subscription "
                       "might have already been canceled.  SubId: 1"));

    respond(3);
    // The instance moves on to subscription id 3 even though no SUBSCRIBE goes out; the flag
    // suppresses the request, not the new id.
    event(2, moqit::SubscriberEventType::e_PUBLISHER_LOST, 2);
    EXPECT_TRUE(engine.take().empty()) << "bit 1 of the flags: no new SUBSCRIBE";
    EXPECT_TRUE(manager.subscriptions().findModelInstance(std::uint64_t(3)));
}

TEST_F(ManagerTest, UnreadableMessagesAreLoggedWithTheirNestedCode)
{
    Slot slot;
    ASSERT_EQ(0, subscribe(&slot, {"a"}));
    // Each header read as the other kind: the reader's -1 (layout 0).
    moqmsg::MessageWriter update(&factory, 7, 0, 0);
    update.setInt32(update.addRecord("r"), update.fieldIndex(10), 1);
    update.finish();
    moqmsg::MessageWriter recap(&factory, 7, 0u, 0u, 2u, 0);
    recap.setInt32(recap.addRecord("r"), recap.fieldIndex(10), 1);
    recap.finish();
    // The recap message goes in as an update and the update message as a recap. The reader's -1 is
    // wrapped as -1 * 10 - 1 = -11, which is the code the log must show.
    auto asUpdate     = data.getObject();
    asUpdate->message = recap.message();
    manager.onUpdate(std::move(asUpdate));
    auto asRecap     = data.getObject();
    asRecap->message = update.message();
    manager.onRecap(std::move(asRecap));
    dispatcher.run();
    EXPECT_TRUE(logged("Couldn't process model update.  Ret: -11, Message: "));
    EXPECT_TRUE(logged("Couldn't process model recap.  Ret: -11, Message: "));

    observer.clear();
    // This message is readable, but no response has bound model 7. That is a normal case, for
    // example after an unsubscribe, and is not logged.
    send("r1", 5);   // model 7 is not known yet
    EXPECT_EQ(0, slot.numRows());
    EXPECT_TRUE(messages().empty()) << "an unknown model id is dropped silently";
}

TEST_F(ManagerTest, IndexedTablesAreForwardedToASubscriberOfTheirOwn)
{
    // An indexed table does not share the slot tables' instances; each has its own subscriber,
    // logged on to the engine separately.
    tukb::IndexedTable table{tukp::ColumnId("key")};
    EXPECT_EQ(-1, manager.resubscribe(&table, model, {"a"}, {"A"}, true, true));
    EXPECT_EQ(-1, manager.unsubscribe(&table));
    ASSERT_EQ(0, manager.subscribe(&table, model, {"a"}, {"A"}, true, true, {}, {}));
    EXPECT_EQ(Lines({"on"}), engine.logons);
    ASSERT_TRUE(manager.indexedSubscriber(&table));
    // The existing subscriber is asked again and refuses. No second one is created, as the
    // unchanged logons show.
    EXPECT_EQ(-1, manager.subscribe(&table, model, {"a"}, {"A"}, true, true, {}, {}))
        << "the subscriber's own result";
    EXPECT_EQ(Lines({"on"}), engine.logons);

    moqit::ModelDescriptor other(model);
    other.setTag("ticker", "IBM");
    // The subscriber refuses another descriptor with -2, and -2 * 10 - 1 = -21. A slot table would
    // be moved to the new descriptor instead.
    EXPECT_EQ(-21, manager.resubscribe(&table, other, {"a"}, {"A"}, true, true));
    EXPECT_EQ(0, manager.resubscribe(&table, model, {"a", "b"}, {"A", "B"}, true, true));
    // Success logs the subscriber off and drops it from the manager. The -1 of the last call
    // therefore means that no entry is left, not that a subscriber refused.
    EXPECT_EQ(0, manager.unsubscribe(&table));
    EXPECT_EQ(Lines({"on", "off"}), engine.logons);
    EXPECT_FALSE(manager.indexedSubscriber(&table));
    EXPECT_EQ(-1, manager.unsubscribe(&table));
}

// Message `step` of a run over records "r0".."r39" of model 7: inserts,
// updates of both fields (long texts for "a" in every other step) and
// deletes.
void writeStep(moqmsg::MessageWriter *writer, int step)
{
    // Step 0 writes r0 to r23. Step 1 deletes r3 and r6, then writes r4 to r27, which brings r6
    // back within the same message. Step 2 deletes r6 and r11 and writes r8 to r31, bringing r11
    // back.
    const int a = writer->fieldIndex(10), b = writer->fieldIndex(11);
    if (step > 0) {
        writer->deleteRecord(("r" + std::to_string(step * 3)).c_str());
        writer->deleteRecord(("r" + std::to_string(step * 5 + 1)).c_str());
    }
    for (int i = step * 4; i < step * 4 + 24; ++i) {
        const int record = writer->addRecord(("r" + std::to_string(i)).c_str());
        if (step % 2 == 0) {
            // From 100 characters upwards, growing with the record number, while odd steps write
            // integers: a record written in consecutive steps changes the type of "a" each time.
            writer->setString(record, a, std::string(100 + i, char('a' + (i * 7 + step) % 26)));
        }
        else {
            // In step 1 record r4 gets (4 * 37 + 1) % 101 = 48 here and (4 * 13 + 29) % 100 = 81
            // in the other field.
            writer->setInt32(record, a, (i * 37 + step) % 101);
        }
        writer->setInt32(record, b, (i * 13 + step * 29) % 100);
    }
}

TEST_F(ManagerTest, AnApplyThatFailsEndsTheTransactionAndTheTablesFollowTheStore)
{
    // The manager's allocator (the shared store's) fails from its k-th
    // request on while update 1 is applied, for every k until it gets
    // through.  The failure propagates; after update 1 again (a peer's
    // repeat) and update 2 the table must equal one fed the three plainly,
    // its events must have kept a shadow in step, a table subscribed anew
    // must show the same, and nothing may be left allocated.
    auto run = [&](kyrma::Allocator *allocator, int failFrom, bool *threw) {
        // Null for the plain run, since a `dynamic_cast` of a null pointer gives null; the limit
        // is then never set.
        kyrma::TestAllocator *test = dynamic_cast<kyrma::TestAllocator *>(allocator);
        // Declared outside the inner block, so the tables and the result outlive the manager. Its
        // memory has to be back before the caller counts the blocks.
        Slot                  slot, fresh;
        Lines                 shown;
        {
            // A manager of its own with the allocator under test. Its request ids start at 1
            // again, so the first response always answers 1. The messages come from the fixture's
            // factory and pools, which were not given this allocator.
            TableSubscriptionManagerImp store(&engine, &dispatcher, allocator);
            auto respondTo = [&](std::uint32_t requestId) {
                auto response       = responses.getObject();
                response->status    = moqit::SubscriberResponse::e_SUCCESS;
                response->requestId = requestId;
                response->modelId   = 7;
                response->makeFieldMapPrivate();
                (*response->fieldMap)[moxu::Symbol("a")] = 10;
                (*response->fieldMap)[moxu::Symbol("b")] = 11;
                store.onSubscribeResponse(std::move(response));
                dispatcher.run();
            };
            auto sendStep = [&](int step) {
                moqmsg::MessageWriter writer(&factory, 7, 0, 1);
                writeStep(&writer, step);
                writer.finish();
                auto message     = data.getObject();
                message->type    = moqit::SubscriberData::e_UPDATE;
                message->message = writer.message();
                store.onUpdate(std::move(message));
                dispatcher.run();
            };
            // EXPECT and not ASSERT, because the lambda returns a value and a fatal assertion can
            // be used only where the return type is void.
            EXPECT_EQ(0, store.subscribe(&slot, model, {"a", "b"}, {"a", "b"}, true, true, {}, {}));
            respondTo(1);
            // Attached once the columns are bound and before the first rows, so it follows every
            // later change, including those of the failed apply, through the table's events alone.
            tukx::TestTableShadow shadow(&slot);
            slot.appendObserver(&shadow);
            // Applied without a limit, so that the failing update meets a filled store with
            // records to change and delete, not only inserts.
            sendStep(0);
            if (test && failFrom >= 0) {
                test->setAllocationLimit(failFrom);
            }
            try {
                sendStep(1);
            }
            catch (const std::bad_alloc &) {
                *threw = true;
                // The event that threw was already taken off; this drops whatever was queued
                // behind it, so the next `run` handles only the repeated update.
                dispatcher.events.clear();
            }
            if (test) {
                // The limit must be lifted before the repeat below, which would otherwise run out
                // of memory as well.
                test->setAllocationLimit(-1);
            }
            if (*threw) {
                // Only after a failure, so a run that got through applies each step once, like the
                // plain one.
                sendStep(1);
            }
            sendStep(2);
            shown = rows(slot);
            EXPECT_EQ("", shadow.failure());
            // The table outlives the shadow, which ends with this block, and must not keep a
            // pointer to it.
            slot.removeObserver(&shadow);
            // Joins the same shared store, so its rows show what the store holds. Equality with
            // the old table's rows means that the table did not drift from the store.
            EXPECT_EQ(0, store.subscribe(&fresh, model, {"a", "b"}, {"a", "b"}, true, true, {},
                                         {}));
            EXPECT_EQ(shown, rows(fresh)) << "a table subscribed anew";
            // Both tables outlive the manager, so they are detached from its stores before these
            // are destroyed.
            store.unsubscribe(&fresh);
            store.unsubscribe(&slot);
        }
        // Keeps the fake engine's list from growing over the many runs.
        engine.take();
        return shown;
    };
    bool        plainThrew = false;
    const Lines expected   = run(nullptr, -1, &plainThrew);
    ASSERT_FALSE(plainThrew);
    // Guards against comparing nothing with nothing. Traced through the steps, 30 records are
    // left: r0 to r31 without r3 and r6.
    ASSERT_LT(20u, expected.size());
    int failures = 0;
    for (int k = 0;; ++k) {
        ASSERT_LT(k, 20000) << "never got through";
        SCOPED_TRACE(::testing::Message() << "k " << k);
        // A new allocator for each k, so that the block count afterwards belongs to this run
        // alone.
        kyrma::TestAllocator allocator;
        bool                 threw = false;
        EXPECT_EQ(expected, run(&allocator, k, &threw));
        EXPECT_EQ(0, allocator.numBlocksInUse());
        EXPECT_EQ(0, allocator.numMismatches());
        if (::testing::Test::HasFailure()) {
            return;  // the first failing k says enough
        }
        // With no failure at this k, update 1 fitted into the limit; a larger k would only repeat
        // the same run.
        if (!threw) {
            break;
        }
        ++failures;
    }
    // Without at least one failure the loop would have ended at k = 0 and tested nothing.
    EXPECT_LT(0, failures);
}

TEST_F(ManagerTest, DeliveriesQueuedForADestroyedManagerAreDropped)
{
    // On the heap, so that it can be destroyed in the middle of the test while its delivery waits
    // in the dispatcher.
    auto *local = new TableSubscriptionManagerImp(&engine, &dispatcher);
    Slot  slot;
    ASSERT_EQ(0, local->subscribe(&slot, model, {"a"}, {"a"}, true, true, {}, {}));
    auto response       = responses.getObject();
    response->status    = moqit::SubscriberResponse::e_SUCCESS;
    response->requestId = 1;
    local->onSubscribeResponse(std::move(response));
    ASSERT_EQ(0, local->unsubscribe(&slot));   // the slot outlives the stores
    delete local;
    // Shows that the response really was queued and not handled earlier; otherwise the next step
    // would prove nothing.
    ASSERT_EQ(1u, dispatcher.events.size());
    // Removes the lines of the subscribe and unsubscribe, so that anything logged from here on
    // comes from the stale delivery.
    observer.clear();
    dispatcher.run();
    EXPECT_TRUE(messages().empty());
}

// Without a dispatcher the handlers run on the caller's thread and hold the
// reader/writer lock: two threads resubscribing and unsubscribing tables of
// one descriptor while engine threads deliver updates.
TEST(TableSubscriptionManagerImpThreadTest, ConcurrentCallsFollowTheLockOrder)
{
    kuwb::PooledBlobBufferFactory               factory{256};
    FakeEngine                                  engine;
    TableSubscriptionManagerImp                 manager(&engine, nullptr);
    moqit::RecordPool<moqit::SubscriberData>    data;
    moqit::RecordPool<moqit::SubscriberResponse> responses;
    moqit::ModelDescriptor                      model;
    model.name = moxu::Symbol("prices");
    Slot anchor;
    // Stays subscribed throughout, so the instance never loses its last table and model 7 stays
    // bound while the other tables come and go.
    ASSERT_EQ(0, manager.subscribe(&anchor, model, {"a"}, {"a"}, true, true, {}, {}));
    {
        auto response       = responses.getObject();
        response->status    = moqit::SubscriberResponse::e_SUCCESS;
        response->requestId = 1;
        response->modelId   = 7;
        response->makeFieldMapPrivate();
        (*response->fieldMap)[moxu::Symbol("a")] = 10;
        manager.onSubscribeResponse(std::move(response));
    }

    auto churn = [&](bool unsubscribing) {
        // Each thread has a table of its own; only the manager and the shared instance are
        // contended.
        Slot slot;
        for (int i = 0; i < 200; ++i) {
            // The flags vary to cross different paths: even rounds join a shared store, odd rounds
            // create and drop a dedicated one. In the resubscribe below, each third round ends in
            // the clearing shared store and the others in the keeping one.
            manager.subscribe(&slot, model, {"a", "b"}, {"a", "b"}, i % 2 == 0, true, {}, {});
            if (unsubscribing) {
                manager.unsubscribe(&slot);
            }
            else {
                manager.resubscribe(&slot, model, {"b"}, {"b"}, true, i % 3 == 0);
                manager.unsubscribe(&slot);
            }
        }
    };
    // Cycles through r0 to r4, so however the threads interleave the anchor must end with exactly
    // five rows.
    auto deliver = [&] {
        for (int i = 0; i < 200; ++i) {
            moqmsg::MessageWriter writer(&factory, 7, 0, 1);
            writer.setInt32(writer.addRecord("r" + std::to_string(i % 5)), writer.fieldIndex(10), i);
            writer.finish();
            auto message     = data.getObject();
            message->type    = moqit::SubscriberData::e_UPDATE;
            message->message = writer.message();
            manager.onUpdate(std::move(message));
        }
    };
    // Threads of the house, whose exit frees their logging context.
    kyrmt::ThreadUtil::Handle a, b, c;
    ASSERT_EQ(0, kyrmt::ThreadUtil::create(&a, [&] { churn(false); }));
    ASSERT_EQ(0, kyrmt::ThreadUtil::create(&b, [&] { churn(true); }));
    ASSERT_EQ(0, kyrmt::ThreadUtil::create(&c, deliver));
    // All three must have ended before the counts are read and the locals they refer to go away. A
    // violated lock order would show as a hang here.
    kyrmt::ThreadUtil::join(&a);
    kyrmt::ThreadUtil::join(&b);
    kyrmt::ThreadUtil::join(&c);
    // Only the anchor is left: every round of both threads ended with an unsubscribe.
    EXPECT_EQ(1u, manager.subscriptions().numSubscriptions());
    EXPECT_EQ(5, anchor.numRows());
}

// Runs `work` on a thread of the house and waits for its end.  False when
// it never ends (a deadlock): the wait is bounded only so that the test
// fails instead of hanging, and then the thread and all it uses are left
// behind, never destroyed.
bool finishes(std::function<void()> work)
{
    struct Run {
        std::mutex              lock;
        std::condition_variable ended;
        bool                    done = false;
        std::function<void()>   work;
    };
    // Shared by this function and the thread. If the wait gives up, the thread's copy keeps the
    // lock, the condition and the work alive for as long as it runs.
    auto run  = std::make_shared<Run>();
    run->work = std::move(work);
    kyrmt::ThreadUtil::Handle thread;
    if (kyrmt::ThreadUtil::create(&thread, [run] {
            // Called without the lock; otherwise the waiting side could not wake from its timed
            // wait until the work was over, and the bound would be useless.
            run->work();
            std::lock_guard<std::mutex> guard(run->lock);
            run->done = true;
            run->ended.notify_all();
        }) != 0) {
        // A thread that could not be created is reported like one that never ended, and the
        // calling test fails either way.
        return false;
    }
    std::unique_lock<std::mutex> guard(run->lock);
    // The predicate covers both a spurious wake-up and work that ended before the wait began.
    if (!run->ended.wait_for(guard, std::chrono::seconds(60), [&] { return run->done; })) {
        kyrmt::ThreadUtil::detach(&thread);
        return false;
    }
    guard.unlock();
    // Waits for the thread itself and not just for `done`, so that the caller may destroy what the
    // work used.
    kyrmt::ThreadUtil::join(&thread);
    return true;
}

// Metadata callbacks that call the manager back, the handlers running on
// the delivering thread (no dispatcher), as an engine thread delivers.
TEST(TableSubscriptionManagerImpCallbackTest, ACallbackMayCallTheManagerAndSeesItsOwnSnapshot)
{
    // Gathers what the delivering thread touches in one heap object, so that it can be abandoned
    // as a whole if that thread hangs.
    struct World {
        kuwb::PooledBlobBufferFactory                factory{256};
        FakeEngine                                   engine;
        TableSubscriptionManagerImp                  manager{&engine, nullptr};
        moqit::RecordPool<moqit::SubscriberData>     data;
        moqit::RecordPool<moqit::SubscriberResponse> responses;
        moqit::ModelDescriptor                       model;
        Slot                                         first, second;
        Lines                                        seen;

        kyrma::ManagedPtr<const moqit::SubscriberData> update(const std::string &title)
        {
            moqmsg::MessageWriter writer(&factory, 7, 0, 1);
            // Each update writes the same record "r", so the two updates leave a single row in
            // each table.
            writer.setInt32(writer.addRecord("r"), writer.fieldIndex(10), 1);
            moqmsg::OptionsWriter option(&factory, moqmsg::OptionType::e_METADATA);
            option.addString("title", title);
            option.finish();
            writer.addOption(option.blob());
            writer.finish();
            auto message     = data.getObject();
            message->type    = moqit::SubscriberData::e_UPDATE;
            message->message = writer.message();
            return message;
        }
        static std::string title(const Props &p)
        {
            const auto found = p.find("title");
            return found == p.end() ? "-" : std::string(std::get<std::pmr::string>(found->second));
        }
    };
    // Left behind, never destroyed, when a call does not return.
    auto *world = new World;
    World &w    = *world;
    w.model.name = moxu::Symbol("prices");

    // The first table's callback, told of the first metadata, subscribes a
    // second table of the model (told of that metadata at once) and, as a
    // synchronous engine may, delivers the next update; its own map stays
    // what it was told.
    int  firstCalls = 0;
    auto firstCallback = [&w, &firstCalls](const Props &p) {
        w.seen.push_back("first " + World::title(p));
        // Only the first call goes on. Without this stop the call for "Bids" would deliver another
        // update, which would cause another call, and so on without end.
        if (++firstCalls != 1) {
            return;
        }
        // Takes the manager's locks from inside a callback, which would block if the caller still
        // held them. The new table's metadata call is recorded here and waits until this callback
        // has returned.
        const int rc = w.manager.subscribe(&w.second, w.model, {"a"}, {"a"}, true, true,
                                           [&w](const Props &q) {
                                               w.seen.push_back("second " + World::title(q));
                                           },
                                           {});
        w.seen.push_back("subscribed " + std::to_string(rc));
        // With no dispatcher the whole handler runs here and replaces the instance's metadata with
        // "Bids". `p` still reads "Prices" afterwards because the recorded call has its own copy
        // of the map.
        w.manager.onUpdate(w.update("Bids"));
        w.seen.push_back("still " + World::title(p));
    };
    ASSERT_TRUE(finishes([&w, firstCallback] {
        // This first subscribe calls nothing back, as no metadata is known yet; the "Prices"
        // update at the end starts the chain.
        w.manager.subscribe(&w.first, w.model, {"a"}, {"a"}, true, true, firstCallback, {});
        auto response       = w.responses.getObject();
        response->status    = moqit::SubscriberResponse::e_SUCCESS;
        response->requestId = 1;
        response->modelId   = 7;
        response->makeFieldMapPrivate();
        (*response->fieldMap)[moxu::Symbol("a")] = 10;
        w.manager.onSubscribeResponse(std::move(response));
        w.manager.onUpdate(w.update("Prices"));
    })) << "a callback calling the manager deadlocked";

    // Every call in the order its cause arose: the second table's first
    // call and both calls of the "Bids" update after the running one.
    ASSERT_GE(w.seen.size(), 4u);
    EXPECT_EQ((Lines{"first Prices", "subscribed 0", "still Prices", "second Prices"}),
              Lines(w.seen.begin(), w.seen.begin() + 4));
    Lines bids(w.seen.begin() + 4, w.seen.end());
    // Sorted because both calls arise from one update, and an instance keeps its callbacks in an
    // unordered map keyed by table, which fixes no order between them.
    std::sort(bids.begin(), bids.end());
    EXPECT_EQ((Lines{"first Bids", "second Bids"}), bids);
    EXPECT_EQ(2u, w.manager.subscriptions().numSubscriptions());
    EXPECT_EQ(Lines({"1"}), rows(w.second));
    // Reached only when the work has ended and the thread has been joined.
    delete world;
}

TEST(TableSubscriptionManagerImpCallbackTest, TheQueueRunsEachCallOnceInOrderOnOneThreadAtATime)
{
    using Queue = a_moqme::TableSubscriptionManagerImp_CallbackQueue;
    Queue queue;
    auto  props = std::make_shared<const Props>();
    Lines seen;
    // A call recorded by a running call runs after it, not inside it.
    queue.push([&](const Props &) {
        seen.push_back("outer begins");
        queue.push([&](const Props &) { seen.push_back("inner"); }, props);
        // Returns at once, since the outer `run` is still active; that one picks up "inner" after
        // this call ends. Running it here would put "inner" between the two outer entries.
        queue.run();
        seen.push_back("outer ends");
    }, props);
    queue.run();
    EXPECT_EQ((Lines{"outer begins", "outer ends", "inner"}), seen);

    // A throwing call leaves the later ones for the next run.
    seen.clear();
    queue.push([](const Props &) { throw std::runtime_error("callback"); }, props);
    queue.push([&](const Props &) { seen.push_back("later"); }, props);
    // The exception passes through to the caller of `run`, and the call that threw is not kept.
    EXPECT_THROW(queue.run(), std::runtime_error);
    EXPECT_TRUE(seen.empty());
    // Also shows that the throw did not leave the queue marked as running, for then this call
    // would return without doing anything.
    queue.run();
    EXPECT_EQ(Lines{"later"}, seen);

    // Two threads recording and running: every call runs once, each
    // thread's calls in the order it recorded them.
    std::vector<int> order[2];
    auto             work = [&](int who) {
        for (int i = 0; i < 500; ++i) {
            // `who` and `i` are captured by value, as the call may run later and on the other
            // thread. The vectors need no lock of their own because the queue runs one call at a
            // time.
            queue.push([&order, who, i](const Props &) { order[who].push_back(i); }, props);
            // May return at once while the other thread is running, which then takes over this
            // call. After both joins nothing is left over, so no final `run` is needed.
            queue.run();
        }
    };
    kyrmt::ThreadUtil::Handle a, b;
    ASSERT_EQ(0, kyrmt::ThreadUtil::create(&a, [&] { work(0); }));
    ASSERT_EQ(0, kyrmt::ThreadUtil::create(&b, [&] { work(1); }));
    kyrmt::ThreadUtil::join(&a);
    kyrmt::ThreadUtil::join(&b);
    for (const std::vector<int> &calls : order) {
        // The count shows lost or repeated calls, the sort check calls of one thread that overtook
        // each other; the order between the two threads is left open.
        ASSERT_EQ(500u, calls.size());
        EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
    }
}

// ---- Model-instance data

using Data = a_moqme::TableSubscriptionManagerImp_ModelInstanceData;
const a_moqme::ModelManager_FieldList k_A = {{"a", "A"}};

TEST(ModelInstanceDataTest, DedicatedStoresStartWithTheFieldIdsAndAreFreedWhenLeft)
{
    kyrma::TestAllocator allocator;
    Data                 data(&allocator);
    // Set before any dedicated store exists, so the store made below can have its ids only from
    // the instance's remembered copy.
    data.setAllFieldIds({{"a", 10}});
    // Taken after the field ids are stored, so that what remains above it later would belong to
    // the dropped store or its table.
    const auto before = allocator.numBlocksInUse();
    Slot       own;
    data.addTable(&own, {}, k_A, false, true, {}, {});
    ASSERT_EQ(1, data.numDedicatedManagers());
    // Index 2 is the first dedicated store, after the two shared ones at 0 and 1. The map leads
    // from field id 10 to the column at index 2.
    EXPECT_EQ((std::map<std::uint32_t, int>{{10, 2}}), data.manager(2)->fieldColumns());
    data.removeTable(&own, {}, k_A, true, true);
    EXPECT_EQ(0, data.numDedicatedManagers());
    EXPECT_EQ(before, allocator.numBlocksInUse()) << "the dropped store is freed";
}

TEST(ModelInstanceDataTest, ClearTablesEmptiesOnlyTheClearingStores)
{
    kuwb::PooledBlobBufferFactory factory{256};
    Data                          data;
    data.setAllFieldIds({{"a", 10}});
    // One table for each combination of the two flags, which fills the store indexes 0, 1, 2 and 3
    // in this order.
    Slot shared0, shared1, own0, own1;
    data.addTable(&shared0, {}, k_A, true, true, {}, {});
    data.addTable(&shared1, {}, k_A, true, false, {}, {});
    data.addTable(&own0, {}, k_A, false, true, {}, {});
    data.addTable(&own1, {}, k_A, false, false, {}, {});
    moqmsg::MessageWriter writer(&factory, 7, 0, 1);
    writer.setInt32(writer.addRecord("r"), writer.fieldIndex(10), 3);
    writer.finish();
    data.applyToTables(writer.message());
    // All four must show the record first; otherwise an empty table after the clearing would prove
    // nothing.
    for (Slot *slot : {&shared0, &shared1, &own0, &own1}) {
        ASSERT_EQ(Lines({"3"}), rows(*slot));
    }
    data.clearTables();
    EXPECT_EQ(0, shared0.numRows());
    EXPECT_EQ(1, shared1.numRows());
    EXPECT_EQ(0, own0.numRows());
    EXPECT_EQ(1, own1.numRows());
}

TEST(ModelInstanceDataTest, ChangedFlagsMoveTheTableToItsNewStoreKeepingItsCallbacks)
{
    kuwb::PooledBlobBufferFactory factory{256};
    Data                          data;
    data.setAllFieldIds({{"a", 10}});
    Slot  slot;
    int   calls = 0;
    auto  meta  = [&](const Props &) { ++calls; };
    data.addTable(&slot, {}, k_A, false, true, meta, {});
    ASSERT_EQ(1, data.numDedicatedManagers());

    // To the shared store of the same groups and fields: the table must
    // stay there, and the dedicated store go.
    data.rebindTable(&slot, {}, k_A, false, true, {}, k_A, true, true);
    // The table was the dedicated store's only one, so that store ends with the move.
    EXPECT_EQ(0, data.numDedicatedManagers());
    // Old and new store have equal groups and fields here, so a removal that took the first match
    // could detach the table from its new store. The check shows that it left the old one.
    EXPECT_TRUE(data.manager(0)->groupSet({})->fieldSet(k_A)->hasSubscriber(&slot));
    EXPECT_TRUE(data.metadataCallback(&slot));

    data.rebindTable(&slot, {}, k_A, true, true, {}, k_A, true, false);
    // Between two shared stores the old one is not destroyed, but it must keep no group set for a
    // table that has left.
    EXPECT_FALSE(data.manager(0)->hasGroupSets());
    EXPECT_TRUE(data.manager(1)->groupSet({})->fieldSet(k_A)->hasSubscriber(&slot));
    EXPECT_EQ(Lines({"A"}), columns(slot));
    // Moving a table is no news for its callbacks; they are kept but not called.
    EXPECT_EQ(0, calls);
}

TEST(ModelInstanceDataTest, AStoreThatRefusesAMessageIsLoggedAndTheOthersStillRun)
{
    kivl_TestObserver observer;
    kivl_LoggerManager logging{&observer, ManagerTest::levels()};
    Data  data;
    Slot  slot;
    int   calls = 0;
    // Gets only a data callback and uses the shared store 0; the second table gets a dedicated
    // store. Store 1 has no table and is not written.
    data.addTable(&slot, {}, k_A, true, true, {}, [&](const Props &) { ++calls; });
    Slot own;
    data.addTable(&own, {}, k_A, false, false, {}, {});
    // An empty blob holds no message, so each store in use refuses it with -1.
    data.applyToTables(kuwb::Blob());
    int refusals = 0;
    for (const auto &publication : observer.publications()) {
        // Other components may log the refusal under categories of their own, so only the
        // manager's lines are counted.
        if (publication.category == "MOQ.C.TABLESUBMANAGERIMP") {
            EXPECT_EQ(0u, publication.message.find("Couldn't apply MOQ message to table.  "
                                                   "Ret: -1, Message:\n"));
            EXPECT_EQ(kivl_Severity::e_ERROR, publication.severity);
            ++refusals;
        }
    }
    EXPECT_EQ(2, refusals) << "the second store still ran";
    // The subscription-data callback is not called for a message that the stores refused.
    EXPECT_EQ(0, calls);
}

}  // close unnamed namespace
}  // namespace a_moqme_tablesubscriptionmanagerimp_t
