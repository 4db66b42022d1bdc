// The service key of a URL that a script service is asked to handle.  The
// whole input is the URL, held in a buffer of exactly its size, so a read
// past its end is caught.  The key is always a prefix of the URL (the same
// bytes, not a copy), agrees with a plain reference written from the rule
// (up to the first "/" at or after the third character past the first
// "//" that directly follows the first "/"), and is its own key.

#include <gaxhud_scriptservice.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace fuzz_servicekey {

namespace {

std::string_view referenceKey(std::string_view url)
{
    std::size_t slash = 0;
    while (slash < url.size() && url[slash] != '/') {
        ++slash;
    }
    if (slash + 2 >= url.size() || url[slash + 1] != '/') {
        return url;
    }
    for (std::size_t i = slash + 3; i < url.size(); ++i) {
        if (url[i] == '/') {
            return url.substr(0, i);
        }
    }
    return url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::unique_ptr<char[]> copy(new char[size ? size : 1]);
    if (size) {
        std::memcpy(copy.get(), data, size);
    }
    const std::string_view url(copy.get(), size);
    const std::string_view key = gaxhud::ScriptService::serviceKey(url);
    FUZZ_CHECK(key.data() == url.data());
    FUZZ_CHECK(key.size() <= url.size());
    FUZZ_CHECK(key == referenceKey(url));
    FUZZ_CHECK(gaxhud::ScriptService::serviceKey(key) == key);
    return 0;
}

}  // namespace fuzz_servicekey
