#ifndef INCLUDED_HLZP_BUNDLEDOWNLOADER
#define INCLUDED_HLZP_BUNDLEDOWNLOADER

// Fetches the `.btar` archive of a bundle by its content hash.  The
// callback is called once per download, possibly on another thread, with
// the archive as an input stream or with a null pointer when the download
// failed.
//
// The order of the virtual operations is binding: slot 0 the destructor,
// slot 1 `download`.
//
//   downloader->download(allocator, "app", "2.3.0", hash,
//                        [](kyrma::ManagedPtr<std::istream> *archive) {...});

#include <kyrma_managedptr.h>

#include <functional>
#include <iosfwd>
#include <string_view>

namespace hlzp {

class BundleDownloader {
  public:
    // Receives the downloaded archive, or null when the download failed;
    // the receiver may move the stream out.
    typedef std::function<void(kyrma::ManagedPtr<std::istream> *archive)>
        DownloadCallback;

    // [0]
    virtual ~BundleDownloader();

    // [1] Downloads the archive of bundle `name` at `version` whose content
    // hash is `hash`, with `allocator` for the request's own needs.
    virtual void download(kyrma::Allocator       *allocator,
                          std::string_view        name,
                          std::string_view        version,
                          std::string_view        hash,
                          const DownloadCallback &callback) = 0;
};

}  // namespace hlzp

#endif
