// The stand-in host's version-resolution service over fuzzed request
// bytes (a request is outside input to the host).  Checks: every input is
// answered with a `Response` that decodes; the answer resolves exactly
// when the bytes decode to a content request whose every content the
// folder holds, with one resolution per content naming a bundle of the
// folder and its hash; every other answer is an error and says why.

#include <ostrel_bundlefolder.h>
#include <ostrel_resolutionservice.h>

#include <corvane_request.h>
#include <corvane_resolution.h>
#include <corvane_resolutioncontent.h>
#include <corvane_resolvecontentrequest.h>
#include <corvane_resolvecontentresponse.h>
#include <corvane_resolvecontentresponsevalue.h>
#include <corvane_resolvedcontentversion.h>
#include <corvane_response.h>

#include <kofber_berdecoder.h>

#include <fuzz_input.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace fuzz_standin_resolution {

namespace {

namespace fs = std::filesystem;

// Two bundles, read from a folder made once and removed at once.
const ostrel::BundleFolder &folder()
{
    static const ostrel::BundleFolder result = [] {
        const fs::path path =
            fs::temp_directory_path() / ("fuzz.standin." + std::to_string(::getpid()));
        for (const char *name : {"sys-client-bootstrap", "app"}) {
            fs::create_directories(path / name);
            std::ofstream(path / name / "bundle.json")
                << "{\"content\": {\"name\": \"" << name << "\", \"version\": \"1.2.0\"}}";
        }
        ostrel::BundleFolder folder;
        std::string          error;
        FUZZ_CHECK(folder.read(path.string(), &error) == 0);
        fs::remove_all(path);
        return folder;
    }();
    return result;
}

template <class T>
int decode(T *value, const std::string &bytes)
{
    std::stringbuf     buffer(bytes);
    kofber::BerDecoder decoder;
    return decoder.decode(&buffer, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string request(reinterpret_cast<const char *>(data), size);
    std::string       problem;
    const std::string reply = ostrel::ResolutionService::answer(request, folder(), &problem);
    corvane::Response response;
    FUZZ_CHECK(!reply.empty() && decode(&response, reply) == 0);

    corvane::Request asked;
    const bool       isContentRequest =
        decode(&asked, request) == 0 && asked.isResolveContentValue();
    const bool resolved = response.isResolveContentValue() && response.resolveContent().isValueValue();
    FUZZ_CHECK(resolved == problem.empty());
    if (!resolved) {
        return 0;
    }
    FUZZ_CHECK(isContentRequest);
    const auto &contents    = asked.resolveContent().content();
    const auto &resolutions = response.resolveContent().value().resolutions();
    FUZZ_CHECK(contents.size() == resolutions.size());
    for (std::size_t i = 0; i < contents.size(); ++i) {
        FUZZ_CHECK(resolutions[i].versions().size() == 1);
        const corvane::ResolvedContentVersion &v = resolutions[i].versions()[0];
        std::string                            reason;
        const ostrel::BundleFolder::Bundle    *b =
            folder().find(contents[i].contentName(), contents[i].minVersion(), &reason);
        FUZZ_CHECK(b && std::string_view(v.contentName()) == b->name
                   && std::string_view(v.version()) == b->version
                   && std::string_view(v.typeData()) == b->sha);
    }
    return 0;
}

}  // namespace fuzz_standin_resolution
