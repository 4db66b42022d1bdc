#ifndef INCLUDED_GAXI_LOADERCONFIGURATIONUTIL
#define INCLUDED_GAXI_LOADERCONFIGURATIONUTIL

// Completing a script application's bundle-loader configuration from its
// start options before the loader is built.  Three sources, each tried
// before the previous one once applied:
//   "loaderConfiguration"  (start options) replaces the configuration;
//   "loaderAugmentation"   (start options) goes in front of it;
//   "loaderAugmentation"   of the user configuration, given inline as
//                          "configuration" or in the JSON file
//                          "configurationPath" (relative to
//                          "quintarHomePath", default: the working folder),
//                          goes in front of everything, with its relative
//                          "disk" and "archive" paths resolved against the
//                          home folder.
// Values are read with `LoaderConfiguration::fromDatum` from the path
// "<root>".  The user file is outside input: a missing or malformed file is
// a WARN record and no augmentation, never a failure.
//
// Logs to the category "GAXI.LOADERCONFIGURATIOINUTIL" (spelled as the
// log filters of deployed systems expect).  Thread safety: the functions
// touch only the caller's objects.
//
//   if (gaxi::LoaderConfigurationUtil::configure(&config, defaults,
//                                                startOptions) != 0) {
//       ...  // logged at ERROR
//   }

#include <string>
#include <string_view>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace gaxt {
class LoaderConfiguration;
}

namespace gaxi {

struct LoaderConfigurationUtil {
    // An undefined `*configuration` becomes `defaultConfiguration`; then
    // the three sources are applied in order.  Returns 0; -1 when the
    // start options' "loaderConfiguration" does not read, -2 when their
    // "loaderAugmentation" does not, -3 when the user augmentation does
    // not (earlier steps stay applied).
    static int configure(gaxt::LoaderConfiguration       *configuration,
                         const gaxt::LoaderConfiguration &defaultConfiguration,
                         const kemd::Datum         &startOptions);

    // Reads the start options' "loaderConfiguration" straight into
    // `*configuration` (a failed read may leave it partly replaced).
    // Returns 0 (also without the key), or the read code times ten minus
    // one.  `allocator` (null: the default) holds the temporaries.
    static int loadLoaderConfiguration(kyrma::Allocator    *allocator,
                                       gaxt::LoaderConfiguration *configuration,
                                       const kemd::Datum   &startOptions);

    // Puts the start options' "loaderAugmentation" map in front of
    // `*configuration`: first item of a "sequential" one, otherwise a new
    // "sequential" list [augmentation, previous].  Returns 0 (also without
    // a map under the key), or the read code times ten minus one with
    // `*configuration` unchanged.
    static int applyLoaderAugmentation(kyrma::Allocator    *allocator,
                                       gaxt::LoaderConfiguration *configuration,
                                       const kemd::Datum   &startOptions);

    // Makes `*configuration` a "sequential" list [user augmentation,
    // previous] when the user configuration holds a "loaderAugmentation"
    // map.  Returns 0, or -1 when that map does not read (configuration
    // unchanged).
    static int applyUserLoaderAugmentation(kyrma::Allocator    *allocator,
                                           gaxt::LoaderConfiguration *configuration,
                                           const kemd::Datum   &startOptions);

    // Joins every relative "disk" and "archive" path of `*configuration`
    // (through "sequential" items and "redirect" loaders) to `baseFolder`
    // with one separator; other selections are left as they are.
    static void resolvePaths(gaxt::LoaderConfiguration *configuration,
                             std::string_view     baseFolder);

    // The script-visible completion: `*result` becomes `configuration`
    // with the loader augmentation `augmentation` (datum form or script
    // object; undefined or null: none) tried before it, as the start
    // options' augmentation is (`applyLoaderAugmentation`).  Returns 0;
    // 255 when `configuration` selects no loader; 254 when the
    // augmentation does not read; 253 when it selects no loader, so that
    // nothing could be put in front.  Each failure is logged at ERROR and
    // leaves `*result` unchanged.
    static int augment(gaxt::LoaderConfiguration       *result,
                       const gaxt::LoaderConfiguration &configuration,
                       const kemd::Datum               &augmentation);

    // Reads `value` into `*configuration` from the path "<root>"; on
    // failure returns the non-zero code and stores the reader's message in
    // `*message`.
    static int readConfiguration(gaxt::LoaderConfiguration *configuration,
                                 std::string         *message,
                                 kyrma::Allocator    *allocator,
                                 const kemd::Datum   &value);
};

}  // namespace gaxi

#endif
