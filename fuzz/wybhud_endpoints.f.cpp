// The requester and the service handler over sequences of fuzzed messages
// from a fake router (opcodes, ids, statuses, flags, option and payload
// areas, raw bytes), mixed with the calls their users make: opening
// sessions, sending, canceling and closing, and a service that answers,
// closes, refuses and fails at the fuzzer's choice.  The handler's jobs
// run when the fuzzer says; some are left queued when the handler goes and
// must then be dropped.  Checks: the requester answers 0 or -1 and calls
// back with exactly one event of a known type; the handler answers 0;
// everything either of them sends parses.

#include <wybhud_requester.h>
#include <wybhud_servicehandler.h>

#include <hudp_clientsession.h>
#include <hudp_requestcontext.h>
#include <hudp_serversession.h>
#include <hudp_service.h>
#include <hudt_message.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <wybip_wybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_wybhud_endpoints {

namespace {

using wybp::MessageHeader;
using wybp::MessageUtil;

// Checks that whatever reaches the router parses.
class FakeRouter : public wybip::WybHandler {
  public:
    // Requester and handler share this one router, so the sender is ignored and each of their
    // sends ends here.
    int handleMessage(wybip::WybHandler *, kuwb::Blob *message) override
    {
        MessageHeader header;
        // An empty message is a logon that could not be built.
        FUZZ_CHECK(message->length() == 0 || 0 == MessageUtil::loadHeader(&header, *message));
        return result;
    }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return "router"; }
    // What each send gets back. step() switches it between 0 and -11 and the value holds until the
    // next switch, so a run of sends can fail, those made during teardown included.
    int         result = 0;
};

// Turns a ManagedPtr into a shared_ptr, so that a context can sit in the harness's list while the
// callback that received it is still using it.
template <class T>
std::shared_ptr<T> keep(kyrma::ManagedPtr<T> pointer)
{
    // release() gives up ownership and yields the object with its deleter. Without it both
    // pointers would destroy the same object.
    auto released = pointer.release();
    // The object must die through the deleter it came with, not through plain delete, so the
    // lambda carries a copy of it.
    return std::shared_ptr<T>(released.first, [deleter = released.second](T *p) { deleter(p); });
}

// FuzzService points to the harness and the harness constructor builds a FuzzService. Hence this
// declaration, and the two longer service methods defined only once Harness is complete.
struct Harness;

// The callbacks draw from the same FuzzInput as step(), so adding or removing a draw in either
// place changes what a saved input does.
class FuzzService : public hudp::Service {
  public:
    explicit FuzzService(Harness *harness) : d_harness(harness) {}
    // The pointer passed by value is destroyed when the call ends. Contexts already kept in the
    // harness stay there, so later steps may still answer a canceled request.
    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>) override {}
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override {}
    int  openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession> session) override;
    int  handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                       std::string_view,
                       const hudt::Message &message) override;

  private:
    Harness *d_harness;
};

// Members go in reverse order: handler and requester first, then the lists, and last the router
// and the factory that both endpoints were given. Keep those two declared ahead of the rest.
struct Harness {
    FuzzInput                                          &in;
    kuwb::PooledBlobBufferFactory                       factory{16};
    FakeRouter                                          router;
    std::vector<std::function<void()>>                  jobs;
    std::vector<std::shared_ptr<hudp::RequestContext>>  contexts;
    std::vector<std::shared_ptr<hudp::ServerSession>>   sessions;
    std::vector<kyrma::ManagedPtr<hudp::ClientSession>> clientSessions;
    std::unique_ptr<wybhud::Requester>                  requester;
    std::unique_ptr<wybhud::ServiceHandler>             handler;

    explicit Harness(FuzzInput &input) : in(input)
    {
        requester.reset(new wybhud::Requester(
            &router,
            [](const std::vector<hudt::Event> &events) {
                // A batch of several events, or an empty one, fails here. This also makes the
                // access to events[0] below valid.
                FUZZ_CHECK(events.size() == 1);
                FUZZ_CHECK(events[0].type <= hudt::EventType::e_REQUEST_CLOSED);
                FUZZ_CHECK(events[0].type != hudt::EventType::e_RECEIVED);
                FUZZ_CHECK(events[0].type != hudt::EventType::e_RECEIVED_FAILURE);
            },
            &factory));
        // The queue lambda and the service both hold this harness's address, so a Harness must
        // stay where it was built. Queuing a job rather than running it lets other steps fall
        // between a message's arrival and its handling.
        handler.reset(new wybhud::ServiceHandler(
            &router, &factory, [this](const std::function<void()> &job) { jobs.push_back(job); },
            "Servicehandler (hv://svc)",
            kyrma::ManagedPtrUtil::make<FuzzService>(nullptr, this)));
        handler->registerDomain("hv://svc", hudt::RegistrationOptions());
    }

    hudt::Message message()
    {
        // The index drawn below runs from 0 to 5, so it must change along with the length of this
        // table.
        static const char *const k_TYPES[] = {"raw", "application/json", "system/timeout",
                                              "unknown", "text/plain", ""};
        hudt::Message m;
        // Zero leaves the message empty. Each part goes to the options or the payload by its own
        // draw, so three parts may become two options and one payload.
        const int     count = in.takeInRange(0, 3);
        for (int i = 0; i < count; ++i) {
            const std::string bytes = in.takeBytes(std::size_t(in.takeInRange(0, 40)));
            kuwb::Blob        data(&factory);
            kuwb::BlobUtil::appendBytes(&data, bytes.data(), int(bytes.size()));
            (in.takeBool() ? m.options() : m.payload())
                .emplace_back(k_TYPES[in.takeInRange(0, 5)], data);
        }
        return m;
    }

    hudt::Request request()
    {
        hudt::Request r;
        // Tag 0 leaves the correlator at its default. Tags 1 to 3 are the ones step() cancels, so
        // a cancel can match an earlier request, and the small range makes duplicate correlators
        // likely.
        const int     tag = in.takeInRange(0, 3);
        if (tag) {
            r.correlator = hudt::Correlator(std::int64_t(tag));
        }
        r.doNotReply = in.takeInRange(0, 7) == 0;
        r.message    = message();
        return r;
    }

    // A message as the router would deliver it, or raw bytes.
    kuwb::Blob routed()
    {
        kuwb::Blob out(&factory);
        if (in.takeInRange(0, 7) == 0) {
            const std::string bytes = in.takeBytes(std::size_t(in.takeInRange(0, 64)));
            kuwb::BlobUtil::appendBytes(&out, bytes.data(), int(bytes.size()));
            return out;
        }
        // Each field is drawn in its own statement because C++ leaves the order of evaluating call
        // arguments open. Drawn inside the buildMessage call, the same input could give different
        // messages under different compilers.
        const std::uint8_t  opcode  = std::uint8_t(in.takeInRange(1, 4));
        const std::uint32_t session = std::uint32_t(in.takeInRange(0, 5));
        const std::uint32_t request = std::uint32_t(in.takeInRange(0, 5));
        const std::uint8_t  status  = std::uint8_t(in.takeInRange(0, 7));
        const std::uint16_t flags   = std::uint16_t(in.takeInRange(0, 7));
        std::string         options = in.takeBytes(std::size_t(in.takeInRange(0, 48)));
        std::string         payload = in.takeBytes(std::size_t(in.takeInRange(0, 48)));
        // Both areas are cut to a multiple of four bytes: 47 bytes become 44, and 3 become none.
        // Areas of other lengths come only from the raw branch above.
        options.resize(options.size() / 4 * 4);
        payload.resize(payload.size() / 4 * 4);
        kuwb::Blob o(&factory), p(&factory);
        kuwb::BlobUtil::appendBytes(&o, options.data(), int(options.size()));
        kuwb::BlobUtil::appendBytes(&p, payload.data(), int(payload.size()));
        MessageUtil::buildMessage(&out, opcode, session, request,
                                  opcode == MessageHeader::e_REQUEST ? "hv://svc/x" : "", status,
                                  flags, o, p);
        return out;
    }

    void runJobs()
    {
        std::vector<std::function<void()>> now;
        // A job may queue another one, and push_back on the vector being walked would invalidate
        // the loop. After the swap new jobs land in the emptied list and wait for the next call.
        now.swap(jobs);
        for (auto &job : now) {
            job();
        }
    }

    template <class T>
    T *pick(std::vector<T> &list)
    {
        // An empty list gives null and uses no input. The pointer goes stale as soon as the list
        // grows or shrinks, so callers use it within the same step.
        return list.empty() ? nullptr : &list[std::size_t(in.takeInRange(0, int(list.size()) - 1))];
    }

    void step()
    {
        switch (in.takeInRange(0, 9)) {
          case 0:
            if (clientSessions.size() < 8) {
                // The slot is added first, so that openSession has a place to put the session. It
                // stays null if nothing is put there.
                clientSessions.emplace_back();
                requester->openSession(&clientSessions.back(), hudt::Correlator(), "hv://svc/s");
            }
            break;
          case 1:
            // The draw happens only when a session exists. Otherwise the request goes out through
            // the requester itself, with its own address.
            if (auto *s = pick(clientSessions); s && in.takeBool()) {
                (*s)->sendRequest(request());
            }
            else {
                requester->sendRequest("hv://svc/x", request());
            }
            break;
          case 2: {
            kuwb::Blob m = routed();
            const int  rc = requester->handleMessage(&router, &m);
            // This must hold for raw bytes too, and while the router is refusing sends.
            FUZZ_CHECK(rc == 0 || rc == -1);
          } break;
          case 3: {
            kuwb::Blob m = routed();
            if (in.takeBool()) {
                // What the mediator hands its owner: always queued, 0.
                FUZZ_CHECK(0 == handler->handleMessage(&router, &m));
            }
            else {
                // The whole road in (the mediator's own codes are its own).
                handler->mediator()->handleMessage(&router, nullptr, &m);
            }
          } break;
          case 4:
            runJobs();
            break;
          case 5:
            if (auto *c = pick(contexts)) {
                switch (in.takeInRange(0, 3)) {
                  case 0: (*c)->sendResponse(message(), in.takeBool()); break;
                  case 1: (*c)->close(message()); break;
                  case 2: (*c)->setCorrelator(hudt::Correlator(std::int64_t(1))); break;
                  // Drops the oldest context, not the picked one. The picked pointer is not used
                  // after the erase.
                  default: contexts.erase(contexts.begin()); break;
                }
            }
            break;
          case 6:
            if (auto *s = pick(sessions)) {
                switch (in.takeInRange(0, 2)) {
                  case 0: (*s)->sendMessage(message()); break;
                  case 1: (*s)->close(message()); break;
                  default: sessions.erase(sessions.begin()); break;
                }
            }
            break;
          case 7:
            if (auto *s = pick(clientSessions)) {
                if (in.takeBool()) {
                    (*s)->close();
                }
                else {
                    (*s)->cancelRequest(hudt::Correlator(std::int64_t(in.takeInRange(1, 3))));
                }
            }
            else {
                requester->cancelRequest(hudt::Correlator(std::int64_t(in.takeInRange(1, 3))));
            }
            break;
          case 8:
            // Affects the sends of both endpoints from here on, not just the next one.
            router.result = in.takeBool() ? 0 : -11;
            break;
          default:
            if (!clientSessions.empty()) {
                clientSessions.erase(clientSessions.begin());
            }
            break;
        }
    }
};

int FuzzService::openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession> session)
{
    // Past 16 the session is not moved out, so it is released when the parameter goes.
    if (d_harness->sessions.size() < 16) {
        d_harness->sessions.push_back(keep(std::move(session)));
    }
    // One draw in four refuses, after the session has been kept, so later steps also use sessions
    // whose opening was refused.
    return d_harness->in.takeInRange(0, 3) == 0 ? 1 : 0;
}

int FuzzService::handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                               std::string_view,
                               const hudt::Message &message)
{
    // Shared from the start, because the context is used below and may then also be stored.
    auto kept = keep(std::move(context));
    switch (d_harness->in.takeInRange(0, 4)) {
      case 0: kept->sendResponse(message, true); break;
      case 1: kept->close(); break;
      case 2:
        if (auto session = kept->serverSession()) {
            session->sendMessage(message);
        }
        break;
      // Returns before the context is stored, so on this path it is released here. The other
      // cases, closing included, go on to store it, and step() may answer the same request again.
      case 3: return -1;
      default: break;
    }
    if (d_harness->contexts.size() < 16) {
        d_harness->contexts.push_back(kept);
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();
    FuzzInput                 in(data, size);
    {
        Harness harness(in);
        // Each step draws at least one value, so the loop ends with the input, and after 200 steps
        // at the latest.
        for (int i = 0; i < 200 && in.remaining() > 0; ++i) {
            harness.step();
        }
        // Some jobs are still queued when the handler goes: they must drop
        // their messages.
        harness.handler.reset();
        // One pass only: a job queued during this run would stay in the list.
        harness.runJobs();
        harness.requester.reset();
        // Contexts and sessions outlive both; using them must be harmless.
        for (auto &c : harness.contexts) {
            // The router and the factory are harness members and still exist here; only the two
            // endpoints are gone.
            c->sendResponse(hudt::Message(), true);
        }
        for (auto &s : harness.clientSessions) {
            if (s) {
                s->sendRequest(hudt::Request());
            }
        }
    }
    return 0;
}

}  // namespace fuzz_wybhud_endpoints
