#include <gaxt_loaderconfiguration.h>

#include <meft_objectpath.h>
#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace {

using gaxt::BundleConfig;
using gaxt::LoaderConfiguration;

std::string printed(const LoaderConfiguration &config, int level, int spaces)
{
    std::ostringstream stream;
    config.print(stream, level, spaces);
    return stream.str();
}

// A redirect of trade 1.2 to "direct" over the folder /d.
void makeRedirect(LoaderConfiguration *config)
{
    gaxt::RedirectConfig &entry =
                   config->makeRedirect().redirects().emplace_back();
    entry.name() = "trade";
    entry.version().emplace("1.2");
    entry.loader().makeDirect().makeDisk().path() = "/d";
}

TEST(LoaderConfigurationTest, PrintForms)
{
    LoaderConfiguration config;
    EXPECT_EQ("[\nSELECTION UNDEFINED\n]\n", printed(config, 0, 4));
    EXPECT_STREQ("(* UNDEFINED *)", config.selectionName());

    config.makeSearching().makeArchive().path() = "/a.btar";
    EXPECT_EQ("[\n"
              "    searching = [\n"
              "        archive = [\n"
              "            path = \"/a.btar\"\n"
              "        ]\n"
              "    ]\n"
              "]\n",
              printed(config, 0, 4));
    EXPECT_EQ("[ searching = [ archive = [ path = \"/a.btar\" ] ] ]",
              printed(config, 0, -1));
    // A negative level leaves the first line unindented.
    EXPECT_EQ("[\n"
              "      searching = [\n"
              "        archive = [\n"
              "          path = \"/a.btar\"\n"
              "        ]\n"
              "      ]\n"
              "    ]\n",
              printed(config, -2, 2));

    config.makeDownloading();
    EXPECT_EQ("[\n    downloading\n]\n", printed(config, 0, 4));

    LoaderConfiguration redirect;
    makeRedirect(&redirect);
    EXPECT_EQ("  [\n"
              "    redirect = [\n"
              "      redirects = [\n"
              "        [\n"
              "          name = \"trade\"\n"
              "          version = \"1.2\"\n"
              "          underlyingName = NULL\n"
              "          underlyingVersion = NULL\n"
              "          loader = [\n"
              "            direct = [\n"
              "              disk = [\n"
              "                path = \"/d\"\n"
              "              ]\n"
              "            ]\n"
              "          ]\n"
              "        ]\n"
              "      ]\n"
              "    ]\n"
              "  ]\n",
              printed(redirect, 1, 2));
    EXPECT_EQ("[ redirect = [ redirects = [ [ name = \"trade\" version = "
              "\"1.2\" underlyingName = NULL underlyingVersion = NULL loader "
              "= [ direct = [ disk = [ path = \"/d\" ] ] ] ] ] ] ]",
              printed(redirect, 0, -1));
}

TEST(LoaderConfigurationTest, SelectionsAndCopies)
{
    kyrma::TestAllocator ta, other;
    {
        LoaderConfiguration config(&ta);
        EXPECT_EQ(-1, config.makeSelection(7));
        EXPECT_EQ(-1, config.makeSelection(-2));
        EXPECT_EQ(-1, config.selectionId());
        config.makeDisk().path() = "/x";
        EXPECT_EQ(-1, config.makeSelection(99));  // unchanged
        EXPECT_EQ("/x", config.disk().path());
        EXPECT_EQ(0, config.makeSelection(LoaderConfiguration::e_SELECTION_ID_DISK));
        EXPECT_EQ("", config.disk().path());  // current: reset to default
        EXPECT_EQ(0, config.makeSelection(-1));
        EXPECT_EQ(-1, config.selectionId());

        const char *names[] = {"direct", "searching", "downloading",
                               "sequential", "redirect", "disk", "archive"};
        for (int id = 0; id < 7; ++id) {
            EXPECT_EQ(0, config.makeSelection(id));
            EXPECT_STREQ(names[id], config.selectionName());
            EXPECT_EQ(id, LoaderConfiguration::lookupSelectionId(names[id]));
        }
        EXPECT_EQ(-1, LoaderConfiguration::lookupSelectionId("Direct"));
        EXPECT_EQ(3, BundleConfig::lookupSelectionId("memory"));
        EXPECT_EQ(-1, BundleConfig::lookupSelectionId("network"));

        makeRedirect(&config);
        LoaderConfiguration copy(config, &other);
        EXPECT_TRUE(copy == config);
        EXPECT_EQ(&other, copy.allocator());
        EXPECT_EQ(&other, copy.redirect().redirects()[0].loader().allocator());
        const auto before = ta.numBlocksInUse();
        copy.redirect().redirects()[0].name() = "a much longer name than fits";
        EXPECT_EQ(before, ta.numBlocksInUse());  // the copy used its own
        EXPECT_FALSE(copy == config);

        // Assignment keeps the destination's allocator, also from a part of
        // itself.
        LoaderConfiguration nested(&ta);
        nested.makeSequential().loaders().push_back(config);
        nested = nested.sequential().loaders()[0];
        EXPECT_TRUE(nested == config);
        EXPECT_EQ(&ta, nested.redirect().allocator());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, other.numBlocksInUse());
}

class LoaderConfigurationDatumTest : public ::testing::Test {
  protected:
    ~LoaderConfigurationDatumTest() override { freeError(); }

    // toDatum, then back into a fresh value, which must be equal.
    void roundTrip(const LoaderConfiguration &config, int line)
    {
        kemd::Datum datum = kemd::Datum::createNull();
        ASSERT_EQ(0, config.toDatum(&datum, &d_ta)) << "line " << line;
        LoaderConfiguration back(&d_ta);
        EXPECT_EQ(0, back.fromDatum(&d_error, &d_ta, datum))
            << "line " << line << ": " << d_error.message();
        EXPECT_TRUE(back == config) << "line " << line << "\n"
                                    << printed(back, 0, 4) << "\n"
                                    << printed(config, 0, 4);
        kemd::Datum::destroy(datum, &d_ta);
    }

    std::string json(const LoaderConfiguration &config)
    {
        kemd::Datum datum = kemd::Datum::createNull();
        EXPECT_EQ(0, config.toDatum(&datum, &d_ta));
        std::string text;
        kemd::DatumJsonUtil::encodeToString(&text, datum);
        kemd::Datum::destroy(datum, &d_ta);
        return text;
    }

    int read(LoaderConfiguration *config, std::string_view text,
             const meft::ObjectPath *path = nullptr)
    {
        kemd::ManagedDatum datum(&d_ta);
        EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&datum, text));
        freeError();
        return config->fromDatum(&d_error, &d_ta, datum.datum(), path);
    }

    void freeError()
    {
        if (!d_error.message().empty()) {
            d_ta.deallocate(const_cast<char *>(d_error.message().data()));
        }
        d_error = kemd::DatumError();
    }

    kyrma::TestAllocator d_ta;
    kemd::DatumError     d_error;
};

TEST_F(LoaderConfigurationDatumTest, RoundTrips)
{
    std::function<void(LoaderConfiguration *)> makers[] = {
        [](LoaderConfiguration *) {},
        [](LoaderConfiguration *c) { c->makeDirect().makeMemory(); },
        [](LoaderConfiguration *c) { c->makeDirect(); },
        [](LoaderConfiguration *c) {
            c->makeSearching().makeEncryptedArchive().path() = "/e.btar";
        },
        [](LoaderConfiguration *c) { c->makeDownloading(); },
        [](LoaderConfiguration *c) { c->makeDisk().path() = "/disk"; },
        [](LoaderConfiguration *c) {
            c->makeArchive().path()     = "/x.btar";
            c->makeArchive().baseName() = "base";
        },
        [](LoaderConfiguration *c) { c->makeSequential(); },
        [](LoaderConfiguration *c) { makeRedirect(c); },
        [](LoaderConfiguration *c) {
            auto &loaders = c->makeSequential().loaders();
            loaders.resize(3);
            makeRedirect(&loaders[0]);
            loaders[0].redirect().redirects()[0].underlyingName().emplace("u");
            loaders[0].redirect().redirects()[0].underlyingVersion().emplace("9");
            loaders[0].redirect().redirects().emplace_back();  // undefined loader
            loaders[1].makeDownloading();
            loaders[2].makeSearching().makeDisk().path() = std::string(300, 'p');
        },
    };
    int line = 0;
    for (auto &make : makers) {
        LoaderConfiguration config(&d_ta);
        make(&config);
        roundTrip(config, ++line);
    }
    EXPECT_EQ(10, line);
}

TEST_F(LoaderConfigurationDatumTest, DatumForm)
{
    LoaderConfiguration config;
    EXPECT_EQ("{}", json(config));
    config.makeDownloading();
    EXPECT_EQ(R"({"downloading":{}})", json(config));
    makeRedirect(&config);
    EXPECT_EQ(R"({"redirect":{"redirects":[{"name":"trade","version":"1.2",)"
              R"("underlyingName":null,"underlyingVersion":null,)"
              R"("loader":{"direct":{"disk":{"path":"/d"}}}}]}})",
              json(config));
}

TEST_F(LoaderConfigurationDatumTest, Reading)
{
    const meft::ObjectPath root("loaderAugmentation");
    LoaderConfiguration    config(&d_ta);
    config.makeDisk().path() = "/kept";

    // An empty map leaves the value as it was.
    EXPECT_EQ(0, read(&config, "{}"));
    EXPECT_EQ("/kept", config.disk().path());

    EXPECT_EQ(-2, read(&config, R"({"direct": {}, "searching": {}})", &root));
    EXPECT_EQ("Type Error: expected 'single element map', but received 'map' "
              "from loaderAugmentation",
              d_error.message());

    EXPECT_EQ(-13, read(&config, R"({"Direct": {}})", &root));
    EXPECT_TRUE(d_error.message().empty());

    EXPECT_EQ(-11, read(&config, R"("disk")", &root));

    // A nested failure: its path, and a code of each level (an array
    // reports its failing element as -1).
    EXPECT_EQ(-124,
              read(&config,
                   R"({"sequential": {"loaders": [{"disk": {"path": 5}}]}})",
                   &root));
    EXPECT_EQ("Type Error: expected 'string', but received 'double' from "
              "loaderAugmentation.sequential.loaders[0].disk.path",
              d_error.message());

    // Optional texts read null as absent.
    EXPECT_EQ(0, read(&config, R"({"redirect": {"redirects": [
                    {"name": "n", "version": null, "loader": {"downloading": {}}}]}})"));
    ASSERT_EQ(1u, config.redirect().redirects().size());
    EXPECT_FALSE(config.redirect().redirects()[0].version());
    EXPECT_EQ(LoaderConfiguration::e_SELECTION_ID_DOWNLOADING,
              config.redirect().redirects()[0].loader().selectionId());
}

TEST_F(LoaderConfigurationDatumTest, ReadingScriptObjects)
{
    zukp::TestScriptObject path(zukp::ScriptObject::e_OBJECT, &d_ta);
    path.putField("path", kemd::Datum::createStringRef("/s", nullptr));
    zukp::TestScriptObject bundle(zukp::ScriptObject::e_OBJECT, &d_ta);
    bundle.putField("archive", kemd::Datum::createUdt(&path, 1));
    zukp::TestScriptObject loader(zukp::ScriptObject::e_OBJECT, &d_ta);
    loader.putField("searching", kemd::Datum::createUdt(&bundle, 1));
    zukp::TestScriptObject list(zukp::ScriptObject::e_ARRAY, &d_ta);
    list.pushElement(kemd::Datum::createUdt(&loader, 1));
    zukp::TestScriptObject sequential(zukp::ScriptObject::e_OBJECT, &d_ta);
    sequential.putField("loaders", kemd::Datum::createUdt(&list, 1));
    zukp::TestScriptObject top(zukp::ScriptObject::e_OBJECT, &d_ta);
    top.putField("sequential", kemd::Datum::createUdt(&sequential, 1));

    LoaderConfiguration config(&d_ta);
    ASSERT_EQ(0, config.fromDatum(&d_error, &d_ta,
                                  kemd::Datum::createUdt(&top, 1)))
        << d_error.message();
    ASSERT_EQ(1u, config.sequential().loaders().size());
    const LoaderConfiguration &item = config.sequential().loaders()[0];
    EXPECT_EQ("/s", item.searching().archive().path());

    // A getter that throws passes its failure on.
    path.failField("path", 1, "Error: boom");
    LoaderConfiguration failed(&d_ta);
    EXPECT_NE(0, failed.fromDatum(&d_error, &d_ta,
                                  kemd::Datum::createUdt(&top, 1)));
    EXPECT_EQ("Error: boom", d_error.message());
}

}  // namespace
