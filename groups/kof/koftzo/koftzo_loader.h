#ifndef INCLUDED_KOFTZO_LOADER
#define INCLUDED_KOFTZO_LOADER

// The source of zones for `koftzo::ZoneinfoCache`: fills a fresh, empty
// zone (made with the cache's allocator) for an id and sets the zone's
// identifier to that id.  Called with the cache's write lock held, so a
// loader sees one call at a time from one cache.
//
//   class FileLoader : public koftzo::Loader {
//       int loadTimeZone(koftzo::Zoneinfo *result, const char *id) override;
//   };

namespace koftzo {

class Zoneinfo;

class Loader {
  public:
    virtual ~Loader();

    // Returns 0 on success, 1 when there is no zone of that id, any other
    // value for any other failure.
    virtual int loadTimeZone(Zoneinfo *result, const char *timeZoneId) = 0;
};

}  // namespace koftzo

#endif
