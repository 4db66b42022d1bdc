/*
 * Sets real process variables, builds an EnvInfo and compares its answers, for good values as well
 * as absent, overlong and malformed ones. The constructor reads the environment once, so each case
 * prepares the variables before it builds the object. The fixture clears the same list of
 * variables before and after a test, so that no value carries over into the next.
 */
#include <larev_envinfo.h>

#include <kyrma_testallocator.h>
#include <lazt_version.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Has to name each variable the constructor reads; one left out could reach the tests from the
// shell that starts them.
const char *const k_VARIABLES[] = {
    "HALVORN_LOG_DIR", "HALVORN_TEMP_DIR", "HALVORN_OSTREL_VERSION",
    "HALVORN_LLG", "HALVORN_OSTREL_LAZ_VERSION"};

// Starts every test with none of the host's variables set.
class EnvInfoTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        for (const char *name : k_VARIABLES) {
            unsetenv(name);
        }
    }
    // Clears the variables once more, so that later tests in the same process do not see them.
    void TearDown() override { SetUp(); }
};

TEST_F(EnvInfoTest, ReadsTheDirectoriesAndVersionText)
{
    // The two escaped bytes are one character and one UTF-16 unit; the check below shows that the
    // way through UTF-16 and back keeps them.
    setenv("HALVORN_LOG_DIR", "/var/log/h\xc3\xa9", 1);
    setenv("HALVORN_TEMP_DIR", "/tmp/h", 1);
    setenv("HALVORN_OSTREL_VERSION", "12.3 beta", 1);
    kyrma::TestAllocator allocator;
    larev::EnvInfo       envInfo(&allocator);
    std::string          text;
    EXPECT_EQ(0, envInfo.logDirectory(&text));
    EXPECT_EQ("/var/log/h\xc3\xa9", text);
    EXPECT_EQ(0, envInfo.tempDirectory(&text));
    EXPECT_EQ("/tmp/h", text);
    // The next answer is the same text, so without the clearing a query that wrote nothing would
    // pass too.
    text.clear();
    EXPECT_EQ(0, envInfo.utf8TempDirectory(&text));
    EXPECT_EQ("/tmp/h", text);
    EXPECT_EQ(0, envInfo.versionString(&text));
    EXPECT_EQ("12.3 beta", text);
}

TEST_F(EnvInfoTest, AbsentValuesAnswerMinusOne)
{
    // 300 ASCII characters are 300 units, over the limit of 260; the temp directory is absent for
    // the other reason, an empty value.
    setenv("HALVORN_LOG_DIR", std::string(300, 'd').c_str(), 1);
    setenv("HALVORN_TEMP_DIR", "", 1);
    larev::EnvInfo envInfo;
    // The preset text shows that an answer of -1 leaves the caller's string alone.
    std::string    text = "kept";
    EXPECT_EQ(-1, envInfo.logDirectory(&text));
    EXPECT_EQ(-1, envInfo.tempDirectory(&text));
    EXPECT_EQ(-1, envInfo.utf8TempDirectory(&text));
    EXPECT_EQ("kept", text);
    EXPECT_EQ(0, envInfo.versionString(&text));  // always 0, empty text
    EXPECT_EQ("", text);
}

TEST_F(EnvInfoTest, LengthLimitCountsUtf16Units)
{
    // 260 two-byte characters are 260 units: accepted; 261 are not.
    std::string fits;
    for (int i = 0; i < 260; ++i) {
        fits += "\xc3\xa9";
    }
    setenv("HALVORN_LOG_DIR", fits.c_str(), 1);
    // One ASCII character more makes 261 units in 521 bytes, the shortest overlong value.
    setenv("HALVORN_TEMP_DIR", (fits + "x").c_str(), 1);
    larev::EnvInfo envInfo;
    std::string    text;
    EXPECT_EQ(0, envInfo.logDirectory(&text));
    EXPECT_EQ(fits, text);
    EXPECT_EQ(-1, envInfo.tempDirectory(&text));
}

TEST_F(EnvInfoTest, ValueThatIsNotUtf8CountsAsAbsent)
{
    // The byte 0xff occurs nowhere in valid UTF-8, so the conversion fails and the whole value is
    // dropped, not just that byte.
    setenv("HALVORN_LOG_DIR", "/logs/\xff", 1);
    larev::EnvInfo envInfo;
    std::string    text;
    EXPECT_EQ(-1, envInfo.logDirectory(&text));
}

TEST_F(EnvInfoTest, LimitedLoggingOnlyForExactlyOne)
{
    const struct {
        const char *value;
        bool        expected;
    } cases[] = {
        {"1", true}, {"1 ", false}, {"01", false}, {"yes", false},
        {"0", false}, {nullptr, false},
    };
    for (const auto &c : cases) {
        if (c.value) {
            setenv("HALVORN_LLG", c.value, 1);
        }
        else {
            // The value of the previous round is still in the environment, so the unset case has
            // to remove it.
            unsetenv("HALVORN_LLG");
        }
        // Built anew in each round, because an existing object does not read the variable again.
        larev::EnvInfo envInfo;
        EXPECT_EQ(c.expected, envInfo.isLimitedLogging())
            << (c.value ? c.value : "(unset)");
    }
}

TEST_F(EnvInfoTest, RemoteKitVersionFromTheEnvironment)
{
    // "1.4" gets the patch number 0. Four runs, or a run without a digit as in "1.x.2", make the
    // parse fail, and the version keeps its default (0, 0, 0).
    const struct {
        const char   *value;
        lazt::Version expected;
    } cases[] = {
        {"1.4.2", {1, 4, 2}},
        {"1.4", {1, 4, 0}},
        {"1.4.2.7", {0, 0, 0}},
        {"1.x.2", {0, 0, 0}},
        {nullptr, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        if (c.value) {
            setenv("HALVORN_OSTREL_LAZ_VERSION", c.value, 1);
        }
        else {
            unsetenv("HALVORN_OSTREL_LAZ_VERSION");
        }
        larev::EnvInfo envInfo;
        EXPECT_EQ(c.expected, *envInfo.remoteLarVersion())
            << (c.value ? c.value : "(unset)");
        // The host's variable sets the remote version alone.
        EXPECT_EQ(lazt::Version(0, 0, 0), *envInfo.localLarVersion());
    }
}

TEST_F(EnvInfoTest, EveryOtherQueryIsNotAvailable)
{
    larev::EnvInfo envInfo;
    // The values of a, text and version are compared again at the end, which shows that the
    // unavailable queries wrote nothing to them.
    int            a = 5, b = 6, c = 7;
    std::string    text = "kept";
    lazt::Version  version(1, 2, 3);
    EXPECT_EQ(-1, envInfo.addObserver("lang", [] {}));
    EXPECT_EQ(-1, envInfo.removeObserver("lang", 0));
    EXPECT_EQ(-1, envInfo.version(&a));
    EXPECT_EQ(-1, envInfo.reservedQuery(1, &a));
    EXPECT_EQ(-1, envInfo.osVersion(&version));
    EXPECT_EQ(-1, envInfo.osVersionString(&text));
    EXPECT_EQ(-1, envInfo.keyboard(&a, &b, &c));
    EXPECT_EQ(-1, envInfo.reservedQuery2(1, &a));
    EXPECT_EQ(-1, envInfo.downloadDirectory(&text));
    EXPECT_EQ(-1, envInfo.installDirectory(&text));
    EXPECT_EQ(-1, envInfo.serialNumber(&a));
    EXPECT_EQ(-1, envInfo.uuid(&a));
    EXPECT_EQ(-1, envInfo.terminalFirm(&a));
    EXPECT_EQ(-1, envInfo.connectedMachine(&a));
    EXPECT_EQ(-1, envInfo.channelName(&text));
    EXPECT_EQ(-1, envInfo.channelVersion(&text));
    EXPECT_EQ(-1, envInfo.lang(&a));
    EXPECT_EQ(-1, envInfo.hvaHost(&text));
    EXPECT_EQ(-1, envInfo.iPadFlag(&a));
    // These queries have no output argument; -1 is the returned value itself.
    const int results[] = {envInfo.hfnPort(),         envInfo.autoLogin(),
                           envInfo.secondaryLogin(),  envInfo.secondaryTerminal(),
                           envInfo.isPrimaryTerminal(), envInfo.dualPc()};
    for (int result : results) {
        EXPECT_EQ(-1, result);
    }
    // timeZone returns nothing, so the unchanged text is the only evidence that it gave no answer.
    envInfo.timeZone(&text);
    EXPECT_EQ("kept", text);
    EXPECT_EQ(5, a);
    EXPECT_EQ(lazt::Version(1, 2, 3), version);
    EXPECT_TRUE(envInfo.isHva());
    EXPECT_FALSE(envInfo.isFesk());
}

}  // namespace
