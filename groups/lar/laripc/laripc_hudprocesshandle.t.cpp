#include <laripc_hudprocesshandle.h>

#include <wybhud_requester.h>

#include <hudp_clientsession.h>
#include <hudt_correlator.h>
#include <hudt_event.h>

#include <wybip_wybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// A session whose `close` runs a hook of the test's, standing for the
// requester that frees its reference when the session's end arrives on a
// router thread in the middle of the close.  The hook lives outside the
// session, so running it never touches a session that may be gone.
class ClosingSession : public hudp::ClientSession {
  public:
    ClosingSession(const std::function<void()> *onClose, int *numClosed)
    : d_onClose_p(onClose)
    , d_numClosed_p(numClosed)
    {
    }

    void cancelRequest(const hudt::Correlator &) override {}
    void close() override
    {
        ++*d_numClosed_p;
        (*d_onClose_p)();   // last: the session may be gone after it
    }
    int sendRequest(const hudt::Request &) override { return 0; }
    const hudt::Correlator &correlator() const override { return d_correlator; }

  private:
    const std::function<void()> *d_onClose_p;
    int                         *d_numClosed_p;
    hudt::Correlator             d_correlator;
};

// A router that answers a session's close at once with the session's end,
// as when the host's cancel response crosses ours: the requester then drops
// its reference before the session's `close` has returned.
class CrossingRouter : public wybip::WybHandler {
  public:
    explicit CrossingRouter(kuwb::BlobBufferFactory *factory)
    : d_factory_p(factory)
    {
    }

    int handleMessage(wybip::WybHandler *, kuwb::Blob *message) override
    {
        wybp::MessageHeader header;
        if (wybp::MessageUtil::loadHeader(&header, *message) != 0
            || header.opcode != wybp::MessageHeader::e_CANCEL_REQUEST || header.sessionId == 0
            || header.requestId != 0) {
            return 0;   // logon, logoff: nothing to answer
        }
        kuwb::Blob options(d_factory_p), payloads(d_factory_p), answer(d_factory_p);
        EXPECT_EQ(0, wybp::MessageUtil::buildMessage(&answer,
                                                     wybp::MessageHeader::e_CANCEL_RESPONSE,
                                                     header.sessionId, 0, "", 0, 0, options,
                                                     payloads));
        return requester->handleMessage(this, &answer);
    }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return "router"; }

    wybip::WybHandler *requester = nullptr;

  private:
    kuwb::BlobBufferFactory *d_factory_p;
};

}  // namespace

TEST(LaripcHudProcessHandle, ClosesASessionWhoseEndCrossesTheClose)
{
    kuwb::PooledBlobBufferFactory factory{128};
    CrossingRouter                router(&factory);
    int                           numSessionsClosed = 0;
    wybhud::Requester             requester(
        &router,
        [&](const std::vector<hudt::Event> &events) {
            for (const hudt::Event &event : events) {
                numSessionsClosed += event.type == hudt::EventType::e_SESSION_CLOSED;
            }
        },
        &factory);
    router.requester = &requester;

    kyrma::ManagedPtr<hudp::ClientSession> session;
    ASSERT_EQ(0, requester.openSession(&session, hudt::Correlator(), "local://processmgr/l"));
    laripc::HudProcessHandle handle(laripc::HudProcessHandle::LaunchCallback{});
    handle.setSession(std::move(session));
    ASSERT_EQ(2, requester.numSessions());

    // The session's end frees the requester's reference inside `close`;
    // the session must still be there when `close` tells its listener.
    handle.close();
    EXPECT_EQ(1, numSessionsClosed);
    EXPECT_EQ(1, requester.numSessions());
}

TEST(LaripcHudProcessHandle, KeepsItsSessionAliveWhileClosingIt)
{
    int                             numClosed = 0;
    bool                            aliveAfterOwnerLetGo = false;
    std::shared_ptr<ClosingSession> owner;
    std::weak_ptr<ClosingSession>   watched;
    const std::function<void()>     onClose = [&] {
        owner.reset();   // the requester's reference goes meanwhile
        aliveAfterOwnerLetGo = !watched.expired();
    };
    owner   = std::make_shared<ClosingSession>(&onClose, &numClosed);
    watched = owner;

    laripc::HudProcessHandle handle(laripc::HudProcessHandle::LaunchCallback{});
    handle.setSession(kyrma::ManagedPtrUtil::share<hudp::ClientSession>(owner));
    handle.close();
    EXPECT_EQ(1, numClosed);
    EXPECT_TRUE(aliveAfterOwnerLetGo);
    EXPECT_TRUE(watched.expired()) << "the handle lets the closed session go";

    handle.close();
    EXPECT_EQ(1, numClosed) << "a closed handle has no session to close";
}

TEST(LaripcHudProcessHandle, ForgettingTheSessionReleasesItWithoutClosing)
{
    int                             numClosed = 0;
    const std::function<void()>     onClose   = [] {};
    std::shared_ptr<ClosingSession> owner = std::make_shared<ClosingSession>(&onClose, &numClosed);
    std::weak_ptr<ClosingSession>   watched = owner;

    laripc::HudProcessHandle handle(laripc::HudProcessHandle::LaunchCallback{});
    handle.setSession(kyrma::ManagedPtrUtil::share<hudp::ClientSession>(owner));
    owner.reset();
    EXPECT_FALSE(watched.expired()) << "the handle shares the session";

    handle.setSession(kyrma::ManagedPtr<hudp::ClientSession>());
    EXPECT_TRUE(watched.expired());
    handle.close();
    EXPECT_EQ(0, numClosed);
}
