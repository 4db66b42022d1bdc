#ifndef INCLUDED_GAWA_ZONEINFOPROVIDER
#define INCLUDED_GAWA_ZONEINFOPROVIDER

// The script class "ZoneinfoProvider" (no members): carries the time-zone
// database of a script "ZoneinfoCache" object to the data layer, which
// takes it through the native `mejp::ZoneinfoProvider` face.  Scripts get
// one from the kernel function "ZoneinfoProvider"(zoneinfoCache).
//
// The provider shares ownership of the database with the cache object it
// was made from: the database lives while either of them, or any pointer
// that `zoneinfoCache` handed out, holds it, in whatever order they go.
// The provider never replaces it; disposal changes nothing, the share is
// released by the destructor.  The shared pointer's representation comes
// from the allocator tagged "d_zoneinfoCache" under tagged accounting.
//
// Construction reads the argument as a script object hosting a
// `gaxa::ZoneinfoCache`; anything else (a number, a plain object, another
// class) throws the reader's type error naming that class, and nothing is
// made.
//
// Thread safety: the script thread; the reference count is atomic, so a
// handed-out pointer may be released on any thread.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> provider =
//       gawa::ZoneinfoProvider::create(engine, allocator, reader);  // may throw

#include <mejp_zoneinfoprovider.h>

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <memory>

namespace koftzo {
class ZoneinfoCache;
}
namespace kyrma {
class Allocator;
}
namespace zukp {
class Engine;
class ScriptObject;
}
namespace zukt {
class Blueprint;
}
namespace zuku {
class Reader;
}

namespace gawa {

class ZoneinfoProvider : public zuki::AdaptedObject<ZoneinfoProvider, ZoneinfoProvider>,
                         public mejp::ZoneinfoProvider {
  public:
    // Takes a share of the database of the "ZoneinfoCache" object that
    // `reader` reads; throws `zukt::ConversionException` for anything
    // else.  Null allocator: the default.
    ZoneinfoProvider(zukp::Engine       *engine,
                     const zuku::Reader &reader,
                     kyrma::Allocator   *allocator = nullptr);

    // A new "ZoneinfoProvider" script object over what `reader` reads;
    // throws as the constructor does (nothing is made then).
    static kyrma::ManagedPtr<zukp::ScriptObject> create(zukp::Engine       *engine,
                                                        kyrma::Allocator   *allocator,
                                                        const zuku::Reader &reader);

    // "ZoneinfoProvider", no members.
    static void blueprint(zukt::Blueprint *blueprint);

    // ---- mejp::ZoneinfoProvider

    // One more share of the database (its holder from the provider's
    // allocator); null with a deleter that does nothing when the provider
    // holds none.
    kyrma::ManagedPtr<koftzo::ZoneinfoCache> zoneinfoCache() override;

    // The database, for native callers that keep it as a shared pointer.
    const std::shared_ptr<koftzo::ZoneinfoCache> &sharedZoneinfoCache() const
    {
        return d_zoneinfoCache;
    }

  private:
    std::shared_ptr<koftzo::ZoneinfoCache> d_zoneinfoCache;
};

}  // namespace gawa

#endif
