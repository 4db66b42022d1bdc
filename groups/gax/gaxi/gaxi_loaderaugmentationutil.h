#ifndef INCLUDED_GAXI_LOADERAUGMENTATIONUTIL
#define INCLUDED_GAXI_LOADERAUGMENTATIONUTIL

// Recording the command line's bundle overrides ("-b") in a script
// application's start options.  The overrides are tried before any
// augmentation the options already hold, and both end up, in datum form,
// as the options' "loaderAugmentation" (which the loader configuration
// utilities later put in front of the application's configuration):
//   one override O, earlier augmentation A  -> {"sequential": [O, A]}
//   overrides O1..On (n != 1), A            -> {"sequential": [O1..On, A]}
//   without A                               -> the overrides alone
// A NIL "loaderAugmentation" counts as none.
//
// Logs to the category "GAXI.LOADERAUGMENTATIONUTIL".  Thread safety: the
// functions touch only the caller's objects.
//
//   std::vector<std::string_view> overrides{"/home/dev/trade"};
//   int rc = gaxi::LoaderAugmentationUtil::applyOverrides(&options,
//                                                         overrides);

#include <kemd_datummapconvertutil.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace gaxi {

struct LoaderAugmentationUtil {
    // Setting name -> value (the start options before they become a map).
    typedef kemd::DatumMapConvertUtil::ManagedMap StartOptions;

    // Parses `overrides` and stores them, merged with the options' earlier
    // "loaderAugmentation", under that key.  Returns 0; -1 when an override
    // does not parse; the read code times ten minus two when the earlier
    // augmentation does not read; the conversion code times ten minus
    // three.  `*startOptions` is unchanged on failure.
    static int applyOverrides(StartOptions                        *startOptions,
                              const std::vector<std::string_view> &overrides);

    // `applyOverrides` for the option parser's list of "-b" texts.
    static int merge(StartOptions                              *startOptions,
                     const std::pmr::vector<std::pmr::string> &overrides);
};

}  // namespace gaxi

#endif
