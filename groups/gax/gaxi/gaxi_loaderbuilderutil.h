#ifndef INCLUDED_GAXI_LOADERBUILDERUTIL
#define INCLUDED_GAXI_LOADERBUILDERUTIL

// Building the chain of bundle loaders that a loader configuration
// describes, with the bundles at its leaves; reading bundle overrides given
// on the command line into a loader configuration, and the questions the
// builder asks of one.
//
// Building, by selection: "direct" and "searching" build their bundle
// ("disk": a folder, origin "local:<path>", not looked at here; "archive":
// a .btar file opened read-only, "Could not open archive" when it cannot
// be; "memory": the memory bundle shared, origin "memory", "No memory
// bundle supplied" without one; "encryptedArchive": an archive decrypted
// with the scheme a `gaxi::EncryptionSchemeProvider` gives for its path,
// "Failed to load encryption scheme for '<path>'" without one, "Could not
// open archive at path '<path>'" (-2) when the file cannot be opened and
// "Archive is corrupted at path '<path>'" when it does not decrypt) and wrap it in a direct or searching loader; "downloading"
// shares the one downloading loader given (every such item of one
// configuration gets the same object); "sequential" and "redirect" build
// their items recursively (a redirect's absent version, underlying name
// and underlying version default to "1.0.0", the name and "1.0.0"); "disk"
// and "archive" are "searching" over that bundle.  A failure returns -1
// (-2 for an archive file that cannot be opened below "encryptedArchive")
// with an error text that wraps the inner ones from the outside in, and
// leaves the output untouched; what was built is released.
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

#include <kyrma_managedptr.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gaxt {
class BundleConfig;
class LoaderConfiguration;
}

namespace hlzp {
class Bundle;
class BundleDownloader;
class BundleLoader;
}
namespace hlzt {
struct ResolvedBundle;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}

namespace gaxi {

class EncryptionSchemeProvider;

struct LoaderBuilderUtil {
    typedef std::pmr::vector<hlzt::ResolvedBundle> VersionsManifest;

    // The script application's entry: builds `configuration` into
    // `*loader` with the shared `memoryBundle` (may be empty) and, when the
    // configuration downloads and `downloader` is given, one downloading
    // loader over `downloader` (borrowed: it must outlive the loader) that
    // serves the versions `manifest`.  Returns what `buildLoader` returns.
    static int createLoader(kyrma::ManagedPtr<hlzp::BundleLoader> *loader,
                            std::string                           *error,
                            kyrma::Allocator                      *allocator,
                            kuwb::BlobBufferFactory               *factory,
                            hlzp::BundleDownloader                *downloader,
                            const std::shared_ptr<hlzp::Bundle>   &memoryBundle,
                            const gaxt::LoaderConfiguration &configuration,
                            const VersionsManifest          &manifest);

    // Builds `configuration` into `*loader` (see above) with objects from
    // `allocator` (null: the default; a tagged allocator store gives each
    // object its tag); `factory` (may be null) reads archives;
    // `downloadingLoader` and `memoryBundle` may be empty; `provider` (may
    // be null) gives the keys of encrypted archives.  0, or -1 with
    // `*error` set.
    static int buildLoader(kyrma::ManagedPtr<hlzp::BundleLoader> *loader,
                           std::string                           *error,
                           kyrma::Allocator                      *allocator,
                           kuwb::BlobBufferFactory               *factory,
                           const std::shared_ptr<hlzp::BundleLoader>
                                                          &downloadingLoader,
                           const std::shared_ptr<hlzp::Bundle> &memoryBundle,
                           const gaxt::LoaderConfiguration     &configuration,
                           EncryptionSchemeProvider *provider = nullptr);

    // Builds the bundle of `configuration` into `*bundle` with its origin
    // text in `*origin`; 0, or -1 or -2 with `*error` set.
    static int buildBundle(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                           std::string                     *origin,
                           std::string                     *error,
                           kyrma::Allocator                *allocator,
                           kuwb::BlobBufferFactory         *factory,
                           const gaxt::BundleConfig        &configuration,
                           const std::shared_ptr<hlzp::Bundle> &memoryBundle,
                           EncryptionSchemeProvider        *provider = nullptr);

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
