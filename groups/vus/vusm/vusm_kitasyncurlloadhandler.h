#ifndef INCLUDED_VUSM_KITASYNCURLLOADHANDLER
#define INCLUDED_VUSM_KITASYNCURLLOADHANDLER

// The `vusp::UrlLoadHandler` that passes a script loader's answer straight
// on to the toolkit's client for one request.  It keeps no state between
// calls: each call goes to the client as it comes.  While it lives it holds
// one reference to the client.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<vusp::UrlLoadHandler> handler =
//       vusm::KitAsyncUrlLoadHandler::create(client, requestId, allocator);
//   scriptLoader->load(std::move(handler), request);

#include <vusp_urlloadhandler.h>

#include <kyrma_managedptr.h>

namespace kyrma { class Allocator; }
namespace kitcom { struct IAsyncUrlLoaderClient; }

namespace vusm {

class KitAsyncUrlLoadHandler : public vusp::UrlLoadHandler {
  public:
    // Takes one reference to `client` (released by the destructor).
    KitAsyncUrlLoadHandler(kitcom::IAsyncUrlLoaderClient *client,
                           int                            requestId,
                           kyrma::Allocator              *allocator = nullptr);

    KitAsyncUrlLoadHandler(const KitAsyncUrlLoadHandler &)            = delete;
    KitAsyncUrlLoadHandler &operator=(const KitAsyncUrlLoadHandler &) = delete;

    ~KitAsyncUrlLoadHandler() override;

    // A new handler in `allocator` (null: the default), owned by the
    // managed pointer, which returns it to that allocator.
    static kyrma::ManagedPtr<vusp::UrlLoadHandler> create(kitcom::IAsyncUrlLoaderClient *client,
                                                          int               requestId,
                                                          kyrma::Allocator *allocator);

    // `responseStarted` with the MIME type (also in the record), status,
    // status text and every header, in ascending order of name.
    void start(const std::string &mimeType,
               int                statusCode,
               const std::string &statusText,
               const Headers     &headers) override;

    // One `dataReceived` per data buffer of `data`; nothing for an empty blob.
    void addData(const kuwb::Blob &data) override;

    // `loadFinished`.
    void complete() override;

    // `loadFailed`.
    void failed() override;

  private:
    kyrma::Allocator              *d_allocator_p;
    kitcom::IAsyncUrlLoaderClient *d_client_p;
    int                            d_requestId;
};

}  // namespace vusm

#endif
