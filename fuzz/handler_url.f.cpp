// Any text cut into URL parts.  Checks what the splitter promises: every
// part is a reference into the input (or null), the parts follow each other
// in the input in their order, each sits behind its own separator and holds
// none of the characters that would have ended it, and the port is a
// positive number or -1 exactly as the result code says.

#include <wybr_urlutil.h>

#include <fuzz_input.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz_handler_url {

namespace {

struct Bounds {
    const char *begin;
    const char *end;

    bool holds(std::string_view part) const
    {
        return !part.data() || (part.data() >= begin &&
                                part.data() + part.size() <= end);
    }
};

bool lacks(std::string_view part, std::string_view chars)
{
    return part.find_first_of(chars) == std::string_view::npos;
}

// Parts present, in input order, start no earlier than the previous ends.
void checkOrder(const wybr::ParsedUrl &p)
{
    const std::string_view parts[] = {p.scheme, p.user,  p.password,
                                      p.host,   p.path,  p.query,
                                      p.fragment};
    const char *last = nullptr;
    for (std::string_view part : parts) {
        if (!part.data()) {
            continue;
        }
        FUZZ_CHECK(!part.empty());
        FUZZ_CHECK(!last || part.data() >= last);
        last = part.data() + part.size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    const std::string_view url(reinterpret_cast<const char *>(data), size);
    wybr::ParsedUrl        p;
    const int              rc = wybr::UrlUtil::parseUrl(&p, url);

    FUZZ_CHECK(0 == rc || -1 == rc);
    const Bounds bounds{url.data(), url.data() + url.size()};
    for (std::string_view part : {p.scheme, p.user, p.password, p.host,
                                  p.path, p.query, p.fragment}) {
        FUZZ_CHECK(bounds.holds(part));
    }
    checkOrder(p);

    if (p.scheme.data()) {
        FUZZ_CHECK(url.substr(p.scheme.size(), 3) == "://");
        FUZZ_CHECK(p.scheme.find("://") == std::string_view::npos);
    }
    FUZZ_CHECK(lacks(p.user, "/?#@:") && lacks(p.password, "/?#@"));
    FUZZ_CHECK(lacks(p.host, "/?#"));
    FUZZ_CHECK(!p.path.data() || ('/' == p.path[0] && lacks(p.path, "?#")));
    FUZZ_CHECK(!p.query.data() || ('?' == p.query.data()[-1] &&
                                   lacks(p.query, "#")));
    FUZZ_CHECK(!p.fragment.data() || '#' == p.fragment.data()[-1]);
    FUZZ_CHECK(p.port == -1 || p.port > 0);
    if (0 == rc && p.port > 0) {
        // The host is followed by ":" and the port's digits.
        const char *colon = p.host.data() ? p.host.data() + p.host.size()
                                          : nullptr;
        FUZZ_CHECK(colon && ':' == *colon);
        FUZZ_CHECK(colon[1] >= '0' && colon[1] <= '9');
    }
    if (-1 == rc) {
        FUZZ_CHECK(-1 == p.port);
    }
    return 0;
}

}  // namespace fuzz_handler_url
