#ifndef INCLUDED_WYBR_URLUTIL
#define INCLUDED_WYBR_URLUTIL

// Cuts a URL into its parts without copying: every part of `ParsedUrl` is a
// reference into the caller's text, so the text must outlive the record.
// An absent or empty part is a default (null) reference.  The router runs
// this on every registered and every requested URL, hence no allocation.
//
// Layout understood: [scheme "://"] [user [":" password] "@"] host
// [":" port] ["/" path] ["?" query] ["#" fragment].  The authority (user,
// host and port) ends at the first "/", "?" or "#".  The port separator is
// the last ":" of the authority that is not the host's first character;
// the host of a bracketed address with a ":" and no port is therefore cut
// at its last ":".
//
// Result codes: 0; -1 when a port separator is followed by no number in
// [1, INT_MAX] (nothing, a non-digit, 0, or too many digits).  All parts
// are filled in either case.
//
// Thread safety: stateless.
//
//   wybr::ParsedUrl parts;
//   if (0 == wybr::UrlUtil::parseUrl(&parts, "hv://svc:8080/a?b#c")) {
//       // parts.host == "svc", parts.port == 8080, parts.path == "/a"
//   }

#include <string_view>

namespace wybr {

struct ParsedUrl {
    std::string_view scheme;
    std::string_view user;
    std::string_view password;
    std::string_view host;
    int              port = -1;
    std::string_view path;
    std::string_view query;
    std::string_view fragment;
};

struct UrlUtil {
    static int parseUrl(ParsedUrl *out, std::string_view url);

    // As `parseUrl`, but only up to the end of the authority: path, query
    // and fragment stay empty.  For callers that need scheme, host and port
    // alone (the router's handler selection, once per request).
    static int parseAuthority(ParsedUrl *out, std::string_view url);
};

}  // namespace wybr

#endif
