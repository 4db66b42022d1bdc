#include <lazu_envinfomessages.h>
#include <lazu_messagetest.t.h>

#include <laze_hudmessageutil.h>

#include <hudt_message.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <lazt_version.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using kemd::Datum;

// Logs into a test observer; builds one-payload messages.
class EnvInfoMessagesTest : public lazu_messagetest::MessageTest {
};

using lazu::EnvInfoMessages;

TEST_F(EnvInfoMessagesTest, Request)
{
    hudt::Message request;
    EnvInfoMessages::buildRequest(&request, "REQUEST", &d_factory);
    ASSERT_EQ(1u, request.payload().size());
    EXPECT_EQ("application/bson", request.payload()[0].type());
    const kemd::ManagedDatum document = decoded(request);
    EXPECT_EQ(std::vector<std::string>{"command"}, keys(document.datum()));
    EXPECT_EQ("REQUEST", document.datum().theMap()[0].value().theString());
}

TEST_F(EnvInfoMessagesTest, EveryFieldFromAFullReply)
{
    const std::string json =
        "{\"SN\":1,\"UUID\":2,\"TerminalFirmId\":3,\"Version\":4,"
        "\"VersionString\":\"v4\",\"OsVersion\":[10,0,19045],"
        "\"OsVersionString\":\"os\",\"KeyboardType\":5,\"KeyboardSubType\":6,"
        "\"KeyboardModel\":7,\"ConnectedMachine\":8,"
        "\"DistributionChannelName\":\"dn\",\"DistributionChannelVersion\":\"dv\","
        "\"TempDir\":\"t\",\"Utf8TempDir\":\"u\",\"DownloadDir\":\"d\","
        "\"LogDir\":\"l\",\"InstallDir\":\"i\",\"Lang\":9.9,"
        "\"LarVersion\":[1,4,2],\"iPad\":10,\"TimeZone\":\"tz\","
        "\"AutologinTerminal\":11,\"SecondaryloginTerminal\":12,"
        "\"SecondaryTerminal\":13,\"DualPC\":14,\"HfnPort\":15,"
        "\"isLimitedLogging\":16,\"isFesk\":17}";
    EnvInfoMessages::Reply reply;
    ASSERT_TRUE(EnvInfoMessages::parseReply(&reply, text(json)));
    const std::optional<std::int64_t> numbers[] = {
        reply.serialNumber, reply.uuid, reply.terminalFirmId, reply.version,
        reply.keyboardType, reply.keyboardSubType, reply.keyboardModel,
        reply.connectedMachine, reply.lang, reply.iPad, reply.autologinTerminal,
        reply.secondaryloginTerminal, reply.secondaryTerminal, reply.dualPC,
        reply.hfnPort, reply.isLimitedLogging, reply.isFesk};
    const std::int64_t expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                     14, 15, 16, 17};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(std::optional<std::int64_t>(expected[i]), numbers[i]) << i;
    }
    EXPECT_EQ("v4", reply.versionString.value_or("?"));
    EXPECT_EQ("os", reply.osVersionString.value_or("?"));
    EXPECT_EQ("dn", reply.distributionChannelName.value_or("?"));
    EXPECT_EQ("dv", reply.distributionChannelVersion.value_or("?"));
    EXPECT_EQ("t", reply.tempDir.value_or("?"));
    EXPECT_EQ("u", reply.utf8TempDir.value_or("?"));
    EXPECT_EQ("d", reply.downloadDir.value_or("?"));
    EXPECT_EQ("l", reply.logDir.value_or("?"));
    EXPECT_EQ("i", reply.installDir.value_or("?"));
    EXPECT_EQ("tz", reply.timeZone.value_or("?"));
    EXPECT_EQ(std::optional<lazt::Version>(lazt::Version(10, 0, 19045)),
              reply.osVersion);
    EXPECT_EQ(std::optional<lazt::Version>(lazt::Version(1, 4, 2)),
              reply.larVersion);

    // BSON integers of both widths read the same.
    EnvInfoMessages::Reply bson;
    ASSERT_TRUE(EnvInfoMessages::parseReply(
        &bson, message({{"SN", Datum::createInteger(-3)},
                        {"UUID", i64(1LL << 40)}})));
    EXPECT_EQ(-3, bson.serialNumber.value_or(0));
    EXPECT_EQ(1LL << 40, bson.uuid.value_or(0));
    EXPECT_FALSE(bson.version.has_value());
}

TEST_F(EnvInfoMessagesTest, TheFirstRefusedFieldEndsTheReading)
{
    EnvInfoMessages::Reply empty;
    ASSERT_TRUE(EnvInfoMessages::parseReply(&empty, text("{}")));
    EXPECT_FALSE(empty.serialNumber || empty.logDir || empty.osVersion ||
                 empty.isFesk);

    EnvInfoMessages::Reply keyboard;
    ASSERT_TRUE(EnvInfoMessages::parseReply(
        &keyboard,
        text("{\"SN\":1,\"UUID\":2,\"TerminalFirmId\":3,\"Version\":4,"
             "\"KeyboardType\":\"pc\",\"KeyboardSubType\":6,\"LogDir\":\"l\","
             "\"isFesk\":1}")));
    EXPECT_EQ(4, keyboard.version.value_or(0));
    EXPECT_EQ(std::optional<std::int64_t>(0), keyboard.keyboardType)
        << "a refused number is a non-null 0";
    EXPECT_FALSE(keyboard.keyboardSubType.has_value());
    EXPECT_FALSE(keyboard.logDir.has_value());
    EXPECT_FALSE(keyboard.isFesk.has_value());

    EnvInfoMessages::Reply version;
    ASSERT_TRUE(EnvInfoMessages::parseReply(
        &version, text("{\"LogDir\":\"l\",\"LarVersion\":[1,4,2],"
                       "\"OsVersion\":[1,2,3,4],\"HfnPort\":5,"
                       "\"isLimitedLogging\":1,\"isFesk\":1}")));
    EXPECT_EQ("l", version.logDir.value_or("?"));
    EXPECT_TRUE(version.larVersion.has_value());
    EXPECT_FALSE(version.osVersion.has_value());
    EXPECT_FALSE(version.hfnPort || version.isLimitedLogging || version.isFesk);

    EnvInfoMessages::Reply string;
    string.timeZone = "kept";
    ASSERT_TRUE(EnvInfoMessages::parseReply(
        &string, text("{\"LogDir\":5,\"TimeZone\":\"tz\",\"HfnPort\":5}")));
    EXPECT_FALSE(string.logDir.has_value()) << "a refused string is untouched";
    EXPECT_EQ("kept", string.timeZone.value_or("?"));
    EXPECT_FALSE(string.hfnPort.has_value());
}

TEST_F(EnvInfoMessagesTest, RepliesThatAreNotMaps)
{
    EnvInfoMessages::Reply reply;
    EXPECT_FALSE(EnvInfoMessages::parseReply(&reply, text("[1,2]")));
    EXPECT_FALSE(EnvInfoMessages::parseReply(&reply, text("{")));
    EXPECT_FALSE(EnvInfoMessages::parseReply(&reply, hudt::Message()));
    EXPECT_TRUE(logged("lazu.EnvInfoMessages", kivl_Severity::e_ERROR).empty());
}

}  // namespace
