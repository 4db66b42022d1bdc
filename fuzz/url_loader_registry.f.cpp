// URL patterns and URLs reach the URL-loader registry from scripts and from
// the web toolkit: the pattern compiles or is refused, lookups of any URL
// give one of their documented results, and a bundle file is never read
// through a ".." segment.

#include "support/fuzz_input.h"

#include <vusm_urlloaderregistry.h>
#include <vusp_urlloader.h>

#include <hlzp_bundle.h>

#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>

#include <string>

namespace fuzz_url_loader_registry {

namespace {

// A bundle that has every item: it records the name it was asked for.
struct AnyItemBundle : hlzp::Bundle {
    std::string *asked;
    explicit AnyItemBundle(std::string *a) : asked(a) {}
    int loadItem(kuwb::Blob *, std::string_view name) override
    {
        asked->assign(name);
        return 0;
    }
    bool hasItem(std::string_view) const override { return true; }
};

bool leavesTheBundle(const std::string &file)
{
    if (file.find('\0') != std::string::npos) {
        return true;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = file.find('/', start);
        if (file.substr(start, end == std::string::npos ? end : end - start) == "..") {
            return true;
        }
        if (end == std::string::npos) {
            return false;
        }
        start = end + 1;
    }
}

struct NullLoader : vusp::UrlLoader {
    void load(kyrma::ManagedPtr<vusp::UrlLoadHandler>, const vust::URLRequest &) override {}
};

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 512) {
        return 0;   // patterns are matched under a large limit: keep runs short
    }
    FuzzInput         in(data, size);
    const std::string pattern = in.takeUntil('\n');
    const std::string rest    = in.takeRest();

    kuwb::PooledBlobBufferFactory factory(64);
    vusm::UrlLoaderRegistry       registry;
    const int                     owner = 0;
    std::string                   asked;
    registry.registerBundle("app", "uri",
                            kyrma::ManagedPtrUtil::make<AnyItemBundle>(nullptr, &asked), &owner);

    const std::string url = registry.bundlePrefix() + rest;
    kuwb::Blob        out(&factory);
    const int         found = registry.findBundleResource(&out, url);
    FUZZ_CHECK(found == 0 || found == -1 || found == -2 || found == -3);
    if (found == 0) {
        FUZZ_CHECK(!asked.empty() && !leavesTheBundle(asked));
        FUZZ_CHECK(rest.size() >= asked.size()
                   && rest.compare(rest.size() - asked.size(), asked.size(), asked) == 0);
    }

    const int added = registry.addUrlRegexToWebWhitelist(pattern);
    FUZZ_CHECK(added == 0 || added == -1);
    const bool matched = registry.matchesWebWhitelist(rest);
    FUZZ_CHECK(added == 0 || !matched);
    FUZZ_CHECK(registry.removeUrlRegexFromWebWhitelist(pattern) == (added == 0 ? 0 : 1));

    // A loader pattern is kept even when it does not compile, and leaves.
    FUZZ_CHECK(registry.registerScriptLoader(kyrma::ManagedPtrUtil::make<NullLoader>(nullptr),
                                             pattern, &owner)
               == 0);
    kyrma::ManagedPtr<vusp::UrlLoader> loader;
    const int                          lookup = registry.findScriptLoader(&loader, rest);
    FUZZ_CHECK(lookup == (matched ? 0 : lookup));
    FUZZ_CHECK(registry.unregisterScriptLoader(pattern, &owner) == 0);

    std::string mime;
    bool        transient = false;
    const int   blob      = registry.findBlob(&out, &mime, &transient, registry.blobPrefix() + rest);
    FUZZ_CHECK(blob == -1 || blob == -2);
    return 0;
}

}  // namespace fuzz_url_loader_registry
