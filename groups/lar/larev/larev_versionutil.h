#ifndef INCLUDED_LAREV_VERSIONUTIL
#define INCLUDED_LAREV_VERSIONUTIL

// Parses dotted version numbers of two or three parts ("1.4", "1.4.2"), as
// the host passes its kit version in the environment.
//
// Thread safety: reentrant.
//
//   lazt::Version version;
//   if (larev::VersionUtil::parse(&version, "1.4.2")) { /* (1, 4, 2) */ }

namespace lazt {
struct Version;
}

namespace larev {

struct VersionUtil {
    // Splits `text` (NUL-terminated) into the maximal runs of characters
    // other than '.', reads each of the first three with an optional sign
    // and decimal digits within the signed 32-bit range (the rest of a run
    // is ignored), and stores major, minor and patch (0 when there are two
    // runs) into `*version`.  Returns false, leaving `*version` untouched,
    // for fewer than two or more than three runs or a run without a digit.
    static bool parse(lazt::Version *version, const char *text);
};

}  // namespace larev

#endif
