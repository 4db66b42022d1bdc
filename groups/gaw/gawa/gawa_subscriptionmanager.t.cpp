#include <gawa_subscriptionmanager.h>

#include <gawa_marketdata.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <lazp_kvoenv.h>
#include <mefp_subscriptionmanager.h>
#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>

#include <zukp_scriptobject.h>

#include <kemd_datum.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gawa_subscriptionmanager_test {
namespace {

// A manager that records what is sent and lets the test deliver batches,
// from a thread of its own like the host's.
struct FakeManager : mefp::SubscriptionManager {
    std::vector<std::vector<std::string>> sent;   // per call: "id topic f1,f2"
    EventHandler                          handler;
    bool                                 *destroyed = nullptr;

    ~FakeManager() override
    {
        if (destroyed) {
            *destroyed = true;
        }
    }
    void subscribe(const Identities &request) override
    {
        std::vector<std::string> call;
        for (const meft::SubscriptionIdentity &id : request) {
            std::string line = std::to_string(id.subscriptionId) + " " + std::string(id.topic);
            for (std::size_t i = 0; i < id.fields.size(); ++i) {
                line += (i ? "," : " ") + std::string(id.fields[i]);
            }
            call.push_back(line);
        }
        sent.push_back(call);
    }
    int  resubscribe(const Identities &) override { return -1; }
    int  cancel(const Ids &) override { return -1; }
    int  cancelAll() override { return -1; }
    void setEventHandler(const EventHandler &h) override { handler = h; }

    struct Event {
        int          type;
        std::int64_t id;
        const char  *value;   // null: NIL
    };
    void deliver(std::initializer_list<Event> events)
    {
        Events batch;
        for (const Event &e : events) {
            meft::SubscriptionEvent event;
            event.setEventType(e.type);
            event.setSubscriptionId(e.id);
            if (e.value) {
                event.setValue(kemd::Datum::createStringRef(e.value, nullptr));
            }
            event.setInfo(kemd::Datum::createStringRef(std::string(300, 'i').c_str(), nullptr));
            batch.push_back(event);
        }
        std::thread([this, &batch] { handler(batch); }).join();
    }
};

struct FakeHost : lazp::KvoEnv {
    std::vector<std::string>                 names;
    std::vector<std::shared_ptr<FakeManager>> made;
    bool                                     hasEnvironment = true;

    std::shared_ptr<mefp::SubscriptionManager> createSubscriptionManager(std::string_view name) override
    {
        names.emplace_back(name);
        if (!hasEnvironment) {
            return nullptr;
        }
        made.push_back(std::make_shared<FakeManager>());
        return made.back();
    }
    hudp::Interface         *networkInterface() override { return nullptr; }
    lazp::Clock             *clock() override { return nullptr; }
    lazp::EnvInfo           *envInfo() override { return nullptr; }
    lazp::FileTransferService *fileTransferService() override { return nullptr; }
    lazca::CacheManager     *cacheManager() override { return nullptr; }
    lazp::AlarmService      *alarmService() override { return nullptr; }
    lazp::BundleLoader      *preloadedBundleLoader() override { return nullptr; }
    lazp::BundleLoader      *bundleLoader() override { return nullptr; }
    lazp::OBundles          *oBundles() override { return nullptr; }
    lazp::ProcessLauncher   *processLauncher() override { return nullptr; }
    lazmo::TerminalStatus   *terminalStatus() override { return nullptr; }
    lazmo::PublisherManager *publisherManager() override { return nullptr; }
    lazp::RefData           *refData() override { return nullptr; }
    lazp::SubscriptionEnv   *subscriptionEnv() override { return nullptr; }
};

struct Fixture {
    FakeHost                              host;   // outlives the engine
    gaxm::ScriptEnvironmentTestUtil       env;
    kyrma::ManagedPtr<zukp::ScriptObject> marketData;

    Fixture()
    {
        marketData = gawa::MarketData::create(&env.engine(), env.allocator(), &env.dispatcher(), &host);
        env.setGlobal("md", marketData.get());
        env.evaluate("var batches = []; function receiver(events) { batches.push(JSON.stringify(events)) }"
                     "var m = md.SubscriptionManager(receiver)");
    }
    FakeManager &manager(int i = 0) { return *host.made.at(std::size_t(i)); }
    std::string  run(const std::string &source)
    {
        return env.evaluate("try { String(" + source + ") } catch (e) { 'threw ' + e.message }");
    }
};

TEST(SubscriptionManagerTest, StartsOnlyWithALeadingStartedEvent)
{
    Fixture f;
    ASSERT_EQ(1u, f.host.made.size());
    EXPECT_EQ(std::vector<std::string>{"gawa-mktdata"}, f.host.names);
    const char *one = "m.subscribe([{subscriptionId: 5, topic: 'IBM', fields: ['BID', 'ASK']}])";
    EXPECT_EQ("threw not started", f.run(one));
    f.manager().deliver({{0, 5, "x"}, {1, 0, nullptr}});
    f.manager().deliver({});
    EXPECT_EQ(2, f.env.pump());
    EXPECT_EQ("threw not started", f.run(one)) << "STARTED later in a batch, or an empty batch";
    f.manager().deliver({{1, 0, nullptr}});
    f.env.pump();
    EXPECT_EQ("null", f.run(one));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"5 IBM BID,ASK"}}), f.manager().sent);
    EXPECT_EQ("[{\"eventType\":0,\"subscriptionId\":5,\"value\":\"x\"},"
              "{\"eventType\":1,\"subscriptionId\":0,\"value\":null}]|[]|"
              "[{\"eventType\":1,\"subscriptionId\":0,\"value\":null}]",
              f.run("batches.join('|')"));
}

TEST(SubscriptionManagerTest, EventIdsInThirtyTwoBits)
{
    Fixture f;
    f.manager().deliver({{1, 4294967297LL, nullptr}, {4, -1, "gone"}, {3, 2147483648LL, nullptr}});
    f.env.pump();
    EXPECT_EQ("1,-1,-2147483648",
              f.run("JSON.parse(batches[0]).map(function (e) { return e.subscriptionId }).join()"));
}

TEST(SubscriptionManagerTest, SubscribeSendsAllOrNothing)
{
    Fixture f;
    f.manager().deliver({{1, 0, nullptr}});
    f.env.pump();
    EXPECT_EQ("null", f.run("m.subscribe([])"));
    ASSERT_EQ(1u, f.manager().sent.size());
    EXPECT_TRUE(f.manager().sent[0].empty()) << "the manager is called with an empty vector";

    struct Case {
        const char *argument;
        const char *expectedPart;   // in the error text
    } cases[] = {
        {"[{subscriptionId: 1, topic: 'A', fields: []}, {subscriptionId: 2, topic: 7, fields: []}]",
         "string"},
        {"[{subscriptionId: 1, topic: 'A'}]", "array"},
        {"42", "array"},
        {"[7]", "map"},
        {"[{subscriptionId: 'x', topic: 'A', fields: []}]", "int64"},
        {"[{subscriptionId: 1, topic: 'A', fields: ['F', 2]}]", "string"},
        {"[{subscriptionId: 4294967297, topic: 'A', fields: []}]", "int32"},
    };
    for (const Case &c : cases) {
        const std::string text = f.run(std::string("m.subscribe(") + c.argument + ")");
        EXPECT_EQ(0u, text.find("threw ")) << c.argument;
        EXPECT_NE(std::string::npos, text.find(c.expectedPart)) << c.argument << ": " << text;
    }
    EXPECT_EQ(1u, f.manager().sent.size()) << "nothing sent for a malformed argument";
    EXPECT_EQ("null", f.run("m.subscribe([{subscriptionId: '12', topic: 'B', fields: ['LAST']}, "
                            "{subscriptionId: -3.0, topic: 'C', fields: []}])"));
    EXPECT_EQ((std::vector<std::string>{"12 B LAST", "-3 C"}), f.manager().sent.at(1));
}

zukp::ScriptObject *scriptObject(Fixture &f, const char *name)
{
    kemd::ManagedDatum value;
    EXPECT_EQ(0, f.env.run(&value, nullptr, name));
    return static_cast<zukp::ScriptObject *>(value.datum().theUdt().data());
}

TEST(SubscriptionManagerTest, DisposedManagersDeliverNothingMore)
{
    Fixture f;
    auto *adapter =
        dynamic_cast<gawa::SubscriptionManager *>(scriptObject(f, "m")->hostedObject());
    ASSERT_NE(nullptr, adapter);
    f.manager().deliver({{1, 0, nullptr}});   // queued before dispose
    adapter->dispose();
    f.manager().deliver({{0, 1, "late"}});    // the manager runs on; dropped
    f.env.pump();
    EXPECT_EQ("0", f.run("batches.length"));
    EXPECT_FALSE(adapter->isStarted());
    EXPECT_EQ("threw The object has already been garbage collected.", f.run("m.subscribe([])"));
}

TEST(SubscriptionManagerTest, DestructionEndsTheManagerAndDropsQueuedBatches)
{
    gaxm::ScriptEnvironmentTestUtil env;
    bool                            destroyed = false;
    auto                            manager   = kyrma::ManagedPtrUtil::make<FakeManager>(nullptr);
    FakeManager                    *fake      = manager.get();
    fake->destroyed                           = &destroyed;
    {
        gawa::SubscriptionManager adapter(&env.engine(), std::move(manager), &env.dispatcher(),
                                          nullptr);
        fake->deliver({{1, 0, nullptr}});
        EXPECT_EQ(1, env.dispatcher().numQueued());
    }
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(1, env.pump()) << "the queued batch runs as a dropped event";
}

TEST(MarketDataTest, ManagersPerCallAndRefusedArguments)
{
    Fixture f;
    EXPECT_EQ("true", f.run("md.SubscriptionManager(receiver, 'ignored') !== m"));
    EXPECT_EQ(2u, f.host.made.size());
    EXPECT_EQ("true", f.run("Object.getPrototypeOf(m) === Object.getPrototypeOf(md.SubscriptionManager(receiver))"));
    for (const char *bad : {"", "1", "'r'", "null", "undefined"}) {
        const std::string text = f.run(std::string("md.SubscriptionManager(") + bad + ")");
        EXPECT_EQ(0u, text.find("threw ")) << bad;
        EXPECT_NE(std::string::npos, text.find("object")) << bad << ": " << text;
    }
    EXPECT_EQ(3u, f.host.names.size()) << "the host is not asked for a bad argument";
    f.host.hasEnvironment = false;
    EXPECT_EQ("threw No subscription environment is available", f.run("md.SubscriptionManager(receiver)"));
    static_cast<zukp::Disposable *>(dynamic_cast<gawa::MarketData *>(f.marketData->hostedObject()))
        ->dispose();
    EXPECT_EQ("threw The object has already been garbage collected.",
              f.run("md.SubscriptionManager(receiver)"));
    f.manager().deliver({{1, 0, nullptr}});
    f.env.pump();
    EXPECT_EQ("null", f.run("m.subscribe([])")) << "managers made before keep working";
}

}  // close unnamed namespace
}  // close namespace gawa_subscriptionmanager_test
