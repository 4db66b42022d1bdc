#include <wybr_urlutil.h>

#include <climits>
#include <cstddef>

namespace wybr {
namespace {

// Empty parts are null references, whatever their position, so that a
// caller can tell "absent" by the data pointer alone.
std::string_view part(const char *begin, const char *end)
{
    return begin == end ? std::string_view()
                        : std::string_view(begin, std::size_t(end - begin));
}

const char *findFirst(const char *begin, const char *end, char c)
{
    for (const char *at = begin; at != end; ++at) {
        if (*at == c) {
            return at;
        }
    }
    return end;
}

const char *findFirstOf(const char *begin, const char *end, const char *set)
{
    for (const char *at = begin; at != end; ++at) {
        for (const char *s = set; *s; ++s) {
            if (*at == *s) {
                return at;
            }
        }
    }
    return end;
}

// The leading decimal digits of [begin, end) as a port; -1 when there are
// none, when they make 0, or when they exceed the int range (checked
// rather than left to an overflowing conversion).
int readPort(const char *begin, const char *end)
{
    long long value  = 0;
    bool      digits = false;
    for (const char *at = begin; at != end && *at >= '0' && *at <= '9'; ++at) {
        digits = true;
        value  = value * 10 + (*at - '0');
        if (value > INT_MAX) {
            return -1;
        }
    }
    return digits && value > 0 ? int(value) : -1;
}

// The authority of `url` into `*out` (scheme, user, password, host, port);
// `*authorityEnd` gets the end of the authority.  One pass over the
// authority finds its end, its first "@" and its last ":".
int parseAuthorityInto(ParsedUrl *out, std::string_view url, const char **authorityEnd)
{
    *out = ParsedUrl();
    const char *const begin = url.data();
    const char *const end   = begin + url.size();

    const std::size_t schemeEnd = url.find("://");
    const char       *rest      = begin;
    if (schemeEnd != std::string_view::npos) {
        out->scheme = part(begin, begin + schemeEnd);
        rest        = begin + schemeEnd + 3;
    }

    const char *at        = nullptr;   // the first "@"
    const char *lastColon = nullptr;
    const char *stop      = rest;
    for (; stop != end; ++stop) {
        const char c = *stop;
        if (c == '/' || c == '?' || c == '#') {
            break;
        }
        if (c == '@') {
            if (!at) {
                at = stop;
            }
        }
        else if (c == ':') {
            lastColon = stop;
        }
    }
    *authorityEnd = stop;

    const char *hostBegin = rest;
    if (at) {
        const char *const colon = findFirst(rest, at, ':');
        out->user               = part(rest, colon);
        if (colon != at) {
            out->password = part(colon + 1, at);
        }
        hostBegin = at + 1;
    }

    // The port separator: the last ":" of the host part, not its first
    // character.
    int         rc      = 0;
    const char *hostEnd = stop;
    if (lastColon && lastColon > hostBegin) {
        out->port = readPort(lastColon + 1, stop);
        if (out->port < 0) {
            rc = -1;
        }
        hostEnd = lastColon;
    }
    out->host = part(hostBegin, hostEnd);
    return rc;
}

}  // namespace

int UrlUtil::parseAuthority(ParsedUrl *out, std::string_view url)
{
    const char *authorityEnd;
    return parseAuthorityInto(out, url, &authorityEnd);
}

int UrlUtil::parseUrl(ParsedUrl *out, std::string_view url)
{
    const char *authorityEnd;
    const int   rc  = parseAuthorityInto(out, url, &authorityEnd);
    const char *end = url.data() + url.size();

    const char *const pathEnd = findFirstOf(authorityEnd, end, "?#");
    out->path                 = part(authorityEnd, pathEnd);

    const char *hash = pathEnd;
    if (pathEnd != end && '?' == *pathEnd) {
        hash       = findFirst(pathEnd + 1, end, '#');
        out->query = part(pathEnd + 1, hash);
    }
    if (hash != end) {
        out->fragment = part(hash + 1, end);
    }
    return rc;
}

}  // namespace wybr
