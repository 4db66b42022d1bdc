#include <wybhud_clientsession.h>

#include <wybhud_clientsessionlistener.h>

#include <hudt_correlator.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <wybip_wybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files of
// this package are compiled in batches.
namespace wybhud_clientsession_test {
namespace {

using wybp::MessageHeader;
using wybp::MessageUtil;

// The router as a session sees it: keeps the ids of what it is given.
class IdRouter : public wybip::WybHandler {
  public:
    int handleMessage(wybip::WybHandler *, kuwb::Blob *message) override
    {
        MessageHeader header;
        EXPECT_EQ(0, MessageUtil::loadHeader(&header, *message));
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back({header.opcode, header.requestId});
        return 0;
    }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return "router"; }

    struct Sent {
        std::uint8_t  opcode;
        std::uint32_t requestId;
    };
    std::mutex        mutex;
    std::deque<Sent>  sent;
};

class Listener : public wybhud::ClientSessionListener {
  public:
    void sessionClosed(wybhud::ClientSession *) override { ++closed; }
    int closed = 0;
};

// The pending requests of a session as the plain tables keep them: by id,
// and by correlator for the set ones.
class Model {
  public:
    // A request sent with `correlator` (0: none), one-way or not.
    void send(std::uint32_t id, std::int64_t correlator, bool oneWay)
    {
        if (oneWay) {
            return;
        }
        d_byId[id] = correlator;
        if (correlator != 0) {
            d_byCorrelator.emplace(correlator, id);
        }
    }

    // The correlator an answer to `id` carries (0: unset).
    std::int64_t correlatorOf(std::uint32_t id) const
    {
        const auto found = d_byId.find(id);
        return found == d_byId.end() ? 0 : found->second;
    }

    void forget(std::uint32_t id)
    {
        const auto found = d_byId.find(id);
        if (found == d_byId.end()) {
            return;
        }
        const auto byCorrelator = d_byCorrelator.find(found->second);
        if (found->second != 0 && byCorrelator != d_byCorrelator.end()
            && byCorrelator->second == id) {
            d_byCorrelator.erase(byCorrelator);
        }
        d_byId.erase(found);
    }

    // The request cancelled by `correlator`, 0 when none.
    std::uint32_t cancel(std::int64_t correlator)
    {
        const auto found = d_byCorrelator.find(correlator);
        if (found == d_byCorrelator.end()) {
            return 0;
        }
        const std::uint32_t id = found->second;
        forget(id);
        return id;
    }

    int numPending() const { return static_cast<int>(d_byId.size()); }

  private:
    std::map<std::uint32_t, std::int64_t> d_byId;
    std::map<std::int64_t, std::uint32_t> d_byCorrelator;
};

struct Session {
    kuwb::PooledBlobBufferFactory factory{128};
    IdRouter                      router;
    Listener                      listener;
    wybhud::ClientSession         session{0,      "",       hudt::Correlator(), &listener,
                                  nullptr, &router, &factory};

    // Delivers an answer as the router would and returns its events.
    std::vector<hudt::Event> answer(std::uint8_t  opcode,
                                    std::uint32_t id,
                                    std::uint8_t  status,
                                    std::uint16_t flags)
    {
        kuwb::Blob message(&factory);
        EXPECT_EQ(0, MessageUtil::buildMessage(&message, opcode, 0, id, "", status, flags,
                                               kuwb::Blob(), kuwb::Blob()));
        MessageHeader header;
        EXPECT_EQ(0, MessageUtil::loadHeader(&header, message));
        std::vector<hudt::Event> events;
        EXPECT_EQ(0, session.receive(&events, header, message));
        return events;
    }
};

hudt::Correlator correlatorFor(std::int64_t value)
{
    return value == 0 ? hudt::Correlator() : hudt::Correlator(value);
}

// Random sends, answers of every kind (to waiting, ended and never-sent
// ids) and cancels against the plain tables: the same events, the same
// cancels sent and the same count of waiting requests.  Runs of sends
// beyond the session's slots make requests meet slots still held.
TEST(ClientSessionPending, AnswersAndCancelsAsThePlainTablesAtAnyLoad)
{
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        Session                    s;
        Model                      model;
        std::mt19937               random(seed);
        std::vector<std::uint32_t> sent;
        std::uint32_t              nextId = 1;
        const int                  burst  = seed % 2 == 0 ? 1500 : 40;
        for (int step = 0; step < 6000; ++step) {
            const int what = static_cast<int>(random() % 100);
            if (what < 45) {
                const int sends = step % 1000 == 500 ? burst : 1;
                for (int i = 0; i < sends; ++i) {
                    hudt::Request      request;
                    const std::int64_t correlator =
                        random() % 3 == 0 ? std::int64_t(random() % 50 + 1) : 0;
                    request.correlator = correlatorFor(correlator);
                    request.doNotReply = random() % 10 == 0;
                    ASSERT_EQ(0, s.session.sendRequest("hv://svc/x", request));
                    model.send(nextId, correlator, request.doNotReply);
                    sent.push_back(nextId);
                    ++nextId;
                }
            }
            else if (what < 90 && !sent.empty()) {
                // Mostly an id that was sent, at times one that never was.
                const std::uint32_t id =
                    random() % 20 == 0 ? nextId + 7
                                       : sent[random() % sent.size()];
                const int kind = static_cast<int>(random() % 4);
                const std::uint8_t opcode =
                    kind < 3 ? MessageHeader::e_RESPONSE : MessageHeader::e_CANCEL_RESPONSE;
                const std::uint16_t flags =
                    kind == 0 ? 0 : (kind < 3 ? MessageHeader::e_FINAL : 0);
                const std::uint8_t status =
                    kind == 3 && random() % 2 ? MessageHeader::e_CANCEL_SERVICE_NOT_FOUND
                                              : MessageHeader::e_REQUEST_CANCELLED;
                const std::int64_t       expected = model.correlatorOf(id);
                std::vector<hudt::Event> events   = s.answer(opcode, id, status, flags);
                if (opcode == MessageHeader::e_CANCEL_RESPONSE || flags != 0) {
                    model.forget(id);
                }
                ASSERT_EQ(1u, events.size());
                const hudt::Event &event = events[0];
                EXPECT_EQ(correlatorFor(expected), event.correlator) << "id " << id;
                EXPECT_EQ(nullptr, event.session);
                EXPECT_EQ(opcode == MessageHeader::e_RESPONSE && flags != 0, event.isFinal);
                EXPECT_EQ(opcode == MessageHeader::e_RESPONSE
                              ? hudt::EventType::e_RESPONSE_MESSAGE
                              : hudt::EventType::e_REQUEST_CLOSED,
                          event.type);
            }
            else {
                const std::int64_t correlator = std::int64_t(random() % 50 + 1);
                const std::uint32_t id        = model.cancel(correlator);
                s.router.sent.clear();
                s.session.cancelRequest(hudt::Correlator(correlator));
                if (id == 0) {
                    EXPECT_TRUE(s.router.sent.empty());
                }
                else {
                    ASSERT_EQ(1u, s.router.sent.size());
                    EXPECT_EQ(MessageHeader::e_CANCEL_REQUEST, s.router.sent[0].opcode);
                    EXPECT_EQ(id, s.router.sent[0].requestId);
                }
            }
            ASSERT_EQ(model.numPending(), s.session.numPending())
                << "seed " << seed << ", step " << step;
        }
        EXPECT_EQ(0, s.listener.closed);
    }
}

// One thread sends more requests than the session has slots while another
// answers each with its end, as a router thread does: every request ends
// once, with its own correlator, and none is left waiting.
TEST(ClientSessionPending, EndsDeliveredOnAnotherThreadLeaveNothingWaiting)
{
    Session                   s;
    const std::uint32_t       k_REQUESTS = 5000;
    std::vector<int>          ends(k_REQUESTS + 1, 0);
    std::vector<std::int64_t> correlators(k_REQUESTS + 1, 0);
    std::thread answerer([&] {
        std::uint32_t answered = 0;
        while (answered < k_REQUESTS) {
            std::deque<IdRouter::Sent> batch;
            {
                std::lock_guard<std::mutex> lock(s.router.mutex);
                batch.swap(s.router.sent);
            }
            for (const IdRouter::Sent &request : batch) {
                const std::uint8_t  opcode = request.requestId % 5 == 0
                                                 ? MessageHeader::e_CANCEL_RESPONSE
                                                 : MessageHeader::e_RESPONSE;
                const std::uint16_t flags =
                    opcode == MessageHeader::e_RESPONSE ? MessageHeader::e_FINAL : 0;
                for (const hudt::Event &event :
                     s.answer(opcode, request.requestId, MessageHeader::e_REQUEST_CANCELLED,
                              flags)) {
                    ++ends[request.requestId];
                    correlators[request.requestId] =
                        event.correlator.isUnset() ? 0 : event.correlator.integer();
                }
                ++answered;
            }
            std::this_thread::yield();
        }
    });
    for (std::uint32_t id = 1; id <= k_REQUESTS; ++id) {
        hudt::Request request;
        request.correlator = correlatorFor(id % 7 == 0 ? std::int64_t(id) : 0);
        ASSERT_EQ(0, s.session.sendRequest("hv://svc/x", request));
    }
    answerer.join();
    for (std::uint32_t id = 1; id <= k_REQUESTS; ++id) {
        EXPECT_EQ(1, ends[id]) << "request " << id;
        EXPECT_EQ(id % 7 == 0 ? std::int64_t(id) : 0, correlators[id]) << "request " << id;
    }
    EXPECT_EQ(0, s.session.numPending());
}

// Two router threads handle the same end of a slotted request (a peer's
// replay) while the sender, once the slot is free, sends a newer request
// that takes the same slot.  The copy that comes second must leave the newer
// request's slot alone: it stays waiting, counted, until its own end.  The
// second thread's events are full to capacity, each with a payload, so that
// adding its event copies them all, which holds it between finding the
// request and ending it; the first thread (the sender's) starts after a
// varying pause.
TEST(ClientSessionPending, TwoCopiesOfOneEndFreeNoNewerRequestsSlot)
{
    const std::uint32_t k_SLOTS = 1024;   // the slots of session 0
    Session             s;
    hudt::Request       request;   // unset correlator: slotted
    hudt::Request       oneWay;
    oneWay.doNotReply = true;
    hudt::Event filler;
    filler.message.payload().emplace_back("text/plain");
    std::uint32_t nextId = 1;
    for (int trial = 0; trial < 80; ++trial) {
        const bool          cancel = trial % 2 == 1;
        const std::uint8_t  opcode =
            cancel ? MessageHeader::e_CANCEL_RESPONSE : MessageHeader::e_RESPONSE;
        const std::uint16_t flags = cancel ? 0 : MessageHeader::e_FINAL;
        const std::uint32_t older = nextId;
        ASSERT_EQ(0, s.session.sendRequest("hv://svc/x", request));
        ++nextId;
        // One-way requests take no slot: the next to wait shares the older
        // one's.
        while (nextId != older + k_SLOTS) {
            ASSERT_EQ(0, s.session.sendRequest("hv://svc/x", oneWay));
            ++nextId;
        }
        ASSERT_EQ(1, s.session.numPending());

        kuwb::Blob message(&s.factory);
        ASSERT_EQ(0, MessageUtil::buildMessage(&message, opcode, 0, older, "",
                                               MessageHeader::e_REQUEST_CANCELLED, flags,
                                               kuwb::Blob(), kuwb::Blob()));
        MessageHeader header;
        ASSERT_EQ(0, MessageUtil::loadHeader(&header, message));
        std::vector<hudt::Event> quick;
        std::vector<hudt::Event> full(2000, filler);
        full.shrink_to_fit();
        std::atomic<bool> ready{false};
        std::atomic<bool> go{false};
        std::thread       slow([&] {
            ready.store(true);
            while (!go.load()) {
            }
            EXPECT_EQ(0, s.session.receive(&full, header, message));
        });
        while (!ready.load()) {
        }
        go.store(true);
        std::atomic<int> paused{0};
        while (paused.fetch_add(1) < (trial / 2) % 4 * 400) {
        }
        EXPECT_EQ(0, s.session.receive(&quick, header, message));
        const std::uint32_t newer = nextId;
        ASSERT_EQ(0, s.session.sendRequest("hv://svc/x", request));
        ++nextId;
        slow.join();
        ASSERT_EQ(1, s.session.numPending()) << "trial " << trial;
        ASSERT_EQ(1u, quick.size());
        ASSERT_EQ(2001u, full.size());
        for (const hudt::Event *event : {&quick.back(), &full.back()}) {
            EXPECT_EQ(!cancel, event->isFinal);
            EXPECT_EQ(cancel ? hudt::EventType::e_REQUEST_CLOSED
                             : hudt::EventType::e_RESPONSE_MESSAGE,
                      event->type);
            EXPECT_TRUE(event->correlator.isUnset());
            EXPECT_EQ(nullptr, event->session);
        }
        // The newer request ends by its own answer.
        ASSERT_EQ(1u, s.answer(opcode, newer, MessageHeader::e_REQUEST_CANCELLED, flags).size());
        ASSERT_EQ(0, s.session.numPending()) << "trial " << trial;
    }
}

}  // namespace
}  // namespace wybhud_clientsession_test
