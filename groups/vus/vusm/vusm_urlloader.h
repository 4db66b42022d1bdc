#ifndef INCLUDED_VUSM_URLLOADER
#define INCLUDED_VUSM_URLLOADER

// The COM object through which the web toolkit gets the content of every
// URL it routes to the host.  For each request the sources are tried in a
// fixed order and the first that takes it answers through the toolkit's
// client: script redirectors, script loaders, the toolkit library's own
// resources, bundle files, registered blobs, then (only with a file-transfer
// service) images and URLs on the file-transfer whitelist, fetched through
// the host.  A redirected URL runs the whole order again.
//
// `handlesUrl` routes every URL to the loader except one that only the web
// whitelist claims, which the toolkit fetches itself.
//
// The started flag of `loadUrl` and `loadRequest` is 1 whenever a source
// took the request (also when that source then reports `loadFailed`), 0
// only when none did, and then `loadFailed` has already been called.
//
// Answers that are complete when the call returns (toolkit resources,
// bundles, blobs, failures) are sent during the call; script answers and
// file transfers come later on the script thread.  A pending redirect holds
// a reference to the loader, so a late answer never reaches a freed loader.
//
// Thread safety: the toolkit calls the loader on the script thread.  File
// transfer data arrives on a host-link thread, which only appends to the
// transfer's data and asks for more; it reaches the client only through the
// event dispatcher, which runs the answer on the script thread.
//
//   vibm::ComPtr<kitcom::IAsyncUrlLoader3> loader(vibm::ComObjectUtil::create<vusm::UrlLoader>(
//       allocator, hostEnvironment, &dispatcher, &registry, &blobBufferFactory));
//   int handles = 0;
//   loader->handlesUrl("http://bundle.sorvel.local/app/index.html", &handles);   // 1

#include <vibm_comobject.h>

#include <kitcom_asyncurlloader.h>

#include <memory>
#include <string>

namespace kyrma {
class Allocator;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace lazp {
class FileTransferService;
class KvoEnv;
}
namespace mefp {
class EventDispatcher;
}
namespace vust {
class URLRequest;
}

namespace vusm {

class UrlLoaderRegistry;

class UrlLoader : public vibm::ComObject<kitcom::IAsyncUrlLoader3> {
  public:
    // The size of each file-transfer read.
    static constexpr int k_READ_SIZE = 4096;

    // The prefix of an image's file-transfer name, after the image-stream
    // server's host: the image name follows it.
    static const char k_IMAGE_STREAM_PATH[];

    // Keeps the pointers (none owned).  `hostEnvironment` may be null and
    // is asked once for its file-transfer service (may be null too);
    // `blobBufferFactory` may be null (bundle answers then cannot be
    // read).  Requests and transfers allocate from the object's allocator,
    // tagged "vusm::UrlLoader" when tagging is on.
    UrlLoader(std::shared_ptr<kyrma::Allocator> allocator,
              lazp::KvoEnv                     *hostEnvironment,
              mefp::EventDispatcher            *eventDispatcher,
              UrlLoaderRegistry                *registry,
              kuwb::BlobBufferFactory          *blobBufferFactory);

    ~UrlLoader() override;

    HRESULT handlesUrl(const char *url, int *handles) override;
    HRESULT loadUrl(const char                    *url,
                    kitcom::IAsyncUrlLoaderClient *client,
                    int                            requestId,
                    int                            unused,
                    int                           *started) override;
    // Slots 5 and 6 do nothing; slot 7 is not implemented.
    HRESULT cancel(int requestId, int reason) override;
    HRESULT forget(int requestId) override;
    HRESULT loadSynchronously(const char *url, void *buffer, int *length) override;
    HRESULT loadRequest(const KitUrlRequest          *request,
                        kitcom::IAsyncUrlLoaderClient *client,
                        int                            requestId,
                        int                            unused,
                        int                           *started) override;

    // Runs the sources for `request`; the started flag.
    int load(const vust::URLRequest &request, kitcom::IAsyncUrlLoaderClient *client, int requestId);

  private:
    bool tryRedirector(const vust::URLRequest &request, kitcom::IAsyncUrlLoaderClient *client, int id);
    bool tryScriptLoader(const vust::URLRequest &request, kitcom::IAsyncUrlLoaderClient *client, int id);
    bool tryToolkitResource(const std::string &url, kitcom::IAsyncUrlLoaderClient *client, int id);
    bool tryBundle(const std::string &url, kitcom::IAsyncUrlLoaderClient *client, int id);
    bool tryBlob(const std::string &url, kitcom::IAsyncUrlLoaderClient *client, int id);
    bool tryImage(const std::string &url, kitcom::IAsyncUrlLoaderClient *client, int id);
    bool tryFtsWhitelist(const std::string &url, kitcom::IAsyncUrlLoaderClient *client, int id);
    void startTransfer(const std::string &name, kitcom::IAsyncUrlLoaderClient *client, int id);

    kyrma::Allocator          *d_allocator_p;
    UrlLoaderRegistry         *d_registry_p;
    lazp::FileTransferService *d_fileTransferService_p;
    mefp::EventDispatcher     *d_eventDispatcher_p;
    kuwb::BlobBufferFactory   *d_blobBufferFactory_p;
    std::string                d_imagePrefix;
    std::string                d_toolkitResourcePrefix;
    std::string                d_imageStreamPrefix;
};

}  // namespace vusm

#endif
