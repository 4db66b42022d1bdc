#ifndef INCLUDED_MEJP_ZONEINFOPROVIDER
#define INCLUDED_MEJP_ZONEINFOPROVIDER

// What the data layer asks of a time-zone database handed to it by a
// script: the zone-info cache itself, as a managed pointer that keeps it
// alive for as long as the taker holds it.  The data layer takes the
// native object behind a script argument, checks by dynamic type that it
// is a provider, and keeps the cache (as a shared pointer of its own).
//
// The order of the virtual operations is binding: slot 0 is the
// destructor, slot 1 `zoneinfoCache`.
//
// Requires of implementations: the pointer handed out stays valid after
// the provider is gone; an empty provider gives a null pointer whose
// deleter does nothing.  Thread safety: `zoneinfoCache` on the script
// thread; the pointers it hands out may be released on any thread.
//
//   if (auto *p = dynamic_cast<mejp::ZoneinfoProvider *>(native)) {
//       kyrma::ManagedPtr<koftzo::ZoneinfoCache> zones = p->zoneinfoCache();
//   }

#include <kyrma_managedptr.h>

namespace koftzo {
class ZoneinfoCache;
}

namespace mejp {

class ZoneinfoProvider {
  public:
    // [0]
    virtual ~ZoneinfoProvider();

    // [1] The database, sharing its ownership (see the class comment).
    virtual kyrma::ManagedPtr<koftzo::ZoneinfoCache> zoneinfoCache() = 0;
};

}  // namespace mejp

#endif
