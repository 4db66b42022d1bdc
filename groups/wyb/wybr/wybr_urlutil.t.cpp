#include <wybr_urlutil.h>

#include <gtest/gtest.h>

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
