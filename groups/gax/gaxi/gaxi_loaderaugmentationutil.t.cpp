#include <gaxi_loaderaugmentationutil.h>

#include <gaxt_loaderconfiguration.h>
#include <gaxi_loaderconfigurationutil.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

typedef gaxi::LoaderAugmentationUtil    Util;
typedef Util::StartOptions              StartOptions;

// Start options holding `json` (none when empty) under
// "loaderAugmentation", beside an unrelated key.
StartOptions options(const std::string &json)
{
    StartOptions result;
    result[std::pmr::string("verbosity")].adopt(kemd::Datum::createInteger(3));
    if (!json.empty()) {
        kemd::ManagedDatum value;
        EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&value, json))
            << json;
        result[std::pmr::string("loaderAugmentation")] = std::move(value);
    }
    return result;
}

std::string augmentation(const StartOptions &options)
{
    const auto it = options.find(std::string_view("loaderAugmentation"));
    if (it == options.end()) {
        return "(none)";
    }
    std::string text;
    kemd::DatumJsonUtil::encodeToString(&text, it->second.datum());
    return text;
}

const char A[] = R"({"downloading":{}})";
const char SA[] = R"({"searching":{"disk":{"path":"/a"}}})";
const char SB[] = R"({"searching":{"archive":{"path":"/b.btar"}}})";

TEST(LoaderAugmentationUtilTest, ApplyOverrides)
{
    static const struct {
        int                           line;
        std::vector<std::string_view> overrides;
        std::string                   earlier;   // "": none
        std::string                   expected;
    } DATA[] = {
        // Without an earlier augmentation: the overrides alone.
        {__LINE__, {"/a"}, "", SA},
        {__LINE__, {"/a", "/b.btar"}, "",
         std::string(R"({"sequential":{"loaders":[)") + SA + "," + SB
             + "]}}"},
        {__LINE__, {"trade-1.2=/a"}, "",
         R"({"redirect":{"redirects":[{"name":"trade","version":"1.2",)"
         R"("underlyingName":null,"underlyingVersion":null,)"
         R"("loader":{"direct":{"disk":{"path":"/a"}}}}]}})"},
        {__LINE__, {"/a"}, "null", SA},

        // The earlier augmentation is tried after the overrides.
        {__LINE__, {"/a"}, A,
         std::string(R"({"sequential":{"loaders":[)") + SA + "," + A + "]}}"},
        {__LINE__, {"/a", "/b.btar"}, A,
         std::string(R"({"sequential":{"loaders":[)") + SA + "," + SB + ","
             + A + "]}}"},
        {__LINE__, {}, A,
         std::string(R"({"sequential":{"loaders":[)") + A + "]}}"},
        // A single override that is itself a list stays one item.
        {__LINE__, {"/a"},
         std::string(R"({"sequential":{"loaders":[)") + A + "]}}",
         std::string(R"({"sequential":{"loaders":[)") + SA
             + R"(,{"sequential":{"loaders":[)" + A + "]}}]}}"},
    };
    for (const auto &row : DATA) {
        StartOptions start = options(row.earlier);
        EXPECT_EQ(0, Util::applyOverrides(&start, row.overrides))
            << "line " << row.line;
        EXPECT_EQ(row.expected, augmentation(start)) << "line " << row.line;
        EXPECT_EQ(2u, start.size()) << "line " << row.line;

        // What was stored reads back as a configuration.
        gaxt::LoaderConfiguration back;
        std::string               message;
        EXPECT_EQ(0, gaxi::LoaderConfigurationUtil::readConfiguration(
                         &back, &message, nullptr,
                         start.find(std::string_view("loaderAugmentation"))
                             ->second.datum()))
            << "line " << row.line << ": " << message;
    }
}

TEST(LoaderAugmentationUtilTest, FailuresLeaveTheOptions)
{
    static const struct {
        int         line;
        std::string earlier;
    } DATA[] = {
        {__LINE__, R"({"unknown": {}})"},
        {__LINE__, R"({"disk": {"path": 1}})"},
        {__LINE__, R"({"a": {}, "b": {}})"},
        {__LINE__, R"("disk")"},
        {__LINE__, R"([1, 2])"},
    };
    for (const auto &row : DATA) {
        StartOptions start = options(row.earlier);
        const std::string before = augmentation(start);

        gaxt::LoaderConfiguration probe;
        std::string               message;
        const int read = gaxi::LoaderConfigurationUtil::readConfiguration(
            &probe, &message, nullptr,
            start.find(std::string_view("loaderAugmentation"))->second.datum());
        ASSERT_GT(0, read) << "line " << row.line;

        const std::vector<std::string_view> overrides{"/a"};
        EXPECT_EQ(read * 10 - 2, Util::applyOverrides(&start, overrides))
            << "line " << row.line;
        EXPECT_EQ(before, augmentation(start)) << "line " << row.line;
    }
}

TEST(LoaderAugmentationUtilTest, MergeForwards)
{
    StartOptions start = options(A);
    std::pmr::vector<std::pmr::string> texts;
    texts.emplace_back("/a");
    texts.emplace_back("/b.btar");
    EXPECT_EQ(0, Util::merge(&start, texts));
    EXPECT_EQ(std::string(R"({"sequential":{"loaders":[)") + SA + "," + SB
                  + "," + A + "]}}",
              augmentation(start));
}

}  // namespace
