/*
 * Checks the option reads and the filling of the local dependency map, using real files in a
 * temporary directory and an observer that captures log records. The fixture owns one map that the
 * helper `parse` and the tests fill, and `describe` turns it into text for comparison. Because the
 * map keeps its entries between calls, a test clears it where a case must start empty and leaves
 * it where appending or replacing is the point.
 */
#include <gaxu_resolverutil.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemd_datummapbuilder.h>
#include <kemma_sequentialallocator.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>
#include <zuku_reader.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using gaxu::BundleIdentity;
using gaxu::LocalDependencyMap;
using gaxu::ResolverUtil;

// Lowers the threshold to trace level so that the resolver's records reach the observer that
// `logged` and the publication counts read.
kivl_LoggerManagerConfiguration everyResolverRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// "name-version" pairs of a map, e.g. "a-1:[b-2 c-3]".
std::string describe(const LocalDependencyMap &map)
{
    // Each entry ends in "] " with a trailing space, which the expected texts repeat, and an empty
    // map gives an empty text. Entries come in map order, by name and then version.
    std::string text;
    for (const auto &[bundle, dependencies] : map) {
        text += std::string(bundle.first) + "-" + std::string(bundle.second)
                + ":[";
        for (std::size_t i = 0; i < dependencies.size(); ++i) {
            text += (i ? " " : "") + std::string(dependencies[i].first) + "-"
                    + std::string(dependencies[i].second);
        }
        text += "] ";
    }
    return text;
}

// Member order matters here: the log manager is given the observer's address and the map the
// allocator's, so both targets are declared earlier and destroyed later than their users.
class ResolverUtilTest : public ::testing::Test {
  protected:
    ResolverUtilTest() : d_manager(&d_observer, everyResolverRecord()), d_map(&d_ta)
    {
        std::string templ = (std::filesystem::temp_directory_path()
                             / "gaxu_ru_XXXXXX").string();
        // `mkdtemp` replaces the X characters in place, which is why it gets the string's writable
        // data. On failure `d_dir` stays empty.
        if (::mkdtemp(templ.data())) {
            d_dir = templ;
        }
    }
    ~ResolverUtilTest() override
    {
        // An empty name means that no directory was made, so there is nothing to remove.
        if (!d_dir.empty()) {
            std::filesystem::remove_all(d_dir);
        }
    }

    kemd::Datum json(const char *text)
    {
        kemd::ManagedDatum parsed(&d_arena);
        EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&parsed, text))
            << text;
        // Releasing hands the value out of its owner, so it outlives this function. Its memory
        // belongs to `d_arena` and goes when the fixture does.
        return parsed.release();
    }

    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = d_dir + "/" + name;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before its path is used.
        std::ofstream(path) << text;
        return path;
    }

    bool logged(int severity, const std::string &message)
    {
        for (const auto &p : d_observer.publications()) {
            // Severity and text must both match exactly. The position among the records does not
            // matter, so earlier failures in the same test do no harm.
            if (p.severity == severity && p.message == message) {
                return true;
            }
        }
        return false;
    }

    // The parsed text is added to the shared `d_map` under (name, version), so repeated calls with
    // the same identity add to one entry.
    int parse(const std::string &text, const char *name = "app",
              const char *version = "1.0")
    {
        std::istringstream stream(text);
        return ResolverUtil::parseBundleJson(
            &d_map, stream,
            BundleIdentity(std::pmr::string(name, &d_ta),
                           std::pmr::string(version, &d_ta)));
    }

    kyrma::TestAllocator       d_ta;
    kemma::SequentialAllocator d_arena;
    kivl_TestObserver          d_observer;
    kivl_LoggerManager         d_manager;
    std::string                d_dir;
    LocalDependencyMap         d_map;
};

TEST_F(ResolverUtilTest, OptionGetters)
{
    const kemd::Datum options =
        json(R"({"devMode": true, "debug": false, "word": "true", "n": 5,
                 "key": "abc", "nil": null})");
    EXPECT_TRUE(ResolverUtil::getBool(options, "devMode"));
    EXPECT_FALSE(ResolverUtil::getBool(options, "debug"));
    // The string "true" is not a boolean and reads as false, with no conversion.
    EXPECT_FALSE(ResolverUtil::getBool(options, "word"));
    EXPECT_FALSE(ResolverUtil::getBool(options, "n"));
    EXPECT_FALSE(ResolverUtil::getBool(options, "missing"));
    EXPECT_EQ("abc", ResolverUtil::getString(options, "key", "d"));
    EXPECT_EQ("d", ResolverUtil::getString(options, "n", "d"));
    EXPECT_EQ("", ResolverUtil::getString(options, "missing", ""));
    // A null member counts as present: `hasKey` is true and `getValue` returns the nil, not the
    // integer offered as default.
    EXPECT_TRUE(ResolverUtil::hasKey(options, "nil"));
    EXPECT_FALSE(ResolverUtil::hasKey(options, "missing"));
    EXPECT_EQ(kemd::Datum::e_NIL,
              ResolverUtil::getValue(options, "nil",
                                     kemd::Datum::createInteger(1))
                  .type());
    EXPECT_EQ(7, ResolverUtil::getValue(options, "x",
                                        kemd::Datum::createInteger(7))
                     .theInteger());
    // The decoded 5 is read as a double, so a numeric "bundleJsonVersion" in these tests takes the
    // double case of the version read.
    EXPECT_EQ(5.0, ResolverUtil::getValue(options, "n",
                                          kemd::Datum::createNull())
                       .theDouble());

    // Options that are not a map hold nothing.
    const kemd::Datum text = json(R"("devMode")");
    // The text equals the key on purpose: what counts is that the datum is no map, not what it
    // contains.
    EXPECT_FALSE(ResolverUtil::hasKey(text, "devMode"));
    EXPECT_EQ("d", ResolverUtil::getString(text, "devMode", "d"));

    // A sorted map is searched by binary search.
    kemd::DatumMapBuilder builder(0, &d_arena);
    // Pushed out of order so that the sort has work to do. The missing key "beta" falls between
    // "alpha" and "mid", so the search must end inside the map and not at an end.
    builder.pushBack("zeta", kemd::Datum::createBoolean(true));
    builder.pushBack("alpha", kemd::Datum::createBoolean(true));
    builder.pushBack("mid", kemd::Datum::createInteger(1));
    const kemd::Datum sorted = builder.sortAndCommit();
    EXPECT_TRUE(ResolverUtil::getBool(sorted, "zeta"));
    EXPECT_TRUE(ResolverUtil::getBool(sorted, "alpha"));
    EXPECT_TRUE(ResolverUtil::hasKey(sorted, "mid"));
    EXPECT_FALSE(ResolverUtil::hasKey(sorted, "beta"));
}

TEST_F(ResolverUtilTest, ParseBundleSpecification)
{
    struct Row {
        const char *text;
        int         rc;
        const char *name;
        const char *version;
    };
    // "my-app-1.0" shows that the last '-' splits, and "core-" and "-2" that either side may be
    // empty. A text without '-' is the one failure.
    const Row rows[] = {
        {"my-app-1.0", 0, "my-app", "1.0"},
        {"core-", 0, "core", ""},
        {"-2", 0, "", "2"},
        {"core", -1, "", ""},
        {"", -1, "", ""},
    };
    for (const Row &row : rows) {
        // A new identity for each row, so the empty strings expected of the failing rows show that
        // nothing was written.
        BundleIdentity bundle;
        EXPECT_EQ(row.rc,
                  ResolverUtil::parseBundleSpecification(&bundle, row.text))
            << row.text;
        EXPECT_EQ(row.name, std::string(bundle.first)) << row.text;
        EXPECT_EQ(row.version, std::string(bundle.second)) << row.text;
    }
}

TEST_F(ResolverUtilTest, ParseBundleJson)
{
    struct Row {
        const char *text;
        int         rc;
        const char *map;  // describe() of the map afterwards
    };
    const Row rows[] = {
        // Not JSON: the map stays untouched.
        {"{", -1, ""},
        {"", -1, ""},
        // No dependencies: the identity is recorded.
        {"[1]", 0, "app-1.0:[] "},
        {R"({"dependencies": [1]})", 0, "app-1.0:[] "},
        // One member per dependency without format version 2.
        {R"({"dependencies": {"x": {"d": {"bundle": {"name": "lib",
             "version": "1"}}}, "y": {"d": {"bundle": {"name": "b",
             "version": "0.9"}}}, "z": {"d": {"bundle": {"name": "c",
             "version": "1.2.3.4"}}}, "w": {"d": {"bundle": {"name": "e",
             "version": "two"}}}, "v": {"d": {"bundle": {"name": "f",
             "version": 2}}}, "u": {}, "t": 5}})",
         0, "app-1.0:[lib-1] "},
        {R"({"bundleJsonVersion": 1, "dependencies": {"x": {"d": {"bundle":
             {"name": "lib", "version": "2.1"}}}}})",
         0, "app-1.0:[lib-2.1] "},
        // Two members without format version 2: fails, keeps the first.
        {R"({"dependencies": {"x": {"d": {"bundle": {"name": "lib",
             "version": "3"}}}, "y": {"a": 1, "b": 2}, "z": {"d": {"bundle":
             {"name": "c", "version": "1"}}}}})",
         -1, "app-1.0:[lib-3] "},
        // Format version 2 through "type".
        {R"({"bundleJsonVersion": "2.3", "dependencies": {"x": {"type":
             "local", "local": {"bundle": {"name": "lib", "version":
             "1.2"}}, "other": 1}}})",
         0, "app-1.0:[lib-1.2] "},
        {R"({"bundleJsonVersion": 2.9, "dependencies": {"x": {"type":
             "local", "local": {"bundle": {"name": "lib", "version":
             "4"}}}}})",
         0, "app-1.0:[lib-4] "},
        {R"({"bundleJsonVersion": "2", "dependencies": {"x": {"t": 1}}})",
         -1, "app-1.0:[] "},
        {R"({"bundleJsonVersion": "2", "dependencies": {"x": {"type": 3}}})",
         -1, "app-1.0:[] "},
        {R"({"bundleJsonVersion": "2", "dependencies": {"x": {"type": "a",
             "b": 1}}})",
         -1, "app-1.0:[] "},
        // Strings that do not count as 2 use the one-member rule.
        {R"({"bundleJsonVersion": "x2", "dependencies": {"x": {"type": "a",
             "a": {"bundle": {"name": "l", "version": "1"}}}}})",
         -1, "app-1.0:[] "},
        {R"({"bundleJsonVersion": "", "dependencies": {"x": {"d": {"bundle":
             {"name": "l", "version": "1"}}}}})",
         0, "app-1.0:[l-1] "},
        {R"({"bundleJsonVersion": true, "dependencies": {"x": {"d":
             {"bundle": {"name": "l", "version": "1"}}}}})",
         0, "app-1.0:[l-1] "},
    };
    for (const Row &row : rows) {
        // Without this, the entries of earlier rows would show up in the expected text, since the
        // rows share one identity.
        d_map.clear();
        EXPECT_EQ(row.rc, parse(row.text)) << row.text;
        EXPECT_EQ(row.map, describe(d_map)) << row.text;
    }

    // Dependencies are appended to an existing entry.
    d_map.clear();
    // Parsing the same text twice under app-1.0 gives "lib-1" twice, as duplicates are not
    // removed. Version 0.5 is a separate key and sorts before 1.0.
    const char *one = R"({"dependencies": {"x": {"d": {"bundle": {"name":
                         "lib", "version": "1"}}}}})";
    EXPECT_EQ(0, parse(one));
    EXPECT_EQ(0, parse(one));
    EXPECT_EQ(0, parse(one, "app", "0.5"));
    EXPECT_EQ("app-0.5:[lib-1] app-1.0:[lib-1 lib-1] ", describe(d_map));
}

TEST_F(ResolverUtilTest, AddLocalBundles)
{
    const std::string good = write(
        "good.json", R"({"dependencies": {"x": {"d": {"bundle": {"name":
                        "lib", "version": "1.0"}}}}})");
    // Valid JSON, but its format 2 entry has no "type", so parsing fails after the bundle was
    // recorded.
    const std::string bad  = write(
        "bad.json", R"({"bundleJsonVersion": 2, "dependencies": {"x":
                        {"d": 1}}})");
    const std::string junk = write("junk.json", "not json");

    EXPECT_TRUE(ResolverUtil::addLocalBundle(&d_map, "app-1.0", good));
    // The file exists, so the refusal comes from the missing '-' alone.
    EXPECT_FALSE(ResolverUtil::addLocalBundle(&d_map, "nodash", good));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Invalid bundle info for local bundle:nodash"));
    EXPECT_FALSE(ResolverUtil::addLocalBundle(&d_map, "a-1",
                                              d_dir + "/missing.json"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "bundle.json doesn't exist :" + d_dir
                           + "/missing.json"));
    EXPECT_FALSE(ResolverUtil::addLocalBundle(&d_map, "b-2", bad));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed to parse bundle.json: b-2, ret: -1"));
    EXPECT_FALSE(ResolverUtil::addLocalBundle(&d_map, "c-3", junk));
    // A directory passes the existence check but gives no JSON text, so the call still has to
    // return false.
    EXPECT_FALSE(ResolverUtil::addLocalBundle(&d_map, "d-4", d_dir));
    // "b-2" remains with an empty list because its text was JSON, while "c-3" and "d-4" left no
    // entry.
    EXPECT_EQ("app-1.0:[lib-1.0] b-2:[] ", describe(d_map));

    // The option value: strings only, in map order; failures do not stop
    // the others.
    d_map.clear();
    // The missing file comes first and the number second, so reaching "tool-2.0" proves that
    // neither a failure nor a skipped member ends the loop.
    const std::string text = "{\"x-9\": \"" + d_dir + "/missing.json\", "
                             "\"n-1\": 5, \"tool-2.0\": \"" + good + "\"}";
    ResolverUtil::addLocalBundles(&d_map, json(text.c_str()));
    EXPECT_EQ("tool-2.0:[lib-1.0] ", describe(d_map));
    // A value that is no map is ignored, and the entries already there stay.
    ResolverUtil::addLocalBundles(&d_map, json("[1]"));
    EXPECT_EQ("tool-2.0:[lib-1.0] ", describe(d_map));
}

TEST_F(ResolverUtilTest, AddLocalDependencies)
{
    // The first call records tool-3.0 with an empty list and the second appends "old-1", which
    // gives the later call something to replace.
    EXPECT_EQ(0, parse("{}", "tool", "3.0"));
    EXPECT_EQ(0, parse(R"({"dependencies": {"x": {"d": {"bundle": {"name":
                          "old", "version": "1"}}}}})",
                       "tool", "3.0"));
    const kemd::Datum value =
        json(R"({"tool-3.0": ["lib-1.0", "base-2.0"], "app-1": []})");
    EXPECT_EQ(0, ResolverUtil::addLocalDependencies(
                     &d_map, zuku::Reader(&d_arena, value)));
    // "old-1" is gone from tool-3.0, and the empty array still creates an entry for app-1.
    EXPECT_EQ("app-1:[] tool-3.0:[lib-1.0 base-2.0] ", describe(d_map));

    struct Row {
        const char *json;
        bool        logs;
    };
    // An identity without '-' returns -1 with no record, whether it is a property name or an array
    // element. A value of the wrong shape goes through the exception handler, which logs it.
    const Row rows[] = {
        {R"({"nodash": ["a-1"]})", false},
        {R"({"a-1": ["b-2", "nodash"]})", false},
        {R"({"a-1": "b-2"})", true},
        {R"({"a-1": [5]})", true},
        {R"([1, 2])", true},
        {R"("text")", true},
    };
    for (const Row &row : rows) {
        // Drops the records of the previous row, so the count below belongs to this call. The map
        // is not cleared, as its content is not compared here.
        d_observer.clear();
        EXPECT_EQ(-1, ResolverUtil::addLocalDependencies(
                          &d_map, zuku::Reader(&d_arena, json(row.json))))
            << row.json;
        // A row that logs must give exactly one record.
        EXPECT_EQ(row.logs, d_observer.numPublications() == 1) << row.json;
    }
}

}  // namespace
