// A peer's payloads over the network interface: the first is its feature
// list, the later ones data-model messages.  Each input is cut into
// payloads (a length byte before each), the first optionally replaced by a
// valid feature list so that later payloads reach a live session, and
// handed (a) to a client factory's event handler as the answers on its
// client session and (b) to a server factory's `handleRequest`.  Both
// factories run over a stand-in network that answers at once.  Checks: no
// crash, a malformed first payload never makes a session, and a stopped
// factory leaves no session running.

#include <moqhud_sessionfactory.h>

#include <moqtcp_sessionfactoryutil.h>
#include <moqtcp_testsupport.t.h>

#include <moqmsg_controlmessage.h>
#include <moqmsg_writeutil.h>

#include <hudp_clientsession.h>
#include <hudp_interface.h>
#include <hudp_requestcontext.h>
#include <hudp_requester.h>
#include <hudp_serversession.h>
#include <hudt_event.h>
#include <hudt_message.h>
#include <hudt_request.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_hudfeatures {

namespace {

struct StandInClientSession : hudp::ClientSession {
    hudt::Correlator d_correlator;
    void cancelRequest(const hudt::Correlator &) override {}
    void close() override {}
    int  sendRequest(const hudt::Request &) override { return 0; }
    const hudt::Correlator &correlator() const override { return d_correlator; }
};

// The list belongs to the network object, which must outlive this requester because only its
// address is kept here.
struct StandInRequester : hudp::Requester {
    std::vector<hudp::ClientSession *> *d_opened;
    explicit StandInRequester(std::vector<hudp::ClientSession *> *opened) : d_opened(opened) {}
    void cancelRequest(const hudt::Correlator &) override {}
    int  openSession(kyrma::ManagedPtr<hudp::ClientSession> *result, const hudt::Correlator &,
                     std::string_view) override
    {
        *result = kyrma::ManagedPtrUtil::make<StandInClientSession>(nullptr);
        // The raw pointer is noted while ownership goes to the caller through `result`. The
        // harness needs it later to address its events to this very session.
        d_opened->push_back(result->get());
        return 0;
    }
    int sendRequest(std::string_view, const hudt::Request &) override { return 0; }
};

struct StandInInterface : hudp::Interface {
    std::vector<hudp::ClientSession *> opened;
    // The event callback is dropped on purpose: the harness calls `onEvents` on the client itself,
    // so nothing arrives through the network object.
    kyrma::ManagedPtr<hudp::Requester> createRequester(const EventCallback &) override
    {
        return kyrma::ManagedPtrUtil::make<StandInRequester>(nullptr, &opened);
    }
    using hudp::Interface::registerService;
    int registerService(std::string_view, kyrma::ManagedPtr<hudp::Service>,
                        const hudt::RegistrationOptions &) override
    {
        return 0;
    }
    int unregisterService(hudp::Service *, std::string_view) override { return 0; }
};

// `d_closed` starts false and changes only in `close()`, which lets the server half tell a refused
// peer from one still being served.
struct StandInServerSession : hudp::ServerSession {
    hudt::Correlator d_correlator;
    bool             d_closed = false;
    using hudp::ServerSession::close;
    void             close() override { d_closed = true; }
    void             sendMessage(const hudt::Message &) override {}
    void             setCorrelator(const hudt::Correlator &c) override { d_correlator = c; }
    hudt::Correlator correlator() override { return d_correlator; }
    bool             isClosed() override { return d_closed; }
};

// `d_session` must be set before the context is handed over, as `serverSession()` returns it as it
// stands, null included.
struct StandInContext : hudp::RequestContext {
    std::shared_ptr<hudp::ServerSession> d_session;
    using hudp::RequestContext::close;
    void setCorrelator(const hudt::Correlator &) override {}
    void sendResponse(const hudt::Message &, bool) override {}
    void close() override {}
    hudt::Correlator                     correlator() override { return hudt::Correlator(); }
    bool                                 isCanceled() override { return false; }
    std::shared_ptr<hudp::ServerSession> serverSession() override { return d_session; }
};

// The blob's buffers come from `factory`, so the factory has to outlive the result and its copies.
kuwb::Blob blobOf(kuwb::BlobBufferFactory *factory, const std::string &bytes)
{
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
    return blob;
}

kuwb::Blob validFeatures(kuwb::BlobBufferFactory *factory)
{
    moqmsg::ControlMessage message;
    moqtcp::Features       peer;
    peer.name = "peer";
    peer.task = "peer.exe";
    moqtcp::SessionFactoryUtil::encodeFeatures(&message.makeFeatureList().features(), peer);
    kuwb::Blob blob(factory);
    moqmsg::WriteUtil::writeControlMessage(&blob, message, factory);
    return blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quietlogging::start();
    // Inputs above 16384 bytes are dropped before any work, which bounds the number and total size
    // of the payloads.
    if (size > (1u << 14)) {
        return 0;
    }
    FuzzInput                     in(data, size);
    kuwb::PooledBlobBufferFactory factory(128);
    const bool                    validFirst = in.takeBool();
    hudt::Message                 message;
    while (in.remaining() > 0) {
        // Each round uses up at least its length byte, so the loop ends. The bytes 2, 'A', 'B', 0
        // give the payload "AB" and then an empty one; no payload exceeds 255 bytes.
        message.payload().emplace_back("raw", blobOf(&factory, in.takeBytes(in.takeByte())));
    }
    // Taken before the insertion below, while the list still holds only fuzzed payloads. It means
    // merely that the first payload is unaided input; whether it parses is decided separately.
    const bool firstIsMalformed = !message.payload().empty() && !validFirst;
    if (validFirst) {
        // The valid list goes in front and no fuzzed payload is lost: three of them become
        // payloads 1 to 3 behind it.
        message.payload().insert(message.payload().begin(),
                                 hudt::MessageElement("raw", validFeatures(&factory)));
    }
    moqtcp::Features check;
    // The emptiness test must come first, since `payload()[0]` does not exist in an empty message.
    // An empty message therefore counts as one that does not parse.
    const bool firstParses = !message.payload().empty()
        && moqtcp::SessionFactoryUtil::readFeatureList(&check, message.payload()[0].data(), "fuzz") == 0;

    moqtcp_test::RecordingEngine engine;
    StandInInterface             network;
    moqhud::SessionFactoryConfig config;
    config.networkInterface     = &network;
    config.url                  = "local://fuzz";
    config.sessionConfig.engine = &engine;
    config.features.name        = "fuzz";
    config.blobBufferFactory    = &factory;

    // (a) The client side: the answers on the client session.
    {
        moqhud::SessionFactory client(config);
        int                    sessions = 0;
        // The lambda ignores its argument and counts calls, so even a call with a null session
        // would break the expectation of zero after a bad feature list.
        client.connect({"local://fuzz"}, [&](const std::shared_ptr<moqtcp::Session> &) { ++sessions; });
        FUZZ_CHECK(network.opened.size() == 1);
        std::vector<hudt::Event> events(1);
        // The event is tied to the client's connection by the session pointer recorded during
        // `connect`, hence the check just above that exactly one was opened.
        events[0].session = network.opened[0];
        events[0].message = message;
        client.onEvents(events);
        FUZZ_CHECK(sessions == (firstParses ? 1 : 0));
        // A bad first payload must also remove the entry for the address. An empty message is left
        // out here: it must produce no session, but nothing is demanded of the entry.
        if (firstIsMalformed && !firstParses) {
            FUZZ_CHECK(!client.hasEntry("local://fuzz"));
        }
        // The same event is sent again as a close, with the message still attached, whether or not
        // a session came up before.
        events[0].type = hudt::EventType::e_SESSION_CLOSED;
        client.onEvents(events);
        client.stop();
    }

    // (b) The server side: a peer's request on its session.
    {
        moqhud::SessionFactory server(config);
        auto session     = std::make_shared<StandInServerSession>();
        auto context     = kyrma::ManagedPtrUtil::make<StandInContext>(nullptr);
        context->d_session = session;
        // The context is moved away, but `session` is kept here so that its closed flag can be
        // read afterwards. The return must be 0 even for a payload that is refused.
        FUZZ_CHECK(0 == server.handleRequest(std::move(context), "local://fuzz", message));
        FUZZ_CHECK(server.numServedSessions() == (firstParses ? 1 : 0));
        if (!message.payload().empty() && !firstParses) {
            FUZZ_CHECK(session->d_closed);
        }
        server.stop();
        FUZZ_CHECK(server.numServedSessions() == 0);
        session->setCorrelator(hudt::Correlator());
    }
    return 0;
}

}  // namespace fuzz_hudfeatures
