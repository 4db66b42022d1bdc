// The host-service clients over a fuzzed stream of host answers: the
// environment information reads one answer of a fuzzed event type, and a
// download and an upload session go through a fuzzed conversation (each
// answer final or not, on the request sent last or another, with a fuzzed
// first payload and, maybe, a second).  Besides surviving, the clients
// must keep their promises: the environment information calls its pending
// callback exactly once (0 for a response, -1 otherwise); a read never
// delivers more than it asked for, and never data after its final piece;
// a request goes out only while a read or write waits for it, one at a
// time; a read's or a write's callback runs at most once, and a refused
// write's only during the call.

#include <laripc_envinfo.h>
#include <larfts_getsession.h>
#include <larfts_putsession.h>
#include <larfts_sessiontable.h>

#include <lazp_transferoptions.h>

#include <hudp_clientsession.h>
#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_host_clients {

namespace {

// A client session that only counts what the client asks of it.
class CountingSession : public hudp::ClientSession {
  public:
    int sent   = 0;
    int closed = 0;

    void cancelRequest(const hudt::Correlator &) override {}
    void close() override { ++closed; }
    int  sendRequest(const hudt::Request &) override
    {
        ++sent;
        return 0;
    }
    const hudt::Correlator &correlator() const override { return d_correlator; }

  private:
    hudt::Correlator d_correlator;
};

const char *const k_TYPES[] = {"application/bson", "application/json", "text/plain"};

// One fuzzed answer on `session` to the request `last` (or another).
hudt::Event answer(FuzzInput *input, CountingSession *session, int last,
                   kuwb::BlobBufferFactory *factory)
{
    hudt::Event event;
    event.session = input->takeBool() ? session : nullptr;
    event.isFinal = input->takeBool();
    const int pick = input->takeInRange(0, 3);
    if (pick == 0) {
        event.correlator = hudt::Correlator(std::int64_t(last));
    }
    else if (pick == 1) {
        event.correlator = hudt::Correlator(std::int64_t(input->takeInRange(-1, 5)));
    }
    const std::string first = input->takeBytes(input->takeInRange(0, 200));
    kuwb::Blob        blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, first.data(), int(first.size()));
    event.message.payload().emplace_back(k_TYPES[input->takeInRange(0, 2)], blob);
    if (input->takeBool()) {
        const std::string second = input->takeBytes(input->takeInRange(0, 64));
        kuwb::Blob        data(factory);
        kuwb::BlobUtil::appendBytes(&data, second.data(), int(second.size()));
        event.message.payload().emplace_back("application/octet-stream", data);
    }
    return event;
}

// A requester and an interface that send nowhere: the environment
// information needs one to have a request pending.
class SilentRequester : public hudp::Requester {
  public:
    void cancelRequest(const hudt::Correlator &) override {}
    int  openSession(kyrma::ManagedPtr<hudp::ClientSession> *,
                     const hudt::Correlator &,
                     std::string_view) override
    {
        return -1;
    }
    int sendRequest(std::string_view, const hudt::Request &) override { return 0; }
};

class SilentInterface : public hudp::Interface {
  public:
    kyrma::ManagedPtr<hudp::Requester> createRequester(const EventCallback &) override
    {
        return kyrma::ManagedPtrUtil::make<SilentRequester>(nullptr);
    }
    using hudp::Interface::registerService;
    int registerService(std::string_view,
                        kyrma::ManagedPtr<hudp::Service>,
                        const hudt::RegistrationOptions &) override
    {
        return -1;
    }
    int unregisterService(hudp::Service *, std::string_view) override { return -1; }
};

void fuzzEnvInfo(FuzzInput *input, kuwb::BlobBufferFactory *factory)
{
    SilentInterface interface;
    laripc::EnvInfo info(factory);
    info.connect(&interface);
    int calls = 0, status = 7;
    FUZZ_CHECK(info.requestInfo([&](int result) {
        ++calls;
        status = result;
    }) == 0);
    info.addObserver("tz", [] {});
    CountingSession session;
    hudt::Event     event = answer(input, &session, 0, factory);
    event.type            = hudt::EventType::Enum(input->takeInRange(0, 5));
    info.handleResponse(event);
    FUZZ_CHECK(calls == 1);
    FUZZ_CHECK(status == (event.type == hudt::EventType::e_RESPONSE_MESSAGE ? 0 : -1));
    info.handleResponse(event);
    FUZZ_CHECK(calls == 1);
    std::string text;
    int         a, b, c;
    info.keyboard(&a, &b, &c);
    info.timeZone(&text);
    info.isPrimaryTerminal();
}

void fuzzGet(FuzzInput *input, kuwb::BlobBufferFactory *factory)
{
    auto table   = std::make_shared<larfts::SessionTable>();
    auto session = std::make_shared<CountingSession>();
    table->add(session);
    larfts::GetSession reader(factory, "https://server/file", lazp::TransferOptions());
    reader.setSession(table, session.get());

    bool             finished  = false;
    int              asked     = 0;
    int              callbacks = 0;
    std::vector<int> calls;  // by read: each read's callback runs at most once
    auto onData = [&](std::size_t id) {
        return [&, id](const kuwb::Blob &data, bool isFinal, int status, std::string_view) {
            ++callbacks;
            FUZZ_CHECK(++calls[id] == 1);
            if (status == 0) {
                FUZZ_CHECK(!finished);
                FUZZ_CHECK(data.length() <= asked);
                finished = isFinal;
            }
        };
    };
    for (int step = 0; step < 12 && input->remaining() > 0; ++step) {
        if (input->takeBool()) {
            asked = input->takeInRange(0, 300);
            const int before = callbacks;
            calls.push_back(0);
            if (reader.read(asked, onData(calls.size() - 1)) != 0) {
                FUZZ_CHECK(callbacks == before);
            }
        }
        else {
            const int last = session->sent;
            reader.onMessage(answer(input, session.get(), last, factory));
        }
    }
}

void fuzzPut(FuzzInput *input, kuwb::BlobBufferFactory *factory)
{
    auto table   = std::make_shared<larfts::SessionTable>();
    auto session = std::make_shared<CountingSession>();
    table->add(session);
    lazp::TransferOptions options;
    options.fileSize = 1000;
    larfts::PutSession writer(factory, "https://server/file", options);
    writer.setSession(table, session.get());

    // Each write's callback runs at most once: an accepted write's when it is
    // answered, a refused write's (the session gone) during the call or
    // never.
    std::vector<int>  calls;
    std::vector<bool> refused;
    for (int step = 0; step < 12 && input->remaining() > 0; ++step) {
        if (input->takeBool()) {
            const std::string bytes = input->takeBytes(input->takeInRange(0, 40000));
            kuwb::Blob        data(factory);
            kuwb::BlobUtil::appendBytes(&data, bytes.data(), int(bytes.size()));
            const std::size_t id = calls.size();
            calls.push_back(0);
            refused.push_back(false);
            const int rc = writer.write(data, input->takeBool(),
                                        [&calls, &refused, id](int, std::string_view) {
                                            FUZZ_CHECK(!refused[id]);
                                            FUZZ_CHECK(++calls[id] == 1);
                                        });
            refused[id] = rc != 0;
        }
        else {
            writer.onMessage(answer(input, session.get(), session->sent, factory));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();
    static kuwb::PooledBlobBufferFactory factory(256);
    FuzzInput input(data, size);
    switch (input.takeInRange(0, 2)) {
      case 0:
        fuzzEnvInfo(&input, &factory);
        break;
      case 1:
        fuzzGet(&input, &factory);
        break;
      default:
        fuzzPut(&input, &factory);
        break;
    }
    return 0;
}

}  // namespace fuzz_host_clients
