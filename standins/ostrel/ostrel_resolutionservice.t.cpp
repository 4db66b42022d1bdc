#include <ostrel_resolutionservice.h>

#include <ostrel_bundlefolder.h>
#include <ostrel_client.h>
#include <ostrel_host.h>

#include <corvane_request.h>
#include <corvane_resolution.h>
#include <corvane_resolutioncontent.h>
#include <corvane_resolutionerror.h>
#include <corvane_resolveconfigurationrequest.h>
#include <corvane_resolveconfigurationresponse.h>
#include <corvane_resolveconfigurationresponseerror.h>
#include <corvane_resolvecontentrequest.h>
#include <corvane_resolvecontentresponse.h>
#include <corvane_resolvecontentresponseerror.h>
#include <corvane_resolvecontentresponsevalue.h>
#include <corvane_resolvedcontentversion.h>
#include <corvane_response.h>

#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using ostrel::BundleFolder;
using ostrel::ResolutionService;

typedef corvane::ContentType::Value Type;

// A folder of three bundles, read once for the whole test program.
const BundleFolder &folder()
{
    static BundleFolder result = [] {
        const fs::path path =
            fs::temp_directory_path() / ("ostrel.rs." + std::to_string(::getpid()));
        for (const auto &[dir, name, version] :
             {std::tuple{"boot", "sys-client-bootstrap", "1.0.0"},
              std::tuple{"app1", "app", "1.4.0"}, std::tuple{"app2", "app", "2.1.0"}}) {
            fs::create_directories(path / dir);
            std::ofstream(path / dir / "bundle.json")
                << "{\"content\": {\"name\": \"" << name << "\", \"version\": \"" << version
                << "\"}}";
            std::ofstream(path / dir / "main.js") << "// " << name;
        }
        BundleFolder folder;
        std::string  error;
        EXPECT_EQ(0, folder.read(path.string(), &error)) << error;
        fs::remove_all(path);
        return folder;
    }();
    return result;
}

std::string sha(const std::string &name, const std::string &version)
{
    for (const BundleFolder::Bundle &b : folder().bundles()) {
        if (b.name == name && b.version == version) {
            return b.sha;
        }
    }
    return "(none)";
}

std::string encodedRequest(const std::vector<std::pair<std::string, std::string>> &contents,
                           Type type = corvane::ContentType::e_BUNDLE)
{
    corvane::Request                request;
    corvane::ResolveContentRequest &r = request.makeResolveContent();
    for (const auto &[name, minimum] : contents) {
        corvane::ResolutionContent c;
        c.contentName() = name;
        c.minVersion()  = minimum;
        c.contentType() = type;
        r.content().push_back(c);
    }
    std::stringbuf     buffer;
    kofber::BerEncoder encoder;
    EXPECT_EQ(0, encoder.encode(&buffer, request));
    return buffer.str();
}

corvane::Response decoded(const std::string &bytes)
{
    corvane::Response  response;
    std::stringbuf     buffer(bytes);
    kofber::BerDecoder decoder;
    EXPECT_EQ(0, decoder.decode(&buffer, &response)) << decoder.loggedMessages();
    return response;
}

// The text of an error answer to a content request ("" when not one).
std::string errorText(const corvane::Response &response)
{
    if (!response.isResolveContentValue() || !response.resolveContent().isErrorValue()) {
        return "";
    }
    const corvane::ResolveContentResponseError &e = response.resolveContent().error();
    return e.isGenericValue() ? "generic: " + std::string(e.generic())
                              : "resolution: " + std::string(e.resolution().description());
}

TEST(OstrelResolutionService, ResolvesEachContentToTheFolderVersionAndItsHash)
{
    std::string       problem = "stale";
    const std::string reply   = ResolutionService::answer(
        encodedRequest({{"sys-client-bootstrap", "1"}, {"app", "1.2"}, {"app", "2"}}), folder(),
        &problem);
    EXPECT_EQ("", problem);
    const corvane::Response response = decoded(reply);
    ASSERT_TRUE(response.isResolveContentValue());
    ASSERT_TRUE(response.resolveContent().isValueValue()) << errorText(response);
    const corvane::ResolveContentResponseValue &value = response.resolveContent().value();
    EXPECT_NE("", std::string(value.resolutionKey()));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"sys-client-bootstrap", "1.0.0"}, {"app", "1.4.0"}, {"app", "2.1.0"}};
    ASSERT_EQ(expected.size(), value.resolutions().size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(1u, value.resolutions()[i].versions().size());
        const corvane::ResolvedContentVersion &v = value.resolutions()[i].versions()[0];
        EXPECT_EQ(expected[i].first, std::string(v.contentName()));
        EXPECT_EQ(expected[i].second, std::string(v.version()));
        EXPECT_EQ(corvane::ContentType::e_BUNDLE, v.contentType());
        EXPECT_EQ(sha(expected[i].first, expected[i].second), std::string(v.typeData()));
        EXPECT_FALSE(v.isDeprecated());
    }
    EXPECT_NE(value.resolutions()[1].versions()[0].contentId(),
              value.resolutions()[2].versions()[0].contentId());
}

TEST(OstrelResolutionService, AnswersWhatItCannotResolveWithTheProtocolsError)
{
    std::string tooMany;
    {
        std::vector<std::pair<std::string, std::string>> contents(
            ResolutionService::k_MAX_CONTENTS + 1, {"app", "1"});
        tooMany = encodedRequest(contents);
    }
    std::string configuration;
    {
        corvane::Request request;
        request.makeResolveConfiguration();
        std::stringbuf     buffer;
        kofber::BerEncoder encoder;
        EXPECT_EQ(0, encoder.encode(&buffer, request));
        configuration = buffer.str();
    }
    const struct {
        const char *what;
        std::string request;
        const char *answer;  // prefix of errorText, or "configuration"
    } cases[] = {
        {"unknown name", encodedRequest({{"sys-client-bootstrap", "1"}, {"nope", "1"}}),
         "resolution: cannot resolve: no bundle 'nope'"},
        {"too new", encodedRequest({{"app", "2.2"}}),
         "resolution: cannot resolve: no version of bundle 'app' satisfies '2.2'"},
        {"not a version", encodedRequest({{"app", "x.y"}}),
         "resolution: cannot resolve: 'x.y' is not a bundle version"},
        // Names are looked up, never opened: paths name nothing.
        {"parent path", encodedRequest({{"../app1", "1"}}),
         "resolution: cannot resolve: no bundle '../app1'"},
        {"absolute path", encodedRequest({{"/etc/passwd", "1"}}),
         "resolution: cannot resolve: no bundle '/etc/passwd'"},
        {"folder name", encodedRequest({{"app1/../boot", "1"}}),
         "resolution: cannot resolve: no bundle 'app1/../boot'"},
        {"component", encodedRequest({{"app", "1"}}, corvane::ContentType::e_OSTL_COMPONENT),
         "resolution: cannot resolve: 'app' is not a bundle"},
        {"too many", tooMany, "generic: more than 1000 contents in one request"},
        {"empty", "", "generic: the request does not decode: "},
        {"garbage", "\x30\x80\xff\xff", "generic: the request does not decode: "},
        {"truncated", encodedRequest({{"app", "1"}}).substr(0, 9),
         "generic: the request does not decode: "},
        {"configuration", configuration, "configuration"},
    };
    for (const auto &c : cases) {
        std::string             problem;
        const corvane::Response response =
            decoded(ResolutionService::answer(c.request, folder(), &problem));
        if (std::string(c.answer) == "configuration") {
            ASSERT_TRUE(response.isResolveConfigurationValue()) << c.what;
            ASSERT_TRUE(response.resolveConfiguration().isErrorValue()) << c.what;
            EXPECT_EQ("configurations are not served",
                      response.resolveConfiguration().error().generic());
            EXPECT_EQ("configurations are not served", problem);
            continue;
        }
        const std::string text = errorText(response);
        EXPECT_EQ(0u, text.find(c.answer)) << c.what << ": " << text;
        EXPECT_NE("", problem) << c.what;
        EXPECT_EQ(0u, (text.substr(text.find(' ') + 1)).find(problem.substr(0, 20)))
            << c.what << ": the log names what the answer says";
    }
}

TEST(OstrelResolutionService, AnswersOverTheHostAndLogsBadRequests)
{
    ostrel::Host::Options options;
    options.secure = false;
    ostrel::Host             host(options);
    std::mutex               mutex;
    std::vector<std::string> lines;
    ResolutionService        service(host, folder(), [&](const std::string &line) {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(line);
    });
    ostrel::Client client(host.port(), false, "");
    ASSERT_TRUE(client.connected());

    const struct {
        const char     *url;
        ostrel::Element payload;
        const char     *answer;  // "" resolved
    } cases[] = {
        {ResolutionService::k_URL, ostrel::Element::plain(2, encodedRequest({{"app", "1"}})), ""},
        {ResolutionService::k_SERVER_URL,
         ostrel::Element::typed("ber", encodedRequest({{"app", "2"}})), ""},
        {ResolutionService::k_URL, ostrel::Element::typed("application/json", "{}"),
         "generic: a resolution request is one payload of type \"ber\", not 1 payload(s): "
         "\"application/json\""},
        {ResolutionService::k_URL, ostrel::Element::plain(2, encodedRequest({{"gone", "1"}})),
         "resolution: cannot resolve: no bundle 'gone'"},
    };
    std::uint32_t id = 0;
    for (const auto &c : cases) {
        ostrel::Message request;
        request.sessionId = 7;
        request.requestId = ++id;
        request.url       = c.url;
        request.payloads.push_back(c.payload);
        ASSERT_EQ(0, client.send(request));
        ostrel::Message reply;
        ASSERT_EQ(0, client.read(&reply)) << c.url;
        EXPECT_EQ(ostrel::Message::e_RESPONSE, reply.opcode);
        EXPECT_EQ(id, reply.requestId);
        EXPECT_NE(0, reply.flags & ostrel::Message::e_FINAL);
        ASSERT_EQ(1u, reply.payloads.size());
        EXPECT_FALSE(reply.payloads[0].isTyped);
        EXPECT_EQ(2, reply.payloads[0].kind);
        EXPECT_EQ(c.answer, errorText(decoded(reply.payloads[0].data))) << id;
    }
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(2u, lines.size()) << "one log line per bad request, none per good one";
    EXPECT_EQ(0u, lines[0].find("a resolution request is one payload of type \"ber\""));
    EXPECT_EQ("cannot resolve: no bundle 'gone'", lines[1]);
}

}  // namespace
