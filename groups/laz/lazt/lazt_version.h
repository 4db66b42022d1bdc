#ifndef INCLUDED_LAZT_VERSION
#define INCLUDED_LAZT_VERSION

// A three-part version number (major, minor, patch), as the host link
// passes kit versions around.  A plain value: default zero.
//
// Thread safety: a value type; distinct objects may be used concurrently.
//
//   lazt::Version version(1, 4, 2);
//   if (version == lazt::Version(1, 4, 2)) { /* ... */ }
//   version.patch = 0;

namespace lazt {

struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;

    Version() = default;

    // A version of the given parts.
    Version(int majorValue, int minorValue, int patchValue)
    : major(majorValue), minor(minorValue), patch(patchValue)
    {
    }

    friend bool operator==(const Version &, const Version &) = default;
};

}  // namespace lazt

#endif
