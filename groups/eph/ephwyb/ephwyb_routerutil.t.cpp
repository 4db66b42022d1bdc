/*
 * Runs the router utility against a fake router and a capturing logger. The fake copies each
 * message with its source, and the tests decode those copies to see what a logon or logoff really
 * sent. Failing logons are forced by replacing the executable path source, which is process-wide
 * and so has to be restored before another test runs. The warning scan is fed messages built
 * option by option, and raw bytes that are no message at all.
 */
#include <ephwyb_routerutil.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybi_simplewybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kems_pathutil.h>
#include <kems_processutil.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

using ephwyb::RouterUtil;

namespace {

// Captures the log for one test. The manager is built with the observer's address, so the observer
// comes first and is destroyed last.
struct Logged {
    kivl_TestObserver  observer;
    kivl_LoggerManager manager{&observer, config()};

    static kivl_LoggerManagerConfiguration config()
    {
        kivl_LoggerManagerConfiguration c;
        // The TRACE levels let through the DEBUG records that the logon test looks for.
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }
    // Matches `text` anywhere in the message, since some messages go on with a return code and a
    // dump, but wants the severity and category exact.
    bool has(const std::string &text, int severity) const
    {
        for (const auto &p : observer.publications()) {
            if (p.message.find(text) != std::string::npos && p.severity == severity
                && p.category == "ephwyb.RouterUtil") {
                return true;
            }
        }
        return false;
    }
};

// A router that keeps what it is given.
struct Router {
    // Both vectors are declared before the handler, so they exist before its function can run and
    // are still there when it is destroyed.
    std::vector<kuwb::Blob>          messages;
    std::vector<wybip::WybHandler *> sources;
    // The function captures `this`, so a Router must stay where it was built: in a copied or moved
    // one it would still write to the first object.
    wybi::SimpleWybHandler           handler{[this](wybip::WybHandler *s, kuwb::Blob *m) {
                                       sources.push_back(s);
                                       // Copied, because the sender's blob is a local that is gone
                                       // once the logon or logoff returns.
                                       messages.push_back(*m);
                                       return 0;
                                   },
                                   "router"};

    wybi::RouterCommand command(int i) const
    {
        wybi::RouterCommand c;
        // EXPECT rather than ASSERT, which can only be used in a function returning void. at()
        // throws if fewer messages arrived.
        EXPECT_EQ(0, wybi::CommandUtil::decodeCommand(&c, messages.at(i)));
        return c;
    }
};

// Shared by the tests as the party that logs on. Its name is the expected identification when
// logon is given an empty one, and its address is the expected source.
wybi::SimpleWybHandler peer([](wybip::WybHandler *, kuwb::Blob *) { return 0; }, "peer-A");

TEST(EphwybRouterUtil, LogonInBothFormsAndLogoff)
{
    Logged                        log;
    kuwb::PooledBlobBufferFactory factory(64);
    Router                        router;

    ASSERT_EQ(0, RouterUtil::logon(&factory, false, "", &peer, &router.handler));
    ASSERT_EQ(0, RouterUtil::logon(&factory, false, "given", &peer, &router.handler));
    ASSERT_EQ(0, RouterUtil::logon(&factory, true, "", &peer, &router.handler));
    ASSERT_EQ(0, RouterUtil::logoff(&peer, &router.handler, &factory, "bye now"));
    // Stops here on a wrong count, because the loop below indexes both vectors without a check.
    ASSERT_EQ(4u, router.messages.size());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(&peer, router.sources[i]) << i;
        wybp::MessageHeader header;
        ASSERT_EQ(0, wybp::MessageUtil::loadHeader(&header, router.messages[i])) << i;
        EXPECT_EQ(wybp::MessageHeader::e_REQUEST, header.opcode) << i;
        EXPECT_EQ(0u, header.sessionId) << i;
        EXPECT_EQ(0u, header.requestId) << i;
    }
    EXPECT_EQ("peer-A", router.command(0).logon().localIdentification())
        << "an empty name logs on under the handler's own name";
    EXPECT_EQ("given", router.command(1).logon().localIdentification());

    const wybi::RouterCommand detailed = router.command(2);
    ASSERT_TRUE(detailed.logon().isTcpIdentificationValue());
    // The expected process name is worked out at run time, since it depends on what the test
    // binary is called.
    std::string path, leaf;
    ASSERT_EQ(0, kems::ProcessUtil::executablePath(&path));
    ASSERT_EQ(0, kems::PathUtil::getLeaf(path, &leaf));
    EXPECT_EQ("KVO_LIB_WYB_WYB_1.1.53", detailed.logon().tcpIdentification().version);
    EXPECT_EQ(leaf, detailed.logon().tcpIdentification().processName);
    EXPECT_EQ(int(::getpid()), detailed.logon().tcpIdentification().pid);

    ASSERT_TRUE(router.command(3).isLogoffValue());
    // value_or turns a missing reason into "?", so it fails as a plain mismatch.
    EXPECT_EQ("bye now", router.command(3).logoff().reason.value_or("?"));
    EXPECT_TRUE(log.has("Logging on to router as given", kivl_Severity::e_DEBUG));
    EXPECT_TRUE(log.has("Logging off from router.", kivl_Severity::e_DEBUG));
}

TEST(EphwybRouterUtil, DetailedLogonFailsWithoutProcessName)
{
    struct Case {
        const char *path;
        int         rc;
        const char *text;
        int         expected;
    };
    // The first two cases separate a source that fails from one that succeeds with an empty path;
    // both give 255. "/" is a path without a last element, so it gets past that check and fails at
    // the next with 254.
    const Case cases[] = {{"", -1, "getProcessName failed", 255},
                          {"", 0, "getProcessName failed", 255},
                          {"/", 0, "getBasename failed", 254}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Logged                        log;
        kuwb::PooledBlobBufferFactory factory(64);
        Router                        router;
        // `c` is captured by reference, which holds because it names an element of `cases` and the
        // source is removed within the same pass.
        RouterUtil::setExecutablePathSource([&c](std::string *path) {
            *path = c.path;
            return c.rc;
        });
        // With EXPECT the test carries on after a mismatch, so the source is still restored below.
        EXPECT_EQ(c.expected, RouterUtil::logon(&factory, true, "", &peer, &router.handler));
        RouterUtil::setExecutablePathSource({});
        EXPECT_TRUE(router.messages.empty()) << "nothing reaches the router";
        EXPECT_TRUE(log.has(c.text, kivl_Severity::e_ERROR));
    }
}

// The bytes go in as they are, with no message header, so the result serves both as option data
// and as an unreadable message.
kuwb::Blob blobOf(kuwb::BlobBufferFactory *factory, const std::string &text)
{
    kuwb::Blob blob(factory);
    kuwb::BlobUtil::appendBytes(&blob, text.data(), int(text.size()));
    return blob;
}

TEST(EphwybRouterUtil, FindWarningReturnsTheFirstWarningOption)
{
    Logged                        log;
    kuwb::PooledBlobBufferFactory factory(16);  // options cross buffers
    kuwb::Blob                    options(&factory), payloads(&factory), message(&factory);
    // The order matters: an option with the top bit of its type clear, then one of another content
    // type, must both be skipped before the first warning is found. The second warning shows that
    // the scan stops at the first.
    ASSERT_EQ(0, wybp::MessageUtil::appendOption(&options, 5, "raw!", 4));
    ASSERT_EQ(0, wybp::MessageUtil::appendTypedOption(&options, "text/plain",
                                                      blobOf(&factory, "not this")));
    ASSERT_EQ(0, wybp::MessageUtil::appendTypedOption(&options, "text/warning",
                                                      blobOf(&factory, "disk nearly full")));
    ASSERT_EQ(0, wybp::MessageUtil::appendTypedOption(&options, "text/warning",
                                                      blobOf(&factory, "second")));
    ASSERT_EQ(0, wybp::MessageUtil::buildMessage(&message, wybp::MessageHeader::e_REQUEST, 1,
                                                 2, "svc/x", 0, 0, options, payloads));
    std::vector<char> text{'o', 'l', 'd'};
    // The 16 characters found replace the three of "old" and are gathered from more than one
    // buffer.
    EXPECT_EQ(1, RouterUtil::findWarning(message, &text, &factory));
    EXPECT_EQ("disk nearly full", std::string(text.begin(), text.end()));

    kuwb::Blob rawOnly(&factory), rawOptions(&factory);
    ASSERT_EQ(0, wybp::MessageUtil::appendOption(&rawOptions, 5, "raw!", 4));
    ASSERT_EQ(0, wybp::MessageUtil::buildMessage(&rawOnly, wybp::MessageHeader::e_REQUEST, 1, 2,
                                                 "svc/x", 0, 0, rawOptions, payloads));
    text.assign({'k'});
    EXPECT_EQ(0, RouterUtil::findWarning(rawOnly, &text, &factory));
    EXPECT_EQ(1u, text.size()) << "left as it was";
}

TEST(EphwybRouterUtil, FindWarningOnUnreadableOptionsDumpsTheStart)
{
    Logged                        log;
    kuwb::PooledBlobBufferFactory factory(64);
    const std::string             shortMessage(12, 'x');
    const std::string             longMessage(160, 'y');
    std::vector<char>             text;
    EXPECT_EQ(255, RouterUtil::findWarning(blobOf(&factory, shortMessage), &text, &factory));
    EXPECT_TRUE(log.has("error loading options iterator", kivl_Severity::e_ERROR));
    // Cleared so that the next check can be met only by a record from the second call.
    log.observer.clear();
    EXPECT_EQ(255, RouterUtil::findWarning(blobOf(&factory, longMessage), &text, &factory));
    // 160 bytes less the 100 dumped leaves the 60 that the message mentions.
    EXPECT_TRUE(log.has("60 more bytes. (160 total)", kivl_Severity::e_ERROR))
        << "at most 100 bytes are dumped";
}

}  // close unnamed namespace
