/*
 * Exercises the resolver from building a request to reporting its answer, against a test transport
 * that records what is sent and replays prepared responses or events. Request building and version
 * keys are checked by direct calls to the static methods; the rest goes through resolveContents,
 * whose two callbacks write into one shared Outcome. Log records are captured by an observer and
 * compared as well, so the loops over rows clear it before a new row is judged. An answer has to
 * be set on the transport before a request is resolved, because the outcome is read as soon as the
 * call returns.
 */
#include <hlzi_contentresolver.h>

#include <hlzi_testcorvanetransport.h>

#include <corvane_request.h>
#include <corvane_response.h>

#include <hlzt_resolution.h>
#include <hlzt_resolveroptions.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blobbufferfactory.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace hlzi_contentresolver_test {
namespace {

using hlzi::ContentResolver;
using hlzi::TestCorvaneTransport;

// Configuration for the fixture's logger manager. With the second threshold at TRACE and the
// others at 0, WARN and ERROR records reach the observer, which the log expectations depend on.
kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// A factory that supplies no buffers: nothing can be encoded with it.
class RefusingFactory : public kuwb::BlobBufferFactory {
  public:
    void allocate(kuwb::BlobBuffer *) override {}
};

// What reached the two callbacks.
struct Outcome {
    int              successes = 0;
    int              failures  = 0;
    std::string      error;
    hlzt::Resolution resolution;
};

// The closure holds its own shared pointer, so the outcome lives as long as any copy of the
// callback does. The resolution is copied out because the callback only gets a reference to it.
ContentResolver::SuccessCallback onSuccess(const std::shared_ptr<Outcome> &o)
{
    return [o](const hlzt::Resolution &resolution) {
        ++o->successes;
        o->resolution = resolution;
    };
}

ContentResolver::FailureCallback onFailure(const std::shared_ptr<Outcome> &o)
{
    return [o](std::string_view error) {
        ++o->failures;
        // Copies the characters: the view need not stay valid once the callback has returned.
        o->error = error;
    };
}

// Builds one version as the service would report it. The `hash` goes into the type data, and the
// tests expect it back as the hash of the resolved bundle.
corvane::ResolvedContentVersion version(const char *name, const char *text,
                                        const char *hash,
                                        corvane::ContentType::Value type =
                                            corvane::ContentType::e_BUNDLE)
{
    corvane::ResolvedContentVersion result;
    result.contentName() = name;
    result.version()     = text;
    result.typeData()    = hash;
    result.contentType() = type;
    return result;
}

// A content answer with `resolutions`, each a list of versions.
corvane::Response answer(
    const std::vector<std::vector<corvane::ResolvedContentVersion>> &resolutions)
{
    // The cache flag and the configurations stay unset here; tests that need them add them to the
    // returned response. The nesting matters, since duplicates can sit within one resolution or in
    // two different ones.
    corvane::Response                     response;
    corvane::ResolveContentResponseValue &value =
        response.makeResolveContent().makeValue();
    value.resolutionKey() = "rk";
    for (const auto &versions : resolutions) {
        corvane::Resolution &r = value.resolutions().emplace_back();
        for (const auto &v : versions) {
            r.versions().push_back(v);
        }
    }
    return response;
}

// Renders the bundles in their order as "name/version/hash" separated by blanks, for example
// "a/2.1.0/h1 b/1.0.0/h2", so one string comparison covers content, count and order. An empty
// resolution gives "".
std::string bundles(const hlzt::Resolution &resolution)
{
    std::string result;
    for (const hlzt::ResolvedBundle &b : resolution.versions) {
        result += (result.empty() ? "" : " ") + std::string(b.name) + "/"
                  + std::string(b.ratedVersion) + "/" + std::string(b.hash);
        // These two fields are expected to stay empty for a resolved bundle. The check has to be
        // an EXPECT, since a fatal assertion does not compile in a function that returns a value.
        EXPECT_TRUE(b.minimumVersion.empty());
        EXPECT_TRUE(b.subtreeHash.empty());
    }
    return result;
}

class ContentResolverTest : public ::testing::Test {
  protected:
    ContentResolverTest()
    : d_manager(&d_observer, everyRecord())
    , d_factory(64)
    , d_resolver(&d_factory, &d_transport)
    {
        // The default question put to the resolver: one content, "app", with the minimum version
        // "2.1". Tests compare it with what arrives in the request.
        d_contents.emplace_back().contentName() = "app";
        d_contents.back().minVersion()          = "2.1";
    }

    // The records of one severity in the resolver's category.
    std::vector<std::string> records(int severity)
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            if (p.category == "HLZI.CONTENTRESOLVER" && p.severity == severity) {
                result.push_back(p.message);
            }
        }
        return result;
    }

    // Resolves `d_contents` and returns what the callbacks got.
    std::shared_ptr<Outcome> resolve(const hlzt::ResolverOptions &options =
                                         hlzt::ResolverOptions())
    {
        auto        outcome = std::make_shared<Outcome>();
        std::string error;
        EXPECT_EQ(0, d_resolver.resolveContents(&error, d_contents,
                                                onSuccess(outcome),
                                                onFailure(outcome), options));
        EXPECT_EQ("", error);
        return outcome;
    }

    // The declaration order matters: the manager is constructed with the observer's address, and
    // the resolver borrows the factory and the transport. Members are destroyed in reverse order,
    // so the borrowed objects go last.
    kivl_TestObserver             d_observer;
    kivl_LoggerManager            d_manager;
    kuwb::PooledBlobBufferFactory d_factory;
    TestCorvaneTransport          d_transport;
    ContentResolver               d_resolver;
    ContentResolver::Contents     d_contents;
};

TEST_F(ContentResolverTest, BuildRequest)
{
    hlzt::ResolverOptions options;
    corvane::Request      request;
    ContentResolver::buildRequest(d_contents, &request, options);
    ASSERT_TRUE(request.isResolveContentValue());
    {
        // The reference is confined to this block because the same request is filled again below.
        const corvane::ResolveContentRequest &r = request.resolveContent();
        EXPECT_EQ(d_contents, r.content());
        EXPECT_FALSE(r.resolutionKey());
        EXPECT_FALSE(r.cacheVerifyKey());
        EXPECT_FALSE(r.configurationResolutionKey());
        // The field is optional, so this checks that it is absent, not that it was sent as false.
        // The later check dereferences it to see the true value.
        EXPECT_FALSE(r.getConfigurations());
        EXPECT_EQ(corvane::ResolveOptions(), r.options());
    }

    options.resolutionKey              = "rk";
    options.cacheVerifyKey             = "cv";
    options.configurationResolutionKey = "ck";
    options.getConfigurations          = true;
    options.traceResolution            = true;
    options.getDevContent              = true;
    options.getDebugContent            = true;
    options.getServerContent           = true;
    // "zeta" is added before "alpha", yet "alpha" is expected first in the request, which shows
    // the key order. The dependencies "b" and "a" are added in reverse alphabetical order and must
    // keep that order, as they are a list and not a map.
    options.augmentations["zeta"].version = "3";
    options.augmentations["zeta"].dependencies.emplace_back("z1", "1");
    options.augmentations["alpha"].version = "1.2";
    options.augmentations["alpha"].dependencies.emplace_back("b", "2");
    options.augmentations["alpha"].dependencies.emplace_back("a", "1");
    options.tolmOverrides.emplace();
    options.tolmOverrides->push_back({3, 4});
    options.tolmOverrides->push_back({1, 2});
    // Fills the request used above a second time, so the checks below also show that the earlier
    // content does not linger or get in the way.
    ContentResolver::buildRequest(d_contents, &request, options);
    const corvane::ResolveContentRequest &r = request.resolveContent();
    EXPECT_EQ("rk", *r.resolutionKey());
    EXPECT_EQ("cv", *r.cacheVerifyKey());
    EXPECT_EQ("ck", *r.configurationResolutionKey());
    EXPECT_TRUE(*r.getConfigurations());
    const corvane::ResolveOptions &o = r.options();
    EXPECT_TRUE(o.traceResolution() && o.getDevContent()
                && o.getDebugContent() && o.getServerContent());
    // No resolver option was set for this flag or the two below; they are expected at true, false
    // and false even with the other options switched on.
    EXPECT_TRUE(o.cacheResult());
    EXPECT_FALSE(o.performTestResolve() || o.allowFailedDependencies());
    // Fatal on purpose: the lines below index the elements and would read past the end if the
    // count were wrong.
    ASSERT_EQ(2u, o.augmentation().size());
    EXPECT_EQ("alpha", o.augmentation()[0].contentName());
    EXPECT_EQ("1.2", o.augmentation()[0].version());
    EXPECT_EQ("zeta", o.augmentation()[1].contentName());
    const auto &dependencies = o.augmentation()[0].dependencies();
    ASSERT_EQ(2u, dependencies.size());
    EXPECT_EQ("b", dependencies[0].name());
    EXPECT_EQ("2", dependencies[0].minVersion());
    EXPECT_EQ("a", dependencies[1].name());
    // The option gives just a name and a version per dependency, so the type and the follow flag
    // are not chosen by the caller: a bundle that is not followed is expected.
    EXPECT_EQ(corvane::ContentType::e_BUNDLE, dependencies[1].type());
    EXPECT_FALSE(dependencies[1].follow());
    ASSERT_TRUE(o.userOverride());
    ASSERT_EQ(2u, o.userOverride()->tolmOverrides().size());
    // The overrides {3, 4} and {1, 2} keep their given order: the first has class value 3, the
    // second has id 2.
    EXPECT_EQ(3, o.userOverride()->tolmOverrides()[0].classValue());
    EXPECT_EQ(2, o.userOverride()->tolmOverrides()[1].id());
}

TEST_F(ContentResolverTest, PathsEncodingAndOptions)
{
    d_transport.answerWith(answer({}));
    hlzt::ResolverOptions options;
    // The map and its string are made with the allocator of the transport options themselves,
    // because those options adopt the finished datum and its memory.
    kemd::DatumMapBuilder builder(1, options.transportOptions.allocator());
    builder.pushBack("machineOverride",
                     kemd::Datum::copyString(
                         "m", options.transportOptions.allocator()));
    options.transportOptions.adopt(builder.commit());
    resolve(options);
    // The one change between the two requests, so the different path of the second is due to this
    // option alone.
    options.getServerContent = true;
    resolve(options);
    const std::vector<TestCorvaneTransport::Sent> sent = d_transport.sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("/201712/1/1", sent[0].path);
    EXPECT_EQ("/204818/1/1", sent[1].path);
    EXPECT_EQ(2, sent[0].encoding);
    EXPECT_EQ("[ [ machineOverride = \"m\" ] ]", sent[0].options);
    // The recorded request can be compared only if the transport managed to decode it, hence the
    // fatal check. The comparison below then shows that the contents survive encoding.
    ASSERT_EQ(0, sent[0].decoded);
    EXPECT_EQ(d_contents, sent[0].request.resolveContent().content());
}

TEST_F(ContentResolverTest, VersionKeys)
{
    // `key` is the expected result for content name "a"; `warns` tells whether the major version
    // had to be replaced by 1.
    struct Row {
        const char *version;
        const char *key;
        bool        warns;
    };
    // The number is only tested, never normalised: " 3.1" keeps its blank and "02.5" its zero.
    // "3rc" passes on its leading digit, and "-0" passes because its value is 0, giving "a--0".
    // Text without a leading number ("x", or nothing before the dot) and the negative "-2" fall
    // back to 1.
    const Row rows[] = {
        {"2.1.0", "a-2", false}, {"7", "a-7", false},
        {" 3.1", "a- 3", false}, {"02.5", "a-02", false},
        {"x.y", "a-1", true},    {"", "a-1", true},
        {".5", "a-1", true},     {"-2.0", "a-1", true},
        {"-0.1", "a--0", false}, {"3rc.1", "a-3rc", false},
    };
    for (const Row &row : rows) {
        d_observer.clear();
        std::string key;
        ContentResolver::versionKey(&key, version("a", row.version, "h"));
        EXPECT_EQ(row.key, key) << "'" << row.version << "'";
        const std::vector<std::string> warned = records(kivl_Severity::e_WARN);
        if (row.warns) {
            // Repeats the cut that the warning quotes: "x.y" gives "x" and ".5" gives "". Without
            // a dot `find` returns npos and the whole text is taken.
            const std::string major =
                std::string(row.version).substr(0, std::string(row.version).find('.'));
            EXPECT_EQ(std::vector<std::string>{
                          "Invalid major version '" + major + "' of bundle 'a' "
                          "version '" + row.version + "', will use 1 as major "
                          "version."},
                      warned);
        }
        else {
            EXPECT_TRUE(warned.empty()) << row.version;
        }
    }
}

TEST_F(ContentResolverTest, Resolutions)
{
    using corvane::ContentType;
    // `bundles` is the expected rendering by the helper of that name, and `warnings` the number of
    // WARN records the row causes.
    struct Row {
        std::vector<std::vector<corvane::ResolvedContentVersion>> resolutions;
        const char                                               *bundles;
        int                                                       warnings;
    };
    // Row one: 2.1.0 and 2.3.0 share the key "a-2", so the later one is dropped though it is in
    // another resolution. Row two: "a-2" and "a-3" differ, so both stay. Row three: the skipped
    // component must not occupy "host-1", or the bundle after it would be lost. Row four: "x.y"
    // falls back to "x-1" with a warning, which then shuts out 1.5 but not 7.
    const Row rows[] = {
        {{{version("a", "2.1.0", "h1"), version("b", "1.0.0", "h2")},
          {version("a", "2.3.0", "h3")}},
         "a/2.1.0/h1 b/1.0.0/h2", 0},
        {{{version("a", "2.1.0", "h1"), version("a", "3.0.0", "h2")}},
         "a/2.1.0/h1 a/3.0.0/h2", 0},
        {{{version("host", "1.0", "o", ContentType::e_OSTL_COMPONENT),
           version("host", "1.0", "hx")}},
         "host/1.0/hx", 1},
        {{{version("x", "x.y", "h1"), version("x", "1.5", "h2"),
           version("x", "7", "h3")}},
         "x/x.y/h1 x/7/h3", 1},
        {{}, "", 0},
    };
    for (const Row &row : rows) {
        d_observer.clear();
        d_transport.answerWith(answer(row.resolutions));
        const std::shared_ptr<Outcome> outcome = resolve();
        EXPECT_EQ(1, outcome->successes);
        EXPECT_EQ(0, outcome->failures) << outcome->error;
        EXPECT_EQ(row.bundles, bundles(outcome->resolution));
        // Expected for the row without any resolutions too: the key does not depend on bundles
        // being present.
        EXPECT_EQ("rk", outcome->resolution.versionResolutionKey);
        EXPECT_EQ(std::size_t(row.warnings),
                  records(kivl_Severity::e_WARN).size())
            << row.bundles;
    }
    d_observer.clear();
    d_transport.answerWith(
        answer({{version("host", "1.0", "o", ContentType::e_OSTL_COMPONENT)}}));
    resolve();
    EXPECT_EQ(std::vector<std::string>{
                  "Dependency 'host' of Content Type: 'OSTL_COMPONENT' is not "
                  "supported by hlzi::ContentResolver, skipping this "
                  "dependency."},
              records(kivl_Severity::e_WARN));
}

TEST_F(ContentResolverTest, KeysConfigurationsAndCache)
{
    corvane::Response                     response = answer({});
    // Refers into `response`, so the edits below change the response itself. It is handed to the
    // transport again after each round of edits.
    corvane::ResolveContentResponseValue &value =
        response.resolveContent().value();
    d_transport.answerWith(response);
    std::shared_ptr<Outcome> outcome = resolve();
    EXPECT_TRUE(outcome->resolution.configurations.empty());
    EXPECT_TRUE(outcome->resolution.configurationResolutionKey.empty());
    // The flag has three states: absent, false and true. Absent must not turn into false, so this
    // tests for presence, while the later checks dereference it.
    EXPECT_FALSE(outcome->resolution.cacheValid);

    value.cacheValid() = false;
    value.configurationResolutionKey().emplace("ck");
    corvane::ConfigurationResolution &c =
        value.configurationResolutions().emplace();
    d_transport.answerWith(response);
    outcome = resolve();
    EXPECT_TRUE(outcome->resolution.configurations.empty());  // present, empty
    EXPECT_EQ("ck", outcome->resolution.configurationResolutionKey);
    ASSERT_TRUE(outcome->resolution.cacheValid);
    EXPECT_FALSE(*outcome->resolution.cacheValid);

    c.configurations().resize(2);
    c.configurations()[0].configurationId() = 9;
    // The zero byte in the middle shows that configuration data is carried as bytes with a length
    // and not as a terminated string.
    c.configurations()[0].data()            = {'a', '\0', 'b'};
    c.configurations()[1].data()            = {'z'};
    value.cacheValid()                      = true;
    d_transport.answerWith(response);
    outcome = resolve();
    ASSERT_EQ(2u, outcome->resolution.configurations.size());
    // The explicit length 3 is needed, as a string built from the literal alone would end at the
    // zero byte and equal "a".
    EXPECT_EQ(std::string("a\0b", 3),
              std::string(outcome->resolution.configurations[0].begin(),
                          outcome->resolution.configurations[0].end()));
    EXPECT_EQ("z", std::string(outcome->resolution.configurations[1].begin(),
                               outcome->resolution.configurations[1].end()));
    EXPECT_TRUE(*outcome->resolution.cacheValid);
}

TEST_F(ContentResolverTest, FailedResponses)
{
    auto event = [](const corvane::Response &response) {
        TestCorvaneTransport::Event e;
        e.response = response;
        return e;
    };
    corvane::Response configuration;
    configuration.makeResolveConfiguration().makeValue();
    corvane::Response generic;
    generic.makeResolveContent().makeError().makeGeneric("no such app");
    corvane::Response structured;
    structured.makeResolveContent().makeError().makeResolution().description() =
        "conflict";
    // An error is present but none of its alternatives is selected. It still counts as an error
    // response, with "(* UNDEFINED *)" in place of the text, unlike `empty` below, which has
    // neither value nor error.
    corvane::Response unselectedError;
    unselectedError.makeResolveContent().makeError();
    corvane::Response empty;
    empty.makeResolveContent();
    // A content answer whose trace is nested 40 levels below the first. The fields are legitimate,
    // but the decoder is expected to refuse the message, so it must end as a decoding failure and
    // not as a success.
    corvane::Response deep = answer({});
    {
        corvane::ResolutionTrace *t =
            &deep.resolveContent().value().trace().emplace();
        for (int i = 0; i < 40; ++i) {
            // Moves on to the element just added, so the next round goes one level deeper instead
            // of adding a sibling.
            t = &t->dependencyTrace().emplace_back();
        }
    }

    // An error status of the transport instead of a response. Its message is expected at the end
    // of the failure text, and nothing is logged at ERROR for it.
    TestCorvaneTransport::Event statusError;
    statusError.isError = true;
    statusError.code    = 5;
    statusError.message = "Received unexpected HUD event: REQUEST_CLOSED";
    TestCorvaneTransport::Event garbage;
    // Makes the transport deliver the payload as it stands instead of an encoded response.
    garbage.encode  = false;
    garbage.payload = "not BER at all";

    struct Row {
        TestCorvaneTransport::Event event;
        const char                 *error;   // the beginning of the text
        bool                        logged;  // at ERROR
    };
    const Row rows[] = {
        {statusError,
         "Encountered an unknown error when communicating with corvane(s) to "
         "resolve bundle: Received unexpected HUD event: REQUEST_CLOSED",
         false},
        {garbage, "Failed to decode corvane response: BER decoder failed: ",
         true},
        {event(deep), "Failed to decode corvane response: BER decoder failed: ",
         true},
        {event(configuration),
         "Got unexpected response from corvane, expecting "
         "ResolveContentResponse, got resolveConfiguration",
         true},
        {event(corvane::Response()),
         "Got unexpected response from corvane, expecting "
         "ResolveContentResponse, got (* UNDEFINED *)",
         true},
        {event(generic), "Got error response from corvane: no such app", true},
        {event(structured), "Got error response from corvane: conflict", true},
        {event(unselectedError),
         "Got error response from corvane: (* UNDEFINED *)", true},
        {event(empty),
         "Got empty response from corvane: neither value nor error", true},
    };
    for (const Row &row : rows) {
        d_observer.clear();
        d_transport.answerWith(std::vector<TestCorvaneTransport::Event>{row.event});
        const std::shared_ptr<Outcome> outcome = resolve();
        EXPECT_EQ(0, outcome->successes) << row.error;
        EXPECT_EQ(1, outcome->failures) << row.error;
        // Position 0 means the text starts with the expected one. The rest is left open because
        // the decoder's diagnostics follow the prefix in the decoding rows.
        EXPECT_EQ(0u, outcome->error.find(row.error)) << outcome->error;
        const std::vector<std::string> errors = records(kivl_Severity::e_ERROR);
        if (row.logged) {
            // Exactly one ERROR record, with the same text that the failure callback received.
            EXPECT_EQ(std::vector<std::string>{outcome->error}, errors);
        }
        else {
            EXPECT_TRUE(errors.empty()) << row.error;
        }
    }
    // A decoder failure carries the decoder's own diagnostics.
    d_transport.answerWith(std::vector<TestCorvaneTransport::Event>{garbage});
    EXPECT_GT(resolve()->error.size(),
              std::string("Failed to decode corvane response: BER decoder "
                          "failed: ").size());

    // One call per event: a response, then the end of the request.
    d_transport.answerWith(std::vector<TestCorvaneTransport::Event>{
        event(answer({})), statusError});
    const std::shared_ptr<Outcome> twice = resolve();
    EXPECT_EQ(1, twice->successes);
    EXPECT_EQ(1, twice->failures);
}

TEST_F(ContentResolverTest, SynchronousFailures)
{
    auto        outcome = std::make_shared<Outcome>();
    std::string error;
    // The transport's own code, -4, appears only in the log record; the caller gets -2 and a
    // general text.
    d_transport.refuseWith(-4);
    EXPECT_EQ(-2, d_resolver.resolveContents(&error, d_contents,
                                             onSuccess(outcome),
                                             onFailure(outcome),
                                             hlzt::ResolverOptions()));
    EXPECT_EQ("Failed to send resolution request to corvane", error);
    EXPECT_EQ(std::vector<std::string>{"Failed to send resolution request, "
                                       "Code: -4, Status: error(-4,'refused')"},
              records(kivl_Severity::e_ERROR));
    d_observer.clear();

    RefusingFactory none;
    // Uses the same transport as before, which was told to refuse. Getting -1 and not -2 shows
    // that encoding comes first and that its failure ends the call before anything is sent.
    ContentResolver cannotEncode(&none, &d_transport);
    error.clear();
    EXPECT_EQ(-1, cannotEncode.resolveContents(&error, d_contents,
                                               onSuccess(outcome),
                                               onFailure(outcome),
                                               hlzt::ResolverOptions()));
    EXPECT_EQ("Failed to encode corvane ResolveContentRequest.", error);
    const std::vector<std::string> logged = records(kivl_Severity::e_ERROR);
    ASSERT_EQ(1u, logged.size());
    // The encoder's details go to the log after this prefix, while the caller's text is the short
    // sentence checked above.
    EXPECT_EQ(0u, logged[0].find("Failed to encode corvane "
                                 "ResolveContentRequest: BER encoder failed: "))
        << logged[0];
    // Both calls were given the same outcome, so a sum of 0 shows that neither of them ran a
    // callback.
    EXPECT_EQ(0, outcome->successes + outcome->failures);
    EXPECT_TRUE(d_transport.sent().empty());
}

}  // close unnamed namespace
}  // close namespace hlzi_contentresolver_test
