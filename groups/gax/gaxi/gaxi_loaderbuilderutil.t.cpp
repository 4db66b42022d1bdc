#include <gaxi_loaderbuilderutil.h>

#include <gaxt_loaderconfiguration.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gaxt::BundleConfig;
using gaxi::LoaderBuilderUtil;
using gaxt::LoaderConfiguration;

// A one-line description of what one override produced: the loader
// selection, then for a redirect "name|version|" and the loader's
// selection, then the bundle kind and path.
std::string describe(const gaxt::LoaderConfiguration &config)
{
    auto bundle = [](const gaxt::BundleConfig &b) {
        std::string result = b.selectionName();
        if (b.selectionId() == gaxt::BundleConfig::e_SELECTION_ID_DISK
            || b.selectionId() == gaxt::BundleConfig::e_SELECTION_ID_ARCHIVE) {
            result += ":" + std::string(b.disk().path());
        }
        return result;
    };
    std::string result = config.selectionName();
    if (config.selectionId() == gaxt::LoaderConfiguration::e_SELECTION_ID_SEARCHING) {
        return result + " " + bundle(config.searching());
    }
    if (config.selectionId() == gaxt::LoaderConfiguration::e_SELECTION_ID_REDIRECT) {
        const auto &redirects = config.redirect().redirects();
        if (redirects.size() != 1) {
            return result + " entries:" + std::to_string(redirects.size());
        }
        const gaxt::RedirectConfig &entry = redirects[0];
        result += " " + std::string(entry.name()) + "|"
                  + (entry.version() ? std::string(*entry.version()) : "-")
                  + "|";
        if (entry.underlyingName() || entry.underlyingVersion()) {
            result += "underlying set|";
        }
        return result + entry.loader().selectionName() + " "
               + bundle(entry.loader().direct());
    }
    return result;
}

TEST(LoaderBuilderUtilTest, OverrideTexts)
{
    const struct {
        int         line;
        const char *text;
        const char *expected;
    } rows[] = {
        {__LINE__, "/opt/apps/trade.btar", "searching archive:/opt/apps/trade.btar"},
        {__LINE__, "/opt/apps/trade.BTAR", "searching disk:/opt/apps/trade.BTAR"},
        {__LINE__, "/opt/apps/trade", "searching disk:/opt/apps/trade"},
        {__LINE__, ".btar", "searching disk:.btar"},
        {__LINE__, "a.btar", "searching archive:a.btar"},
        {__LINE__, "", "searching disk:"},
        {__LINE__, "D:\\apps\\trade.btar", "searching archive:D:\\apps\\trade.btar"},
        {__LINE__, "trade-1.2.3=/home/dev/trade",
         "redirect trade|1.2.3|direct disk:/home/dev/trade"},
        {__LINE__, "trade=/home/dev/trade.btar",
         "redirect trade|-|direct archive:/home/dev/trade.btar"},
        {__LINE__, "core-lib-2.4=/b", "redirect core-lib|2.4|direct disk:/b"},
        {__LINE__, "App=/b", "redirect pp|-|direct disk:/b"},
        {__LINE__, "x2=/b", "redirect |-|direct disk:/b"},
        {__LINE__, "trade-=X", "redirect trade-|-|direct disk:X"},
        {__LINE__, "trade=", "redirect trade|-|direct disk:"},
        {__LINE__, "=", "redirect |-|direct disk:"},
        {__LINE__, "a=b=c", "redirect a|-|direct disk:b=c"},
        {__LINE__, "lib-1.0=D:\\dev\\lib.btar",
         "redirect lib|1.0|direct archive:D:\\dev\\lib.btar"},
    };
    for (const auto &row : rows) {
        kyrma::TestAllocator ta;
        {
            gaxt::LoaderConfiguration config(&ta);
            EXPECT_EQ(0, LoaderBuilderUtil::parseOverride(&config, row.text))
                << "line " << row.line;
            EXPECT_EQ(row.expected, describe(config)) << "line " << row.line;
            // Also through the list form with exactly one text: no list.
            gaxt::LoaderConfiguration viaList(&ta);
            EXPECT_EQ(0, LoaderBuilderUtil::parseOverrides(
                             &viaList, std::vector<std::string>{row.text}));
            EXPECT_TRUE(viaList == config) << "line " << row.line;
        }
        EXPECT_EQ(0, ta.numBlocksInUse()) << "line " << row.line;
    }
}

TEST(LoaderBuilderUtilTest, OverrideLists)
{
    gaxt::LoaderConfiguration config;
    EXPECT_EQ(0, LoaderBuilderUtil::parseOverrides(
                     &config, std::vector<std::string_view>{
                                  "trade-1=/a", "/b.btar"}));
    ASSERT_EQ(gaxt::LoaderConfiguration::e_SELECTION_ID_SEQUENTIAL,
              config.selectionId());
    const auto &items = config.sequential().loaders();
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("redirect trade|1|direct disk:/a", describe(items[0]));
    EXPECT_EQ("searching archive:/b.btar", describe(items[1]));

    gaxt::LoaderConfiguration empty;
    EXPECT_EQ(0, LoaderBuilderUtil::parseOverrides(&empty,
                                                   std::vector<std::string>{}));
    ASSERT_EQ(gaxt::LoaderConfiguration::e_SELECTION_ID_SEQUENTIAL,
              empty.selectionId());
    EXPECT_TRUE(empty.sequential().loaders().empty());
}

TEST(LoaderBuilderUtilTest, RequiresDownloader)
{
    gaxt::LoaderConfiguration config;
    EXPECT_FALSE(LoaderBuilderUtil::requiresDownloader(config));  // undefined
    config.makeDownloading();
    EXPECT_TRUE(LoaderBuilderUtil::requiresDownloader(config));
    for (int id : {gaxt::LoaderConfiguration::e_SELECTION_ID_DIRECT,
                   gaxt::LoaderConfiguration::e_SELECTION_ID_SEARCHING,
                   gaxt::LoaderConfiguration::e_SELECTION_ID_DISK,
                   gaxt::LoaderConfiguration::e_SELECTION_ID_ARCHIVE}) {
        ASSERT_EQ(0, config.makeSelection(id));
        EXPECT_FALSE(LoaderBuilderUtil::requiresDownloader(config)) << id;
    }

    // A sequential list of a "disk" item and a "redirect" whose only
    // entry's loader is "downloading".
    auto &loaders = config.makeSequential().loaders();
    loaders.resize(2);
    loaders[0].makeDisk().path() = "/d";
    loaders[1].makeRedirect().redirects().resize(1);
    EXPECT_FALSE(LoaderBuilderUtil::requiresDownloader(config));
    loaders[1].redirect().redirects()[0].loader().makeDownloading();
    EXPECT_TRUE(LoaderBuilderUtil::requiresDownloader(config));

    // Nested lists are searched too.
    gaxt::LoaderConfiguration outer;
    outer.makeSequential().loaders().push_back(config);
    EXPECT_TRUE(LoaderBuilderUtil::requiresDownloader(outer));
}

}  // namespace
