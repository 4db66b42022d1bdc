#ifndef INCLUDED_GAXI_LOADERBUILDERUTIL
#define INCLUDED_GAXI_LOADERBUILDERUTIL

// Reading bundle overrides given on the command line into a loader
// configuration, and the questions the loader builder asks of one.
//
// An override is either a bundle path (a folder, or a ".btar" archive):
//   /home/dev/trade            -> "searching" over "disk"
//   /home/dev/trade.btar       -> "searching" over "archive"
// or a redirect of one bundle name (and version) to a path:
//   trade-1.2.3=/home/dev/trade -> "redirect" of trade 1.2.3 to "direct"
//                                  over "disk"
// The redirect form is found by the unanchored search of the pattern
// "([a-z-]*)(?:-([\d\.]*))?=(.*)": the name admits only lower-case letters
// and "-", so other characters before the "=" move the start of the name
// to the right ("App=/b" names "pp"), and any text with a "=" matches.
// The ".btar" test is case-sensitive and needs a text longer than five
// characters.  Paths are taken as they are, whatever their separators.
//
// Logs to the category "GAXI.LOADERBUILDERUTIL".  Thread safety: any
// thread (the pattern is compiled once and matched concurrently).
//
//   gaxt::LoaderConfiguration overrides;
//   if (gaxi::LoaderBuilderUtil::parseOverrides(&overrides, texts) != 0) {
//       ...  // a text did not parse
//   }

#include <string>
#include <string_view>
#include <vector>

namespace gaxt {
class BundleConfig;
class LoaderConfiguration;
}

namespace gaxi {

struct LoaderBuilderUtil {
    // One text: parsed into `*configuration` itself.  Any other number:
    // `*configuration` becomes a "sequential" list of one item per text,
    // each parsed into its item in order (none: an empty list).  Returns 0,
    // or -1 at the first text that does not parse (later items stay
    // undefined).
    static int parseOverrides(gaxt::LoaderConfiguration            *configuration,
                              const std::vector<std::string> &texts);
    static int parseOverrides(gaxt::LoaderConfiguration                 *configuration,
                              const std::vector<std::string_view> &texts);

    // A text with a "=" is a redirect override; any other makes
    // `*configuration` "searching" over the bundle at the whole text.
    // Returns 0, or -1 (with an ERROR record) when the redirect form does
    // not match.
    static int parseOverride(gaxt::LoaderConfiguration *configuration,
                             std::string_view     text);

    // Makes `*bundle` "archive" when `text` is longer than five characters
    // and ends with ".btar", else "disk"; its path is the whole text.
    static void setBundlePath(gaxt::BundleConfig *bundle, std::string_view text);

    // Whether a downloading loader must exist for `configuration`: true for
    // "downloading", for a "sequential" list with an item that requires
    // one, for a "redirect" with an entry whose loader requires one.
    static bool requiresDownloader(const gaxt::LoaderConfiguration &configuration);
};

}  // namespace gaxi

#endif
