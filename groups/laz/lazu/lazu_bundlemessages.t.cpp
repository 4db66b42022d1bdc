#include <lazu_bundlemessages.h>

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
class BundleMessagesTest : public ::testing::Test {
  protected:
    BundleMessagesTest()
    {
        kivl_LoggerManagerConfiguration configuration;
        configuration.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                                kivl_Severity::e_TRACE, 0, 0);
        d_logging.reset(new kivl_LoggerManager(&d_observer, configuration));
    }

    // A map of `entries` (values made with the default allocator) in
    // `format`; the map is destroyed once encoded.
    hudt::Message message(std::initializer_list<std::pair<const char *, Datum>> entries,
                          int format = 700)
    {
        kemd::DatumMapBuilder builder;
        for (const auto &entry : entries) {
            builder.pushBack(entry.first, entry.second);
        }
        kemd::ManagedDatum document;
        document.adopt(builder.commit());
        hudt::Message result;
        laze::HudMessageUtil::addPayload(&result, document.datum(), &d_factory,
                                         format);
        return result;
    }
    hudt::Message text(const std::string &bytes,
                       const char        *type = "application/json")
    {
        hudt::Message result;
        laze::HudMessageUtil::addPayload(&result, bytes, &d_factory, nullptr,
                                         type);
        return result;
    }
    // The first payload of `message` decoded (BSON or JSON).
    kemd::ManagedDatum decoded(const hudt::Message &message, int *format = nullptr)
    {
        kemd::ManagedDatum result;
        EXPECT_TRUE(laze::HudMessageUtil::loadPayload(&result, message, format));
        return result;
    }
    // The messages logged in `category` at `severity`.
    std::vector<std::string> logged(const char *category, int severity) const
    {
        std::vector<std::string> out;
        for (const auto &p : d_observer.publications()) {
            if (p.category == category && p.severity == severity) {
                out.push_back(p.message);
            }
        }
        return out;
    }
    static Datum str(const char *text) { return Datum::createStringRef(text, nullptr); }
    static Datum i64(std::int64_t value) { return Datum::createInteger64(value, nullptr); }

    kivl_TestObserver                   d_observer;
    std::unique_ptr<kivl_LoggerManager> d_logging;
    kuwb::PooledBlobBufferFactory       d_factory{64};
};

// The keys of a map, in order.
[[maybe_unused]] std::vector<std::string> keys(const Datum &map)
{
    std::vector<std::string> out;
    for (const kemd::DatumMapEntry &entry : map.theMap()) {
        out.emplace_back(entry.key());
    }
    return out;
}

TEST_F(BundleMessagesTest, BundleRequestIsJsonInInsertionOrder)
{
    lazt::Bundle bundle;
    bundle.name    = "app";
    bundle.version = lazt::Version(1, 4, 1);
    bundle.sha     = "0f3a";
    hudt::Message request;
    lazu::BundleMessages::buildBundleRequest(&request, bundle, &d_factory);
    ASSERT_EQ(1u, request.payload().size());
    EXPECT_EQ("application/json", request.payload()[0].type());
    std::string json;
    kuwb::BlobUtil::copyToString(&json, request.payload()[0].data());
    EXPECT_EQ("{\"bundle\":\"app\",\"version\":\"1.4.1\",\"sha\":\"0f3a\"}", json);

    bundle.version = lazt::Version(1000000000, 0, 0);
    hudt::Message tooLong;
    lazu::BundleMessages::buildBundleRequest(&tooLong, bundle, &d_factory);
    kuwb::BlobUtil::copyToString(&json, tooLong.payload()[0].data());
    EXPECT_EQ("{\"bundle\":\"app\",\"version\":\"\",\"sha\":\"0f3a\"}", json);
}

TEST_F(BundleMessagesTest, CopyReplies)
{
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
        bool        success = true;
        std::string file    = "none";
        EXPECT_EQ(cases[i].ok, lazu::BundleMessages::parseCopyResponse(
                                   &success, &file, cases[i].message))
            << i;
        EXPECT_EQ(cases[i].success, success) << i;
        EXPECT_EQ(cases[i].file, file) << i;
    }
}

}  // namespace
