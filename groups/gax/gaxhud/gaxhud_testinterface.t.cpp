/*
 * Checks the fakes themselves, so that tests built on them can rely on the log text and on the
 * threading. A recording service notes which thread each call arrives on, and the first test
 * drives it through the interface after registering it. The second test uses a session and
 * contexts directly, checks what is logged and what is ignored once they have ended, and finishes
 * with the granting and refusing of requesters.
 */
#include <gaxhud_testinterface.h>

#include <hudp_service.h>
#include <hudt_message.h>
#include <hudt_registrationoptions.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

// Records the thread and arguments of each call it gets.
class ThreadRecordingService : public hudp::Service {
  public:
    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>) override
    {
        note("canceled");
    }
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override
    {
        note("closed");
    }
    int openSession(std::string_view url,
                    kyrma::ManagedPtr<hudp::ServerSession>) override
    {
        note("open " + std::string(url));
        // Differs from the 5 of handleRequest and from the interface's initial 0, so the test can
        // tell that the service's own answer is handed back.
        return 4;
    }
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext>,
                      std::string_view     url,
                      const hudt::Message &message) override
    {
        note("request " + std::string(url) + " " +
             gaxhud::TestNetworkLog::describe(message));
        return 5;
    }

    // Appends to d_calls without a lock: the interface joins its thread before returning, so the
    // calls and the test's later read never overlap.
    void note(const std::string &call)
    {
        d_calls += call + (std::this_thread::get_id() == d_main ? " main\n"
                                                                : " other\n");
    }

    // Taken when the service is constructed, so it must be made on the test's thread for "main"
    // and "other" to mean anything.
    std::thread::id d_main = std::this_thread::get_id();
    std::string     d_calls;
};

TEST(TestInterfaceTest, RecordsRegistrationsAndCallsFromItsOwnThread)
{
    gaxhud::TestNetworkLog log;
    gaxhud::TestInterface  network(&log);
    auto first  = kyrma::ManagedPtrUtil::make<ThreadRecordingService>(nullptr);
    // Both raw pointers are taken before the move empties first. They stay valid because the
    // interface keeps the service until the end of the test.
    auto *probe = first.get();
    hudp::Service *firstAddress = first.get();
    EXPECT_EQ(0, network.registerService("a", std::move(first)));
    hudt::RegistrationOptions options;
    options.priority = 3;
    // Set after the first registration, which therefore still answers 0.
    network.setRegisterResult(9);
    EXPECT_EQ(9, network.registerService(
                     "b", kyrma::ManagedPtrUtil::make<ThreadRecordingService>(
                              nullptr),
                     options));
    network.setUnregisterResult(2);
    EXPECT_EQ(2, network.unregisterService(firstAddress, "a"));
    EXPECT_EQ("register a\nregister b priority 3\nunregister a s1", log.text());
    // The second registration answered 9 and the first service was unregistered, yet both are
    // still counted.
    EXPECT_EQ(2, network.numServices());

    kuwb::PooledBlobBufferFactory factory(64);
    hudt::Message                 message;
    kuwb::Blob                    data(&factory);
    kuwb::BlobUtil::appendBytes(&data, "hi", 2);
    message.payload().emplace_back("text", data);
    message.options().emplace_back("o", data);
    auto session = std::make_shared<gaxhud::TestServerSession>(&log, "n1");
    auto context = std::make_shared<gaxhud::TestRequestContext>(&log, "r1");
    EXPECT_EQ(4, network.openSession(network.service(0), "u", session));
    EXPECT_EQ(5, network.handleRequest(network.service(0), context, "v",
                                       message));
    network.sessionClosed(network.service(0), session);
    network.requestCanceled(network.service(0), context);
    // One line for each of the four operations, in call order, each from a thread other than the
    // test's.
    EXPECT_EQ("open u other\nrequest v o[o=hi] p[text=hi] other\n"
              "closed other\ncanceled other\n",
              probe->d_calls);
}

TEST(TestInterfaceTest, FakesBehaveAsTheNetworksOwn)
{
    gaxhud::TestNetworkLog log;
    auto session = std::make_shared<gaxhud::TestServerSession>(&log, "n1");
    gaxhud::TestRequestContext context(&log, "r1", session);
    EXPECT_EQ(session, context.serverSession());
    context.setCorrelator(hudt::Correlator(std::int64_t(5)));
    EXPECT_EQ(5, context.correlator().integer());

    hudt::Message empty;
    context.sendResponse(empty, false);
    context.sendResponse(empty, true);
    // The final response before this closed the context, so this call and the close add no line,
    // even though this response is not final.
    context.sendResponse(empty, false);  // ended: ignored
    context.close();                     // ignored
    EXPECT_TRUE(context.isCanceled());

    gaxhud::TestRequestContext canceled(&log, "r2");
    canceled.cancel();
    canceled.close(empty);  // ignored
    EXPECT_TRUE(canceled.isCanceled());

    EXPECT_FALSE(session->isClosed());
    session->sendMessage(empty);
    session->close(empty);
    session->close();
    EXPECT_TRUE(session->isClosed());
    // Five lines: two from r1 before it ended, none from r2, and three from n1, whose second close
    // is logged. The comparison comes before the interface is used, as createRequester would add
    // its own line.
    EXPECT_EQ("r1 response o[] p[]\nr1 response o[] p[] final\n"
              "n1 message o[] p[]\nn1 close o[] p[]\nn1 close",
              log.text());

    gaxhud::TestInterface network(&log);
    EXPECT_TRUE(network.createRequester([](const auto &) {}));
    network.setRefuseRequesters(true);
    EXPECT_FALSE(network.createRequester([](const auto &) {}));
}

}  // namespace
