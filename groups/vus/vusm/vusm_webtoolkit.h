#ifndef INCLUDED_VUSM_WEBTOOLKIT
#define INCLUDED_VUSM_WEBTOOLKIT

// The process's owner of the loaded web toolkit: it loads the library,
// gives the toolkit the inspector address, the host's URL loader and the
// toolkit logger (through the system manager when the toolkit has one,
// else through the entry points), and owns the spell-check engine that
// every window's spell checker shares.  The toolkit logger turns the
// toolkit's log calls into records of category "VUSM.VYTLOG".
//
// Destruction releases the engine, the logger and the URL loader, then
// unloads the library; the toolkit's `KVOPreUnload` runs when the last
// library object goes, after the host's own references are gone.
//
// Thread safety: the script thread only.
//
//   vusm::WebToolkit toolkit(hostEnvironment, &dispatcher, &registry, &blobFactory, allocator);
//   toolkit.setSpellCheckLanguages({"en-GB", "de-DE"});   // 2057, 1031, 65535, 65534, 65533
//   vusm::Hunspell *engine = toolkit.spellCheckEngine();

#include <vibm_comptr.h>

#include <memory>
#include <string>
#include <vector>

namespace kitcom {
struct ILogger;
}
namespace kithelp {
class ToolkitLibrary;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace lazp {
class KvoEnv;
}
namespace mefp {
class EventDispatcher;
}

namespace vusm {

class Hunspell;
class UrlLoader;
class UrlLoaderRegistry;

class WebToolkit {
  public:
    // The language table, tried in this order.
    struct Language {
        const char *tag;
        int         id;
    };
    static const Language k_LANGUAGES[9];

    // The ids appended to every language list.
    static constexpr int k_SPECIAL_LANGUAGES[3] = {65535, 65534, 65533};

    // Loads the toolkit and binds it (see above); the first four arguments
    // go to the URL loader unchanged (`registry` must not be null).
    // `allocator` null: the default allocator.  A load failure throws
    // `std::runtime_error` (see `kithelp::ToolkitLibrary`) with nothing
    // loaded or held.
    WebToolkit(lazp::KvoEnv            *hostEnvironment,
               mefp::EventDispatcher   *eventDispatcher,
               UrlLoaderRegistry       *registry,
               kuwb::BlobBufferFactory *blobBufferFactory,
               kyrma::Allocator        *allocator = nullptr);

    // The same, loading the toolkit from `toolkitDirectory` (tests).
    WebToolkit(const char              *toolkitDirectory,
               lazp::KvoEnv            *hostEnvironment,
               mefp::EventDispatcher   *eventDispatcher,
               UrlLoaderRegistry       *registry,
               kuwb::BlobBufferFactory *blobBufferFactory,
               kyrma::Allocator        *allocator = nullptr);

    WebToolkit(const WebToolkit &)            = delete;
    WebToolkit &operator=(const WebToolkit &) = delete;

    ~WebToolkit();

    // The loaded library (manager or entry points).
    kithelp::ToolkitLibrary &library() { return *d_library; }

    // The shared spell-check engine, created on first use with the
    // languages 1033, 2057, 65535, 65534, 65533.
    Hunspell *spellCheckEngine();

    // Sets the engine's languages from `tags`: each tag of exactly five
    // characters equal (letters without case) to a table entry gives its
    // id, others are skipped, and the three special ids follow.
    void setSpellCheckLanguages(const std::vector<std::string> &tags);

    // The ids `setSpellCheckLanguages` would set for `tags`.
    static std::vector<int> languageIds(const std::vector<std::string> &tags);

    // The URL loader and the logger handed to the toolkit.
    UrlLoader       *urlLoader() const { return d_urlLoader.get(); }
    kitcom::ILogger *logger() const { return d_logger.get(); }

    kuwb::BlobBufferFactory *blobBufferFactory() const { return d_blobBufferFactory_p; }
    kyrma::Allocator        *allocator() const { return d_allocator_p; }

    // The toolkit level of a severity and back (the logger's mapping).
    static int severityOfLevel(int toolkitLevel);
    static int levelOfSeverity(int severity);

  private:
    void bind(lazp::KvoEnv *, mefp::EventDispatcher *, UrlLoaderRegistry *);

    kyrma::Allocator                        *d_allocator_p;
    vibm::ComPtr<Hunspell>                   d_spellCheckEngine;
    kuwb::BlobBufferFactory                 *d_blobBufferFactory_p;
    std::unique_ptr<kithelp::ToolkitLibrary> d_library;
    vibm::ComPtr<UrlLoader>                  d_urlLoader;
    vibm::ComPtr<kitcom::ILogger>            d_logger;
};

}  // namespace vusm

#endif
