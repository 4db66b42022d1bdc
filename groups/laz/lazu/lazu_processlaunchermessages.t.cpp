#include <lazu_processlaunchermessages.h>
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

#include <kyrma_testallocator.h>

#include <optional>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using kemd::Datum;

// Logs into a test observer; builds one-payload messages.
class ProcessLauncherMessagesTest : public lazu_messagetest::MessageTest {
};

TEST_F(ProcessLauncherMessagesTest, RequestsAreBsonMapsWithTheirKeysInOrder)
{
    hudt::Message request;
    lazu::ProcessLauncherMessages::buildRegisterRequest(&request,
                                                        "term.allevents",
                                                        &d_factory);
    lazu::ProcessLauncherMessages::buildLaunchRequest(&request, "notepad.exe",
                                                      "-n a.txt", &d_factory);
    ASSERT_EQ(2u, request.payload().size());
    EXPECT_EQ("application/bson", request.payload()[0].type());
    EXPECT_EQ("application/bson", request.payload()[1].type());

    const kemd::ManagedDatum registration = decoded(request);
    EXPECT_EQ(std::vector<std::string>{"register"}, keys(registration.datum()));
    EXPECT_EQ("term.allevents",
              registration.datum().theMap().find("register")->theString());

    hudt::Message launchOnly;
    launchOnly.payload().push_back(request.payload()[1]);
    const kemd::ManagedDatum launch = decoded(launchOnly);
    EXPECT_EQ((std::vector<std::string>{"arguments", "process", "type"}),
              keys(launch.datum()));
    const kemd::DatumMapRef fields = launch.datum().theMap();
    EXPECT_EQ("-n a.txt", fields.find("arguments")->theString());
    EXPECT_EQ("notepad.exe", fields.find("process")->theString());
    ASSERT_EQ(Datum::e_INTEGER, fields.find("type")->type());
    EXPECT_EQ(100, fields.find("type")->theInteger());
}

TEST_F(ProcessLauncherMessagesTest, PublishMessages)
{
    lazu::ProcessLauncherMessages::Fields fields;
    fields["b"] = Datum::createInteger(2);
    fields["a"] = str("one");
    const struct {
        int         operation;
        const char *key;
    } cases[] = {{0, "publish"}, {1, "update"}, {7, ""}, {-1, ""}};
    for (const auto &c : cases) {
        hudt::Message message;
        lazu::ProcessLauncherMessages::buildPublishMessage(&message, c.operation,
                                                           fields, &d_factory);
        ASSERT_EQ(1u, message.payload().size());
        EXPECT_EQ("application/bson", message.payload()[0].type());
        const kemd::ManagedDatum document = decoded(message);
        EXPECT_EQ((std::vector<std::string>{c.key, "data"}), keys(document.datum()))
            << c.operation;
        EXPECT_EQ("", document.datum().theMap()[0].value().theString());
        const Datum &data = document.datum().theMap()[1].value();
        EXPECT_EQ((std::vector<std::string>{"a", "b"}), keys(data)) << "key order";
        EXPECT_EQ("one", data.theMap()[0].value().theString());
        EXPECT_EQ(2, data.theMap()[1].value().theInteger());
    }
}

TEST_F(ProcessLauncherMessagesTest, StateReports)
{
    const struct {
        hudt::Message               message;
        int                         rc;
        int                         state;
        int                         pid;
        std::optional<std::int64_t> exitCode;
        const char                 *text;
        const char                 *error;
    } cases[] = {
        {message({{"state", Datum::createInteger(2)},
                  {"pid", Datum::createInteger(40)},
                  {"message", str("ended")}}),
         0, 2, 40, std::nullopt, "ended", nullptr},
        {message({{"state", Datum::createInteger(1)},
                  {"pid", i64(41)},
                  {"exitcode", i64(-5)},
                  {"message", str("")}}),
         0, 1, 41, -5, "", nullptr},
        {text("{\"state\":2.0,\"pid\":42.9,\"exitcode\":3,\"message\":\"j\"}"),
         0, 2, 42, 3, "j", nullptr},
        {message({{"state", Datum::createInteger(3)},
                  {"pid", Datum::createInteger(43)},
                  {"message", str("x")}}),
         -1, 7, 43, std::nullopt, "x", "invalid process state"},
        {message({{"state", Datum::createInteger(-1)},
                  {"pid", Datum::createInteger(44)},
                  {"message", str("x")}}),
         -1, 7, 44, std::nullopt, "x", "invalid process state"},
        {message({{"state", Datum::createInteger(0)},
                  {"pid", Datum::createInteger(45)}}),
         -1, 7, 45, std::nullopt, "before", "parse error"},
        {message({{"state", Datum::createInteger(0)},
                  {"pid", Datum::createInteger(46)},
                  {"exitcode", str("0")},
                  {"message", str("x")}}),
         -1, 7, 46, 0, "before", "parse error"},
        {message({{"pid", Datum::createInteger(47)},
                  {"message", str("x")}}),
         -1, 7, 6, 99, "before", "parse error"},
        {text("[2]"), -1, 7, 6, 99, "before", "parse error"},
        {hudt::Message(), -1, 7, 6, 99, "before", "parse error"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto                 &c        = cases[i];
        int                         state    = 7;
        int                         pid      = 6;
        std::optional<std::int64_t> exitCode = 99;
        std::string                 text     = "before";
        EXPECT_EQ(c.rc, lazu::ProcessLauncherMessages::parseProcessState(
                            &state, &pid, &exitCode, &text, c.message))
            << i;
        EXPECT_EQ(c.state, state) << i;
        EXPECT_EQ(c.pid, pid) << i;
        EXPECT_EQ(c.exitCode, exitCode) << i;
        EXPECT_EQ(c.text, text) << i;
        const auto errors = logged("lazu.ProcessLauncherMessages",
                                   kivl_Severity::e_ERROR);
        if (c.error) {
            ASSERT_FALSE(errors.empty()) << i;
            EXPECT_EQ(c.error, errors.back()) << i;
        }
        d_observer.clear();
    }
}

TEST_F(ProcessLauncherMessagesTest, TerminalStatusIsCopiedIntoTheMap)
{
    kyrma::TestAllocator                  allocator;
    lazu::ProcessLauncherMessages::Status status;
    status.emplace("term.serverconfig", kemd::ManagedDatum(&allocator));
    status.at("term.serverconfig").adopt(Datum::copyString(
        "a previous value long enough to allocate", &allocator));
    {
        const hudt::Message update = message(
            {{"term.serverconfig", Datum::createInteger(1)},
             {"term.login", str("a login text long enough to need a block")}});
        ASSERT_EQ(0, lazu::ProcessLauncherMessages::parseTerminalStatus(
                         update, &status, &allocator));
    }
    ASSERT_EQ(2u, status.size());
    EXPECT_EQ(Datum::createInteger(1), status.at("term.serverconfig").datum());
    EXPECT_EQ("a login text long enough to need a block",
              status.at("term.login").datum().theString())
        << "valid after the message is gone";
    EXPECT_EQ(1, allocator.numBlocksInUse()) << "the replaced value is freed";

    const hudt::Message untouchedBy[] = {hudt::Message(), text("[1]"),
                                         text("{x"), text("3")};
    for (const hudt::Message &m : untouchedBy) {
        EXPECT_EQ(-1, lazu::ProcessLauncherMessages::parseTerminalStatus(
                          m, &status, &allocator));
        EXPECT_EQ(2u, status.size());
    }
    EXPECT_TRUE(logged("laze.bmu", kivl_Severity::e_ERROR).empty());
    EXPECT_TRUE(logged("lazu.ProcessLauncherMessages", kivl_Severity::e_ERROR)
                    .empty());
    status.clear();
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
