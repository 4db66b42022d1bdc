/*
 * Drives `gaxhud::Requester` and the sessions it opens from script source over a fake network
 * interface, and compares as text what reaches the fakes and what reaches the script callback. A
 * script call passes through the requester to `TestRequester` or `TestClientSession`, which add a
 * line to the shared `Record`. Events travel the other way: `TestInterface::deliver` hands a batch
 * to the native event callback on a thread of its own, the batch waits in the environment's
 * dispatcher, and it runs when the fixture pumps. The fakes point at the record and at one another
 * without owning them, so the fixture's member order matters.
 */
#include <gaxhud_requester.h>

#include <gaxhud_clientsession.h>
#include <gaxhud_correlatorregistry.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <hudp_clientsession.h>
#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_correlator.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <zuki_adaptedobject.h>
#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_managedptr.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// Object correlators all print as "object", so the expected texts show the kind of correlator that
// was sent; which object it was is checked through the script's `names` map or by `===`.
std::string describeSent(const hudt::Correlator &correlator)
{
    if (correlator.isUnset()) {
        return "unset";
    }
    if (correlator.isInteger()) {
        return std::to_string(correlator.integer());
    }
    return "object";
}

// Gives the correlator, each payload element as type=bytes, then three digits for doNotReply,
// receiptRequested and retryable. Correlator 7 with one element "x" of type "text" and no flags
// gives "7 text=x 000"; doNotReply alone gives "100".
std::string describeSent(const hudt::Request &request)
{
    std::string text = describeSent(request.correlator);
    for (const hudt::MessageElement &element : request.message.payload()) {
        std::string bytes;
        kuwb::BlobUtil::copyToString(&bytes, element.data());
        text += " " + std::string(element.type()) + "=" + bytes;
    }
    text += " " + std::to_string(request.doNotReply) +
            std::to_string(request.receiptRequested) +
            std::to_string(request.retryable);
    return text;
}

// What the fakes were asked, in order (script thread).
struct Record {
    // One line per call, refused calls included, because the fakes write the line before they look
    // at the result they were told to return.
    std::vector<std::string>      d_calls;
    // Native copies of the correlators of requests still outstanding.
    std::vector<hudt::Correlator> d_outstanding;
    // Raised and lowered by the constructor and destructor of `TestClientSession`, so a test can
    // see when the requester's side lets go of a native session, which `d_calls` does not show.
    int                           d_sessionsAlive = 0;
};

class TestClientSession : public hudp::ClientSession {
  public:
    TestClientSession(Record *record, const hudt::Correlator &correlator)
    : d_record_p(record)
    , d_correlator(correlator)
    {
        ++d_record_p->d_sessionsAlive;
    }
    ~TestClientSession() override { --d_record_p->d_sessionsAlive; }

    void cancelRequest(const hudt::Correlator &correlator) override
    {
        d_record_p->d_calls.push_back("session cancel " + describeSent(correlator));
    }
    void close() override { d_record_p->d_calls.push_back("session close"); }
    int  sendRequest(const hudt::Request &request) override
    {
        d_record_p->d_calls.push_back("session send " + describeSent(request));
        // Kept whatever `d_result` says, unlike `TestRequester::sendRequest`, which keeps the
        // correlator of an accepted request and no other.
        d_record_p->d_outstanding.push_back(request.correlator);
        return d_result;
    }
    const hudt::Correlator &correlator() const override
    {
        return d_correlator;
    }

    int d_result = 0;

  private:
    Record          *d_record_p;
    hudt::Correlator d_correlator;
};

// The native requester behind the script object. A test sets `d_openResult` or `d_sendResult` to a
// nonzero value to have the following calls refused.
class TestRequester : public hudp::Requester {
  public:
    explicit TestRequester(Record *record) : d_record_p(record) {}

    void cancelRequest(const hudt::Correlator &correlator) override
    {
        d_record_p->d_calls.push_back("cancel " + describeSent(correlator));
    }
    int openSession(kyrma::ManagedPtr<hudp::ClientSession> *result,
                    const hudt::Correlator                 &correlator,
                    std::string_view                        url) override
    {
        d_record_p->d_calls.push_back("open " + describeSent(correlator) + " " +
                                      std::string(url));
        // A refusal leaves `*result` untouched and adds nothing to `d_sessions`, so the indexes
        // used by the fixture's `session` count successful opens.
        if (d_openResult != 0) {
            return d_openResult;
        }
        auto session = kyrma::ManagedPtrUtil::make<TestClientSession>(
            nullptr, d_record_p, correlator);
        // Ownership goes to the caller through `*result`; this pointer is good as long as the
        // script session's adapter holds the session.
        d_sessions.push_back(session.get());
        *result = std::move(session);
        return 0;
    }
    int sendRequest(std::string_view url, const hudt::Request &request) override
    {
        d_record_p->d_calls.push_back("send " + std::string(url) + " " +
                                      describeSent(request));
        if (d_sendResult == 0) {
            d_record_p->d_outstanding.push_back(request.correlator);
        }
        return d_sendResult;
    }

    int                              d_openResult = 0;
    int                              d_sendResult = 0;
    std::vector<TestClientSession *> d_sessions;

  private:
    Record *d_record_p;
};

class TestInterface : public hudp::Interface {
  public:
    explicit TestInterface(Record *record) : d_record_p(record) {}

    kyrma::ManagedPtr<hudp::Requester> createRequester(
                                      const EventCallback &callback) override
    {
        // Each new requester replaces the stored callback and `d_requester_p`, so `deliver`
        // reaches the requester made last and no earlier one.
        d_callback = callback;
        auto requester =
            kyrma::ManagedPtrUtil::make<TestRequester>(nullptr, d_record_p);
        d_requester_p = requester.get();
        return requester;
    }
    int registerService(std::string_view,
                        kyrma::ManagedPtr<hudp::Service>,
                        const hudt::RegistrationOptions &) override
    {
        return -1;
    }
    int unregisterService(hudp::Service *, std::string_view) override
    {
        return -1;
    }

    // Calls the event callback with `events` from a thread of its own, as
    // the router does.
    void deliver(const std::vector<hudt::Event> &events)
    {
        // The thread is joined at once: the callback really runs off the script thread, yet the
        // batch is already queued when `deliver` returns, and the test needs no waiting or
        // locking.
        std::thread network([this, &events] { d_callback(events); });
        network.join();
    }

    EventCallback  d_callback;
    TestRequester *d_requester_p = nullptr;

  private:
    Record *d_record_p;
};

// Reports the registry's live correlator objects to the collector, as the
// script network interface's hook does.
class RegistryHook : public zuki::AdaptedObject<RegistryHook, RegistryHook> {
  public:
    RegistryHook(zukp::Engine *engine, gaxhud::CorrelatorRegistry *registry)
    : AdaptedObject(engine)
    , d_registry_p(registry)
    {
    }
    static void blueprint(zukt::Blueprint *blueprint)
    {
        blueprint->setName("RegistryHook");
    }
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override
    {
        // Purging first drops the entries whose native correlator copies are gone. Collecting
        // first would report those objects once more and keep them alive through this collection.
        d_registry_p->purge();
        d_registry_p->collect(references);
    }

  private:
    gaxhud::CorrelatorRegistry *d_registry_p;
};

// Script helpers: `blob(t)`, `err(f)` (the message f throws, or "ok"),
// `req(c, text)` (a request record with correlator c and one payload),
// the callback `cb` that records every batch in `got` as text, and `rec`
// that makes a requester over the test interface with `cb`.
const char k_REQUESTER_PRELUDE[] =
    "function blob(t) { var b = kernel.Blob(); b.setFromText(t); return b; }"
    "function err(f) { try { f(); return 'ok'; } catch (e) {"
    " return e.message.split('\\n')[0]; } }"
    "function req(c, t) { return {correlator: c, data: {options: [],"
    " payload: [{type: 'text', data: blob(t)}]}}; }"
    "var names = new Map(); var got = [];"
    "function name(v) { if (v === undefined) return 'none';"
    " if (typeof v === 'object') return names.get(v) || 'obj'; return v; }"
    "function cb(events) { got.push('[' + events.map(e => [e.type,"
    " name(e.requestId), e.isFinal, name(e.session), e.message.payload.map("
    " p => p.type + '=' + p.data.peekAllText()).join('|')].join(' '))"
    ".join('; ') + ']'); }"
    "var r = makeRequester(cb); 'ready'";

// Every test starts with a requester `r` whose callback is `cb`. Script source runs through `run`,
// batches are sent in with `deliver`, and the results are read back from `d_record` and the script
// array `got`.
class RequesterTest : public ::testing::Test {
  protected:
    RequesterTest()
    : d_interface(&d_record)
    {
        d_make = d_env.engine().anonymousFunction(zukt::NativeFunction(
            [this](zukp::ScriptObject *, zukt::CallContext *context,
                   const zukt::CallArgs &arguments) {
                return zuku::CallUtil::invokeFunction(
                    [this](zukp::ScriptObject *callback) {
                        return makeRequester(callback);
                    },
                    context, arguments);
            }));
        // Must be set before the prelude runs, because the prelude's last statement calls it to
        // make `r`.
        d_env.setGlobal("makeRequester", d_make.get());
        d_hook = zuki::FactoryUtil::create(
            &d_env.engine(), kyrma::ManagedPtrUtil::make<RegistryHook>(
                                 nullptr, &d_env.engine(), &d_registry));
        // Being a global keeps the hook reachable, so collections ask it for the registry's live
        // objects.
        d_env.setGlobal("hook", d_hook.get());
        EXPECT_EQ("ready", run(k_REQUESTER_PRELUDE));
    }

    ~RequesterTest() override
    {
        // Disposing comes before the pump, so batches still queued find a detached requester and
        // do not call the script while the fixture is torn down.
        d_disposables.dispose();
        d_env.pump();
    }

    // What the script interface's createRequester does.
    ObjectPtr makeRequester(zukp::ScriptObject *callback)
    {
        auto requester = kyrma::ManagedPtrUtil::make<gaxhud::Requester>(
            nullptr, &d_env.engine(), callback, &d_env.dispatcher(),
            &d_registry, &d_env.objectFactory(), &d_disposables, nullptr);
        // Taken before the move: the script object owns the adapter from the next statement on,
        // and the binding below still needs its address.
        gaxhud::Requester *raw = requester.get();
        ObjectPtr object =
            zuki::FactoryUtil::create(&d_env.engine(), std::move(requester));
        // Fetched up front and captured by value, so the network thread uses its own shared handle
        // and does not read the dispatcher out of the requester.
        std::shared_ptr<mefp::EventDispatcher> dispatcher = raw->dispatcher();
        raw->setNative(d_interface.createRequester(
            [raw, dispatcher](const std::vector<hudt::Event> &events) {
                gaxhud::Requester::dispatchRequesterEvents(raw, nullptr,
                                                           dispatcher, events);
            }));
        // Follows the newest requester. A test that calls `makeRequester` again no longer reaches
        // `r` through this pointer.
        d_requester_p = raw;
        return object;
    }

    std::string run(const std::string &source)
    {
        return d_env.evaluate(source);
    }

    // Delivers `events` from a network thread and runs what reached the
    // script thread's dispatcher; how many events ran.
    int deliver(const std::vector<hudt::Event> &events)
    {
        // One batch is one dispatched call however many events it holds, so two events in one
        // vector make this return 1.
        d_interface.deliver(events);
        return d_env.pump();
    }

    static hudt::Event event(hudt::EventType::Enum type,
                             hudt::Correlator      correlator,
                             hudp::ClientSession  *session = nullptr,
                             bool                  isFinal = false)
    {
        hudt::Event result;
        result.type       = type;
        result.correlator = correlator;
        result.session    = session;
        result.isFinal    = isFinal;
        return result;
    }

    // `result` is taken by value, so the event passed in stays as it was and calls can be nested
    // around `event`.
    hudt::Event withPayload(hudt::Event result, const char *text)
    {
        kuwb::Blob data(&d_env.blobBufferFactory());
        kuwb::BlobUtil::appendBytes(&data, text, int(std::strlen(text)));
        result.message.payload().emplace_back("text", data);
        return result;
    }

    // `index` counts the successful opens of the newest requester from 0 and is not range checked.
    // The session must still be held by its script object.
    TestClientSession *session(int index) const
    {
        return d_interface.d_requester_p->d_sessions[index];
    }

    // What the engine's objects point at goes after the environment.
    Record                          d_record;
    TestInterface                   d_interface;
    gaxhud::CorrelatorRegistry      d_registry;
    zuki::SimpleDisposablesRegistry d_disposables;
    // Members are destroyed in reverse order, so the engine goes before the record, interface and
    // registry above it. Destroying the engine's objects can still run `~TestClientSession`, which
    // writes to `d_record`.
    gaxm::ScriptEnvironmentTestUtil d_env;
    ObjectPtr                       d_make;
    ObjectPtr                       d_hook;
    gaxhud::Requester              *d_requester_p = nullptr;
};

// Puts a newline between lines and none at the end: "a" and "b" give "a\nb", and an empty list
// gives an empty string, which is also what the tests print when an unexpected call was recorded.
std::string join(const std::vector<std::string> &lines)
{
    std::string result;
    for (const std::string &line : lines) {
        result += (result.empty() ? "" : "\n") + line;
    }
    return result;
}

TEST_F(RequesterTest, ClassesHaveTheirMembers)
{
    EXPECT_EQ("cancelRequest,openSession,sendRequest",
              run("Object.getOwnPropertyNames(Object.getPrototypeOf(r))"
                  ".filter(n => n !== 'constructor').sort().join()"));
    // `sessionId` shows up on the prototype beside the methods, so it is an accessor there and not
    // a field of each session object.
    EXPECT_EQ("cancelRequest,close,sendRequest,sessionId",
              run("var s = r.openSession(1, 'hv://svc');"
                  "Object.getOwnPropertyNames(Object.getPrototypeOf(s))"
                  ".filter(n => n !== 'constructor').sort().join()"));
    EXPECT_EQ("function function function number",
              run("[s.close, s.cancelRequest, s.sendRequest, s.sessionId]"
                  ".map(f => typeof f).join(' ')"));
    // The session opened above adds no entry of its own: sessions are disposed by their requester,
    // and only `r` was entered in the registry.
    EXPECT_EQ(1, d_disposables.numRegistered());
}

TEST_F(RequesterTest, SendRequestReadsSendsAndRegistersAfterSuccess)
{
    // Three kinds of correlator go out in turn: an integer, an object and none. The object is the
    // one that the registry has to keep.
    EXPECT_EQ("ok", run("err(() => r.sendRequest('hv://svc/a', req(7, 'x')))"));
    EXPECT_EQ("ok", run("var o = {}; err(() => r.sendRequest('hv://svc/b',"
                        " {correlator: o, data: {options: [], payload: []},"
                        " doNotReply: true}))"));
    EXPECT_EQ("ok", run("err(() => r.sendRequest('hv://svc/c', req(undefined,"
                        " 'y')))"));
    EXPECT_EQ("send hv://svc/a 7 text=x 000\n"
              "send hv://svc/b object 100\n"
              "send hv://svc/c unset text=y 000",
              join(d_record.d_calls));
    EXPECT_EQ(1, d_registry.size());  // the object correlator only

    // A refused send: the error, and nothing registered.
    d_interface.d_requester_p->d_sendResult = 3;
    // The request carries a fresh object correlator, so registering before the send would show up
    // as a size of 2 below.
    EXPECT_EQ("Unable to send request",
              run("err(() => r.sendRequest('hv://svc/d', req({}, 'z')))"));
    EXPECT_EQ(1, d_registry.size());

    // Malformed records and urls: nothing reaches the network.
    d_record.d_calls.clear();
    EXPECT_EQ("Expected: bool but received: string from "
              "arguments[1].retryable",
              run("err(() => r.sendRequest('u', {data: {options: [],"
                  " payload: []}, retryable: 'yes'}))"));
    // 7.5 is a script number but no whole one, and it is refused instead of being cut to 7.
    EXPECT_EQ("Expected: int64 but received: double from "
              "arguments[1].correlator",
              run("err(() => r.sendRequest('u', req(7.5, 'x')))"));
    EXPECT_NE("ok", run("err(() => r.sendRequest(5, req(1, 'x')))"));
    // Both arguments are converted before the native call, so a bad one leaves no trace in the
    // record.
    EXPECT_TRUE(d_record.d_calls.empty()) << join(d_record.d_calls);
}

TEST_F(RequesterTest, CancelRequestConvertsTheCorrelator)
{
    // An integer passes as it is, the text '42' is read as the integer 42, and a missing argument
    // becomes the unset correlator. Text that is no number raises an error before the native
    // requester is called, so four calls leave three lines.
    EXPECT_EQ("ok", run("err(() => r.cancelRequest(3))"));
    EXPECT_EQ("ok", run("err(() => r.cancelRequest('42'))"));
    EXPECT_EQ("ok", run("err(() => r.cancelRequest())"));
    EXPECT_EQ("Type Error: expected 'integer or object', but received "
              "'string'",
              run("err(() => r.cancelRequest('abc'))"));
    EXPECT_EQ("cancel 3\ncancel 42\ncancel unset", join(d_record.d_calls));
}

TEST_F(RequesterTest, EventsReachTheCallbackFromANetworkThread)
{
    // A sessionless request with an object correlator: the response carries
    // the same object back and no session.
    ASSERT_EQ("ok", run("var o = {}; names.set(o, 'o');"
                        "err(() => r.sendRequest('hv://svc', req(o, 'q')))"));
    ASSERT_EQ(1u, d_record.d_outstanding.size());
    // A native copy, as the network would hold it; sending it back in the response is what leads
    // to the same script object `o` again.
    const hudt::Correlator sent = d_record.d_outstanding[0];

    // Nobody sent correlator 9: an integer is handed to the script as it is, with no lookup. The
    // second record ends in a space because its empty payload is the last of the joined fields.
    EXPECT_EQ(1, deliver({withPayload(event(hudt::EventType::e_RESPONSE_MESSAGE,
                                            sent, nullptr, true),
                                      "answer"),
                          event(hudt::EventType::e_REQUEST_CLOSED,
                                hudt::Correlator(std::int64_t(9)))}));
    EXPECT_EQ("[RESPONSE_MESSAGE o true none text=answer;"
              " REQUEST_CLOSED 9 false none ]",
              run("got.join()"));

    // Every batch is one hop; each gets its own call, in order.
    deliver({event(hudt::EventType::e_RECEIVED, hudt::Correlator())});
    deliver({event(hudt::EventType::e_RECEIVED_FAILURE, hudt::Correlator())});
    // Entry 0 of `got` is the batch checked above. The two new batches take an entry each, which
    // shows that they were not merged.
    EXPECT_EQ("[RECEIVED none false none ]|[RECEIVED_FAILURE none false none ]",
              run("got.slice(1).join('|')"));
}

TEST_F(RequesterTest, SessionsOpenCarryEventsAndLeaveWhenClosed)
{
    // `sessionId` gives back the correlator passed to `openSession`: here the number 5, below
    // undefined and then the very object `oc`.
    ASSERT_EQ("5 true", run("var s = r.openSession(5, 'hv://svc');"
                            "names.set(s, 's'); s.sessionId + ' ' +"
                            " (s.sessionId === 5)"));
    EXPECT_EQ("true", run("var t = r.openSession(undefined, 'hv://other');"
                          "names.set(t, 't'); t.sessionId === undefined"));
    EXPECT_EQ("true", run("var oc = {}; var u = r.openSession(oc, 'hv://o');"
                          "u.sessionId === oc"));
    EXPECT_EQ(3, d_requester_p->numSessions());

    // Refusals: nothing opened.
    d_interface.d_requester_p->d_openResult = 1;
    EXPECT_EQ("Failed to open session.",
              run("err(() => r.openSession(1, 'hv://x'))"));
    d_interface.d_requester_p->d_openResult = 0;
    // The conversion of 'abc', like that of the url {} below, fails before the native call. That
    // is why the record ends with the one open that the native side refused.
    EXPECT_EQ("Type Error: expected 'integer or object', but received "
              "'string'",
              run("err(() => r.openSession('abc', 'hv://x'))"));
    EXPECT_NE("ok", run("err(() => r.openSession(1, {}))"));
    EXPECT_EQ(3, d_requester_p->numSessions());
    EXPECT_EQ("open 5 hv://svc\nopen unset hv://other\nopen object hv://o\n"
              "open 1 hv://x",
              join(d_record.d_calls));

    // One batch: a message of s, an event of an unknown session (dropped
    // silently), s closed; the session object rides along.
    TestClientSession unknown(&d_record, hudt::Correlator());
    // The message and the close of s share a batch. Sessions leave the map after the batch is
    // handled, so both records still carry the object s.
    deliver({withPayload(event(hudt::EventType::e_SESSION_MESSAGE,
                               hudt::Correlator(std::int64_t(1)), session(0)),
                         "m"),
             event(hudt::EventType::e_SESSION_MESSAGE,
                   hudt::Correlator(std::int64_t(2)), &unknown),
             event(hudt::EventType::e_SESSION_CLOSED,
                   hudt::Correlator(std::int64_t(5)), session(0), true)});
    EXPECT_EQ("[SESSION_MESSAGE 1 false s text=m;"
              " SESSION_CLOSED 5 true s ]",
              run("got.join('|')"));
    // Three sessions were open and one was reported closed. The unknown session had no entry to
    // remove.
    EXPECT_EQ(2, d_requester_p->numSessions());

    // Further events of s are dropped, but the callback still gets the
    // (empty) batch; t's still arrive.
    deliver({event(hudt::EventType::e_SESSION_MESSAGE,
                   hudt::Correlator(std::int64_t(3)), session(0))});
    deliver({event(hudt::EventType::e_SESSION_MESSAGE,
                   hudt::Correlator(std::int64_t(4)), session(1))});
    EXPECT_EQ("[]|[SESSION_MESSAGE 4 false t ]", run("got.slice(1).join('|')"));

    // The session object itself still works after the close event.
    EXPECT_EQ("ok", run("err(() => s.sendRequest(req(8, 'late')))"));
}

TEST_F(RequesterTest, ClientSessionSendsCancelsAndClosesOnce)
{
    ASSERT_EQ("ok", run("var s = r.openSession(5, 'hv://svc'); 'ok'"));
    d_record.d_calls.clear();
    EXPECT_EQ("ok", run("var o = {}; err(() => s.sendRequest({correlator: o,"
                        " data: {options: [], payload: [{type: 'a',"
                        " data: blob('b')}]}, receiptRequested: true}))"));
    // Requests sent through a session enter their object correlators in the same registry as those
    // sent by the requester.
    EXPECT_EQ(1, d_registry.size());
    // A refused send is not the script's concern.
    session(0)->d_result = 7;
    // Native result 7 raises no error in the script, unlike a refused `Requester.sendRequest`,
    // which throws "Unable to send request".
    EXPECT_EQ("ok", run("err(() => s.sendRequest(req(2, 'c')))"));
    EXPECT_EQ("Expected: map but received: undefined from arguments[0].data",
              run("err(() => s.sendRequest({correlator: 3}))"));
    EXPECT_EQ("ok", run("err(() => s.cancelRequest(12345))"));
    EXPECT_EQ("Type Error: expected 'integer or object', but received "
              "'string'",
              run("err(() => s.cancelRequest('abc'))"));
    // The digits 010 stand for receiptRequested alone. The request without `data` is missing
    // because reading the record failed first.
    EXPECT_EQ("session send object a=b 010\n"
              "session send 2 text=c 000\n"
              "session cancel 12345",
              join(d_record.d_calls));

    // Close twice: the native close both times, the requester told once.
    d_record.d_calls.clear();
    EXPECT_EQ(1, d_requester_p->numSessions());
    EXPECT_EQ("ok", run("err(() => s.close())"));
    EXPECT_EQ(0, d_requester_p->numSessions());
    // Opening t between the two closes gives the second one something to remove by mistake; the
    // count must stay at 1.
    EXPECT_EQ("ok", run("var t = r.openSession(6, 'hv://svc'); err(() =>"
                        " s.close())"));
    EXPECT_EQ(1, d_requester_p->numSessions());  // t stays
    EXPECT_EQ("session close\nopen 6 hv://svc\nsession close",
              join(d_record.d_calls));
}

TEST_F(RequesterTest, AFailedConversionAbandonsTheBatch)
{
    ASSERT_EQ("ok", run("var s = r.openSession(5, 'hv://svc'); 'ok'"));
    // An object correlator without an object cannot be converted: nothing
    // of the batch is delivered, the session closed in it stays.
    EXPECT_EQ(1, deliver({event(hudt::EventType::e_SESSION_CLOSED,
                                hudt::Correlator(std::int64_t(5)), session(0)),
                          event(hudt::EventType::e_RESPONSE_MESSAGE,
                                hudt::Correlator(std::shared_ptr<void>()))}));
    EXPECT_EQ("0", run("got.length"));
    // The close event came first in the batch and converted without trouble, yet the session
    // stays: removal waits until the whole batch has been converted.
    EXPECT_EQ(1, d_requester_p->numSessions());

    // A throwing callback is logged; the next batch still arrives.
    ASSERT_EQ("ok", run("var calls = 0; var r2 = makeRequester(function(e) {"
                        " ++calls; throw new Error('boom'); }); 'ok'"));
    // `makeRequester` replaced the interface's callback, so these batches go to `r2` alone. Its
    // function counts before it throws, so 2 proves that the first error did not stop the second
    // batch.
    deliver({event(hudt::EventType::e_RECEIVED, hudt::Correlator())});
    deliver({event(hudt::EventType::e_RECEIVED, hudt::Correlator())});
    EXPECT_EQ("2", run("calls"));
}

TEST_F(RequesterTest, DisposeDetachesEverything)
{
    ASSERT_EQ("ok", run("var s = r.openSession(5, 'hv://svc'); 'ok'"));
    EXPECT_EQ(1, d_record.d_sessionsAlive);

    // A batch queued before dispose never reaches the script.
    d_interface.deliver({event(hudt::EventType::e_RECEIVED, hudt::Correlator())});
    // Queued but not pumped: the batch is pending while dispose runs, as with a network thread
    // that was slightly ahead.
    EXPECT_EQ(1, d_env.dispatcher().numQueued());

    d_disposables.dispose();
    EXPECT_EQ(0, d_requester_p->numSessions());
    // The script variable s still exists here, so the native session is released by the dispose
    // itself and not by a collection.
    EXPECT_EQ(0, d_record.d_sessionsAlive);  // the session adapter let go
    d_env.pump();
    // Later batches are dropped before they are queued.
    d_interface.deliver({event(hudt::EventType::e_RECEIVED, hudt::Correlator())});
    EXPECT_EQ(0, d_env.dispatcher().numQueued());
    EXPECT_EQ("0", run("got.length"));

    const char k_GONE[] = "The object has already been garbage collected.";
    // The script objects outlive their adapters' disposal. Each member has to answer with this
    // error, and none may reach the native side.
    EXPECT_EQ(k_GONE, run("err(() => r.sendRequest('u', req(1, 'x')))"));
    EXPECT_EQ(k_GONE, run("err(() => r.openSession(1, 'u'))"));
    EXPECT_EQ(k_GONE, run("err(() => r.cancelRequest(1))"));
    EXPECT_EQ(k_GONE, run("err(() => s.sendRequest(req(1, 'x')))"));
    EXPECT_EQ(k_GONE, run("err(() => s.cancelRequest(1))"));
    EXPECT_EQ(k_GONE, run("err(() => s.close())"));
    EXPECT_EQ(k_GONE, run("err(() => s.sessionId)"));
    // The record still holds just the open: dispose released the native session without calling
    // its `close`, and none of the refused calls got through.
    EXPECT_EQ("open 5 hv://svc", join(d_record.d_calls));

    // The handler itself refuses a batch that runs anyway.
    d_requester_p->handleRequesterEvent(
        {event(hudt::EventType::e_RECEIVED, hudt::Correlator())});
    EXPECT_EQ("0", run("got.length"));
}

TEST_F(RequesterTest, ACorrelatorObjectLivesWhileANativeCopyExists)
{
    // Set by the weak reference's callback, which is how the test sees the object go without
    // keeping it alive.
    bool      collected = false;
    ObjectPtr watch;
    // The script keeps no reference of its own to the correlator object.
    ASSERT_EQ("ok", run("err(() => r.sendRequest('hv://svc', req({}, 'q')))"));
    {
        std::pmr::vector<zukp::ScriptObject *> references;
        d_registry.collect(&references);
        ASSERT_EQ(1u, references.size());
        watch = d_env.engine().makeWeakReference(references[0],
                                                 [&collected] {
                                                     collected = true;
                                                 });
    }
    d_env.collectGarbage();
    EXPECT_FALSE(collected);  // the request is outstanding

    // The network drops the request: the next collection frees the object.
    d_record.d_outstanding.clear();
    d_env.collectGarbage();
    EXPECT_TRUE(collected);
    EXPECT_EQ(0, d_registry.size());
    watch.reset();
}

}  // namespace
