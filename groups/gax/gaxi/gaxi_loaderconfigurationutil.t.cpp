#include <gaxi_loaderconfigurationutil.h>

#include <gaxt_loaderconfiguration.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kems_filesystemutil.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using gaxt::LoaderConfiguration;
typedef gaxi::LoaderConfigurationUtil ConfigUtil;

// Replaces every "$HOME" of `text` by `home`.
std::string expand(std::string text, const std::string &home)
{
    for (std::size_t at; (at = text.find("$HOME")) != std::string::npos;) {
        text.replace(at, 5, home);
    }
    return text;
}

// Every record, TRACE included, is published.
kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// Start options, configurations and user files over a temporary home folder,
// with a logger that keeps every record.
class LoaderConfigurationUtilTest : public ::testing::Test {
  protected:
    LoaderConfigurationUtilTest()
    : d_manager(&d_observer, everyRecord())
    {
        std::string templ = (std::filesystem::temp_directory_path()
                             / "gaxi_lcu_XXXXXX").string();
        if (::mkdtemp(templ.data())) {
            d_home = templ;
        }
    }

    ~LoaderConfigurationUtilTest() override
    {
        if (!d_home.empty()) {
            std::filesystem::remove_all(d_home);
        }
    }

    void SetUp() override
    {
        ASSERT_FALSE(d_home.empty()) << std::strerror(errno);
    }

    void writeFile(const std::string &name, const std::string &text)
    {
        std::ofstream(d_home + "/" + name) << expand(text, d_home);
    }

    kemd::ManagedDatum datum(const std::string &json)
    {
        kemd::ManagedDatum result(&d_ta);
        EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(
                                          &result, expand(json, d_home)))
            << json;
        return result;
    }

    // `config` read from `json`; "" leaves it undefined.
    void set(gaxt::LoaderConfiguration *config, const std::string &json)
    {
        config->reset();
        if (!json.empty()) {
            std::string message;
            ASSERT_EQ(0, ConfigUtil::readConfiguration(config, &message, &d_ta,
                                                 datum(json).datum()))
                << message;
        }
    }

    std::string json(const gaxt::LoaderConfiguration &config)
    {
        kemd::Datum value = kemd::Datum::createNull();
        EXPECT_EQ(0, config.toDatum(&value, &d_ta));
        std::string text;
        kemd::DatumJsonUtil::encodeToString(&text, value);
        kemd::Datum::destroy(value, &d_ta);
        return text;
    }

    bool logged(int severity, const std::string &start)
    {
        for (const auto &p : d_observer.publications()) {
            if (p.severity == severity && p.message.rfind(start, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    kyrma::TestAllocator d_ta;
    kivl_TestObserver    d_observer;
    kivl_LoggerManager   d_manager;
    std::string          d_home;
};

const char k_DEFAULT[] = R"({"downloading":{}})";

TEST_F(LoaderConfigurationUtilTest, Configure)
{
    writeFile("user.json",
              R"({"loaderAugmentation": {"disk": {"path": "fromFile"}}})");
    writeFile("bad.json", R"({"loaderAugmentation": )");
    writeFile("list.json", R"([{"loaderAugmentation": {"downloading": {}}}])");
    writeFile("malformedAug.json",
              R"({"loaderAugmentation": {"nonsense": {}}})");

    const char SEQ3[] = R"({"sequential":{"loaders":[{"downloading":{}},)"
                        R"({"disk":{"path":"/b"}},{"direct":{"memory":{}}}]}})";
    const char DIRECT[] = R"({"direct":{"disk":{"path":"/d"}}})";
    const char AUG[] = R"({"archive":{"path":"/a.btar","baseName":"a"}})";
    const char HOME[] = R"("quintarHomePath": "$HOME")";

    static const struct {
        int         line;
        std::string options;
        std::string initial;    // "": undefined
        int         rc;
        std::string expected;   // with "$HOME"
    } DATA[] = {
        // Nothing to apply: a defined value stays, an undefined one becomes
        // the default; options that are not a map are no options.
        {__LINE__, "{}", DIRECT, 0, DIRECT},
        {__LINE__, "{}", "", 0, k_DEFAULT},
        {__LINE__, "[1]", "", 0, k_DEFAULT},
        {__LINE__, "null", DIRECT, 0, DIRECT},

        // The start options' configuration replaces the current one.
        {__LINE__, std::string(R"({"loaderConfiguration": )") + DIRECT + "}",
         "", 0, DIRECT},
        {__LINE__, R"({"loaderConfiguration": {"disk": {"path": 5}}})",
         DIRECT, -1, ""},
        {__LINE__, R"({"loaderConfiguration": "disk"})", DIRECT, -1, ""},

        // The start options' augmentation goes in front.
        {__LINE__, std::string(R"({"loaderAugmentation": )") + AUG + "}", SEQ3,
         0,
         std::string(R"({"sequential":{"loaders":[)") + AUG
             + R"(,{"downloading":{}},{"disk":{"path":"/b"}},)"
               R"({"direct":{"memory":{}}}]}})"},
        {__LINE__, std::string(R"({"loaderAugmentation": )") + AUG + "}",
         DIRECT, 0,
         std::string(R"({"sequential":{"loaders":[)") + AUG + "," + DIRECT
             + "]}}"},
        {__LINE__, R"({"loaderAugmentation": "not a map"})", DIRECT, 0,
         DIRECT},
        {__LINE__, R"({"loaderAugmentation": {"a": {}, "b": {}}})", DIRECT, -2,
         DIRECT},
        {__LINE__,
         std::string(R"({"loaderConfiguration": )") + DIRECT
             + R"(, "loaderAugmentation": )" + AUG + "}",
         "", 0,
         std::string(R"({"sequential":{"loaders":[)") + AUG + "," + DIRECT
             + "]}}"},

        // The user's augmentation, inline, in front of everything, with its
        // relative disk and archive paths taken from the home folder.
        {__LINE__,
         std::string("{") + HOME
             + R"(, "configuration": {"loaderAugmentation": {"disk": {"path": "bundles"}}}})",
         DIRECT, 0,
         std::string(
             R"({"sequential":{"loaders":[{"disk":{"path":"$HOME/bundles"}},)")
             + DIRECT + "]}}"},
        {__LINE__,
         std::string("{") + HOME
             + R"(, "configuration": {"loaderAugmentation": {"sequential": {"loaders": [)"
               R"({"disk": {"path": "/abs"}}, {"archive": {"path": "x/y.btar", "baseName": "y"}},)"
               R"({"direct": {"disk": {"path": "rel"}}}, {"searching": {"archive": {"path": "rel"}}},)"
               R"({"redirect": {"redirects": [{"name": "n", "loader": {"disk": {"path": "r"}}}]}}]}}}})",
         SEQ3, 0,
         std::string(R"({"sequential":{"loaders":[{"sequential":{"loaders":[)"
                     R"({"disk":{"path":"/abs"}},)"
                     R"({"archive":{"path":"$HOME/x/y.btar","baseName":"y"}},)"
                     R"({"direct":{"disk":{"path":"rel"}}},)"
                     R"({"searching":{"archive":{"path":"rel"}}},)"
                     R"({"redirect":{"redirects":[{"name":"n","version":null,)"
                     R"("underlyingName":null,"underlyingVersion":null,)"
                     R"("loader":{"disk":{"path":"$HOME/r"}}}]}}]}},)")
             + SEQ3 + "]}}"},
        // The order of trial: user, start options' augmentation, then the
        // configuration.
        {__LINE__,
         std::string("{") + HOME
             + R"(, "loaderAugmentation": )" + AUG
             + R"(, "configuration": {"loaderAugmentation": {"downloading": {}}}})",
         DIRECT, 0,
         std::string(R"({"sequential":{"loaders":[{"downloading":{}},)"
                     R"({"sequential":{"loaders":[)")
             + AUG + "," + DIRECT + "]}}]}}"},
        {__LINE__,
         std::string("{") + HOME
             + R"(, "configuration": {"loaderAugmentation": {"disk": {"path": 1}}}})",
         DIRECT, -3, DIRECT},
        {__LINE__,
         R"({"configuration": {"loaderAugmentation": "x", "other": 1}})",
         DIRECT, 0, DIRECT},
        {__LINE__, R"({"configuration": {}})", DIRECT, 0, DIRECT},

        // The user's file: relative to the home folder or absolute.
        {__LINE__,
         std::string("{") + HOME + R"(, "configurationPath": "user.json"})",
         DIRECT, 0,
         std::string(
             R"({"sequential":{"loaders":[{"disk":{"path":"$HOME/fromFile"}},)")
             + DIRECT + "]}}"},
        {__LINE__, R"({"configurationPath": "$HOME/user.json"})", DIRECT, 0,
         std::string(R"({"sequential":{"loaders":[{"disk":{"path":)")
             + '"' + std::filesystem::current_path().string()
             + R"(/fromFile"}},)" + DIRECT + "]}}"},
        // The inline configuration wins over the file.
        {__LINE__,
         std::string("{") + HOME
             + R"(, "configurationPath": "user.json", "configuration": {}})",
         DIRECT, 0, DIRECT},
        {__LINE__,
         std::string("{") + HOME + R"(, "configurationPath": "list.json"})",
         DIRECT, 0, DIRECT},
        {__LINE__,
         std::string("{") + HOME + R"(, "configurationPath": 7})", DIRECT, 0,
         DIRECT},
        {__LINE__,
         std::string("{") + HOME
             + R"(, "configurationPath": "malformedAug.json"})",
         DIRECT, -3, DIRECT},
    };

    for (const auto &row : DATA) {
        gaxt::LoaderConfiguration config(&d_ta), defaults(&d_ta);
        set(&config, row.initial);
        set(&defaults, k_DEFAULT);
        const std::string before = json(config);
        const int rc = ConfigUtil::configure(&config, defaults,
                                       datum(row.options).datum());
        EXPECT_EQ(row.rc, rc) << "line " << row.line;
        if (!row.expected.empty()) {
            EXPECT_EQ(expand(row.expected, d_home), json(config))
                << "line " << row.line;
        }
        EXPECT_EQ(row.initial.empty(),
                  logged(kivl_Severity::e_TRACE,
                         "Empty loader configuration, setting default"))
            << "line " << row.line;
        if (rc == -2 || rc == -3) {
            // The augmentation steps read into a separate value.
            EXPECT_EQ(before, json(config)) << "line " << row.line;
        }
        EXPECT_EQ(rc != 0, logged(kivl_Severity::e_ERROR, ""))
            << "line " << row.line;
        d_observer.clear();
    }
}

TEST_F(LoaderConfigurationUtilTest, UnreadableUserFilesAreWarnings)
{
    writeFile("bad.json", R"({"loaderAugmentation": )");
    writeFile("empty.json", "");
    std::filesystem::create_directory(d_home + "/folder");
    static const char *const FILES[] = {"missing.json", "bad.json",
                                        "empty.json", "folder"};
    for (const char *file : FILES) {
        const kemd::ManagedDatum options = datum(
                std::string(R"({"quintarHomePath": "$HOME", "configurationPath": ")")
                + file + "\"}");
        gaxt::LoaderConfiguration config(&d_ta);
        config.makeDisk().path() = "/d";
        EXPECT_EQ(0, ConfigUtil::applyUserLoaderAugmentation(&d_ta, &config,
                                                       options.datum()))
            << file;
        EXPECT_EQ("/d", config.disk().path()) << file;
        const std::string path = d_home + "/" + file;
        EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                           "Failed to parse user configuration from " + path))
            << file;
        EXPECT_FALSE(logged(kivl_Severity::e_ERROR, "")) << file;
        d_observer.clear();
    }
}

TEST_F(LoaderConfigurationUtilTest, StepCodesAndMessages)
{
    // Each step's code is the reader's code times ten minus one, and its
    // record carries the reader's message.
    const kemd::ManagedDatum bad = datum(R"({"disk": {"path": 5}})");
    gaxt::LoaderConfiguration      probe(&d_ta);
    std::string              message;
    const int read = ConfigUtil::readConfiguration(&probe, &message, &d_ta,
                                             bad.datum());
    ASSERT_GT(0, read);
    EXPECT_EQ("Type Error: expected 'string', but received 'double' from "
              "<root>.disk.path",
              message);

    const kemd::ManagedDatum load = datum(
                             R"({"loaderConfiguration": {"disk": {"path": 5}}})");
    gaxt::LoaderConfiguration config(&d_ta);
    config.makeDownloading();
    EXPECT_EQ(read * 10 - 1,
              ConfigUtil::loadLoaderConfiguration(&d_ta, &config, load.datum()));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Unable to parse loaderConfiguration: " + message));

    const kemd::ManagedDatum augment = datum(
                             R"({"loaderAugmentation": {"disk": {"path": 5}}})");
    config.makeDownloading();
    EXPECT_EQ(read * 10 - 1,
              ConfigUtil::applyLoaderAugmentation(&d_ta, &config, augment.datum()));
    EXPECT_EQ(gaxt::LoaderConfiguration::e_SELECTION_ID_DOWNLOADING,
              config.selectionId());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Unable to parse loaderAugmentation: " + message));

    const kemd::ManagedDatum user = datum(
        R"({"configuration": {"loaderAugmentation": {"disk": {"path": 5}}}})");
    EXPECT_EQ(-1, ConfigUtil::applyUserLoaderAugmentation(&d_ta, &config,
                                                    user.datum()));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Unable to parse user loaderAugmentation: " + message));
}

TEST_F(LoaderConfigurationUtilTest, ResolvePaths)
{
    static const struct {
        int         line;
        const char *base;
        const char *path;
        const char *expected;
    } DATA[] = {
        {__LINE__, "/home/me/app", "bundles", "/home/me/app/bundles"},
        {__LINE__, "/home/me/app/", "bundles/", "/home/me/app/bundles"},
        {__LINE__, "/home/me/app", "/opt/b", "/opt/b"},
        {__LINE__, "/", "b", "/b"},
        {__LINE__, "", "b", "b"},
    };
    for (const auto &row : DATA) {
        gaxt::LoaderConfiguration config(&d_ta);
        config.makeDisk().path() = row.path;
        ConfigUtil::resolvePaths(&config, row.base);
        EXPECT_EQ(row.expected, config.disk().path()) << "line " << row.line;

        config.makeArchive().path() = row.path;
        ConfigUtil::resolvePaths(&config, row.base);
        EXPECT_EQ(row.expected, config.archive().path())
            << "line " << row.line;
    }
}

}  // namespace

namespace {

TEST_F(LoaderConfigurationUtilTest, Augment)
{
    const char SEQ2[] = R"({"sequential":{"loaders":[{"downloading":{}},)"
                        R"({"disk":{"path":"/b"}}]}})";
    const char DIRECT[] = R"({"direct":{"disk":{"path":"/d"}}})";
    const char AUG[]    = R"({"disk":{"path":"/a"}})";
    struct Case {
        int         d_line;
        const char *d_configuration;  // JSON, "" for none selected
        const char *d_augmentation;   // JSON
        int         d_rc;
        std::string d_result;         // JSON; the old result on failure
        const char *d_logged;         // start of the ERROR record, or ""
    } cases[] = {
        {__LINE__, DIRECT, "null", 0, DIRECT, ""},
        {__LINE__, k_DEFAULT, "null", 0, k_DEFAULT, ""},
        {__LINE__, DIRECT, AUG, 0,
         std::string(R"({"sequential":{"loaders":[)") + AUG + "," + DIRECT
             + "]}}",
         ""},
        {__LINE__, SEQ2, AUG, 0,
         std::string(R"({"sequential":{"loaders":[)") + AUG
             + R"(,{"downloading":{}},{"disk":{"path":"/b"}}]}})",
         ""},
        {__LINE__, "", AUG, 255, "{}",
         "Malformed loader configuration: no loader selected"},
        {__LINE__, DIRECT, R"({"nonsense":{}})", 254, "{}",
         "Unable to parse loaderAugmentation: "},
        {__LINE__, DIRECT, R"("text")", 254, "{}",
         "Unable to parse loaderAugmentation: "},
        {__LINE__, DIRECT, R"({"disk":{},"archive":{}})", 254, "{}",
         "Unable to parse loaderAugmentation: "},
        {__LINE__, DIRECT, "{}", 253, "{}",
         "Error augmenting loader configuration: the augmentation selects "
         "no loader"},
    };
    for (const Case &c : cases) {
        d_observer.clear();
        LoaderConfiguration configuration(&d_ta);
        LoaderConfiguration result(&d_ta);
        set(&configuration, c.d_configuration);
        kemd::ManagedDatum augmentation = datum(c.d_augmentation);
        EXPECT_EQ(c.d_rc, ConfigUtil::augment(&result, configuration,
                                        augmentation.datum()))
            << c.d_line;
        EXPECT_EQ(c.d_result, json(result)) << c.d_line;
        if (*c.d_logged) {
            EXPECT_TRUE(logged(kivl_Severity::e_ERROR, c.d_logged))
                << c.d_line;
        }
        else {
            EXPECT_FALSE(logged(kivl_Severity::e_ERROR, "")) << c.d_line;
        }
    }
    // The configuration itself is never changed.
    LoaderConfiguration configuration(&d_ta);
    set(&configuration, DIRECT);
    LoaderConfiguration result(&d_ta);
    EXPECT_EQ(0, ConfigUtil::augment(&result, configuration,
                               datum(AUG).datum()));
    EXPECT_EQ(DIRECT, json(configuration));
}

}  // close unnamed namespace
