/*
 * Checks both reply parsers through return value, outputs and log together, since a failure shows
 * in all three. Tables of JSON texts cover the field rules, and datums sent through the fixture's
 * message() cover integer types that JSON text does not spell out. The outputs start from marker
 * values such as 99, so a value that was not written can be told from a parsed one. Log checks
 * compare the whole list of messages so far, which makes the order of calls within a test matter.
 */
#include <lazu_stdmessageutil.h>
#include <lazu_messagetest.t.h>

#include <laze_hudmessageutil.h>

#include <hudt_message.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using kemd::Datum;
using lazu::StdMessageUtil;

// Adds a view of the log limited to the parsers' own category, so messages logged elsewhere while
// a payload is decoded do not disturb the counts.
class StdMessageUtilTest : public lazu_messagetest::MessageTest {
  protected:
    std::vector<std::string> errors() const
    {
        // Builds a fresh list from the observer on each call and clears nothing, so a second call
        // in the same test returns the earlier messages again.
        std::vector<std::string> out;
        for (const auto &p : d_observer.publications()) {
            if (p.category == "lazu.stdmessageutil") {
                EXPECT_EQ(kivl_Severity::e_ERROR, p.severity) << p.message;
                out.push_back(p.message);
            }
        }
        return out;
    }
};

TEST_F(StdMessageUtilTest, StatusReplies)
{
    const struct {
        const char *json;
        bool        ok;
        int         status;
        const char *statusMessage;
    } cases[] = {
        {"{\"status\":true}", true, 0, "unchanged"},
        {"{\"status\":false,\"statusMessage\":\"refused\"}", true, -1, "refused"},
        {"{\"istatus\":3.9}", true, 3, "unchanged"},
        {"{\"istatus\":-2,\"status\":true}", true, -2, "unchanged"},
        {"{\"istatus\":\"7\",\"status\":true}", true, 0, "unchanged"},
        {"{\"status\":true,\"statusMessage\":5}", true, 0, "unchanged"},
        {"{\"statusMessage\":\"only\"}", false, 99, "unchanged"},
        {"{\"status\":1}", false, 99, "unchanged"},
    };
    // Both outputs are reset for each row; 99 and "unchanged" in the table therefore mean that the
    // parser left them alone.
    for (const auto &c : cases) {
        int         status        = 99;
        std::string statusMessage = "unchanged";
        EXPECT_EQ(c.ok, StdMessageUtil::parseStatus(&status, &statusMessage,
                                                    text(c.json)))
            << c.json;
        EXPECT_EQ(c.status, status) << c.json;
        EXPECT_EQ(c.statusMessage, statusMessage) << c.json;
    }
    // Two rows expect failure, the one with just a "statusMessage" and the one whose "status" is
    // the number 1, and each logs one message.
    EXPECT_EQ(std::vector<std::string>(2, "parse error"), errors());

    // BSON gives the same as JSON; an integer status is read too.
    int         status = 99;
    std::string statusMessage;
    ASSERT_TRUE(StdMessageUtil::parseStatus(
        &status, &statusMessage,
        message({{"istatus", Datum::createInteger(4)},
                 {"statusMessage", Datum::createStringRef("m", nullptr)}})));
    EXPECT_EQ(4, status);
    EXPECT_EQ("m", statusMessage);
    // The value is 2^32 + 6, or 4294967302, which does not fit an int; dropping the high half
    // leaves 6.
    ASSERT_TRUE(StdMessageUtil::parseStatus(
        &status, &statusMessage,
        message({{"istatus", Datum::createInteger64(1LL << 32 | 6, nullptr)}})));
    EXPECT_EQ(6, status) << "the low 32 bits";
}

TEST_F(StdMessageUtilTest, StatusFailures)
{
    int         status = 99;
    std::string statusMessage;
    EXPECT_FALSE(StdMessageUtil::parseStatus(&status, &statusMessage,
                                             hudt::Message()));
    EXPECT_FALSE(StdMessageUtil::parseStatus(&status, &statusMessage,
                                             text("[1,2]")));
    // Text that does not decode makes parseStatus return false without a message in this category,
    // which is why three failing calls leave two entries below.
    EXPECT_FALSE(StdMessageUtil::parseStatus(&status, &statusMessage,
                                             text("{bad")));
    EXPECT_EQ((std::vector<std::string>{"no payload", "json should be map"}),
              errors());
    EXPECT_EQ(99, status);
}

TEST_F(StdMessageUtilTest, ProgressReplies)
{
    int  progress = 0, total = 0;
    bool incremental = false;
    // A fraction is cut off, not rounded: 10.7 is read as 10.
    ASSERT_TRUE(StdMessageUtil::parseProgress(
        &progress, &total, &incremental,
        text("{\"total\":10.7,\"progress\":3,\"incremental\":true}")));
    EXPECT_EQ(3, progress);
    EXPECT_EQ(10, total);
    EXPECT_TRUE(incremental);

    ASSERT_TRUE(StdMessageUtil::parseProgress(
        &progress, &total, &incremental,
        message({{"total", Datum::createInteger(20)},
                 {"progress", Datum::createInteger64(20, nullptr)},
                 {"incremental", Datum::createBoolean(false)}})));
    EXPECT_EQ(20, progress);
    EXPECT_EQ(20, total);
    EXPECT_FALSE(incremental);
    // This has to come before the failure table, because messages logged there would stay in the
    // list.
    EXPECT_TRUE(errors().empty());

    const struct {
        hudt::Message message;
        const char   *error;  // null: none logged
    } failures[] = {
        {hudt::Message(), "no payload"},
        {text("{\"total\":1,\"progress\":1,\"incremental\":true}",
              "application/json; charset=utf-8"),
         "bad type"},
        {text("{\"total\":1,\"progress\":1,\"incremental\":true}", "text/json"),
         "bad type"},
        {text("{oops"), nullptr},
        {text("7"), "json should be map"},
        {text("{\"total\":1,\"progress\":1}"), "parse error"},
        {text("{\"total\":1,\"progress\":\"1\",\"incremental\":true}"),
         "parse error"},
        {text("{\"progress\":1,\"incremental\":true}"), "parse error"},
        {text("{\"total\":1,\"progress\":1,\"incremental\":1}"), "parse error"},
    };
    // Collects the expected messages in table order. The row with a null error adds none, so nine
    // failing rows give eight messages.
    std::vector<std::string> expected;
    for (const auto &f : failures) {
        // The outputs are not reset between rows, so a row checks the return value and, through
        // the list, the message.
        EXPECT_FALSE(StdMessageUtil::parseProgress(&progress, &total,
                                                   &incremental, f.message))
            << (f.error ? f.error : "decode failure");
        if (f.error) {
            expected.push_back(f.error);
        }
    }
    EXPECT_EQ(expected, errors());

    // The same payload with a parameter is a valid document all the same.
    kemd::ManagedDatum document;
    // Index 1 is the charset row, so moving rows in the table changes what this checks. Success
    // here shows that the refusal came from the content type and not from the text.
    EXPECT_TRUE(laze::HudMessageUtil::loadPayload(
        &document, failures[1].message));
}

}  // namespace
