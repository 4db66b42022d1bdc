// A local bundle's "bundle.json" read into the local dependency map
// (gaxu::ResolverUtil::parseBundleJson), and the same text read as a
// bundle version (hlzt::VersionUtil::parse).  Nothing may crash, hang or
// leak; the parse answers 0 or -1, text that is not JSON leaves the map
// empty, and every recorded dependency carries a version of one to three
// components whose major is above 0.

#include <gaxu_resolverutil.h>
#include <hlzt_versionutil.h>

#include <fuzz_input.h>

#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace fuzz_bundle_json {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    gaxu::LocalDependencyMap map;
    std::istringstream       stream(text);
    const gaxu::BundleIdentity bundle("app", "1.0");
    const int rc = gaxu::ResolverUtil::parseBundleJson(&map, stream, bundle);
    FUZZ_CHECK(rc == 0 || rc == -1);

    kemd::ManagedDatum parsed;
    std::istringstream again(text);
    const bool         isJson =
        kemd::DatumJsonUtil::decodeFromStream(&parsed, again.rdbuf()) == 0;
    FUZZ_CHECK(isJson == (map.size() == 1));
    if (isJson) {
        FUZZ_CHECK(map.begin()->first == bundle);
        for (const gaxu::BundleIdentity &dependency : map.begin()->second) {
            int major = 0, count = 0;
            FUZZ_CHECK(0 == hlzt::VersionUtil::parse(dependency.second,
                                                     &major, nullptr,
                                                     nullptr, &count));
            FUZZ_CHECK(major > 0 && count >= 1 && count <= 3);
        }
    }

    int major = -1, minor = -1, patch = -1, count = 0;
    if (0 == hlzt::VersionUtil::parse(text, &major, &minor, &patch, &count)) {
        FUZZ_CHECK(major >= 0 && minor >= 0 && patch >= 0);
        FUZZ_CHECK(count >= 1 && count <= 3);
        FUZZ_CHECK(!text.empty() && text.back() != '.');
        std::size_t dots = 0;
        for (char c : text) {
            dots += c == '.';
        }
        FUZZ_CHECK(dots + 1 == std::size_t(count));
    }
    return 0;
}

}  // namespace fuzz_bundle_json
