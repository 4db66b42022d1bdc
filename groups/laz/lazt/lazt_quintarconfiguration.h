#ifndef INCLUDED_LAZT_QUINTARCONFIGURATION
#define INCLUDED_LAZT_QUINTARCONFIGURATION

// The host's configuration of this application: where bundles come from
// (`bundleSource`, 0 or 1).
//
// Thread safety: a value type.
//
//   lazt::QuintarConfiguration configuration;
//   lazt::DatumUtil::fromDatum(&configuration, datum, &error);
//   if (configuration.bundleSource == 1) { ... }

namespace lazt {

struct QuintarConfiguration {
    int bundleSource = 0;
};

}  // namespace lazt

#endif
