/*
 * Tests the capability table and the number-format callback. The table tests read records back
 * through the lookups, and the first also captures what is logged, since a rejected duplicate must
 * leave no message. Each table lives in an inner block below its test allocator, so that the block
 * count is read after the table is destroyed and shows whether everything was given back.
 */
#include <gaxt_capabilities.h>
#include <gaxt_formatnumber.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kemt_date.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CapabilitiesTest, FirstRegistrationWinsAndLogsOnce)
{
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration levels;
    // Thresholds as low as TRACE let the DEBUG messages of addCapability through to the observer.
    levels.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                     kivl_Severity::e_TRACE, 0, 0);
    kivl_LoggerManager manager(&observer, levels);

    kyrma::TestAllocator ta;
    {
        gaxt::Capabilities capabilities(&ta);
        capabilities.addCapability("fileDialogs", "desktop",
                                   kemt::Date(2027, 3, 1));
        // The same name with another owner and date: the checks below must still find "desktop"
        // and 2027-03-01.
        capabilities.addCapability("fileDialogs", "someoneElse",
                                   kemt::Date(2030, 1, 1));
        // No date is passed, so the default argument kemt::Date() applies, which is checked below
        // as 0001-01-01.
        capabilities.addCapability("printing", "print-team");

        EXPECT_TRUE(capabilities.hasCapability("fileDialogs"));
        // Only the first letter differs in case, which is enough to make it another name.
        EXPECT_FALSE(capabilities.hasCapability("FileDialogs"));
        EXPECT_EQ(nullptr, capabilities.findCapability("missing"));

        const gaxt::CapabilityRecord *first =
                                  capabilities.findCapability("fileDialogs");
        // ASSERT ends the test on a null pointer, because the lines after it dereference the
        // pointer.
        ASSERT_NE(nullptr, first);
        EXPECT_EQ("fileDialogs", first->name());
        EXPECT_EQ("desktop", first->owner());
        EXPECT_EQ(kemt::Date(2027, 3, 1), first->deprecationDate());

        const gaxt::CapabilityRecord *undated =
                                     capabilities.findCapability("printing");
        ASSERT_NE(nullptr, undated);
        EXPECT_EQ(kemt::Date(1, 1, 1), undated->deprecationDate());
        EXPECT_EQ(2u, capabilities.records().size());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());

    std::vector<std::string> messages;
    for (const kivl_TestObserver::Publication &p : observer.publications()) {
        EXPECT_EQ("GAXT.CAPABILITIES", p.category);
        EXPECT_EQ(kivl_Severity::e_DEBUG, p.severity);
        messages.push_back(p.message);
    }
    // Three calls give two messages, in call order: the second "fileDialogs" returned before the
    // logging statement.
    EXPECT_EQ((std::vector<std::string>{"Adding capability: fileDialogs",
                                        "Adding capability: printing"}),
              messages);
}

TEST(CapabilitiesTest, BuiltInCapabilitiesAfterTheEarlierSets)
{
    kyrma::TestAllocator ta;
    {
        gaxt::Capabilities capabilities(&ta);
        std::vector<std::string> order;
        capabilities.addBuiltInCapabilities([&](gaxt::Capabilities *list) {
            EXPECT_EQ(&capabilities, list);
            EXPECT_EQ(0u, list->records().size()) << "the earlier sets come first";
            // One name that the built-in table lacks and one that it has, so that both an extra
            // record and a collision are covered.
            list->addCapability("ENVIRONMENT_FLAG", "env", kemt::Date(2020, 1, 1));
            list->addCapability("CAN_FIX_APP_VERSION", "env", kemt::Date(2030, 2, 2));
        });
        // Lists 21 of the 22 built-in names. CAN_FIX_APP_VERSION is left out because the callback
        // registered it first; its record is checked separately below.
        const struct {
            const char *name;
            int         year, month, day;
        } expected[] = {
            {"RESOLVING_CAN_IGNORE_CACHE", 2013, 9, 1},
            {"CAN_UPDATE_RESOLVER_CACHE", 2013, 9, 1},
            {"UPDATED_LOGGER_DATA", 2013, 12, 31},
            {"HWND_PLUGIN_KEEPS_STATE", 2014, 2, 1},
            {"PROCESSHANDLE_UNREGISTER_FIXED", 2014, 10, 17},
            {"OVERLAPPED_WINDOW_FIX", 2014, 10, 17},
            {"TIMEZONE_ENVINFO_UPDATES", 2014, 11, 17},
            {"INCLUDE_VYT1_EXECUTABLE", 2015, 1, 5},
            {"PROCESS_MEMORY_INFORMATION_BY_PID", 2015, 10, 1},
            {"TRANSPARENT_KVOVYT1_WEBVIEW", 2016, 1, 1},
            {"LOCK_PROTECTED_ACCESS_TO_APP_LIST", 2015, 12, 1},
            {"WIN32_GETWINDOW_AVAILABLE", 2016, 4, 1},
            {"WIN32_SHOWWINDOWASYNC_AVAILABLE", 2016, 6, 1},
            {"JS_CPU_PROFILER_AVAILABLE", 2016, 7, 1},
            {"WIN32_FILESYSTEM_APIS_AVAILABLE", 2016, 11, 1},
            {"CACHESERVICE_GET_CALLBACK_INTERFACE", 2017, 1, 1},
            {"VUSA_HWND_IS_UNSIGNED", 2017, 1, 1},
            {"KVOVYT1_DATATRANSFER_SETDATA_NUMERIC", 2017, 3, 1},
            {"VUSA_SHELL_AVAILABLE", 2017, 5, 1},
            {"VUSA_WTS_AVAILABLE", 2017, 5, 1},
            {"KVOVYT2_OUT_OF_PROCESS_GPU", 2018, 10, 1},
        };
        for (const auto &e : expected) {
            const gaxt::CapabilityRecord *record = capabilities.findCapability(e.name);
            ASSERT_NE(nullptr, record) << e.name;
            EXPECT_EQ(kemt::Date(e.year, e.month, e.day).serialDate(),
                      record->deprecationDate().serialDate())
                << e.name;
            EXPECT_EQ("sorvel", record->owner()) << e.name;
        }
        // The earlier set's record of a built-in name stays.
        const gaxt::CapabilityRecord *fixed = capabilities.findCapability("CAN_FIX_APP_VERSION");
        ASSERT_NE(nullptr, fixed);
        EXPECT_EQ("env", fixed->owner());
        EXPECT_EQ(kemt::Date(2030, 2, 2), fixed->deprecationDate());
        // 22 built-in names plus 2 from the callback, less the 1 they share, make 23.
        EXPECT_EQ(23u, capabilities.records().size());

        // Without a callback only the built-in table runs, and its 22 names are all present by
        // now.
        capabilities.addBuiltInCapabilities();
        EXPECT_EQ(23u, capabilities.records().size()) << "a second call adds nothing";
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(FormatNumberIntoTest, FormatsThroughTheNumberFormatDriver)
{
    char text[32];
    // 1234.567 with two decimals rounds to 1234.57. The check searches for these digits and leaves
    // open what else the text holds.
    EXPECT_TRUE(gaxt::formatNumberInto(text, "n|d2", 1234.567, sizeof text));
    EXPECT_NE(std::string::npos, std::string(text).find("1234.57"));
    // A size of 1 is below the minimum of 2, so even a short value is refused.
    EXPECT_FALSE(gaxt::formatNumberInto(text, "n|d2", 1.0, 1));
    // The nine digits of the whole part alone exceed the 4 bytes offered.
    EXPECT_FALSE(gaxt::formatNumberInto(text, "n|d2", 123456789.0, 4));
}

}  // namespace
