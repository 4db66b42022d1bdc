#include <wybr_urlutil.h>

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <string_view>

namespace {

using wybr::ParsedUrl;
using wybr::UrlUtil;

// Absent parts are written "~" so that a null reference and an empty text
// would show differently.
std::string show(std::string_view part)
{
    return part.data() ? std::string(part) : std::string("~");
}

struct Case {
    const char *url;
    int         rc;
    const char *scheme;
    const char *user;
    const char *password;
    const char *host;
    int         port;
    const char *path;
    const char *query;
    const char *fragment;
};

TEST(UrlUtilTest, PartsOfUrls)
{
    const Case cases[] = {
        // every part, each without its separator; the path keeps its "/"
        {"hv://ann:secret@svc.grid:8080/a/b?x=1&y=2#top", 0, "hv", "ann",
         "secret", "svc.grid", 8080, "/a/b", "x=1&y=2", "top"},
        // no scheme, no user: host up to the first ":" or "/"
        {"svc:81/p", 0, "~", "~", "~", "svc", 81, "/p", "~", "~"},
        {"svc/p", 0, "~", "~", "~", "svc", -1, "/p", "~", "~"},
        {"svc", 0, "~", "~", "~", "svc", -1, "~", "~", "~"},
        {"hv://svc", 0, "hv", "~", "~", "svc", -1, "~", "~", "~"},
        {"hv://svc/", 0, "hv", "~", "~", "svc", -1, "/", "~", "~"},
        // user without password; empty user and password are absent
        {"hv://ann@svc", 0, "hv", "ann", "~", "svc", -1, "~", "~", "~"},
        {"hv://:@svc", 0, "hv", "~", "~", "svc", -1, "~", "~", "~"},
        // the at sign only counts inside the authority
        {"hv://svc/a@b", 0, "hv", "~", "~", "svc", -1, "/a@b", "~", "~"},
        // query and fragment straight after the authority
        {"hv://svc?q=1", 0, "hv", "~", "~", "svc", -1, "~", "q=1", "~"},
        {"hv://svc#frag", 0, "hv", "~", "~", "svc", -1, "~", "~", "frag"},
        {"hv://svc:9#f?g", 0, "hv", "~", "~", "svc", 9, "~", "~", "f?g"},
        {"hv://svc/p?#", 0, "hv", "~", "~", "svc", -1, "/p", "~", "~"},
        // a ":" as the host's first character is not a port separator
        {":80", 0, "~", "~", "~", ":80", -1, "~", "~", "~"},
        {"hv://u@:80/", 0, "hv", "u", "~", ":80", -1, "/", "~", "~"},
        // a bracketed address is cut at its last ":"
        {"hv://[fe80::1]/x", 0, "hv", "~", "~", "[fe80:", 1, "/x", "~", "~"},
        {"hv://[::1]:443", 0, "hv", "~", "~", "[::1]", 443, "~", "~", "~"},
        // leading digits count; the largest int is a port
        {"svc:12ab", 0, "~", "~", "~", "svc", 12, "~", "~", "~"},
        {"svc:2147483647", 0, "~", "~", "~", "svc", 2147483647, "~", "~",
         "~"},
        // a separator followed by no positive number in the int range
        {"hv://svc:/p", -1, "hv", "~", "~", "svc", -1, "/p", "~", "~"},
        {"hv://svc:0", -1, "hv", "~", "~", "svc", -1, "~", "~", "~"},
        {"hv://svc:x1", -1, "hv", "~", "~", "svc", -1, "~", "~", "~"},
        {"hv://svc:-5", -1, "hv", "~", "~", "svc", -1, "~", "~", "~"},
        {"svc:2147483648", -1, "~", "~", "~", "svc", -1, "~", "~", "~"},
        {"svc:99999999999999999999999", -1, "~", "~", "~", "svc", -1, "~",
         "~", "~"},
        // degenerate texts
        {"", 0, "~", "~", "~", "~", -1, "~", "~", "~"},
        {"://", 0, "~", "~", "~", "~", -1, "~", "~", "~"},
        {"/only/path", 0, "~", "~", "~", "~", -1, "/only/path", "~", "~"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        ParsedUrl parts;
        parts.port = 77;
        EXPECT_EQ(c.rc, UrlUtil::parseUrl(&parts, c.url));
        EXPECT_EQ(c.scheme, show(parts.scheme));
        EXPECT_EQ(c.user, show(parts.user));
        EXPECT_EQ(c.password, show(parts.password));
        EXPECT_EQ(c.host, show(parts.host));
        EXPECT_EQ(c.port, parts.port);
        EXPECT_EQ(c.path, show(parts.path));
        EXPECT_EQ(c.query, show(parts.query));
        EXPECT_EQ(c.fragment, show(parts.fragment));
    }
}

TEST(UrlUtilTest, PartsReferToTheInputWithoutCopying)
{
    const std::string url = "hv://u:p@h:1/a?b#c";
    ParsedUrl         parts;
    ASSERT_EQ(0, UrlUtil::parseUrl(&parts, url));
    EXPECT_EQ(url.data(), parts.scheme.data());
    EXPECT_EQ(url.data() + 5, parts.user.data());
    EXPECT_EQ(url.data() + 7, parts.password.data());
    EXPECT_EQ(url.data() + 9, parts.host.data());
    EXPECT_EQ(url.data() + 12, parts.path.data());
    EXPECT_EQ(url.data() + 15, parts.query.data());
    EXPECT_EQ(url.data() + 17, parts.fragment.data());
}

TEST(UrlUtilTest, ReadsOnlyTheGivenLength)
{
    // The reference ends before the port digits that follow in memory.
    const char text[] = "hv://svc:8/p";
    ParsedUrl  parts;
    EXPECT_EQ(-1, UrlUtil::parseUrl(&parts, std::string_view(text, 9)));
    EXPECT_EQ("svc", parts.host);
    EXPECT_EQ(nullptr, parts.path.data());
}

// The parser as first written, one search per separator: the one-pass
// parser must cut every text the same way.
namespace plain {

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

int parseUrl(ParsedUrl *out, std::string_view url)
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
    const char *const authorityEnd = findFirstOf(rest, end, "/?#");
    const char       *hostBegin    = rest;
    const char *const at           = findFirst(rest, authorityEnd, '@');
    if (at != authorityEnd) {
        const char *const colon = findFirst(rest, at, ':');
        out->user               = part(rest, colon);
        if (colon != at) {
            out->password = part(colon + 1, at);
        }
        hostBegin = at + 1;
    }
    int         rc      = 0;
    const char *hostEnd = authorityEnd;
    for (const char *c = authorityEnd; c - hostBegin > 1;) {
        --c;
        if (':' == *c) {
            out->port = readPort(c + 1, authorityEnd);
            if (out->port < 0) {
                rc = -1;
            }
            hostEnd = c;
            break;
        }
    }
    out->host = part(hostBegin, hostEnd);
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

}  // namespace plain

// Same part, same position: a view into the same bytes (or both absent).
bool samePart(std::string_view a, std::string_view b)
{
    return a.data() == b.data() && a.size() == b.size();
}

TEST(UrlUtilTest, RandomTextsAreCutAsByThePlainParser)
{
    // Texts of the separators, digits and letters, so that every branch of
    // both parsers meets every other.
    const char      k_ALPHABET[] = ":/@?#.[]09ahAZ";
    std::mt19937    random(20261229);
    std::string     url;
    for (int round = 0; round < 20000; ++round) {
        url.clear();
        const int length = int(random() % 16);
        if (random() % 3 == 0) {
            url = "hv://";
        }
        for (int i = 0; i < length; ++i) {
            url += k_ALPHABET[random() % (sizeof k_ALPHABET - 1)];
        }
        ParsedUrl expected, parts, authority;
        const int rc = plain::parseUrl(&expected, url);
        ASSERT_EQ(rc, UrlUtil::parseUrl(&parts, url)) << url;
        ASSERT_EQ(rc, UrlUtil::parseAuthority(&authority, url)) << url;
        for (const ParsedUrl *p : {&parts, &authority}) {
            ASSERT_TRUE(samePart(expected.scheme, p->scheme)) << url;
            ASSERT_TRUE(samePart(expected.user, p->user)) << url;
            ASSERT_TRUE(samePart(expected.password, p->password)) << url;
            ASSERT_TRUE(samePart(expected.host, p->host)) << url;
            ASSERT_EQ(expected.port, p->port) << url;
        }
        ASSERT_TRUE(samePart(expected.path, parts.path)) << url;
        ASSERT_TRUE(samePart(expected.query, parts.query)) << url;
        ASSERT_TRUE(samePart(expected.fragment, parts.fragment)) << url;
        EXPECT_EQ(nullptr, authority.path.data()) << url;
        EXPECT_EQ(nullptr, authority.query.data()) << url;
        EXPECT_EQ(nullptr, authority.fragment.data()) << url;
    }
}

}  // namespace

TEST(UrlUtilEmptyTest, AnEmptyUrlWithoutStorageHasNoParts)
{
    // A routing message without URL words gives a view with no storage at
    // all; the host search must not step from its null start.
    ParsedUrl parts;
    EXPECT_EQ(0, UrlUtil::parseUrl(&parts, std::string_view()));
    EXPECT_TRUE(parts.host.empty());
    EXPECT_TRUE(parts.scheme.empty());
    EXPECT_TRUE(parts.path.empty());
    EXPECT_EQ(-1, parts.port);
}
