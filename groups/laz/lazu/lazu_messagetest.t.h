#ifndef INCLUDED_LAZU_MESSAGETEST_T
#define INCLUDED_LAZU_MESSAGETEST_T

// Test support shared by the message tests of this package (not part of
// the library): a fixture that logs into a test observer and builds
// one-payload messages.  Each test file derives its own fixture from it.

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

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lazu_messagetest {

class MessageTest : public ::testing::Test {
  protected:
    typedef kemd::Datum Datum;

    MessageTest()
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

    // The keys of a map, in order.
    static std::vector<std::string> keys(const Datum &map)
    {
        std::vector<std::string> out;
        for (const kemd::DatumMapEntry &entry : map.theMap()) {
            out.emplace_back(entry.key());
        }
        return out;
    }

    kivl_TestObserver                   d_observer;
    std::unique_ptr<kivl_LoggerManager> d_logging;
    kuwb::PooledBlobBufferFactory       d_factory{64};
};

}  // namespace lazu_messagetest

#endif
