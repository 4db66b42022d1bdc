/*
 * Tests the error reporter in two settings. The first uses a fake transport that records each
 * send, which lets the tests compare payloads, options, return codes and log records directly. The
 * second sends through a real router to a small service in the same process, where delivery
 * happens on other threads and the tests have to wait for it. Log output is checked in both
 * through an observer attached to the logger manager. Most tests swap in a plain element writer
 * for the XML encoder, so that expected payloads can be written out in full.
 */
#include <gaxm_errorreporter.h>

#include <a_hlzhud_hudtransport.h>
#include <hudp_requestcontext.h>
#include <hudp_service.h>
#include <hudt_message.h>
#include <kuqmt_tcptimereventmanager.h>
#include <wybhud_interfacecore.h>
#include <wybr_routermanager.h>

#include <gaxi_hudtransportoptionsloader.h>
#include <gaxmsg_errorreport.h>
#include <hlzp_transport.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemma_sequentialallocator.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>
#include <zukt_scripterror.h>
#include <zuku_reader.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using gaxm::ErrorReporter;

// Test stand-in for the codec library's XML encoding: walks the request
// through the codec protocol as an encoder does (elements in attribute
// order, absent optionals left out, enumerations by name), without
// declaration, attributes or escaping.
struct ElementWriter {
    // Not owned; the stream belongs to `writeElements` and outlives the walk.
    std::ostream *out;

    // Called by the codec protocol once per attribute, and by itself for nested values. The
    // category is known at compile time, so only the branch that fits `T` is instantiated.
    template <class T>
    int operator()(const T &value, const kofber::MemberInfo &info) const
    {
        using kofber::CodecCategory;
        constexpr int category = kofber::codecCategoryOf<T>;
        // An absent value writes nothing at all, not even an empty element; a present one is
        // written under the same name as if it were not optional.
        if constexpr (category == CodecCategory::e_NULLABLE) {
            return value ? (*this)(*value, info) : 0;
        }
        else if constexpr (category == CodecCategory::e_ARRAY) {
            // Elements are not wrapped in a list element: two stack frames become two `fullStack`
            // elements side by side, and an empty array leaves no trace.
            for (const auto &element : value) {
                (*this)(element, info);
            }
            return 0;
        }
        else {
            *out << '<' << info.name << '>';
            if constexpr (category == CodecCategory::e_SEQUENCE) {
                // Recursion happens here: the sequence hands each of its attributes back to this
                // same writer, between the opening and closing tag.
                value.accessAttributes(*this);
            }
            else if constexpr (category == CodecCategory::e_ENUMERATION) {
                *out << kofber::CodecTypeUtil::toString(value);
            }
            else if constexpr (std::is_same_v<T, bool>) {
                *out << (value ? "true" : "false");
            }
            else {
                *out << value;
            }
            *out << "</" << info.name << '>';
            return 0;
        }
    }
};

int writeElements(std::streambuf         *buffer,
                  const gaxmsg::Request  &request,
                  std::string_view        root)
{
    std::ostream out(buffer);
    out << '<' << root << '>';
    // Visits the alternative the request currently holds, which gives the `ReportError` element
    // inside the root.
    request.accessSelection(ElementWriter{&out});
    out << "</" << root << '>';
    // The stream's state covers every write above, so one check at the end is enough; 5 is just a
    // non-zero code.
    return out ? 0 : 5;
}

// An encoder that fails without writing, for the row where encoder code 3 must come back as 3 * 10
// - 1 = 29.
int failWithThree(std::streambuf *, const gaxmsg::Request &, std::string_view)
{
    return 3;
}

// Captures every send and answers a chosen code; a refusal carries an
// error datum in the status, as transports do.
class FakeTransport : public hlzp::Transport {
  public:
    // Everything is kept as text or by copy, because the blob and the options end with the
    // reporter's call while the tests look at them afterwards.
    struct Sent {
        std::string url;
        int         encoding;
        std::string payload;
        std::string options;
        ResponseCallback callback;
    };

    int sendTo(kemd::ManagedDatum     *status,
               std::string_view        url,
               const kuwb::Blob       &payload,
               int                     encoding,
               const kemd::Datum      &options,
               const ResponseCallback &callback) override
    {
        Sent sent;
        sent.url      = url;
        sent.encoding = encoding;
        kuwb::BlobUtil::copyToString(&sent.payload, payload);
        std::ostringstream text;
        options.print(text, 0, -1);
        sent.options  = text.str();
        sent.callback = callback;
        // The text is built before the lock is taken, so threads that report at once only queue
        // for the push into the shared vector.
        std::lock_guard<std::mutex> guard(d_mutex);
        d_sent.push_back(sent);
        if (d_rc != 0) {
            // The datum is created with the allocator of the managed datum that adopts it, which
            // is the one that will free it.
            status->adopt(kemd::Datum::createError(
                7, "send failed", status->allocator()));
        }
        return d_rc;
    }

    int send(kemd::ManagedDatum *, const kuwb::Blob &, const kemd::Datum &,
             const ResponseCallback &) override
    {
        // The reporter is expected to use `sendTo`; any call to this overload fails the running
        // test.
        ADD_FAILURE() << "the reporter sends with its URL";
        return -1;
    }

    std::mutex        d_mutex;
    std::vector<Sent> d_sent;
    int               d_rc = 0;
};

// Lets records down to TRACE through, since the tests look for DEBUG records as well as ERROR
// ones.
kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// The context of a report whose error supplied none of it: numbers are zero, and the source is
// CLIENT because the reporter was built with 1.
const char k_EMPTY_CONTEXT[] = "<context><uuid>0</uuid><machine>0</machine>"
                               "<source>CLIENT</source></context>";

class ErrorReporterTest : public ::testing::Test {
  protected:
    // `d_manager` takes the observer's address and the factory and loader take the allocator's, so
    // those two members must stay declared ahead of their users.
    ErrorReporterTest()
    : d_manager(&d_observer, everyRecord())
    , d_factory(64, &d_ta)
    , d_loader(&d_ta)
    {
    }

    zuku::Reader reader(const char *json)
    {
        kemd::ManagedDatum parsed(&d_arena);
        EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&parsed, json));
        // `release` gives up ownership so that the datum is not destroyed on return; its memory
        // stays in `d_arena`, which lasts as long as the fixture, and so the reader stays valid
        // through the test.
        return zuku::Reader(&d_arena, parsed.release());
    }

    // Whether a record of exactly this severity begins with `start`. An empty `start` matches any
    // message, so `logged(e_ERROR, "")` asks whether there was any error record.
    bool logged(int severity, const std::string &start)
    {
        for (const auto &p : d_observer.publications()) {
            // `rfind` with position 0 can only match at the very beginning, which makes it a
            // prefix test.
            if (p.severity == severity && p.message.rfind(start, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    kyrma::TestAllocator            d_ta;
    kemma::SequentialAllocator      d_arena;
    kivl_TestObserver               d_observer;
    kivl_LoggerManager              d_manager;
    kuwb::PooledBlobBufferFactory   d_factory;
    gaxi::HudTransportOptionsLoader d_loader;
    FakeTransport                   d_transport;
};

// Covers input that is not an object, which still yields a full report with empty fields, and an
// object with every part the body below spells out.
TEST_F(ErrorReporterTest, GenericErrorsFromTable)
{
    ErrorReporter reporter(&d_factory, &d_transport, &d_loader, 1,
                           &writeElements);
    struct Row {
        const char *error;
        std::string body;  // inside <Request><ReportError>
    };
    // These four are written even when empty, unlike the optional parts, which leave no element.
    const std::string emptyFields = "<message></message><stack></stack>"
                                    "<module></module><type></type>";
    // In the last row the line given as the string "12" becomes the number 12, and the empty frame
    // `{}` still produces a `fullStack` with line and column 0 but no file name.
    const Row rows[] = {
        {R"("not an object")", k_EMPTY_CONTEXT + emptyFields},
        {"[1, 2]", k_EMPTY_CONTEXT + emptyFields},
        {R"({"message": "boom", "type": "uncaught", "entryPoint": "main.js",
             "userFields": {"k": "v"},
             "bundleContext": [{"d_descriptor": {"name": "core",
                                "version": "2", "hash": "h"}}],
             "stackFrames": [{"line": "12", "filename": "a.js"}, {}]})",
         "<context><uuid>0</uuid><machine>0</machine><source>CLIENT</source>"
         "<entryPoint>main.js</entryPoint>"
         "<userFields><name>k</name><value>v</value></userFields>"
         "<bundles><name>core</name><version>2</version><hash>h</hash>"
         "</bundles></context>"
         "<message>boom</message><stack></stack><module></module>"
         "<type>uncaught</type>"
         "<fullStack><lineNumber>12</lineNumber><columnNumber>0"
         "</columnNumber><fileName>a.js</fileName></fullStack>"
         "<fullStack><lineNumber>0</lineNumber><columnNumber>0"
         "</columnNumber></fullStack>"},
    };
    for (const Row &row : rows) {
        // Emptied for each row, so that the count of one and index 0 refer to this row's send.
        d_transport.d_sent.clear();
        EXPECT_EQ(0, reporter.reportGenericError(reader(row.error)));
        ASSERT_EQ(1u, d_transport.d_sent.size()) << row.error;
        const FakeTransport::Sent &sent = d_transport.d_sent[0];
        EXPECT_EQ("/161935/1/12", sent.url);
        EXPECT_EQ(1, sent.encoding);
        EXPECT_EQ("<Request><ReportError>" + row.body
                      + "</ReportError></Request>",
                  sent.payload)
            << row.error;
        // With no machine override set on the loader, the options print as an empty list.
        EXPECT_EQ("[ ]", sent.options);
    }
    // Records pile up over all rows, so one check after the loop is enough. The expected text also
    // fixes the multi-line form with 4 spaces per level.
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Reporting following error: [\n    ReportError = [\n"
                       "        Context = [\n"));
}

// Runs the real XML encoder by leaving out the constructor's last argument. Only the start, the
// end and two fields are compared, not the whole document.
TEST_F(ErrorReporterTest, DefaultEncoderWritesTheRequestAsXml)
{
    ErrorReporter reporter(&d_factory, &d_transport, &d_loader, 1);
    EXPECT_EQ(0, reporter.reportGenericError(
                     reader(R"({"message": "a<b", "type": "t"})")));
    ASSERT_EQ(1u, d_transport.d_sent.size());
    const std::string &xml = d_transport.d_sent[0].payload;
    // Finding the text at position 0 means the payload starts with it: declaration first, then the
    // root with its namespace.
    EXPECT_EQ(0u, xml.find("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
                           "<Request xmlns:xsi=\"http://www.w3.org/2001/"
                           "XMLSchema-instance\"><ReportError><context>"))
        << xml;
    // The `<` in "a<b" must arrive escaped, or the payload would not be well-formed XML.
    EXPECT_NE(std::string::npos, xml.find("<message>a&lt;b</message>"))
        << xml;
    EXPECT_NE(std::string::npos, xml.find("<type>t</type>")) << xml;
    const std::string end = "</ReportError></Request>";
    // Guards the subtraction below, which would wrap around for a payload shorter than the
    // expected ending.
    ASSERT_GE(xml.size(), end.size());
    EXPECT_EQ(end, xml.substr(xml.size() - end.size())) << xml;
}

// Runs each outcome through the formulas: transport code 252 gives 252 * 10 - 2 = 2518, 254 gives
// 2538 and -1 gives -12, while encoder code 3 gives 29 and no encoder gives 9.
TEST_F(ErrorReporterTest, ReturnCodes)
{
    struct Row {
        ErrorReporter::RequestEncoder encoder;
        int                           transportRc;
        int                           rc;
        // One for a refused request too, as the fake records a send before it answers; zero when
        // encoding failed, because the transport is then not called.
        std::size_t                   sends;
        const char                   *log;  // ERROR record, "" for none
    };
    const Row rows[] = {
        {&writeElements, 0, 0, 1, ""},
        {&writeElements, 252, 2518, 1,
         "Failed to report error.  Result: 252, Error: "},
        {&writeElements, 254, 2538, 1, "Failed to report error.  Result: 254"},
        {&writeElements, -1, -12, 1, "Failed to report error.  Result: -1"},
        {&failWithThree, 0, 29, 0,
         "Failed to encode request to wire format.  Result: 3"},
        {nullptr, 0, ErrorReporter::k_NO_ENCODER * 10 - 1, 0,
         "Failed to encode request to wire format.  Result: 1"},
    };
    for (const Row &row : rows) {
        d_transport.d_sent.clear();
        d_transport.d_rc = row.transportRc;
        // Without this an error record of an earlier row could satisfy this row's check, or break
        // the one that expects none.
        d_observer.clear();
        ErrorReporter reporter(&d_factory, &d_transport, &d_loader, 1,
                               row.encoder);
        EXPECT_EQ(row.rc, reporter.reportGenericError(reader("{}")));
        EXPECT_EQ(row.sends, d_transport.d_sent.size()) << row.rc;
        if (*row.log) {
            EXPECT_TRUE(logged(kivl_Severity::e_ERROR, row.log)) << row.rc;
        }
        else {
            // The empty prefix matches every message, so this rejects any ERROR record at all.
            EXPECT_FALSE(logged(kivl_Severity::e_ERROR, "")) << row.rc;
        }
    }
    // The transport's error datum is part of the record.
    d_observer.clear();
    d_transport.d_rc = 252;
    ErrorReporter reporter(&d_factory, &d_transport, &d_loader, 1,
                           &writeElements);
    reporter.reportGenericError(reader("{}"));
    bool found = false;
    for (const auto &p : d_observer.publications()) {
        // The text comes from the datum the fake puts into the status, so finding it shows that
        // the status itself is printed, not just the number.
        found |= p.message.find("send failed") != std::string::npos;
    }
    EXPECT_TRUE(found);
}

// Reports the same error twice and expects two equal payloads, which shows that repeats are not
// merged.
TEST_F(ErrorReporterTest, EveryCallSendsOneRequest)
{
    ErrorReporter reporter(&d_factory, &d_transport, &d_loader, 2,
                           &writeElements);
    // Set after the reporter was built, yet visible in the options below, because these are loaded
    // anew for each send.
    d_loader.setDefaultMachineOverride("m7");
    EXPECT_EQ(0, reporter.reportGenericError(reader(R"({"message": "x"})")));
    EXPECT_EQ(0, reporter.reportGenericError(reader(R"({"message": "x"})")));
    ASSERT_EQ(2u, d_transport.d_sent.size());
    EXPECT_EQ(d_transport.d_sent[0].payload, d_transport.d_sent[1].payload);
    // The reporter was built with source 2, which is written as SERVER; the other tests use 1,
    // written as CLIENT.
    EXPECT_NE(d_transport.d_sent[0].payload.find("<source>SERVER</source>"),
              std::string::npos);
    EXPECT_EQ(R"([ [ machineOverride = "m7" ] ])",
              d_transport.d_sent[0].options);
}

TEST_F(ErrorReporterTest, ScriptErrors)
{
    ErrorReporter reporter(&d_factory, &d_transport, &d_loader, 1,
                           &writeElements);
    zukt::ScriptError error(&d_ta);
    error.setMessage("slow");
    // Bundle and file in one name: the frame expected below has them apart, "core" as the bundle
    // and "main.js" as the file name.
    error.setScriptName("core:main.js");
    error.setLine(4);
    error.setColumn(9);
    gaxp::ErrorReporter::ScriptErrorInfo info;
    info.module = "core";
    // Only a pointer is stored, so `error` has to outlive every report made with `info`, those
    // from the threads included.
    info.error  = &error;
    info.type   = "slowEvent";
    EXPECT_EQ(0, reporter.reportScriptError(info));
    ASSERT_EQ(1u, d_transport.d_sent.size());
    // Copied, not referenced, because the vector holding it is cleared before the threads start.
    const std::string payload = d_transport.d_sent[0].payload;
    EXPECT_NE(payload.find("<message>slow</message>"), std::string::npos);
    EXPECT_NE(payload.find("<module>core</module><type>slowEvent</type>"),
              std::string::npos);
    EXPECT_NE(payload.find("<fullStack><lineNumber>4</lineNumber>"
                           "<columnNumber>9</columnNumber><bundle>core"
                           "</bundle><fileName>main.js</fileName>"
                           "</fullStack>"),
              std::string::npos)
        << payload;

    // The watchdog reports from its own thread while the script thread
    // reports too: calls share nothing.
    d_transport.d_sent.clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread only reads `info` and `reporter`; what they do share for writing is the
        // fake's vector, which has its own lock.
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                EXPECT_EQ(0, reporter.reportScriptError(info));
            }
        });
    }
    // After the joins no thread is left to write, so `d_sent` can be read below without the lock.
    for (std::thread &thread : threads) {
        thread.join();
    }
    // 4 threads with 50 reports each make 200, so no send was lost.
    ASSERT_EQ(200u, d_transport.d_sent.size());
    for (const FakeTransport::Sent &sent : d_transport.d_sent) {
        // Equal to the single-threaded payload, which would not hold if calls mixed their request
        // data.
        EXPECT_EQ(payload, sent.payload);
    }
}

TEST_F(ErrorReporterTest, ResponseCallbackOnlyLogs)
{
    {
        // The inner block ends the reporter's life before its callback is used.
        ErrorReporter reporter(&d_factory, &d_transport, &d_loader, 1,
                               &writeElements);
        reporter.reportGenericError(reader("{}"));
    }
    // The callback outlives the reporter harmlessly.
    ASSERT_EQ(1u, d_transport.d_sent.size());
    // Refers into the recorded send, so `d_sent` must not be changed while it is in use.
    const auto &callback = d_transport.d_sent[0].callback;
    ASSERT_TRUE(callback);
    // Drops the records of the report itself, so that the final count of 2 covers just the two
    // callback calls.
    d_observer.clear();
    kuwb::Blob payload;
    kemd::ManagedDatum error(&d_ta);
    error.adopt(kemd::Datum::createError(3, "timeout", &d_ta));
    callback(error.datum(), payload);
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed to deliver error report.  Status: "));
    // A plain integer is not an error datum, so it is logged at DEBUG, with its value in the
    // message.
    callback(kemd::Datum::createInteger(200), payload);
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Got response from error report.  Status: 200"));
    EXPECT_EQ(2, d_observer.numPublications());
}

// ---------------------------------------------------------------------------
// End to end: the reporter over the network-interface transport, through the
// in-process router to a service standing in for the error-report service.

// Keeps what each request carried and answers with one response.
class ReportService : public hudp::Service {
  public:
    explicit ReportService(kuwb::BlobBufferFactory *factory)
    : d_factory_p(factory)
    {
    }

    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>) override {}
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override {}
    int  openSession(std::string_view,
                     kyrma::ManagedPtr<hudp::ServerSession>) override
    {
        return 0;
    }
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                      std::string_view                        url,
                      const hudt::Message                    &message) override
    {
        std::string body, type;
        // With any other number of payloads, body and type stay empty and the test's comparisons
        // fail.
        if (message.payload().size() == 1) {
            kuwb::BlobUtil::copyToString(&body, message.payload()[0].data());
            type = message.payload()[0].type();
        }
        {
            // Held only for the push; the waiting thread is notified after the lock is released
            // and can take it at once.
            std::lock_guard<std::mutex> lock(d_mutex);
            d_received.push_back({std::string(url), type, body});
        }
        d_condition.notify_all();
        // One payload: what the transport takes for a response.
        kuwb::Blob answer(d_factory_p);
        // 11 is the length of `<Response/>` without the terminating NUL.
        kuwb::BlobUtil::appendBytes(&answer, "<Response/>", 11);
        hudt::Message reply;
        reply.payload().emplace_back("xml", answer);
        context->sendResponse(reply, true);
        return 0;
    }

    struct Received {
        std::string url, type, body;
    };
    // Waits until `count` requests have arrived, or 30 seconds have passed, and returns a copy of
    // what is there. It can therefore hold fewer than `count`, and the caller has to check the
    // size.
    std::vector<Received> waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        // The predicate is tested before waiting, so a request that arrived earlier is not missed,
        // and a spurious wake-up does not end the wait.
        d_condition.wait_for(lock, std::chrono::seconds(30),
                             [&] { return d_received.size() >= count; });
        return d_received;
    }

  private:
    kuwb::BlobBufferFactory *d_factory_p;
    std::mutex               d_mutex;
    std::condition_variable  d_condition;
    std::vector<Received>    d_received;
};

class ErrorReporterEndToEndTest : public ErrorReporterTest {
  protected:
    // The router is started and the event manager enabled before the core is built, as the core is
    // given both: the router by pointer, the event manager through the job function.
    ErrorReporterEndToEndTest()
    {
        wybr::RouterManagerConfig config;
        config.blobBufferFactory = &d_factory;
        config.routing.numQueues = 1;
        d_router.reset(new wybr::RouterManager(config));
        EXPECT_EQ(0, d_router->start());
        EXPECT_EQ(0, d_events.enable());
        d_core.reset(new wybhud::InterfaceCore(
            &d_factory, d_router.get(),
            [this](const std::function<void()> &job) { d_events.execute(job); }));
    }

    ~ErrorReporterEndToEndTest() override
    {
        // Taken down in reverse: the core goes first, while the router and the event manager it
        // uses are still running.
        d_core.reset();
        d_events.disable();
        d_router->stop();
    }

    // Whether a record of `severity` starting with `start` arrives in time.
    bool awaitLogged(int severity, const std::string &start)
    {
        // A steady clock, so that a change of the system time cannot shorten or stretch the 30
        // seconds.
        const auto deadline =
                     std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The record is written on another thread with nothing to signal it, hence the polling
        // every 2 milliseconds; one that is already there returns at once.
        while (!logged(severity, start)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::unique_ptr<wybr::RouterManager>   d_router;
    kuqmt_TcpTimerEventManager             d_events;
    std::unique_ptr<wybhud::InterfaceCore> d_core;
};

TEST_F(ErrorReporterEndToEndTest, ReportReachesTheServiceAsXml)
{
    ReportService *service = nullptr;
    {
        kyrma::ManagedPtr<ReportService> owned =
                        kyrma::ManagedPtrUtil::make<ReportService>(nullptr, &d_factory);
        // Taken before ownership moves to the core, since `owned` is empty afterwards. The raw
        // pointer is used only while `d_core` exists.
        service = owned.get();
        ASSERT_EQ(0, d_core->registerService("hv://kla", std::move(owned)));
    }
    a_hlzhud::HudTransport transport(d_core.get());
    ErrorReporter          reporter(&d_factory, &transport, &d_loader, 1);
    EXPECT_EQ(0, reporter.reportGenericError(
                     reader(R"({"message": "far away", "type": "uncaught"})")));
    // The report returned 0 as soon as the transport took it, so its arrival has to be waited for.
    const std::vector<ReportService::Received> received = service->waitFor(1);
    ASSERT_EQ(1u, received.size());
    // The reporter's own path comes last, after the name the service was registered under and an
    // "XML" part.
    EXPECT_EQ("hv://kla/XML/161935/1/12", received[0].url);
    EXPECT_EQ("xml", received[0].type);
    EXPECT_NE(std::string::npos,
              received[0].body.find("<ReportError><context>"))
        << received[0].body;
    EXPECT_NE(std::string::npos,
              received[0].body.find("<message>far away</message>"));
    // The service's answer comes back to the reporter, which only logs it.
    EXPECT_TRUE(awaitLogged(kivl_Severity::e_DEBUG,
                            "Got response from error report."));
    // Checked after the response was seen, when a failed delivery would already have been logged
    // in its place.
    EXPECT_FALSE(logged(kivl_Severity::e_ERROR, ""));
}

// No service is registered here, so the request is accepted but has nowhere to go, and the failure
// shows up only in the response callback's log record.
TEST_F(ErrorReporterEndToEndTest, UnservedReportIsLoggedAsUndelivered)
{
    a_hlzhud::HudTransport transport(d_core.get());
    ErrorReporter          reporter(&d_factory, &transport, &d_loader, 1);
    // Taken by the transport: delivery fails later, and is only logged.
    EXPECT_EQ(0, reporter.reportGenericError(reader(R"({"message": "lost"})")));
    EXPECT_TRUE(awaitLogged(kivl_Severity::e_ERROR,
                            "Failed to deliver error report.  Status: "));
}

}  // namespace
