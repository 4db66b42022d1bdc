#ifndef INCLUDED_HLZT_VERSIONUTIL
#define INCLUDED_HLZT_VERSIONUTIL

// Bundle version texts: one to three non-negative decimal components
// separated by '.' (major, minor, patch; missing ones count as 0).  Each
// component is read as an integer after optional leading blanks and an
// optional sign, and reading stops at the first non-digit, so "2rc1" reads
// as 2.  A component without a digit, a negative or out-of-range one, an
// empty text, a trailing '.' and a fourth component make the text invalid.
//
// A candidate version satisfies a requested one when the majors are equal
// and the candidate's (minor, patch) is not lower: a request for 2.3 is
// satisfied by 2.3, 2.3.7 and 2.9.0, not by 2.2.9 or 3.0.
//
// Thread safety: pure functions (`readBundleVersion` reads the bundle as
// its `loadItem` allows).
//
//   int major = 0, count = 0;
//   if (0 == hlzt::VersionUtil::parse("2.3", &major, 0, 0, &count)) { ... }
//   bool ok;
//   if (0 == hlzt::VersionUtil::checkCompatible(&ok, "2.3", "2.9.0")) {...}

#include <memory_resource>
#include <string>
#include <string_view>

namespace hlzp {
class Bundle;
}

namespace hlzt {

struct VersionUtil {
    // Parses `text`; 0 with the outputs set (each may be null), or -1.
    // Outputs written before a failure keep their values.
    static int parse(std::string_view text,
                     int             *major,
                     int             *minor = nullptr,
                     int             *patch = nullptr,
                     int             *count = nullptr);

    // Whether `candidate` satisfies `requested`; a component that does not
    // read counts as 0.
    static bool isCompatible(std::string_view requested,
                             std::string_view candidate);

    // 0 with `*result` telling whether `candidate` satisfies `requested`,
    // or -1 with `*result` untouched when either text is invalid.
    static int checkCompatible(bool            *result,
                               std::string_view requested,
                               std::string_view candidate);

    // Reads the bundle's own version, the string at content.version of its
    // item "bundle.json", into `*version`; 0, r * 10 - 1 when `loadItem`
    // failed with r, j * 10 - 2 when the JSON reader failed with j, or -3
    // when the path is absent or not a string.  `*version` is written only
    // on 0.
    static int readBundleVersion(std::string *version, hlzp::Bundle *bundle);
    static int readBundleVersion(std::pmr::string *version,
                                 hlzp::Bundle     *bundle);
};

}  // namespace hlzt

#endif
