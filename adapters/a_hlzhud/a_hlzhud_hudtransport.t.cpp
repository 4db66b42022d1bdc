/*
 * Runs the transport against a fake interface whose requester records what is sent and replays
 * hand-made events, so no network is needed. A test builds the transport, which makes the fake
 * requester; it then sends, looks at the recorded URL and message, and delivers events with the
 * recorded correlator to trigger the callback. Callbacks write into a shared, locked record that
 * the test compares with expected text. Log output is caught by an observer in the fixture. The
 * last test puts a real resolver on top and checks the whole path from request to answer.
 */
#include <a_hlzhud_hudtransport.h>

#include <hlzi_corvaneresolver.h>
#include <hlzi_testcorvanetransport.h>
#include <hlzt_resolution.h>
#include <hlzt_resolveroptions.h>

#include <corvane_request.h>
#include <corvane_response.h>

#include <kofber_berdecoder.h>
#include <kuwb_inblobstreambuf.h>

#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    // With the threshold at TRACE, a record of low severity would also reach the observer, so a
    // test that expects no records is not fooled by filtering.
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

std::string text(const kuwb::Blob &blob)
{
    std::string result;
    kuwb::BlobUtil::copyToString(&result, blob);
    return result;
}

kuwb::Blob blob(const std::string &bytes)
{
    // The factory is static so that it outlives the blobs kept in recorded requests. Its buffers
    // hold 64 bytes, so longer content is spread over several.
    static kuwb::PooledBlobBufferFactory factory(64);
    kuwb::Blob                           result(&factory);
    kuwb::BlobUtil::appendBytes(&result, bytes.data(), int(bytes.size()));
    return result;
}

// A requester that records each request, refuses with a set code, and
// hands events to the interface's callback from a thread of its own.
class TestRequester : public hudp::Requester {
  public:
    typedef hudp::Interface::EventCallback EventCallback;

    // The callback is the one the transport passes to `createRequester`, that is
    // `HudTransport::handleEvents`.
    explicit TestRequester(EventCallback callback)
    : d_callback(std::move(callback))
    {
    }

    // The transport calls nothing but `sendRequest`, so this and `openSession` are stubs that only
    // satisfy the base class.
    void cancelRequest(const hudt::Correlator &) override {}
    int  openSession(kyrma::ManagedPtr<hudp::ClientSession> *,
                     const hudt::Correlator &, std::string_view) override
    {
        return -1;
    }
    int sendRequest(std::string_view url, const hudt::Request &request) override
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // A refusal is checked before recording, so `requests()` lists accepted requests only.
        if (d_refuse) {
            return d_refuse;
        }
        // The URL is copied because the view points into a string local to the transport's call.
        // The copied request shares the correlator's object and so keeps the callback alive.
        d_requests.emplace_back(std::string(url), request);
        return 0;
    }

    // Delivers `events` from another thread.
    void deliver(const std::vector<hudt::Event> &events)
    {
        // Joining before the return keeps the captured reference to `events` valid and means that
        // all callbacks have finished when `deliver` returns, so tests need no waiting. The mutex
        // is not held here, so a callback could send again without a deadlock.
        std::thread([&] { d_callback(events); }).join();
    }

    std::vector<std::pair<std::string, hudt::Request>> requests()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // Returns a copy made under the lock, which stays usable whatever the requester records
        // later or even after it is destroyed.
        return d_requests;
    }

    // Zero accepts requests; any other value is returned as the result of `sendRequest`.
    int d_refuse = 0;

  private:
    EventCallback                                      d_callback;
    std::mutex                                         d_mutex;
    std::vector<std::pair<std::string, hudt::Request>> d_requests;
};

// An interface whose one requester the test reaches (or none at all).
class TestInterface : public hudp::Interface {
  public:
    kyrma::ManagedPtr<hudp::Requester> createRequester(
                                       const EventCallback &callback) override
    {
        if (d_none) {
            return kyrma::ManagedPtr<hudp::Requester>();
        }
        auto requester = kyrma::ManagedPtrUtil::make<TestRequester>(nullptr,
                                                                    callback);
        // The raw pointer is taken before ownership moves out in the next statement. The transport
        // then owns the requester, so this pointer is good only while that transport lives.
        d_requester = requester.get();
        return kyrma::ManagedPtr<hudp::Requester>(std::move(requester));
    }
    // The transport only sends requests and never registers a service, so both service calls just
    // refuse.
    int registerService(std::string_view, kyrma::ManagedPtr<hudp::Service>,
                        const hudt::RegistrationOptions &) override
    {
        return -1;
    }
    int unregisterService(hudp::Service *, std::string_view) override
    {
        return -1;
    }

    // Read when the transport's constructor asks for a requester, so a test must set it before
    // building the transport.
    bool           d_none      = false;
    TestRequester *d_requester = nullptr;
};

// A map datum of string entries, owned by the managed datum.
kemd::ManagedDatum map(
              std::initializer_list<std::pair<const char *, kemd::Datum>> entries)
{
    kemd::ManagedDatum       result;
    // The builder is sized for exactly the given entries and uses the allocator of `result`, which
    // then adopts the finished map.
    kemd::DatumMapBuilder    builder(int(entries.size()), result.allocator());
    for (const auto &entry : entries) {
        builder.pushBack(entry.first, entry.second);
    }
    result.adopt(builder.commit());
    return result;
}

kemd::Datum str(const char *value)
{
    return kemd::Datum::copyString(value, kyrma::DefaultAllocator::orDefault(nullptr));
}

// Entries with the same index in the two vectors belong to the same callback. The mutex is there
// because callbacks run on the thread of `deliver`.
struct Calls {
    std::mutex               mutex;
    std::vector<std::string> statuses;  // printed
    std::vector<std::string> payloads;
};

hlzp::Transport::ResponseCallback recorder(const std::shared_ptr<Calls> &calls)
{
    // Capturing the shared pointer by value keeps the record alive as long as any copy of the
    // callback, even when the test passes a temporary and keeps none itself.
    return [calls](const kemd::Datum &status, const kuwb::Blob &payload) {
        std::ostringstream out;
        // The status is turned into text at once, because the datum is valid only during the
        // callback.
        status.print(out, 0, -1);
        // One lock covers both appends, which keeps the two vectors in step.
        std::lock_guard<std::mutex> guard(calls->mutex);
        calls->statuses.push_back(out.str());
        calls->payloads.push_back(text(payload));
    };
}

std::string printed(const kemd::ManagedDatum &datum)
{
    std::ostringstream out;
    datum.print(out, 0, -1);
    return out.str();
}

class HudTransportTest : public ::testing::Test {
  protected:
    HudTransportTest()
    : d_manager(&d_observer, everyRecord())
    {
    }

    // The records of the transport, as "SEVERITY message".
    std::vector<std::string> records()
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            if (p.category == "A.HLZHUD.HUDTRANSPORT") {
                result.push_back(
                    std::string(p.severity == kivl_Severity::e_ERROR ? "ERROR "
                                                                     : "OTHER ")
                    + p.message);
            }
        }
        // Clearing makes each call return just what was logged since the previous one. Records of
        // other categories are dropped as well.
        d_observer.clear();
        return result;
    }

    // The observer is declared before the manager that points to it, so it is built first and
    // destroyed last.
    kivl_TestObserver    d_observer;
    kivl_LoggerManager   d_manager;
    kyrma::TestAllocator d_ta;
    TestInterface        d_interface;
};

// Checks the URL and content type for encodings 0 to 5, for one number outside the table, and for
// each way of giving the options.
TEST_F(HudTransportTest, SendToUrls)
{
    a_hlzhud::HudTransport transport(&d_interface, &d_ta);
    // A default managed datum is nil, which `sendTo` takes as "no options".
    const kemd::ManagedDatum nil;
    const kemd::ManagedDatum full =
        map({{"servicePrefix", str("hv://x")}, {"machineOverride", str("m")}});
    const kemd::ManagedDatum machine = map({{"machineOverride", str("m")}});
    // A map with neither known key must give the same defaults as nil.
    const kemd::ManagedDatum other   = map({{"unrelated", str("z")}});
    struct Row {
        // A pointer, since several rows share the same options.
        const kemd::ManagedDatum *options;
        const char               *path;
        int                       encoding;
        const char               *url;
        const char               *type;
    };
    const Row rows[] = {
        {&nil, "/201712/1/1", 2, "hv://kla/BER/201712/1/1", "ber"},
        {&full, "/p", 5, "hv://x.m/JSON/p", "application/json"},
        {&machine, "/p", 0, "hv://kla.m/RAW/p", "raw"},
        {&other, "/q", 1, "hv://kla/XML/q", "xml"},
        {&nil, "/r", 3, "hv://kla/RUVI/r", "ruvi"},
        {&nil, "/r", 4, "hv://kla/DODI/r", "dodi"},
        {&nil, "/r", 9, "hv://kla/(* UNKNOWN *)/r", "(* unknown *)"},
    };
    // The requester is shared by all rows, so its list grows by one per row. Comparing sizes
    // proves that each call sends exactly one request and makes `back()` the request of the
    // current row.
    std::size_t sent = 0;
    for (const Row &row : rows) {
        kemd::ManagedDatum status;
        EXPECT_EQ(0, transport.sendTo(&status, row.path, blob("payload"),
                                      row.encoding, row.options->datum(),
                                      recorder(std::make_shared<Calls>())))
            << row.url;
        // Success must leave the status untouched; the transport writes to it only on failure.
        EXPECT_EQ(kemd::Datum::e_NIL, status.datum().type()) << row.url;
        const auto requests = d_interface.d_requester->requests();
        ASSERT_EQ(++sent, requests.size());
        const hudt::Request &request = requests.back().second;
        EXPECT_EQ(row.url, requests.back().first);
        ASSERT_EQ(1u, request.message.payload().size()) << row.url;
        EXPECT_EQ(row.type, request.message.payload()[0].type());
        EXPECT_EQ("payload", text(request.message.payload()[0].data()));
        // The transport sets just the correlator and one payload element, so the remaining fields
        // must keep their defaults.
        EXPECT_TRUE(request.message.options().empty());
        EXPECT_TRUE(request.correlator.isObject());
        EXPECT_FALSE(request.doNotReply);
        EXPECT_FALSE(request.receiptRequested);
        EXPECT_FALSE(request.retryable);
    }
}

TEST_F(HudTransportTest, SendUrls)
{
    a_hlzhud::HudTransport transport(&d_interface, &d_ta);
    struct Row {
        kemd::ManagedDatum options;
        const char        *url;
        const char        *type;
    };
    // The first row has three slashes after the scheme's colon and gets the machine before the
    // third; the second has two and gets it at the end. The third has a single slash, which is
    // accepted because no machine is given. "Ber" keeps its case, as `send` does not normalise the
    // content type.
    const Row rows[] = {
        {map({{"serviceUrl", str("hv://svc/a/b")}, {"encoding", str("Ber")},
              {"machineOverride", str("m")}}),
         "hv://svc.m/a/b", "Ber"},
        {map({{"serviceUrl", str("hv://svc")}, {"encoding", str("e")},
              {"machineOverride", str("m")}}),
         "hv://svc.m", "e"},
        {map({{"serviceUrl", str("svc/x")}, {"encoding", str("e")}}), "svc/x",
         "e"},
    };
    for (const Row &row : rows) {
        kemd::ManagedDatum status;
        EXPECT_EQ(0, transport.send(&status, blob("b"), row.options.datum(),
                                    recorder(std::make_shared<Calls>())));
        const auto requests = d_interface.d_requester->requests();
        // Stops the test here if nothing was sent, since `back()` on an empty vector is undefined.
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(row.url, requests.back().first);
        EXPECT_EQ(row.type, requests.back().second.message.payload()[0].type());
    }
}

TEST_F(HudTransportTest, SynchronousFailures)
{
    a_hlzhud::HudTransport   transport(&d_interface, &d_ta);
    const kemd::ManagedDatum nil;
    // The lambda is called on the spot, so the datum can be filled through `adopt` and still be
    // const afterwards.
    const kemd::ManagedDatum integer = [] {
        kemd::ManagedDatum d;
        d.adopt(kemd::Datum::createInteger(4));
        return d;
    }();
    struct Row {
        bool               viaSend;
        kemd::ManagedDatum options;
        int                code;
        const char        *status;  // the beginning of the printed status
    };
    // Each row breaks one check, in the order the transport makes them. The row with "hv:/svc"
    // also lacks an encoding and still expects -2, which fixes that the URL is judged first. A
    // missing key shows up as 'nil' and a key of the wrong type by its type name.
    const Row rows[] = {
        {false, integer, -1,
         "error(-1,'Type Error: expected 'map', but received 'integer'')"},
        {false, map({{"servicePrefix", kemd::Datum::createInteger(1)}}), -2,
         "error(-2,'Failed to parse service URL: Type Error: expected "
         "'string', but received 'integer'"},
        {false, map({{"machineOverride", kemd::Datum::createBoolean(true)}}),
         -2, "error(-2,'Failed to parse service URL: Type Error: expected "
             "'string', but received 'boolean'"},
        {true, nil, -1, "error(-1,'Type Error: expected 'map', but received "
                        "'nil'')"},
        {true, map({{"encoding", str("e")}}), -2,
         "error(-2,'Failed to parse service URL: Type Error: expected "
         "'string', but received 'nil'"},
        {true, map({{"serviceUrl", str("svc")}, {"encoding", str("e")},
                    {"machineOverride", str("m")}}),
         -2, "error(-2,'Failed to parse service URL: error(-1,'Malformed "
             "service URL')"},
        {true, map({{"serviceUrl", str("hv:/svc")},
                    {"machineOverride", str("m")}}),
         -2, "error(-2,'Failed to parse service URL: error(-1,'Malformed"},
        {true, map({{"serviceUrl", str("hv://svc/a")}}), -3,
         "error(-3,'Failed to parse encoding: Type Error: expected 'string', "
         "but received 'nil'"},
        {true, map({{"serviceUrl", str("hv://svc/a")},
                    {"encoding", kemd::Datum::createInteger(2)}}),
         -3, "error(-3,'Failed to parse encoding: Type Error: expected "
             "'string', but received 'integer'"},
    };
    // A single record serves all rows and the refusal at the end, so one check there proves that
    // no synchronous failure calls back.
    auto calls = std::make_shared<Calls>();
    for (const Row &row : rows) {
        kemd::ManagedDatum status;
        const int rc =
            row.viaSend
                ? transport.send(&status, blob("b"), row.options.datum(),
                                 recorder(calls))
                : transport.sendTo(&status, "/p", blob("b"), 2,
                                   row.options.datum(), recorder(calls));
        EXPECT_EQ(row.code, rc) << row.status;
        // Position 0 means the printed status starts with the expected text; rows may leave out
        // the tail.
        EXPECT_EQ(0u, printed(status).find(row.status))
            << printed(status) << " for " << row.status;
    }
    // Bad options are caught before anything is handed to the requester.
    EXPECT_TRUE(d_interface.d_requester->requests().empty());

    // The requester refuses: its code in the status.
    d_interface.d_requester->d_refuse = 7;
    kemd::ManagedDatum status;
    EXPECT_EQ(-4, transport.sendTo(&status, "/p", blob("b"), 2, nil.datum(),
                                   recorder(calls)));
    // The two codes differ on purpose: the caller gets -4 for any failed send, while the status
    // carries the requester's own 7.
    EXPECT_EQ("error(7,'Failed to send request')", printed(status));
    EXPECT_TRUE(calls->statuses.empty());
}

TEST_F(HudTransportTest, NoRequester)
{
    d_interface.d_none = true;
    a_hlzhud::HudTransport transport(&d_interface, &d_ta);
    EXPECT_EQ(std::vector<std::string>{"ERROR Failed to create a requester: "
                                       "every resolution request will fail"},
              records());
    const kemd::ManagedDatum options =
        map({{"serviceUrl", str("hv://svc/a")}, {"encoding", str("e")}});
    // Two rounds show that the failure is lasting and that a failed call leaves nothing behind to
    // change the next one.
    for (int i = 0; i < 2; ++i) {
        kemd::ManagedDatum status;
        // A null callback will do, because without a requester the transport returns before it
        // wraps or calls one.
        EXPECT_EQ(-4, transport.sendTo(&status, "/p", blob("b"), 2,
                                       kemd::Datum::createNull(), nullptr));
        EXPECT_EQ("error(-1,'Failed to send request')", printed(status));
        EXPECT_EQ(-4, transport.send(&status, blob("b"), options.datum(),
                                     nullptr));
        EXPECT_EQ("error(-1,'Failed to send request')", printed(status));
    }
    // The constructor's record was cleared by the first `records()`, so an empty result means that
    // the failing sends log nothing themselves.
    EXPECT_TRUE(records().empty());
}

TEST_F(HudTransportTest, Events)
{
    auto calls = std::make_shared<Calls>();
    {
        a_hlzhud::HudTransport transport(&d_interface, &d_ta);
        kemd::ManagedDatum     status;
        ASSERT_EQ(0, transport.sendTo(&status, "/p", blob("q"), 2,
                                      kemd::Datum::createNull(),
                                      recorder(calls)));
        // Events made by hand need this correlator, as it is the only thing that leads
        // `handleEvents` back to the recorder.
        const hudt::Correlator correlator =
            d_interface.d_requester->requests()[0].second.correlator;

        // Makes an event with the given number of payloads: "answer0" of type "ber" first, then
        // "answer1" and so on of type "raw".
        auto event = [&](hudt::EventType::Enum type, int payloads) {
            hudt::Event e;
            e.type       = type;
            e.correlator = correlator;
            for (int i = 0; i < payloads; ++i) {
                e.message.payload().emplace_back(
                    i ? "raw" : "ber", blob("answer" + std::to_string(i)));
            }
            return e;
        };
        // A response and then the end of the request: two calls.
        d_interface.d_requester->deliver(
            {event(hudt::EventType::e_RESPONSE_MESSAGE, 1)});
        // One batch with five events that must each fail in their own right. SESSION_CLOSED
        // carries a payload to show that it is ignored, the responses have two payloads and none,
        // and 7 is a type number without a name.
        d_interface.d_requester->deliver(
            {event(hudt::EventType::e_REQUEST_CLOSED, 0),
             event(hudt::EventType::e_SESSION_CLOSED, 1),
             event(hudt::EventType::e_RESPONSE_MESSAGE, 2),
             event(hudt::EventType::e_RESPONSE_MESSAGE, 0),
             event(hudt::EventType::Enum(7), 0)});
        // A correlator the transport never sets: logged, no call.
        hudt::Event foreign = event(hudt::EventType::e_RESPONSE_MESSAGE, 1);
        // An integer correlator holds no object, so there is no callback to find.
        foreign.correlator  = hudt::Correlator(std::int64_t(3));
        d_interface.d_requester->deliver({foreign});

        // Six entries in order of delivery: one from the first batch and five from the second. The
        // foreign event adds none.
        const std::vector<std::string> statuses = {
            "[ [ type = \"ber\" ] ]",  // a map of one entry
            "error(5,'Received unexpected HUD event: REQUEST_CLOSED')",
            "error(4,'Received unexpected HUD event: SESSION_CLOSED')",
            "error(-1,'Invalid response message size')",
            "error(-1,'Invalid response message size')",
            "error(7,'Received unexpected HUD event: (* UNKNOWN *)')"};
        EXPECT_EQ(statuses, calls->statuses);
        // Only the valid response passes its bytes on. SESSION_CLOSED had "answer0" too, yet its
        // callback gets an empty payload.
        EXPECT_EQ((std::vector<std::string>{"answer0", "", "", "", "", ""}),
                  calls->payloads);
        const std::vector<std::string> logged = records();
        ASSERT_EQ(1u, logged.size());
        // The expected text comes from the event's own `print`, so the test does not depend on
        // that format.
        std::ostringstream expected;
        foreign.print(expected);
        EXPECT_EQ("ERROR Unsupported correlator for event:\n" + expected.str(),
                  logged[0]);
    }
    // The correlators kept by the requester hold the callbacks; once the
    // interface lets them go, everything is freed.
    d_interface = TestInterface();
}

// The resolver over this transport: the request reaches the service as
// BER on the Corvane path, and each event of the request calls back.
TEST_F(HudTransportTest, ResolverOverTheTransport)
{
    static kuwb::PooledBlobBufferFactory factory(64);
    a_hlzhud::HudTransport               transport(&d_interface, &d_ta);
    // Held by pointer so that the test can destroy the resolver before the answer arrives.
    auto resolver = std::make_unique<hlzi::CorvaneResolver>(
        &factory, &transport,
        hlzi::CorvaneResolver::ExtraContents{{"sys-client-bootstrap", "1"},
                                             {"sys-worker-bootstrap", "1"}});
    std::vector<std::string> errors;
    std::vector<std::string> bundles;
    // Each callback adds one entry to both vectors: the error text, and "name/hash" of the first
    // version or an empty string if there is none. The vectors are captured by reference and must
    // exist until the last delivery.
    ASSERT_EQ(0, resolver->resolve(
                     [&](std::string_view error, const hlzt::Resolution &r) {
                         errors.emplace_back(error);
                         bundles.emplace_back(
                             r.versions.empty()
                                 ? ""
                                 : std::string(r.versions[0].name) + "/"
                                       + std::string(r.versions[0].hash));
                     },
                     "app", "2.1", hlzt::ResolverOptions()));

    // The service decodes the request.
    const auto requests = d_interface.d_requester->requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("hv://kla/BER/201712/1/1", requests[0].first);
    const hudt::MessageElement &element =
        requests[0].second.message.payload().at(0);
    EXPECT_EQ("ber", element.type());
    corvane::Request request;
    {
        // The stream buffer reads from the blob inside `requests`, a local copy that outlives this
        // block.
        kuwb::InBlobStreamBuf streamBuf(&element.data());
        kofber::BerDecoder    decoder;
        ASSERT_EQ(0, decoder.decode(&streamBuf, &request));
    }
    const auto &contents = request.resolveContent().content();
    // The two extra contents given to the resolver come first, followed by the one that was asked
    // for.
    ASSERT_EQ(3u, contents.size());
    EXPECT_EQ("sys-client-bootstrap", contents[0].contentName());
    EXPECT_EQ("sys-worker-bootstrap", contents[1].contentName());
    EXPECT_EQ("app", contents[2].contentName());

    // It answers, and the request then ends: two calls, which need only
    // the callback (the resolver is gone by then).
    resolver.reset();
    corvane::Response response;
    // Each `emplace_back` adds the single element needed at its level, so the response holds one
    // resolution with one version. `v` refers into `response`, and filling it completes the
    // message.
    corvane::ResolvedContentVersion &v = response.makeResolveContent()
                                             .makeValue()
                                             .resolutions()
                                             .emplace_back()
                                             .versions()
                                             .emplace_back();
    v.contentName() = "app";
    v.version()     = "2.1.9";
    v.typeData()    = "h9";
    // The type is left at its default, which has to count as a response message for the first
    // callback to succeed.
    hudt::Event answer;
    answer.correlator = requests[0].second.correlator;
    answer.message.payload().emplace_back(
        "ber", blob(hlzi::TestCorvaneTransport::encode(response)));
    hudt::Event closed;
    closed.correlator = requests[0].second.correlator;
    closed.type       = hudt::EventType::e_REQUEST_CLOSED;
    d_interface.d_requester->deliver({answer});
    d_interface.d_requester->deliver({closed});
    // The first callback has no error. The second wraps the transport's message for the closing
    // event in the resolver's own text, without the status code.
    EXPECT_EQ((std::vector<std::string>{
                  "", "Encountered an unknown error when communicating with "
                      "corvane(s) to resolve bundle: Received unexpected HUD "
                      "event: REQUEST_CLOSED"}),
              errors);
    // "h9" was sent as the type data and comes back as the version's hash; the closing event
    // brings no versions, hence the empty entry.
    EXPECT_EQ((std::vector<std::string>{"app/h9", ""}), bundles);
}

}  // close unnamed namespace
