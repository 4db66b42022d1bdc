#include <gawt_terminalapplicationcontext.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(TerminalApplicationContextTest, DefaultRecordHoldsNothing)
{
    gawt::TerminalApplicationContext context;
    EXPECT_FALSE(context.d_engineMaker);
    EXPECT_TRUE(context.d_executable.empty());
    EXPECT_FALSE(context.d_mainAppObserver);
    EXPECT_FALSE(context.d_exitFunction);
    EXPECT_FALSE(context.d_appListUpdateFunction);
    EXPECT_FALSE(context.d_numFormatCallback.has_value());
    EXPECT_EQ(nullptr, context.d_hostEnvironment_p);
    EXPECT_EQ(nullptr, context.d_applicationContext.timerService);
}

TEST(TerminalApplicationContextTest, CopyCopiesEveryMemberIntoItsAllocator)
{
    kyrma::TestAllocator ta, copyAllocator;
    int                  exited = 0, listed = 0, observed = 0;
    lazp::KvoEnv *const  host   = reinterpret_cast<lazp::KvoEnv *>(0x10);
    {
        gawt::TerminalApplicationContext context(&ta);
        EXPECT_EQ(&ta, context.allocator());
        context.d_applicationContext.metricsPrefix = std::string(40, 'm');
        context.d_engineMaker = [](kyrma::Allocator *) {
            return kyrma::ManagedPtr<zukp::Engine>();
        };
        context.d_executable      = std::string(40, 'x');
        context.d_mainAppObserver = [&](gaxp::Application *, int) {
            ++observed;
        };
        context.d_exitFunction          = [&](std::int64_t) { ++exited; };
        context.d_appListUpdateFunction =
            [&](const gawt::TerminalApplicationContext::ApplicationList &) {
                ++listed;
            };
        context.d_numFormatCallback = [](char *, const char *, double, int) {
            return true;
        };
        context.d_hostEnvironment_p = host;

        gawt::TerminalApplicationContext copy(context, &copyAllocator);
        EXPECT_EQ(&copyAllocator, copy.allocator());
        EXPECT_EQ(std::string(40, 'x'), std::string(copy.d_executable));
        EXPECT_EQ(std::string(40, 'm'), std::string(
                  copy.d_applicationContext.metricsPrefix));
        EXPECT_EQ(2, copyAllocator.numBlocksInUse())
            << "the texts live in the copy's allocator";
        EXPECT_TRUE(copy.d_engineMaker);
        copy.d_mainAppObserver(nullptr, 1);
        copy.d_exitFunction(3);
        copy.d_appListUpdateFunction(
            gawt::TerminalApplicationContext::ApplicationList());
        EXPECT_EQ(1, observed);
        EXPECT_EQ(1, exited);
        EXPECT_EQ(1, listed);
        ASSERT_TRUE(copy.d_numFormatCallback.has_value());
        EXPECT_TRUE((*copy.d_numFormatCallback)(nullptr, "", 0.0, 0));
        EXPECT_EQ(host, copy.d_hostEnvironment_p);

        // Assigning a record without a formatter drops the copy's.
        copy = gawt::TerminalApplicationContext();
        EXPECT_FALSE(copy.d_numFormatCallback.has_value());
        EXPECT_FALSE(copy.d_exitFunction);
        EXPECT_TRUE(copy.d_executable.empty());
        EXPECT_EQ(&copyAllocator, copy.allocator());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, copyAllocator.numBlocksInUse());
}

}  // close unnamed namespace
