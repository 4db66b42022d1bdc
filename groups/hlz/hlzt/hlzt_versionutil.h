#ifndef INCLUDED_HLZT_VERSIONUTIL
#define INCLUDED_HLZT_VERSIONUTIL

// Bundle version texts: one to three non-negative decimal components
// separated by '.' (major, minor, patch; missing ones count as 0).  Each
// component is read as an integer after optional leading blanks and an
// optional sign, and reading stops at the first non-digit, so "2rc1" reads
// as 2.  A component without a digit, a negative or out-of-range one, an
// empty text, a trailing '.' and a fourth component make the text invalid.
//
// Thread safety: pure functions.
//
//   int major = 0, count = 0;
//   if (0 == hlzt::VersionUtil::parse("2.3", &major, 0, 0, &count)) { ... }

#include <string_view>

namespace hlzt {

struct VersionUtil {
    // Parses `text`; 0 with the outputs set (each may be null), or -1.
    // Outputs written before a failure keep their values.
    static int parse(std::string_view text,
                     int             *major,
                     int             *minor = nullptr,
                     int             *patch = nullptr,
                     int             *count = nullptr);
};

}  // namespace hlzt

#endif
