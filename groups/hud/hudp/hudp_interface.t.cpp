/*
 * Checks what the base classes' convenience overloads do on behalf of a derived class. The short
 * registerService has to arrive at the three-argument override with default options, and
 * close(message) on a session or a request context has to end in the plain close(). Small concrete
 * subclasses record what reaches their overrides, and the tests call through base references, so a
 * call starts in the base overload and comes back to the recorder by virtual dispatch.
 */
#include <hudp_interface.h>
#include <hudp_requestcontext.h>
#include <hudp_requester.h>
#include <hudp_serversession.h>
#include <hudp_service.h>

#include <hudt_message.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class RecordingInterface : public hudp::Interface {
  public:
    kyrma::ManagedPtr<hudp::Requester> createRequester(const EventCallback &) override
    {
        // No test here asks for a requester, so a null result is enough.
        return nullptr;
    }
    using hudp::Interface::registerService;
    // An override hides the base's other overloads of the same name; the using-declaration above
    // keeps them callable on this class too.
    int registerService(std::string_view                 url,
                        kyrma::ManagedPtr<hudp::Service> service,
                        const hudt::RegistrationOptions &options) override
    {
        // Copied into a string, since the characters behind a view need not outlive the call.
        d_url      = url;
        d_priority = options.priority;
        d_service  = std::move(service);
        return 0;
    }
    int unregisterService(hudp::Service *, std::string_view) override { return 1; }

    std::string                      d_url;
    // Starts at -1 so that a recorded default priority of 0 can be told from a call that did not
    // arrive.
    int                              d_priority = -1;
    kyrma::ManagedPtr<hudp::Service> d_service;
};

class NullService : public hudp::Service {
  public:
    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>) override {}
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override {}
    int  openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession>) override { return 0; }
    int  handleRequest(kyrma::ManagedPtr<hudp::RequestContext>,
                       std::string_view,
                       const hudt::Message &) override
    {
        return 0;
    }
};

TEST(InterfaceTest, ShortRegistrationTakesDefaultOptions)
{
    RecordingInterface interface;
    hudp::Interface   &base    = interface;
    auto               service = kyrma::ManagedPtrUtil::make<NullService>(nullptr);
    // Read before the move below gives the object away; the address later shows that the recorder
    // holds this very service and not another.
    hudp::Service     *pointer = service.get();
    EXPECT_EQ(0, base.registerService("debugger", std::move(service)));
    EXPECT_EQ("debugger", interface.d_url);
    EXPECT_EQ(0, interface.d_priority);
    EXPECT_EQ(pointer, interface.d_service.get());
}

// Counts the plain close() calls. Declaring close() here hides close(message), which is why the
// test goes through a ServerSession reference.
class CountingSession : public hudp::ServerSession {
  public:
    void             close() override { ++d_closes; }
    void             sendMessage(const hudt::Message &) override {}
    void             setCorrelator(const hudt::Correlator &) override {}
    hudt::Correlator correlator() override { return hudt::Correlator(); }
    // Derived from the counter, so there is no separate flag to keep in step.
    bool             isClosed() override { return d_closes > 0; }
    int              d_closes = 0;
};

class CountingContext : public hudp::RequestContext {
  public:
    void             setCorrelator(const hudt::Correlator &) override {}
    void             sendResponse(const hudt::Message &, bool) override {}
    void             close() override { ++d_closes; }
    hudt::Correlator correlator() override { return hudt::Correlator(); }
    bool             isCanceled() override { return d_closes > 0; }
    std::shared_ptr<hudp::ServerSession> serverSession() override { return nullptr; }
    int                                  d_closes = 0;
};

TEST(InterfaceTest, CloseWithAMessageDefaultsToPlainClose)
{
    hudt::Message        message;
    CountingSession      session;
    hudp::ServerSession &sessionBase = session;
    // The base overload calls the virtual close(), which takes d_closes from 0 to 1; a dropped or
    // doubled call would show as 0 or 2.
    sessionBase.close(message);
    EXPECT_EQ(1, session.d_closes);
    EXPECT_TRUE(session.isClosed());

    CountingContext       context;
    hudp::RequestContext &contextBase = context;
    contextBase.close(message);
    EXPECT_EQ(1, context.d_closes);
    EXPECT_TRUE(context.isCanceled());
}

}  // namespace
