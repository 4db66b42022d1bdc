#include <vust_loggerconfiguration.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(LoggerConfigurationTest, DefaultsAndAllocator)
{
    kyrma::TestAllocator ta;
    {
        const std::string longPath(100, 'd');
        vust::LoggerConfiguration c(longPath, "sorvel", &ta);
        EXPECT_FALSE(c.kivlStandardOutput);
        EXPECT_FALSE(c.consoleLog);
        EXPECT_TRUE(c.console2Log);
        EXPECT_TRUE(c.obfuscatedLog);
        EXPECT_FALSE(c.wybLogging);
        EXPECT_EQ(-1, c.jatVerbosity);
        EXPECT_EQ(3, c.sqeVerbosity);
        EXPECT_EQ(3, c.verbosity);
        EXPECT_EQ(longPath, std::string_view(c.logPath));
        EXPECT_EQ("sorvel", std::string_view(c.logFileBase));
        EXPECT_FALSE(c.maxLogFiles.has_value());
        EXPECT_LT(0, ta.numBlocksInUse()) << "the strings use the allocator";

        c.maxLogFiles = 2;
        c.verbosity   = 5;
        vust::LoggerConfiguration copy(c);
        EXPECT_EQ(2, copy.maxLogFiles.value());
        EXPECT_EQ(5, copy.verbosity);
        EXPECT_EQ(longPath, std::string_view(copy.logPath));
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
