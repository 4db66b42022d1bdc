/*
 * Runs sessions against a test broker in the same process and checks what they send, return and
 * log. The fixture supplies the broker, options that point to it and an observer that captures log
 * records; connect() starts a session and pulls events until the connection is reported. Tests
 * compare the packets the broker received, the configuration derived from the options and the
 * codes of calls that are refused locally. One test uses a recording handler instead of pulling
 * events, so there the types arrive on another thread and are guarded by a lock.
 */
#include <sqea_session.h>

#include <sqei_serviceimpl.h>
#include <sqei_session.h>
#include <sqei_testbroker.t.h>

#include <sqep_brokermsgcontrol.h>
#include <sqep_brokermsgservice.h>

#include <kems_processutil.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_assert.h>
#include <kofber_berdecoder.h>
#include <kuwb_inblobstreambuf.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace msg = sqep_brokermsg;
using sqei::EventType;
using sqep::PacketType;

// Upper limit of 10 s for waits; a wait whose condition is met ends sooner.
const std::chrono::milliseconds k_WAIT(10000);

// Global because the violation handler is a plain function and can't carry state. A test that uses
// it clears it first.
std::vector<std::string> g_violations;

// Returns normally, so the code behind a broken contract keeps running and a later violation can
// be recorded too.
void recordViolation(const char *text, const char *, int)
{
    g_violations.push_back(text);
}

// Each test gets a new fixture, so captured records, received packets and option changes don't
// carry over. The session number in the process name does, since it belongs to the process.
class SessionTest : public ::testing::Test {
  protected:
    SessionTest()
    : d_manager(&d_observer, levels())
    {
        d_options.setBrokerURIs({d_broker.uri()});
        d_options.setReconnectInterval(1);
        // The test broker answers service opens with id 7 and the rates
        // of `d_rates`.
        d_broker.setAnswer(PacketType::e_SERVICEOPEN_REQ,
                           [this](const std::string &packet) {
                               return serviceOpenAnswer(packet);
                           });
    }

    // Static because it is called while the fixture's members are still being initialised. The
    // TRACE levels let the INFO, WARN and ERROR records through to the observer.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration result;
        result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                         kivl_Severity::e_TRACE, 0, 0);
        return result;
    }

    // Decodes the request behind the packet's first 8 bytes and answers with the same request id,
    // so that the response can be matched to it. A request that doesn't decode gives an empty
    // string.
    std::string serviceOpenAnswer(const std::string &packet)
    {
        kuwb::PooledBlobBufferFactory factory(256);
        kuwb::Blob                    blob(&factory);
        kuwb::BlobUtil::appendBytes(&blob, packet.data() + 8,
                                    int(packet.size() - 8));
        kuwb::InBlobStreamBuf           buffer(&blob);
        // The decoder is given a pointer to the options, so they are a named local that outlives
        // it.
        const kofber::BerDecoderOptions options =
            sqep::BodyCodec::decoderOptions();
        kofber::BerDecoder      decoder(&options);
        msg::ServiceOpenRequest request;
        if (0 != decoder.decode(&buffer, &request)) {
            return std::string();
        }
        msg::ServiceOpenResponse response;
        response.requestId()     = request.requestId();
        // Copies the whole identity first; the id and the minor version must be set afterwards, or
        // this assignment would overwrite them.
        response.service()       = request.service();
        response.service().id()  = 7;
        response.service().minor() = 0;
        return sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP,
                                        response);
    }

    // Records of "SQE.A" (or `category`) of exactly `severity` that
    // contain `part`.
    int count(kivl_Severity::Level severity, const std::string &part,
              const char *category = "SQE.A")
    {
        int n = 0;
        for (const auto &p : d_observer.publications()) {
            // The whole condition is added as 0 or 1, so n grows by one for each matching record.
            n += p.category == category && p.severity == severity &&
                 p.message.find(part) != std::string::npos;
        }
        return n;
    }

    bool logged(kivl_Severity::Level severity, const std::string &part,
                const char *category = "SQE.A")
    {
        return count(severity, part, category) > 0;
    }

    // Starts `session` and waits for its connection.
    void connect(sqea::Session &session)
    {
        // A failed assertion leaves this helper only, not the test that called it.
        ASSERT_EQ(0, session.start());
        // Timeouts are tolerated up to 100 times and another event type fails at once. It pulls
        // events, so it suits sessions built without a handler.
        for (int i = 0; i < 100; ++i) {
            const int type = session.nextEvent(kyrs::TimeInterval(10, 0)).type();
            if (EventType::SQEI_CONNECTED == type) {
                return;
            }
            ASSERT_EQ(EventType::SQEI_TIMEOUT, type) << "no connection";
        }
        FAIL() << "no connection";
    }

    // A topic with an id and no string. An id of 0 gives the header without a topic that publish()
    // refuses.
    sqep::TopicBuffer topicOf(int topicId)
    {
        sqep::TopicBuffer topic;
        topic.reset(std::uint32_t(topicId));
        return topic;
    }

    // The manager is given the observer's address, so the observer is declared first and destroyed
    // last.
    kivl_TestObserver     d_observer;
    kivl_LoggerManager    d_manager;
    sqei_test::TestBroker d_broker;
    sqea::SessionOptions  d_options;
};

TEST_F(SessionTest, StartRecordVersionsAndOptions)
{
    EXPECT_STREQ("KVO_LIB_SQE_2.7.10", sqea::Session::k_SQE_VERSION);
    EXPECT_STREQ("KVO_LIB_MOX_1.5.92", sqea::Session::k_MOX_VERSION);
    EXPECT_STREQ("SQE_VERSION_2.7.10", sqea::Session::k_SDK_VERSION);
    {
        sqea::Session session(d_options);
        connect(session);
        EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                           "Starting Session (Versions [sqe: "
                           "KVO_LIB_SQE_2.7.10, mox: KVO_LIB_MOX_1.5.92])"));
        EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Session Options: [ "));
        // 2.7.10 scans and is not the development version, so no banner is expected.
        EXPECT_FALSE(logged(kivl_Severity::e_WARN, "You are using an"));

        // A second start writes the records again and fails.
        EXPECT_EQ(-1, session.start());
        EXPECT_EQ(2, count(kivl_Severity::e_INFO, "Starting Session"));
        session.stop();
    }
    // Changes the fixture's options for the next session; the first session worked on its own copy
    // and is already gone.
    d_options.setIsThrottled(true);
    sqea::Session throttled(d_options);
    ASSERT_EQ(0, throttled.start());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Starting Session [THROTTLED] (Versions [sqe: "));
    throttled.stop();
}

TEST_F(SessionTest, TestBuildsAreTheUnparsableAndTheDevelopmentVersion)
{
    // The three numbers must all be 99, so 99.99.98 is a release. "2.7" lacks the third number,
    // the MOX string has the wrong prefix and the empty string converts nothing.
    const struct {
        const char *version;
        bool        test;
    } cases[] = {
        {"KVO_LIB_SQE_2.7.10", false}, {"KVO_LIB_SQE_99.99.99", true},
        {"KVO_LIB_SQE_99.99.98", false}, {"KVO_LIB_SQE_2.7", true},
        {"KVO_LIB_MOX_1.5.92", true},  {"", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.test, sqea::Session::isTestBuild(c.version)) << c.version;
    }
}

TEST_F(SessionTest, ConfigurationFromTheOptions)
{
    // Names two hosts in one string; each becomes a URI with the shared port 7001. They replace
    // the test broker's address, which does no harm because these sessions are not started.
    d_options.setBrokerHostName("alpha beta");
    d_options.setBrokerPort(7001);
    d_options.setApplicationId("app");
    d_options.setSerialNumber(12);
    d_options.setPersistencePolicy("keep");
    d_options.setMaxUnackedMessages(64);
    d_options.setAsyncRequestTimeout(kyrs::TimeInterval(7, 0));
    // The marks and the size are 10, 20 and 30 so that two fields swapped on the way to the
    // configuration would show.
    d_options.setDataQueueLowWatermark(10);
    d_options.setDataQueueHighWatermark(20);
    d_options.setDataQueueMaxSize(30);
    // 9 MiB is above the 8 MiB the constructor demands, so the value arrives unchanged.
    d_options.setHighWatermark(9 * 1024 * 1024);
    d_options.setReconnectInterval(4);
    sqea::Session               first(d_options);
    const sqei::SessionConfig  &config = first.configuration();
    EXPECT_EQ((std::vector<std::string>{"tcp://alpha:7001", "tcp://beta:7001"}),
              config.brokerUris);
    EXPECT_EQ("brkr", config.poolOptions.name);
    EXPECT_EQ(kyrs::TimeInterval(4, 0), config.poolOptions.interval);

    const msg::ConnectRequest &request = config.connectRequest;
    EXPECT_EQ("SQE_VERSION_2.7.10", request.sdkVersion());
    EXPECT_EQ("app", request.applicationId());
    EXPECT_EQ(12, request.serialNumber());
    EXPECT_EQ("keep", request.persistencePolicy());
    EXPECT_EQ(64, request.maxUnackedMsg());
    EXPECT_EQ(int(::getpid()), request.pid());
    EXPECT_EQ(0, request.hostNumber());
    EXPECT_FALSE(request.hostName().empty());
    std::string path;
    ASSERT_EQ(0, kems::ProcessUtil::executablePath(&path));
    // Checks the path as a prefix only: an earlier test in the same process may have built
    // sessions already, and then this name ends in a number as well.
    EXPECT_EQ(0u, std::string(request.processName()).find(path));

    const sqei::BrokerSessionConfig &broker = config.brokerSessionConfig;
    EXPECT_EQ(kyrs::TimeInterval(7, 0), broker.requestTimeout);
    EXPECT_EQ(10, broker.dataQueueLowWatermark);
    EXPECT_EQ(20, broker.dataQueueHighWatermark);
    EXPECT_EQ(30, broker.dataQueueMaxSize);
    EXPECT_EQ(9 * 1024 * 1024, broker.writeHighWatermark);
    EXPECT_TRUE(broker.usePersistence);
    EXPECT_EQ(64, broker.maxUnackedMessages);
    EXPECT_FALSE(broker.isThrottled);

    // The next session of the process marks its path with its number.
    sqea::Session second(d_options);
    const std::string name(second.configuration().connectRequest.processName());
    // Checks the brackets but not the number between them, which depends on how many sessions the
    // process built before.
    ASSERT_GT(name.size(), path.size());
    EXPECT_EQ('[', name[path.size()]);
    EXPECT_EQ(']', name.back());
    EXPECT_NE(std::string(request.processName()), name);
}

TEST_F(SessionTest, ContractsOfTheOptions)
{
    g_violations.clear();
    const kyrs::Assert::ViolationHandler previous =
        kyrs::Assert::setViolationHandler(&recordViolation);
    // One construction breaks both contracts: the mark is below 8 MiB, and a policy is set with a
    // limit of 0. The constructor checks the mark before it builds the configuration, which fixes
    // the order of the two texts expected below.
    d_options.setHighWatermark(-1);
    d_options.setPersistencePolicy("keep");
    d_options.setMaxUnackedMessages(0);
    {
        sqea::Session session(d_options);
        // A negative mark writes below the channel's own 1 MiB.
        EXPECT_EQ(1024 * 1024,
                  session.configuration().brokerSessionConfig.writeHighWatermark);
    }
    // Puts the earlier handler back, so that contract failures in later tests are not quietly
    // recorded here.
    kyrs::Assert::setViolationHandler(previous);
    EXPECT_EQ((std::vector<std::string>{
                  "options.highWatermark() >= 8 * 1024 * 1024",
                  "options.maxUnackedMessages() > 0"}),
              g_violations);
}

TEST_F(SessionTest, FacadeCodesWithoutAskingTheBroker)
{
    sqea::Session session(d_options);
    connect(session);
    // Taken after the connection is up, so the connect packet is already counted. The same number
    // at the end shows that none of the calls between reached the broker.
    const std::size_t before = d_broker.received().size();

    // This string has the form of a service URL but names no topic, so parsing fails.
    EXPECT_EQ(-100, session.subscribe(sqeat::CorrelationId(std::int64_t(1)),
                                      std::string_view("//kvo/mbus/x")));
    EXPECT_EQ(-100, session.resubscribe(sqeat::CorrelationId(std::int64_t(1)),
                                        std::string_view("not a topic")));
    // Null arrays are fine here because the count of 0 is tested before the pointer is used.
    EXPECT_EQ(0, session.subscribe(nullptr, 0));
    EXPECT_EQ(0, session.resubscribe(nullptr, 0));
    EXPECT_EQ(0, session.unsubscribe(nullptr, 0));
    EXPECT_EQ(0, session.unsubscribeAll());

    const sqea::Service none;
    EXPECT_EQ(-3, session.joinGroup("g", none, 1));
    EXPECT_EQ(-3, session.leaveGroup("g", none));
    EXPECT_EQ(-3, session.setElectorOptions("g", none,
                                            sqea::Session::ElectorOptions()));
    EXPECT_EQ(-3, session.knownPeers("g", none, kyrs::TimeInterval()));

    // Events of another type than PUBLISHED_DATA are not published.
    auto impl = std::make_shared<sqei::Event>();
    impl->setType(EventType::SQEI_SUBSCRIPTION_DATA);
    EXPECT_EQ(-3, session.publish(sqea::Event(impl)));
    EXPECT_EQ(-3, session.ackedPublish(sqea::Event(impl), kyrs::TimeInterval()));

    // A message of a subscription that is not persistent.
    EXPECT_EQ(-3, session.acknowledge(
                      sqea::Message(std::make_shared<sqei::Message>(
                          nullptr, 0, sqep::TopicBuffer(), false,
                          sqei::Message::CorrelationCallback(), -1)),
                      false));

    sqea::Service service;
    // The two codes that matter to callers: -101 for a service that is not open, and -3 for a
    // string that names no service.
    EXPECT_EQ(-101, session.getServiceIfOpen(&service, "//kvo/mbus/quotes"));
    EXPECT_EQ(-3, session.getServiceIfOpen(&service, "nonsense"));
    EXPECT_FALSE(session.getService("//kvo/mbus/quotes").isValid());

    // A missing packet can't be waited for, so this gives a stray one 20 ms to arrive before the
    // counts are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(before, d_broker.received().size());
    session.stop();
}

TEST_F(SessionTest, PublishGoesThroughTheFormatterToTheBroker)
{
    sqea::Session session(d_options);
    connect(session);
    ASSERT_EQ(0, session.openService("//kvo/mbus/quotes", 1,
                                     kyrs::TimeInterval(10, 0)));
    EXPECT_EQ(0, session.publish(topicOf(7), "abc", 3));
    ASSERT_TRUE(d_broker.waitForPackets(3, k_WAIT));  // connect, open, publish
    const std::string published = d_broker.received()[2];
    // Compares the complete packet byte for byte, so header, topic id and data are checked
    // together.
    EXPECT_EQ(sqei_test::dataPacket(PacketType::e_PUBLISH_REQ, {"abc"},
                                    std::string(8, '\0'), 7),
              published);

    // Data over 65,535 bytes.
    const std::string big(65536, 'x');
    EXPECT_EQ(-100, session.publish(topicOf(7), big.data(), int(big.size())));

    // A header without a topic: two records per 3000 ms, the code every
    // time.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(-3, session.publish(topicOf(0), "a", 1));
    }
    EXPECT_EQ(-3, session.publish(sqep::TopicBuffer(), "a", 1));
    EXPECT_EQ(2, count(kivl_Severity::e_ERROR,
                       "Failed to publish [reason: INVALID topic '"));

    // A PUBLISHED_DATA event carries its own packet.
    kuwb::PooledBlobBufferFactory factory(256);  // outlives the event
    auto event = std::make_shared<sqei::Event>();
    event->setType(EventType::SQEI_PUBLISHED_DATA);
    event->setData(sqei_test::blobOf(
        &factory, sqei_test::dataPacket(PacketType::e_PUBLISH_REQ, {"ev"},
                                        std::string(8, '\0'), 7)));
    EXPECT_EQ(0, session.publish(sqea::Event(event)));
    EXPECT_EQ(0, session.ackedPublish(sqea::Event(event),
                                      kyrs::TimeInterval(10, 0)));
    // Connect, open, the first publish and the two event packets make 5. The refused calls sent
    // nothing, which is why the event packets are at positions 3 and 4.
    ASSERT_TRUE(d_broker.waitForPackets(5, k_WAIT));
    std::vector<int> types = d_broker.receivedTypes();
    EXPECT_EQ(PacketType::e_PUBLISH_REQ, types[3]);
    EXPECT_EQ(PacketType::e_ACKED_PUBLISH_REQ, types[4]);

    kyrma::ManagedPtr<sqea::EventBuilder> builder = session.createEventBuilder();
    ASSERT_TRUE(builder);
    EXPECT_NE(nullptr, builder->blobBufferFactory());
    session.stop();
}

TEST_F(SessionTest, GroupsThroughTheFacade)
{
    // Sets the number of peers the broker reports before the session asks for it.
    d_broker.setKnownPeers(4);
    sqea::Session session(d_options);
    connect(session);
    ASSERT_EQ(0, session.openService("//kvo/mbus/quotes", 4,
                                     kyrs::TimeInterval(10, 0)));
    const sqea::Service service = session.getService("//kvo/mbus/quotes");
    ASSERT_TRUE(service.isValid());
    EXPECT_EQ(0, session.joinGroup("g", service, 3));
    EXPECT_EQ(3, session.groupPriority("g", service));
    // 100 is the status after joining, before the broker has announced any activity for the group.
    EXPECT_EQ(100, session.groupStatus("g", service));
    EXPECT_EQ(4, session.knownPeers("g", service, kyrs::TimeInterval(10, 0)));
    // The broker now answers with -7, but the session reports -1: the cause of a failed query is
    // not passed on.
    d_broker.setElectError(-7, "no peers for you");
    EXPECT_EQ(-1, session.knownPeers("g", service, kyrs::TimeInterval(10, 0)));
    d_broker.pushElectActivity(true, "g", "quotes", 1);
    // The announcement arrives on another thread, so the status is polled up to 1000 times at 2
    // ms, about 2 s. The check after the loop is needed because the loop also ends when the tries
    // run out.
    for (int i = 0; i < 1000 && 101 != session.groupStatus("g", service); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(101, session.groupStatus("g", service));
    EXPECT_EQ(0, session.leaveGroup("g", service));
    // After leaving, the group gives the same codes as an empty service handle: -101 for the
    // status and -1 for the priority.
    EXPECT_EQ(-101, session.groupStatus("g", service));
    EXPECT_EQ(-1, session.groupPriority("g", service));
    session.stop();
}

// Records the types of the events it is handed.
class RecordingHandler : public sqea::SessionEventHandler {
  public:
    // Runs on the session's event thread while the test waits on its own, hence the lock. It keeps
    // the type and not the event, since no event may outlive the session.
    void processEvent(const sqea::Event &event) override
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_types.push_back(event.type());
        d_changed.notify_all();
    }

    // Searches the types seen so far before it sleeps, so an event that came before the call is
    // not missed. Types are not removed, so a second wait for the same type returns at once.
    bool waitFor(int type)
    {
        std::unique_lock<std::mutex> guard(d_lock);
        return d_changed.wait_for(guard, k_WAIT, [&] {
            for (int t : d_types) {
                if (t == type) {
                    return true;
                }
            }
            return false;
        });
    }

  private:
    std::mutex              d_lock;
    std::condition_variable d_changed;
    std::vector<int>        d_types;
};

TEST_F(SessionTest, AHandlerGetsEveryEvent)
{
    kyrma::ManagedPtr<RecordingHandler> owned =
        kyrma::ManagedPtrUtil::make<RecordingHandler>(nullptr);
    // Taken before ownership moves into the session. The pointer stays good until the session is
    // destroyed at the end of the test.
    RecordingHandler *handler = owned.get();
    sqea::Session     session(d_options, std::move(owned));
    ASSERT_EQ(0, session.start());
    EXPECT_TRUE(handler->waitFor(EventType::SQEI_CONNECTED));
    // The false flag announces the group as inactive, which must arrive as the inactive event.
    d_broker.pushElectActivity(false, "g", "quotes", 1);
    EXPECT_TRUE(handler->waitFor(EventType::SQEI_ELECTINACTIVE));
    session.stop();
    // The session is stopped but still in scope, so the handler is alive to receive the shutdown
    // event.
    EXPECT_TRUE(handler->waitFor(EventType::SQEI_SESSION_SHUTDOWN));
}

TEST_F(SessionTest, NextEventTimesOut)
{
    // Never started, so no connection event can end the waits early.
    sqea::Session session(d_options);
    // The unsigned literal selects the millisecond overload; 5 ms is the same wait as the
    // 5,000,000 ns passed below.
    EXPECT_EQ(EventType::SQEI_TIMEOUT, session.nextEvent(5u).type());
    EXPECT_EQ(EventType::SQEI_TIMEOUT,
              session.nextEvent(kyrs::TimeInterval(0, 5000000)).type());
    EXPECT_EQ(0, session.pendingDataEvents());
}

}  // namespace
