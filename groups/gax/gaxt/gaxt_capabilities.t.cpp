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
    levels.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                     kivl_Severity::e_TRACE, 0, 0);
    kivl_LoggerManager manager(&observer, levels);

    kyrma::TestAllocator ta;
    {
        gaxt::Capabilities capabilities(&ta);
        capabilities.addCapability("fileDialogs", "desktop",
                                   kemt::Date(2027, 3, 1));
        capabilities.addCapability("fileDialogs", "someoneElse",
                                   kemt::Date(2030, 1, 1));
        capabilities.addCapability("printing", "print-team");

        EXPECT_TRUE(capabilities.hasCapability("fileDialogs"));
        EXPECT_FALSE(capabilities.hasCapability("FileDialogs"));
        EXPECT_EQ(nullptr, capabilities.findCapability("missing"));

        const gaxt::CapabilityRecord *first =
                                  capabilities.findCapability("fileDialogs");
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
    EXPECT_EQ((std::vector<std::string>{"Adding capability: fileDialogs",
                                        "Adding capability: printing"}),
              messages);
}

TEST(FormatNumberIntoTest, FormatsThroughTheNumberFormatDriver)
{
    char text[32];
    EXPECT_TRUE(gaxt::formatNumberInto(text, "n|d2", 1234.567, sizeof text));
    EXPECT_NE(std::string::npos, std::string(text).find("1234.57"));
    EXPECT_FALSE(gaxt::formatNumberInto(text, "n|d2", 1.0, 1));
    EXPECT_FALSE(gaxt::formatNumberInto(text, "n|d2", 123456789.0, 4));
}

}  // namespace
