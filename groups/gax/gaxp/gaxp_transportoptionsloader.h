#ifndef INCLUDED_GAXP_TRANSPORTOPTIONSLOADER
#define INCLUDED_GAXP_TRANSPORTOPTIONSLOADER

// Supplies, for a request that resolves or downloads bundles, the options
// the transport puts on the wire (among them "machineOverride", the
// machine the request must reach).
//
// Thread safety: `loadOptions` from any thread.
//
//   kemd::Datum options = loader->loadOptions(&options, allocator, request);

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace gaxp {

class TransportOptionsLoader {
  public:
    virtual ~TransportOptionsLoader();

    // Stores in `*options` a map datum made in `allocator` (which the
    // caller destroys with it) for the caller's `requestOptions` (any
    // type), and returns it.
    virtual const kemd::Datum &loadOptions(
                                   kemd::Datum       *options,
                                   kyrma::Allocator  *allocator,
                                   const kemd::Datum &requestOptions) = 0;
};

}  // namespace gaxp

#endif
