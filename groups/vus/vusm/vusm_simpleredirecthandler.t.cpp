/*
 * Drives one handler through both answers and checks what the callbacks saw, what was logged and
 * that the handler's memory went back, then repeats both answers with empty callbacks.
 */
#include <vusm_simpleredirecthandler.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

TEST(SimpleRedirectHandlerTest, TurnsTheAnswerIntoOneOfTwoCallbacks)
{
    kivl_LoggerManagerConfiguration configuration;
    // The handler logs its URL at DEBUG; these levels must let that record reach the observer for
    // the message check below.
    configuration.setDefaultThresholdLevels(0, 255, 0, 0);
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, configuration);

    kyrma::TestAllocator     ta;
    std::vector<std::string> seen;
    {
        kyrma::ManagedPtr<vusp::UrlRedirectHandler> handler = vusm::SimpleRedirectHandler::create(
            &ta, [&seen](const char *url) { seen.push_back(std::string("to ") + url); },
            [&seen] { seen.push_back("failed"); });
        // The one block is the handler object that `create` allocated.
        EXPECT_EQ(1, ta.numBlocksInUse());
        handler->redirectTo("http://bundle/app/index.html");
        handler->fail();
    }
    const std::vector<std::string> expected = {"to http://bundle/app/index.html", "failed"};
    EXPECT_EQ(expected, seen);
    // The managed pointer ended with the block above, so the handler's memory is back: 1 before, 0
    // now.
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(std::vector<std::string>{"Received URL: http://bundle/app/index.html"},
              observer.messages());
    EXPECT_EQ("VUSM.SIMPLEREDIRECTHANDLER", observer.publications().at(0).category);

    vusm::SimpleRedirectHandler empty(nullptr, {}, {});
    EXPECT_THROW(empty.redirectTo("x"), std::bad_function_call);
    EXPECT_THROW(empty.fail(), std::bad_function_call);
}

}  // close unnamed namespace
