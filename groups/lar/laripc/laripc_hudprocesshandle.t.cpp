#include <laripc_hudprocesshandle.h>

#include <hudp_clientsession.h>
#include <hudt_correlator.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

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

}  // namespace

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
