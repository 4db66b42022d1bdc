/*
 * Checks the bundle request down to its exact JSON text and runs the copy-reply parser over a
 * table of good and bad replies. The table also pins what the outputs hold after a failed parse,
 * because the parser stores the flag before it looks for the file.
 */
#include <lazu_bundlemessages.h>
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

#include <lazt_bundle.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using kemd::Datum;

// Logs into a test observer; builds one-payload messages.
class BundleMessagesTest : public lazu_messagetest::MessageTest {
};

TEST_F(BundleMessagesTest, BundleRequestIsJsonInInsertionOrder)
{
    lazt::Bundle bundle;
    bundle.name    = "app";
    bundle.version = lazt::Version(1, 4, 1);
    bundle.sha     = "0f3a";
    hudt::Message request;
    lazu::BundleMessages::buildBundleRequest(&request, bundle, &d_factory);
    // Asserted, not just expected, because the next lines index the first payload.
    ASSERT_EQ(1u, request.payload().size());
    EXPECT_EQ("application/json", request.payload()[0].type());
    std::string json;
    kuwb::BlobUtil::copyToString(&json, request.payload()[0].data());
    // Comparing the whole text fixes the key order and the absence of spaces as well as the
    // values.
    EXPECT_EQ("{\"bundle\":\"app\",\"version\":\"1.4.1\",\"sha\":\"0f3a\"}", json);

    // The major number has ten digits, which is over the limit for version text, so the version
    // becomes empty; the request is still built with its other fields intact.
    bundle.version = lazt::Version(1000000000, 0, 0);
    hudt::Message tooLong;
    lazu::BundleMessages::buildBundleRequest(&tooLong, bundle, &d_factory);
    kuwb::BlobUtil::copyToString(&json, tooLong.payload()[0].data());
    EXPECT_EQ("{\"bundle\":\"app\",\"version\":\"\",\"sha\":\"0f3a\"}", json);
}

TEST_F(BundleMessagesTest, CopyReplies)
{
    // The refused reply with an empty file still parses, as the file must be present but may be
    // empty. The third row leaves out the file: the parse fails, yet the false flag has been
    // stored.
    const struct {
        hudt::Message message;
        bool          ok;
        bool          success;
        const char   *file;
    } cases[] = {
        {text("{\"success\":true,\"file\":\"c:/copy\"}"), true, true, "c:/copy"},
        {message({{"success", Datum::createBoolean(false)}, {"file", str("")}}),
         true, false, ""},
        {text("{\"success\":false}"), false, false, "none"},
        {text("{\"success\":true,\"file\":1}"), false, true, "none"},
        {text("{\"file\":\"f\"}"), false, true, "none"},
        {text("[]"), false, true, "none"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The outputs start at true and "none" so that the table can tell a stored value from an
        // untouched one. For "[]" both must keep these values, as the parser gives up before
        // reading a field.
        bool        success = true;
        std::string file    = "none";
        // The row number is streamed into the checks because the loop would otherwise not show
        // which reply failed.
        EXPECT_EQ(cases[i].ok, lazu::BundleMessages::parseCopyResponse(
                                   &success, &file, cases[i].message))
            << i;
        EXPECT_EQ(cases[i].success, success) << i;
        EXPECT_EQ(cases[i].file, file) << i;
    }
}

}  // namespace
