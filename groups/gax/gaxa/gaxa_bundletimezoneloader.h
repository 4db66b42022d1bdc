#ifndef INCLUDED_GAXA_BUNDLETIMEZONELOADER
#define INCLUDED_GAXA_BUNDLETIMEZONELOADER

// The zone loader behind a script's zone-info cache: for each id the cache
// has not loaded yet it calls "loadBlob"(id) of the script's bundle object
// (the id passed unchanged) and reads the Blob it returns as a zoneinfo
// (TZif) file.  Every failure (no "loadBlob" function, a throw, a result
// that is not a Blob, bad zone data, no bundle any more) is -1; it never
// answers 1.
//
// The loader does not own the bundle object: its `gaxa::ZoneinfoCache`
// keeps it alive and calls `forgetBundle` when it is disposed or destroyed,
// after which every load is refused (-1), so that a load never touches a
// collected object.  While a load runs (the cache holds its write lock
// around it) `isLoading` is true: a converter asked to convert from inside
// "loadBlob" checks it and fails instead of taking the lock again.
//
// Thread safety: the script thread only (loads call script functions).

#include <koftzo_loader.h>

namespace koftzo {
class Zoneinfo;
}
namespace zukp {
class ScriptObject;
}

namespace gaxa {

class BundleTimezoneLoader : public koftzo::Loader {
  public:
    explicit BundleTimezoneLoader(zukp::ScriptObject *bundle);
    ~BundleTimezoneLoader() override;

    // 0 with `*result` read from the Blob of "loadBlob"(timeZoneId) and
    // its identifier set to `timeZoneId`; -1 on every failure.
    int loadTimeZone(koftzo::Zoneinfo *result,
                     const char       *timeZoneId) override;

    // No more loads: the bundle object may be collected.
    void forgetBundle() { d_bundle_p = nullptr; }

    bool isLoading() const { return d_loading; }
    zukp::ScriptObject *bundle() const { return d_bundle_p; }

  private:
    zukp::ScriptObject *d_bundle_p;
    bool                d_loading;
};

}  // namespace gaxa

#endif
