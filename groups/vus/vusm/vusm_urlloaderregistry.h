#ifndef INCLUDED_VUSM_URLLOADERREGISTRY
#define INCLUDED_VUSM_URLLOADERREGISTRY

// Who serves which URL of page content: bundles by name, registered blobs
// by generated key, script loaders and script redirectors by URL pattern,
// and the two URL whitelists (file transfer, web).  Scripts fill it through
// the script class of URL loaders (each entry remembers its owner, the
// registering script object, compared only); the URL loader only reads it.
//
// Patterns are regular expressions compiled with no options (so they match
// anywhere in the URL unless they anchor themselves), matched under the
// library's default match limit; hitting the limit counts as no match.  A
// loader or redirector pattern that does not compile is kept, unmatchable,
// so that it still counts as a duplicate and can still be unregistered; the
// whitelists refuse it.
//
// A URL "starts with" a prefix when it is longer than the prefix and begins
// with it; the rest is what follows.  A pattern holding a NUL byte does not
// compile.  Bundle URLs are the bundle prefix,
// the bundle's name, "/" and a file name; a file name with a ".." segment or
// a NUL byte is refused, so a page cannot read files outside its bundle.
//
// Thread safety: none; registration and lookups run on the script thread.
//
//   vusm::UrlLoaderRegistry registry(vusm::UrlHosts(), allocator);
//   std::string url = registry.registerBundle("app", "bundle://app", std::move(bundle), owner);
//   kuwb::Blob page(factory);
//   if (0 == registry.findBundleResource(&page, url + "/index.html")) { ... }

#include <kuwb_blob.h>
#include <kyrma_managedptr.h>

#include <list>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

class konpcre_RegEx;

namespace kyrma {
class Allocator;
}
namespace hlzp {
class Bundle;
}
namespace vusp {
class UrlLoader;
class UrlRedirector;
}

namespace vusm {

// The host names of the URL prefixes of page content (each prefix is
// "http://" + host + "/"; the image stream is the image-streaming server).
struct UrlHosts {
    std::string bundle          = "bundle.sorvel.local";
    std::string blob            = "blob.sorvel.local";
    std::string image           = "image.sorvel.local";
    std::string toolkitResource = "vyt.sorvel.local";
    std::string imageStream     = "imagestream.sorvel.local";
};

class UrlLoaderRegistry {
  public:
    // `allocator` null: the default; each collection takes the tagged
    // allocator of its member name when tagged allocation is on.
    explicit UrlLoaderRegistry(const UrlHosts &hosts = UrlHosts(),
                               kyrma::Allocator *allocator = nullptr);

    UrlLoaderRegistry(const UrlLoaderRegistry &)            = delete;
    UrlLoaderRegistry &operator=(const UrlLoaderRegistry &) = delete;

    ~UrlLoaderRegistry();

    const UrlHosts    &hosts() const { return d_hosts; }
    const std::string &bundlePrefix() const { return d_bundlePrefix; }
    const std::string &blobPrefix() const { return d_blobPrefix; }

    // The rest of `url` after `prefix` when `url` starts with it (longer,
    // and beginning with it); otherwise false.
    static bool restAfter(std::string_view *rest, std::string_view url, std::string_view prefix);

    // -- Registration

    // The bundle's URL (bundle prefix + name), or "" when refused: the same
    // owner registered the name already (WARN), or another owner did with
    // another URI (ERROR).  Takes over `bundle` either way.
    std::string registerBundle(std::string_view               name,
                               std::string_view               uri,
                               kyrma::ManagedPtr<hlzp::Bundle> bundle,
                               const void                    *owner);

    // 0, or -1 when `owner` has no registration of `name`.
    int unregisterBundle(std::string_view name, const void *owner);

    // The blob's URL (blob prefix + a new 22-character key).  The registry
    // keeps a copy sharing `blob`'s buffers, which cannot grow.
    std::string registerBlob(const kuwb::Blob &blob, std::string_view mimeType, bool transient);

    // 0, or -1 when `url` is not under the blob prefix or names no blob.
    int unregisterBlob(std::string_view url);

    // 0, or -1 when `owner` registered `pattern` already (the loader is
    // released).  A pattern that does not compile is kept, unmatchable.
    int registerScriptLoader(kyrma::ManagedPtr<vusp::UrlLoader> loader,
                             std::string_view                   pattern,
                             const void                        *owner);
    int unregisterScriptLoader(std::string_view pattern, const void *owner);

    int registerScriptRedirector(kyrma::ManagedPtr<vusp::UrlRedirector> redirector,
                                 std::string_view                       pattern,
                                 const void                            *owner);
    int unregisterScriptRedirector(std::string_view pattern, const void *owner);

    // 0, or -1 when the pattern does not compile.  A pattern may be added
    // more than once.
    int addUrlRegexToFtsWhitelist(std::string_view pattern);
    int addUrlRegexToWebWhitelist(std::string_view pattern);

    // Removes one copy of `pattern`: 0, or 1 when not present.
    int removeUrlRegexFromFtsWhitelist(std::string_view pattern);
    int removeUrlRegexFromWebWhitelist(std::string_view pattern);

    // Removes every bundle, script loader and redirector of `owner`.
    void unregisterOwner(const void *owner);

    // -- Lookups

    // 0 and `*loader` sharing the first loader (in registration order)
    // whose pattern matches `url`; -1 when none does.
    int findScriptLoader(kyrma::ManagedPtr<vusp::UrlLoader> *loader, std::string_view url);
    int findScriptRedirector(kyrma::ManagedPtr<vusp::UrlRedirector> *redirector,
                             std::string_view                        url);

    // 0 when the file was read into `*blob`; -1 when `url` names no bundle
    // and file (or a refused file name), -2 when no bundle has the name, -3
    // when the bundle has no such file.
    int findBundleResource(kuwb::Blob *blob, std::string_view url);

    // 0 with a copy of the blob (sharing its buffers), its MIME type and
    // transient flag; -1 when `url` is not under the blob prefix, -2 when no
    // blob has its key.
    int findBlob(kuwb::Blob *blob, std::string *mimeType, bool *transient, std::string_view url);

    bool matchesFtsWhitelist(std::string_view url) const;
    bool matchesWebWhitelist(std::string_view url) const;

  private:
    typedef std::shared_ptr<konpcre_RegEx> Pattern;

    struct BundleEntry {
        const void                   *owner;
        std::pmr::string              uri;
        std::shared_ptr<hlzp::Bundle> bundle;
    };
    struct BlobEntry {
        kuwb::Blob       blob;
        std::pmr::string mimeType;
        bool             transient;
    };
    template <class PROTOCOL>
    struct PatternEntry {
        const void               *owner;
        std::pmr::string          text;      // as given (the compiled one may be refused)
        Pattern                   pattern;
        std::shared_ptr<PROTOCOL> target;
    };
    template <class PROTOCOL>
    using PatternList =
        std::list<PatternEntry<PROTOCOL>, std::pmr::polymorphic_allocator<PatternEntry<PROTOCOL>>>;
    typedef std::pmr::vector<Pattern> Whitelist;

    template <class PROTOCOL>
    int registerPattern(PatternList<PROTOCOL>      *list,
                        kyrma::ManagedPtr<PROTOCOL> target,
                        std::string_view            pattern,
                        const void                 *owner);
    template <class PROTOCOL>
    int unregisterPattern(PatternList<PROTOCOL> *list,
                          std::string_view       pattern,
                          const void            *owner,
                          const char            *unregisteredText);
    template <class PROTOCOL>
    int findPattern(kyrma::ManagedPtr<PROTOCOL> *target,
                    const PatternList<PROTOCOL> &list,
                    std::string_view             url,
                    const char                  *notFoundText) const;

    Pattern compile(std::string_view pattern, kyrma::Allocator *allocator, bool *compiled) const;
    int     addToWhitelist(Whitelist *list, std::string_view pattern);
    int     removeFromWhitelist(Whitelist *list, std::string_view pattern);
    bool    matchesWhitelist(const Whitelist &list, std::string_view url) const;

    kyrma::Allocator *d_allocator_p;
    UrlHosts          d_hosts;
    std::string       d_bundlePrefix;
    std::string       d_blobPrefix;
    std::pmr::multimap<std::pmr::string, BundleEntry, std::less<>> d_bundles;
    std::pmr::map<std::pmr::string, BlobEntry, std::less<>>        d_blobs;
    PatternList<vusp::UrlLoader>     d_scriptLoaders;
    PatternList<vusp::UrlRedirector> d_urlRedirectors;
    Whitelist         d_ftsWhitelist;
    Whitelist         d_webWhitelist;
};

}  // namespace vusm

#endif
