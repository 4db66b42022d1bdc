/*
 * Checks the decorating interface against fakes that stand in for the wrapped interface, requester
 * and session. The fakes write what reaches them into one shared Record, and the fixture collects
 * in `received` what the caller's callback gets, so a test can compare both ends of the decorating
 * layer. Tests also push events upwards by invoking the handler that the fake interface stored in
 * the Record. The return codes 4 and 6 are distinctive values that show results are passed through
 * rather than made up on the way.
 */
#include <hudi_decoratinginterface.h>

#include <hudi_decoratingclientsession.h>
#include <hudi_decorations.h>

#include <hudp_clientsession.h>
#include <hudp_requester.h>
#include <hudp_service.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// What the wrapped objects were asked to do.
struct Record {
    std::vector<std::string>        urls;
    std::vector<hudt::Request>      requests;
    std::vector<std::string>        calls;
    // The handler given to the wrapped interface, not the caller's own callback; invoking it
    // simulates an event from the network.
    hudp::Interface::EventCallback  callback;
    // Zero lets FakeRequester::openSession succeed; any other value is returned as its failure
    // code and no session is made.
    int                             openResult     = 0;
    // Counted up and down by FakeSession's constructor and destructor, which lets a test prove
    // that the reference cycle between the two sessions was broken.
    int                             sessionsAlive  = 0;
    std::string                     registeredUrl;
};

class FakeSession : public hudp::ClientSession {
  public:
    // Keeping the correlator matters: it holds a shared reference to the decorating session, as a
    // real wrapped session's would, and so keeps that object alive.
    FakeSession(Record *record, const hudt::Correlator &correlator)
    : d_record(record), d_correlator(correlator)
    {
        ++d_record->sessionsAlive;
    }
    ~FakeSession() override { --d_record->sessionsAlive; }
    void cancelRequest(const hudt::Correlator &) override { d_record->calls.push_back("cancel"); }
    void close() override { d_record->calls.push_back("close"); }
    int  sendRequest(const hudt::Request &request) override
    {
        d_record->requests.push_back(request);
        return 0;
    }
    const hudt::Correlator &correlator() const override { return d_correlator; }

  private:
    Record          *d_record;
    hudt::Correlator d_correlator;
};

class FakeRequester : public hudp::Requester {
  public:
    explicit FakeRequester(Record *record) : d_record(record) {}
    void cancelRequest(const hudt::Correlator &) override
    {
        d_record->calls.push_back("requester cancel");
    }
    int openSession(kyrma::ManagedPtr<hudp::ClientSession> *result,
                    const hudt::Correlator                 &correlator,
                    std::string_view                        url) override
    {
        // Recorded before the result is looked at, so the URL of a failed open is logged too.
        d_record->urls.emplace_back(url);
        if (d_record->openResult == 0) {
            // Ownership is shared between this list and the caller's managed pointer, so the fake
            // session outlives the release of that pointer until the list is cleared.
            sessions.push_back(std::make_shared<FakeSession>(d_record, correlator));
            *result = kyrma::ManagedPtrUtil::share<hudp::ClientSession>(sessions.back());
        }
        return d_record->openResult;
    }
    int sendRequest(std::string_view url, const hudt::Request &request) override
    {
        d_record->urls.emplace_back(url);
        d_record->requests.push_back(request);
        return 4;
    }

    // Sessions the wrapped requester keeps itself (as the real one does).
    std::vector<std::shared_ptr<FakeSession>> sessions;

  private:
    Record *d_record;
};

class FakeInterface : public hudp::Interface {
  public:
    explicit FakeInterface(Record *record) : d_record(record) {}
    kyrma::ManagedPtr<hudp::Requester> createRequester(const EventCallback &callback) override
    {
        d_record->callback = callback;
        auto requester     = kyrma::ManagedPtrUtil::make<FakeRequester>(nullptr, d_record);
        // A borrowed pointer: ownership goes to the caller, so `last` is valid only while the
        // decorating requester that wraps this one exists.
        last               = requester.get();
        return requester;
    }
    using hudp::Interface::registerService;
    int registerService(std::string_view url, kyrma::ManagedPtr<hudp::Service>,
                        const hudt::RegistrationOptions &) override
    {
        d_record->registeredUrl = url;
        return 0;
    }
    int unregisterService(hudp::Service *, std::string_view) override { return 6; }

    FakeRequester *last = nullptr;

  private:
    Record *d_record;
};

// Does nothing and reports success; it only provides an object to hand to registerService.
class NullService : public hudp::Service {
  public:
    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>) override {}
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override {}
    int  openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession>) override { return 0; }
    int  handleRequest(kyrma::ManagedPtr<hudp::RequestContext>, std::string_view,
                       const hudt::Message &) override
    {
        return 0;
    }
};

struct DecoratingTest : ::testing::Test {
    // Declared first and therefore destroyed last, after the record, whose stored requests can
    // hold blobs with buffers from this factory.
    kuwb::PooledBlobBufferFactory factory{64};
    Record                        record;
    FakeInterface                 inner{&record};
    std::vector<hudt::Event>      received;

    // With `withOption` set, two options are added in a known order, one with a two-byte blob and
    // one with a type alone, so a test can check both count and order.
    hudi::Decorations decorations(const char *domain, bool withOption)
    {
        hudi::Decorations d;
        d.domain = domain;
        if (withOption) {
            kuwb::Blob id(&factory);
            kuwb::BlobUtil::appendBytes(&id, "S1", 2);
            d.options.emplace_back("system/sessionId", id);
            d.options.emplace_back("raw");
        }
        return d;
    }

    hudp::Interface::EventCallback callback()
    {
        // Appends rather than replaces, so a test that fires events twice has to clear `received`
        // in between. The lambda captures the fixture and must not be called after it is gone.
        return [this](const std::vector<hudt::Event> &events) {
            received.insert(received.end(), events.begin(), events.end());
        };
    }
};

TEST_F(DecoratingTest, UrlsGetTheDomainOnTheirHost)
{
    // The cases cover a host that ends at the end of the URL or at a slash, URLs with fewer than
    // two slashes, and an empty domain. For "//" the host is empty and starts at the end, so the
    // suffix is simply appended, giving "//.grid".
    const struct {
        const char *domain;
        const char *url;
        const char *expected;
    } cases[] = {{"grid", "hv://svc", "hv://svc.grid"},
                 {"grid", "hv://svc/a/b", "hv://svc.grid/a/b"},
                 {"grid", "hv://svc/", "hv://svc.grid/"},
                 {"grid", "svc", "svc"},
                 {"grid", "local:/x", "local:/x"},
                 {"grid", "//", "//.grid"},
                 {"", "hv://svc/a", "hv://svc/a"}};
    for (const auto &c : cases) {
        hudi::Decorations d;
        d.domain = c.domain;
        std::pmr::string buffer;
        EXPECT_EQ(c.expected, std::string(d.decorateUrl(&buffer, c.url))) << c.url;
    }
    // A long URL leaves the stack buffer of the requester behind.
    hudi::DecoratingInterface grid(&inner, decorations("grid", false));
    auto                      requester = grid.createRequester(callback());
    // 609 characters, well past the requester's 256-byte local arena, so the decorated URL of 614
    // characters has to come from the fallback allocator and still arrive whole.
    const std::string         longUrl   = "hv://svc/" + std::string(600, 'p');
    EXPECT_EQ(4, requester->sendRequest(longUrl, hudt::Request()));
    EXPECT_EQ("hv://svc.grid/" + std::string(600, 'p'), record.urls.back());
}

TEST_F(DecoratingTest, RequestsGetTheOptionsInFront)
{
    hudi::DecoratingInterface decorating(&inner, decorations("", true));
    auto                      requester = decorating.createRequester(callback());

    hudt::Request request;
    request.correlator = hudt::Correlator(std::int64_t(3));
    request.doNotReply = true;
    request.retryable  = true;
    request.message.options().emplace_back("system/timeout");
    request.message.payload().emplace_back("application/json");
    EXPECT_EQ(4, requester->sendRequest("hv://svc/x", request)) << "the wrapped result";
    ASSERT_EQ(1u, record.requests.size());
    const hudt::Request &sent = record.requests[0];
    // Two options from the decorations plus the caller's one; the indexes below pin the order,
    // decorations first.
    ASSERT_EQ(3u, sent.message.options().size());
    EXPECT_EQ("system/sessionId", sent.message.options()[0].type());
    EXPECT_EQ("raw", sent.message.options()[1].type());
    EXPECT_EQ("system/timeout", sent.message.options()[2].type());
    EXPECT_EQ(1u, sent.message.payload().size());
    EXPECT_EQ(request.correlator, sent.correlator);
    EXPECT_TRUE(sent.doNotReply);
    EXPECT_TRUE(sent.retryable);
    EXPECT_EQ(1u, request.message.options().size()) << "the caller's request is unchanged";
    EXPECT_EQ("hv://svc/x", record.urls[0]) << "no domain";

    // Without options the request is forwarded as it is.
    hudi::Decorations plain;
    hudt::Request     copy;
    // Compares addresses, not contents: with no options the very same object must come back and
    // `copy` stays unused.
    EXPECT_EQ(&request, &plain.decorateRequest(&copy, request));

    requester->cancelRequest(request.correlator);
    EXPECT_EQ(std::vector<std::string>{"requester cancel"}, record.calls);

    // Registration is not decorated.
    hudi::DecoratingInterface grid(&inner, decorations("grid", true));
    // The two-argument overload lives in the base class and calls the three-argument override, so
    // this also covers that route down to the fake.
    EXPECT_EQ(0, grid.registerService("hv://svc", kyrma::ManagedPtrUtil::make<NullService>(nullptr)));
    EXPECT_EQ("hv://svc", record.registeredUrl);
    EXPECT_EQ(6, grid.unregisterService(nullptr, "hv://svc"));
}

TEST_F(DecoratingTest, SessionsAreDecoratedAndEventsCarryThem)
{
    hudi::DecoratingInterface grid(&inner, decorations("grid", true));
    auto                      requester = grid.createRequester(callback());

    kyrma::ManagedPtr<hudp::ClientSession> session;
    const hudt::Correlator                 mine(std::int64_t(42));
    ASSERT_EQ(0, requester->openSession(&session, mine, "hv://svc/s"));
    EXPECT_EQ("hv://svc.grid/s", record.urls.back());
    // The wrapped session was opened with a different correlator, one that holds the decorating
    // session, so this shows that the two are kept apart.
    EXPECT_EQ(mine, session->correlator()) << "the caller's own correlator";

    hudt::Request request;
    EXPECT_EQ(0, session->sendRequest(request));
    ASSERT_EQ(1u, record.requests.size());
    EXPECT_EQ(2u, record.requests[0].message.options().size());
    session->cancelRequest(mine);
    session->close();
    EXPECT_EQ((std::vector<std::string>{"cancel", "close"}), record.calls);

    // An event of the wrapped session reaches the caller with the decorating
    // session; events without a session pass unchanged.
    FakeSession *wrapped = inner.last->sessions.back().get();
    std::vector<hudt::Event> events(2);
    // The event names the wrapped session, as the wrapped requester would; the handler finds the
    // decorating session through that session's correlator. The second event has no session and
    // takes the skip path.
    events[0].session = wrapped;
    events[0].type    = hudt::EventType::e_SESSION_MESSAGE;
    events[1].correlator = hudt::Correlator(std::int64_t(1));
    record.callback(events);
    ASSERT_EQ(2u, received.size());
    EXPECT_EQ(session.get(), received[0].session);
    EXPECT_EQ(mine, received[0].session->correlator());
    EXPECT_EQ(nullptr, received[1].session);
    // The handler swaps sessions in its own copy, which is also why the same list can be fired
    // again further down.
    EXPECT_EQ(wrapped, events[0].session) << "the wrapped requester's list is not changed";

    // Releasing the caller's pointer closes the decorating session and
    // releases the wrapped one; later events still find the object.
    hudi::DecoratingClientSession *decorating =
        static_cast<hudi::DecoratingClientSession *>(session.get());
    session.reset();
    EXPECT_TRUE(decorating->isClosed());
    // Refused by the closed flag before anything is forwarded, so the counts checked below remain
    // at the one request and two calls made earlier.
    EXPECT_EQ(-1, decorating->sendRequest(request));
    decorating->close();
    EXPECT_EQ(1u, record.requests.size());
    EXPECT_EQ(2u, record.calls.size());
    received.clear();
    record.callback(events);
    ASSERT_EQ(2u, received.size());
    EXPECT_EQ(decorating, received[0].session);

    // Once the wrapped requester forgets the session, everything goes.
    EXPECT_EQ(1, record.sessionsAlive);
    // Drops the last owner of the fake session, whose correlator in turn lets go of the decorating
    // session; `decorating` and `wrapped` dangle from here on.
    inner.last->sessions.clear();
    EXPECT_EQ(0, record.sessionsAlive);

    // A failed open leaves the caller's pointer as it was.
    record.openResult = 8;
    kyrma::ManagedPtr<hudp::ClientSession> untouched;
    EXPECT_EQ(8, requester->openSession(&untouched, mine, "hv://svc"));
    EXPECT_FALSE(untouched);
}

int s_violations = 0;
// Returns instead of ending the process, so createRequester carries on past the failed check and
// the test can see what happens next.
void countViolation(const char *, const char *, int)
{
    ++s_violations;
}

TEST_F(DecoratingTest, AnEmptyCallbackIsRefusedWhereTheRequesterIsMade)
{
    // The handler is process-wide state, so the previous one is kept and put back once the count
    // has been checked.
    kyrs::Assert::ViolationHandler previous = kyrs::Assert::setViolationHandler(&countViolation);
    s_violations                            = 0;
    hudi::DecoratingInterface grid(&inner, decorations("grid", false));
    auto requester = grid.createRequester(hudp::Interface::EventCallback());
    EXPECT_EQ(1, s_violations);
    kyrs::Assert::setViolationHandler(previous);
    // Should the handler return, events are dropped instead of thrown.
    record.callback(std::vector<hudt::Event>(1));
}

}  // namespace
