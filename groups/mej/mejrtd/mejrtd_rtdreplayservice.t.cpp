/*
 * Checks the replay service at three levels without a script engine: the static parsers, the
 * recorded calls for a node, and the installation as the service manager's override. The parser
 * tests are tables of JSON texts, or of datums for ids, whose outcome is reduced to one string, so
 * a refusal is compared by its exact message. The node tests use a service that is installed
 * nowhere, create a replay manager, and watch through its event handler what the recorded calls
 * deliver. The install tests build a service manager on stubbed timers and disposables and read
 * back which override it holds.
 */
#include <mejrtd_rtdreplayservice.h>

#include <mejrtd_replaysubscriptionmanager.h>

#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef mejrtd::RtdReplayService Service;

// EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. A malformed
// text is therefore reported and the test goes on with whatever was decoded.
kemd::ManagedDatum json(const std::string &text)
{
    kemd::ManagedDatum result;
    EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&result, text)) << text;
    return result;
}

// Reduces the outcome to one string, the parser's message or "ok"; the id itself comes back
// through `id`.
std::string idMessage(const kemd::Datum &value, std::int64_t *id)
{
    std::string message;
    *id = -7;
    return Service::parseId(id, &message, value) ? message : "ok";
}

TEST(RtdReplayServiceParse, Ids)
{
    // The rows sit on both sides of the limits: 4294967296 passes as a string but not as a double,
    // the two 64-bit extremes pass, and one above the largest is refused. The smallest value is
    // written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal.
    struct Case {
        kemd::Datum  value;
        const char  *expected;
        std::int64_t id;
    } cases[] = {
        {kemd::Datum::createInteger(-5), "ok", -5},
        {kemd::Datum::createDouble(12.0), "ok", 12},
        {kemd::Datum::createStringRef(std::string_view("4294967296"), nullptr), "ok", 4294967296LL},
        {kemd::Datum::createStringRef(std::string_view("-42"), nullptr), "ok", -42},
        {kemd::Datum::createStringRef(std::string_view(""), nullptr), "ok", 0},
        {kemd::Datum::createStringRef(std::string_view("-"), nullptr), "ok", 0},
        {kemd::Datum::createStringRef(std::string_view("9223372036854775807"), nullptr), "ok",
         9223372036854775807LL},
        {kemd::Datum::createStringRef(std::string_view("-9223372036854775808"), nullptr), "ok",
         -9223372036854775807LL - 1},
        {kemd::Datum::createStringRef(std::string_view("9223372036854775808"), nullptr),
         "string must be numeric!", -7},
        {kemd::Datum::createStringRef(std::string_view("99999999999999999999"), nullptr),
         "string must be numeric!", -7},
        {kemd::Datum::createStringRef(std::string_view("12a"), nullptr), "string must be numeric!", -7},
        {kemd::Datum::createStringRef(std::string_view("+1"), nullptr), "string must be numeric!", -7},
        {kemd::Datum::createStringRef(std::string_view("--1"), nullptr), "string must be numeric!", -7},
        {kemd::Datum::createDouble(1.5),
         "must be an integer (number or string)!", -7},
        {kemd::Datum::createDouble(4294967296.0),
         "must be an integer (number or string)!", -7},
        {kemd::Datum::createBoolean(true),
         "must be an integer (number or string)!", -7},
        {kemd::Datum::createNull(), "must be an integer (number or string)!",
         -7},
    };
    for (const Case &c : cases) {
        std::int64_t id = 0;
        EXPECT_EQ(c.expected, idMessage(c.value, &id)) << c.value;
        // A refused id has no value to compare, so this applies to the rows that parse.
        if (std::string(c.expected) == "ok") {
            EXPECT_EQ(c.id, id) << c.value;
        }
    }
}

// Gives the message, or "ok" with the number of entries, so that a row can tell an empty list from
// a filled one. `value` is declared first and so outlives what is parsed from it.
std::string subscriptionsMessage(const std::string &text)
{
    kemd::ManagedDatum  value = json(text);
    Service::Identities result;
    std::string         message;
    return Service::parseSubscriptions(&result, &message, value.datum())
               ? message
               : "ok " + std::to_string(result.size());
}

TEST(RtdReplayServiceParse, Subscriptions)
{
    // The properties after the id, without braces, so that a row can put its own id in front:
    // [{"id":1.5, followed by this and }] is an entry in which only the id is wrong.
    const char *const good =
        R"("groupId":1,"topic":"T","options":["a"],"fields":["f","g"])";
    // The later rows grow by one property at a time in the order of the parser's checks, so each
    // gets past the earlier checks and fails at the next: with only an id, the complaint is about
    // groupId. The row with two entries shows that the message carries the index of the bad one,
    // 1.
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"[]", "ok 0"},
        {"{}", "Array required for subscriptions argument!"},
        {"[1]", "Array of objects required for subscriptions argument!"},
        {"[[]]", "Array of objects required for subscriptions argument!"},
        {std::string(R"([{"id":"4294967296",)") + good + "}]", "ok 1"},
        {std::string(R"([{"id":1,)") + good + R"(},{"id":"1x",)" + good +
             "}]",
         "Argument subscriptions[1].id string must be numeric!"},
        {std::string(R"([{"id":1.5,)") + good + "}]",
         "Argument subscriptions[0].id must be an integer (number or "
         "string)!"},
        {R"([{"id":"1"}])",
         "Argument subscriptions[0].groupId must be an integer (number or "
         "string)!"},
        {R"([{"id":1,"groupId":2,"topic":3}])",
         "Argument subscriptions[0].topic must be a string!"},
        {R"([{"id":1,"groupId":2,"topic":"T","options":"a"}])",
         "Argument subscriptions[0].options must be an array!"},
        {R"([{"id":1,"groupId":2,"topic":"T","options":["a",2]}])",
         "Argument subscriptions[0].options[1] must be a string!"},
        {R"([{"id":1,"groupId":2,"topic":"T","options":[]}])",
         "Argument subscriptions[0].fields must be an array!"},
        {R"([{"id":1,"groupId":2,"topic":"T","options":[],"fields":[null]}])",
         "Argument subscriptions[0].fields[0] must be a string!"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, subscriptionsMessage(c.text)) << c.text;
    }

    // The table compares only messages and counts; here the stored values are read back. The
    // unknown property "extra" must not cause a refusal.
    kemd::ManagedDatum  value = json(std::string(R"([{"id":"4294967296",)") +
                                    good + R"(,"extra":true}])");
    Service::Identities result;
    std::string         message;
    ASSERT_EQ(0, Service::parseSubscriptions(&result, &message, value.datum()));
    // ASSERT on the sizes, because the lines after them index into the lists.
    ASSERT_EQ(1u, result.size());
    EXPECT_EQ(4294967296LL, result[0].subscriptionId);
    EXPECT_EQ(1, result[0].groupId);
    EXPECT_EQ("T", result[0].topic);
    ASSERT_EQ(1u, result[0].options.size());
    EXPECT_EQ("a", result[0].options[0]);
    ASSERT_EQ(2u, result[0].fields.size());
    EXPECT_EQ("g", result[0].fields[1]);
}

// The same reduction as subscriptionsMessage, for the event parser.
std::string eventsMessage(const std::string &text)
{
    kemd::ManagedDatum value = json(text);
    Service::Events    result;
    std::string        message;
    return Service::parseEvents(&result, &message, value.datum())
               ? message
               : "ok " + std::to_string(result.size());
}

TEST(RtdReplayServiceParse, Events)
{
    // STARTED passes with neither data nor info, and STARTFAILED needs both but accepts them
    // empty. The TERMINATED row has info and no data and is refused for data; the DATA row with
    // data alone is refused for info. Near misses of a type name, in case or by a trailing space,
    // are refused too.
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"[]", "ok 0"},
        {"3", "Array required for events argument!"},
        {R"([{"id":1,"type":"STARTED"},"x"])",
         "Array of objects required for events argument!"},
        {R"([{"id":true,"type":"DATA"}])",
         "Argument events[0] must be an integer (number or string)!"},
        {R"([{"id":"z","type":"DATA"}])",
         "Argument events[0] string must be numeric!"},
        {R"([{"id":1}])", "Argument events[0].type must be a string!"},
        {R"([{"id":1,"type":"data"}])", "Event type 'datanot recognised!"},
        {R"([{"id":1,"type":"STARTED "}])",
         "Event type 'STARTED not recognised!"},
        {R"([{"id":1,"type":"STARTED"}])", "ok 1"},
        {R"([{"id":1,"type":"DATA","data":{}}])",
         "Argument events[0].info must be an object!"},
        {R"([{"id":1,"type":"TERMINATED","info":{}}])",
         "Argument events[0].data must be an object!"},
        {R"([{"id":1,"type":"PARTIALDATA","data":[],"info":{}}])",
         "Argument events[0].data must be an object!"},
        {R"([{"id":1,"type":"STARTFAILED","data":{},"info":{}}])", "ok 1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, eventsMessage(c.text)) << c.text;
    }
    // Each name must lead back to its own number. As the search returns the first match, two types
    // sharing a name would fail here.
    for (int type = 0; type < 5; ++type) {
        int parsed = -1;
        EXPECT_EQ(0, Service::parseEventType(
                         &parsed, meft::SubscriptionEvent::typeName(type)));
        EXPECT_EQ(type, parsed);
    }
}

// The two null pointers select the constructor without an engine, and with a null service manager
// the override is installed nowhere, so the tests call createSubscriptionManager themselves.
// environmentSource owns the manager; resetting it leaves the service with an expired entry.
struct ServiceFixture : ::testing::Test {
    Service                                      service{nullptr, nullptr};
    kyrma::ManagedPtr<mefp::SubscriptionManager> environmentSource;
    std::vector<meft::SubscriptionEvent>         seen;
    int                                          calls = 0;

    // Assigning environmentSource releases the manager it held before, unless the test has moved
    // that one away first.
    void createEnvironment(int nodeId)
    {
        environmentSource = service.createSubscriptionManager(nodeId);
        environmentSource->setEventHandler(
            [this](const mefp::SubscriptionManager::Events &events) {
                // `calls` counts batches, not events, and `seen` keeps only the latest batch. The
                // events are copied because the delivered list is gone once the call returns.
                ++calls;
                seen.assign(events.begin(), events.end());
            });
    }
};

TEST_F(ServiceFixture, ANodeWithoutALiveManagerIgnoresEverything)
{
    std::string error;
    // An object where an array is required, so a return of 0 shows that the argument was not
    // validated. The same input is refused below as soon as node 5 has a manager.
    kemd::ManagedDatum bad = json("{}");
    EXPECT_EQ(0, service.monEvents(&error, 5, bad.datum()));
    EXPECT_EQ(0, service.monSubscribe(&error, 5, bad.datum()));
    EXPECT_EQ(0, service.monStart(&error, 5));
    EXPECT_EQ("", error);

    createEnvironment(5);
    EXPECT_NE(0, service.monEvents(&error, 5, bad.datum()));
    EXPECT_EQ("Array required for events argument!", error);

    // The registry never keeps a manager alive.
    environmentSource.reset();
    EXPECT_EQ(nullptr, service.managerFor(5));
    error.clear();
    EXPECT_EQ(0, service.monEvents(&error, 5, bad.datum()));
    EXPECT_EQ("", error);
}

TEST_F(ServiceFixture, RecordedTrafficReachesTheNodesManager)
{
    createEnvironment(3);
    std::string error;
    // The start alone reaches the handler, as one batch that begins with STARTED. It counts in
    // `calls`, so the data batch further down is the second.
    ASSERT_EQ(0, service.monStart(&error, 3));
    ASSERT_EQ(1, calls);
    EXPECT_EQ(meft::SubscriptionEvent::e_STARTED, seen[0].eventType());

    // The new run subscribes to topic "T" under id 77, while the recording knows that topic under
    // 4294967296. Once the recorded list has been passed on, an event recorded under 4294967296 is
    // expected to arrive as 77.
    meft::SubscriptionIdentity live;
    live.subscriptionId = 77;
    live.topic          = "T";
    environmentSource->subscribe({live});
    kemd::ManagedDatum subs = json(
        R"([{"id":"4294967296","groupId":0,"topic":"T","options":[],"fields":[]}])");
    ASSERT_EQ(0, service.monSubscribe(&error, 3, subs.datum())) << error;
    ASSERT_EQ(0, service.monResubscribe(&error, 3, subs.datum())) << error;

    // Two events go in and one comes out: id 4 belongs to no recorded subscription and must not
    // reach the handler. The values of p, 1 and 2, tell the two apart.
    kemd::ManagedDatum events = json(
        R"([{"id":4,"type":"DATA","data":{"p":1},"info":{}},)"
        R"({"id":"4294967296","type":"DATA","data":{"p":2},"info":{"q":3}}])");
    ASSERT_EQ(0, service.monEvents(&error, 3, events.datum())) << error;
    ASSERT_EQ(2, calls);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(77, seen[0].subscriptionId());
    // The numbers decoded from JSON are read as doubles, even whole ones like 2.
    EXPECT_EQ(2, seen[0].value().theMap().find("p")->theDouble());
    EXPECT_EQ(3, seen[0].info().theMap().find("q")->theDouble());

    // A failing element delivers nothing, not even the good ones before it.
    kemd::ManagedDatum mixed = json(
        R"([{"id":"4294967296","type":"DATA","data":{},"info":{}},"x"])");
    EXPECT_NE(0, service.monEvents(&error, 3, mixed.datum()));
    EXPECT_EQ(2, calls);

    // A node's environment created again replaces its entry.
    kyrma::ManagedPtr<mefp::SubscriptionManager> first =
        std::move(environmentSource);
    // `first` keeps the old manager alive, so its entry has not expired and the new manager cannot
    // have been given the same address. The comparison below can therefore only hold if the entry
    // was replaced.
    createEnvironment(3);
    // The two pointers have different static types, so they are compared as plain addresses; this
    // needs the SubscriptionManager base to sit at the start of the replay manager.
    EXPECT_EQ(static_cast<void *>(environmentSource.get()),
              static_cast<void *>(service.managerFor(3).get()));
}

}  // namespace

#include <mejrtd_rtdservicemanager.h>

#include <mejpi_testcontext.h>

#include <mejp_disposable.h>
#include <mejp_disposablecontext.h>
#include <mejp_timerservice.h>

#include <mefm_simpleeventdispatcher.h>

#include <mejt_subscriptionidentity.h>

#include <kemt_datetime.h>
#include <kyrs_timeinterval.h>

#include <string_view>

namespace rtdreplayservice_install_test {

// The callbacks are dropped, so no timer ever fires; the returned ids are fixed values.
struct NoTimers : mejp::TimerService {
    void cancel(int, int) override {}
    int  setInterval(int, const Callback &, int) override { return 1; }
    int  setTimeout(int, const Callback &, int) override { return 2; }
};

struct NoDisposables : mejp::DisposableContext {
    void registerDisposable(mejp::Disposable *) override {}
    void unregisterDisposable(mejp::Disposable *) override {}
};

// `manager` is given pointers to `context` and `disposables`, so both are declared before it and
// destroyed after it.
struct InstallTest : ::testing::Test {
    mejpi::TestContext         context;
    NoDisposables              disposables;
    mejrtd::RtdServiceManager  manager{
        &context,
        &disposables,
        [](std::string_view, const mejt::SubscriptionIdentity *)
            -> kyrma::ManagedPtr<mefp::SubscriptionManager> { return {}; },
        [] { return std::int64_t(0); },
        [] { return kemt::Datetime(); },
        [] { return kyrs::TimeInterval(); },
        std::make_shared<NoTimers>(),
        nullptr};
    // Runs each event at once on the calling thread, so work dispatched through it is finished
    // before the next line of the test.
    mefm::SimpleEventDispatcher synchronous{[](const auto &event) { event(); }};
};

// The two scopes stand for the two ways out: an explicit dispose while the service still exists,
// and destruction without one.
TEST_F(InstallTest, TheServiceIsTheOverrideUntilDisposedOrDestroyed)
{
    {
        mejrtd::RtdReplayService service(&manager, &synchronous);
        EXPECT_EQ(&service, manager.serviceOverride());
        service.dispose();
        EXPECT_EQ(nullptr, manager.serviceOverride());
        service.dispose();  // idempotent
    }
    {
        mejrtd::RtdReplayService service(&manager, &synchronous);
        EXPECT_EQ(&service, manager.serviceOverride());
    }
    // Checked outside the scope, because the destructor has to run first.
    EXPECT_EQ(nullptr, manager.serviceOverride());
}

}  // namespace rtdreplayservice_install_test
