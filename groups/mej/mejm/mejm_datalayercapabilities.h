#ifndef INCLUDED_MEJM_DATALAYERCAPABILITIES
#define INCLUDED_MEJM_DATALAYERCAPABILITIES

// The capability flags of the data layer, which the application's
// capability list adds before its own: an array datum of 29 maps, each
// {"name": string, "owner": string, "deprecationDate": date (the first day
// of the flag's month)}, in a fixed order that is not the order of dates.
//
// Thread safety: any thread.
//
//   kemd::Datum flags = mejm::DataLayerCapabilities::capabilities(allocator);
//   gaxm::CapabilityUtil::addCapabilitiesFromDatum(&list, flags);
//   kemd::Datum::destroy(flags, allocator);

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace mejm {

struct DataLayerCapabilities {
    static constexpr int k_NUM_CAPABILITIES = 29;

    // The array, owned by the caller and made with `allocator` (null: the
    // default allocator).
    static kemd::Datum capabilities(kyrma::Allocator *allocator = nullptr);
};

}  // namespace mejm

#endif
