#include <vusm_urlloader.h>

#include <vusm_kitasyncurlloadhandler.h>
#include <vusm_resourceresponse.h>
#include <vusm_simpleredirecthandler.h>
#include <vusm_urlloaderregistry.h>

#include <vusp_urlloader.h>
#include <vusp_urlredirector.h>
#include <vust_urlrequest.h>

#include <kithelp_toolkitresource.h>

#include <lazp_filetransferreader.h>
#include <lazp_filetransferservice.h>
#include <lazp_kvoenv.h>
#include <lazp_transferoptions.h>

#include <vibm_comptr.h>

#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobbufferfactory.h>
#include <kuwb_blobutil.h>
#include <kyrma_sharedptrutil.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_eventdispatcher.h>

#include <utility>
#include <vector>

namespace vusm {
namespace {

KIVL_LOG_SET_CATEGORY("VUSM.URLLOADER");

typedef vibm::ComPtr<kitcom::IAsyncUrlLoaderClient> ClientPtr;

// Bundle answers read into blobs of this factory when the loader has none:
// it gives no buffer, so nothing can be read.
class RefusingBlobBufferFactory : public kuwb::BlobBufferFactory {
  public:
    void allocate(kuwb::BlobBuffer *buffer) override { buffer->reset(); }
};

std::string loaderPrefixOf(const std::string &host)
{
    return "http://" + host + "/";
}

// Sends `data` as a whole resource; `sendResource` takes one reference.
void sendWhole(const ClientPtr &client, int id, bool cacheable, const kuwb::Blob &data,
               const std::string &mimeType)
{
    client->AddRef();
    sendResource(client.get(), id, cacheable, data, mimeType);
}

// One file-transfer answer while it is under way, shared by the reader's
// pending callback and the answers dispatched to the script thread.
struct TransferMetadata {
    kyrma::Allocator                          *allocator;
    ClientPtr                                  client;
    int                                        requestId;
    std::string                                name;
    kuwb::Blob                                 data;   // shared slices of what arrived
    std::shared_ptr<lazp::FileTransferReader>  reader;
    mefp::EventDispatcher                     *eventDispatcher;
};
typedef std::shared_ptr<TransferMetadata> TransferPtr;

// The answer on the script thread; dropping the reader there ends the
// reader's hold on the transfer through its callback.
void dispatchFailed(const TransferPtr &transfer)
{
    transfer->eventDispatcher->dispatch([transfer] {
        transfer->client->loadFailed(transfer->requestId);
        transfer->reader.reset();
    });
}

void dispatchFinished(const TransferPtr &transfer)
{
    transfer->eventDispatcher->dispatch([transfer] {
        sendWhole(transfer->client, transfer->requestId, true, transfer->data,
                  mimeTypeForName(transfer->name));
        transfer->reader.reset();
    });
}

void readNext(const TransferPtr &transfer);

// Runs on the thread on which the reader delivers.
void onTransferData(const TransferPtr &transfer,
                    const kuwb::Blob  &blob,
                    bool               isFinal,
                    int                status)
{
    if (status != 0) {
        dispatchFailed(transfer);
        return;
    }
    if (blob.length() > 0) {
        kuwb::BlobUtil::append(&transfer->data, blob);
    }
    if (isFinal) {
        dispatchFinished(transfer);
        return;
    }
    readNext(transfer);
}

void readNext(const TransferPtr &transfer)
{
    const int rc = transfer->reader->read(
        UrlLoader::k_READ_SIZE,
        [transfer](const kuwb::Blob &blob, bool isFinal, int status, std::string_view) {
            onTransferData(transfer, blob, isFinal, status);
        });
    if (rc != 0) {
        // No callback will come for a refused read: end the request here.
        KIVL_LOG_ERROR << "File transfer read refused for '" << transfer->name << "'";
        dispatchFailed(transfer);
    }
}

}  // close unnamed namespace

const char UrlLoader::k_IMAGE_STREAM_PATH[] =
    ":10799/32430806?v=1.6;request=streamFromFile&appId=32430806&fileAlias=";

UrlLoader::UrlLoader(std::shared_ptr<kyrma::Allocator> allocator,
                     lazp::KvoEnv                     *hostEnvironment,
                     mefp::EventDispatcher            *eventDispatcher,
                     UrlLoaderRegistry                *registry,
                     kuwb::BlobBufferFactory          *blobBufferFactory)
: ComObject(allocator)
, d_allocator_p(mefma::TaggedAllocatorUtil::allocatorFor(ComObjectData::allocator(),
                                                          "vusm::UrlLoader", 1))
, d_registry_p(registry)
, d_fileTransferService_p(hostEnvironment ? hostEnvironment->fileTransferService() : nullptr)
, d_eventDispatcher_p(eventDispatcher)
, d_blobBufferFactory_p(blobBufferFactory)
, d_imagePrefix(loaderPrefixOf(registry->hosts().image))
, d_toolkitResourcePrefix(loaderPrefixOf(registry->hosts().toolkitResource))
, d_imageStreamPrefix("http://" + registry->hosts().imageStream + k_IMAGE_STREAM_PATH)
{}

UrlLoader::~UrlLoader() = default;

HRESULT UrlLoader::handlesUrl(const char *url, int *handles)
{
    const std::string_view u(url ? url : "");
    KIVL_LOG_TRACE << "Prefetch for: " << u;
    std::string_view                      rest;
    kyrma::ManagedPtr<vusp::UrlLoader>     loader;
    kyrma::ManagedPtr<vusp::UrlRedirector> redirector;
    const bool hostServed = UrlLoaderRegistry::restAfter(&rest, u, d_registry_p->bundlePrefix())
                         || UrlLoaderRegistry::restAfter(&rest, u, d_imagePrefix)
                         || UrlLoaderRegistry::restAfter(&rest, u, d_toolkitResourcePrefix)
                         || UrlLoaderRegistry::restAfter(&rest, u, d_registry_p->blobPrefix())
                         || d_registry_p->findScriptLoader(&loader, u) == 0
                         || d_registry_p->findScriptRedirector(&redirector, u) == 0
                         || d_registry_p->matchesFtsWhitelist(u);
    *handles = hostServed || !d_registry_p->matchesWebWhitelist(u) ? 1 : 0;
    return S_OK;
}

HRESULT UrlLoader::loadUrl(const char                    *url,
                           kitcom::IAsyncUrlLoaderClient *client,
                           int                            requestId,
                           int,
                           int *started)
{
    vust::URLRequest request(d_allocator_p);
    request.url = url ? url : "";
    *started    = load(request, client, requestId);
    return S_OK;
}

HRESULT UrlLoader::cancel(int, int)
{
    return S_OK;
}

HRESULT UrlLoader::forget(int)
{
    return S_OK;
}

HRESULT UrlLoader::loadSynchronously(const char *, void *, int *)
{
    return E_NOTIMPL;
}

HRESULT UrlLoader::loadRequest(const KitUrlRequest          *record,
                               kitcom::IAsyncUrlLoaderClient *client,
                               int                            requestId,
                               int,
                               int *started)
{
    vust::URLRequest request(d_allocator_p);
    if (record) {
        request.assignFrom(*record);
    }
    *started = load(request, client, requestId);
    return S_OK;
}

int UrlLoader::load(const vust::URLRequest        &request,
                    kitcom::IAsyncUrlLoaderClient *client,
                    int                            id)
{
    const std::string url(request.url);
    KIVL_LOG_TRACE << "Load request for: " << url;
    if (tryRedirector(request, client, id) || tryScriptLoader(request, client, id)
        || tryToolkitResource(url, client, id) || tryBundle(url, client, id)
        || tryBlob(url, client, id)
        || (d_fileTransferService_p
            && (tryImage(url, client, id) || tryFtsWhitelist(url, client, id)))) {
        return 1;
    }
    client->loadFailed(id);
    return 0;
}

bool UrlLoader::tryRedirector(const vust::URLRequest        &request,
                              kitcom::IAsyncUrlLoaderClient *client,
                              int                            id)
{
    kyrma::ManagedPtr<vusp::UrlRedirector> redirector;
    if (d_registry_p->findScriptRedirector(&redirector, request.url) != 0) {
        return false;
    }
    KIVL_LOG_TRACE << "Using script redirector for url: " << request.url;
    // Both callbacks hold the client and the loader itself: a redirector
    // may answer after the toolkit let go of the loader.
    const vibm::ComPtr<kitcom::IAsyncUrlLoader3> self(this);
    const ClientPtr                              heldClient(client);
    const auto copy = std::allocate_shared<vust::URLRequest>(
        std::pmr::polymorphic_allocator<vust::URLRequest>(d_allocator_p), request, d_allocator_p);
    auto onFailure = [heldClient, id, self] {
        KIVL_LOG_TRACE << "Redirect FAILED!";
        heldClient->loadFailed(id);
    };
    auto onSuccess = [heldClient, id, self, copy, this](const char *newUrl) {
        KIVL_LOG_TRACE << "Redirect SUCCEEDED! " << newUrl;
        vust::URLRequest redirected(*copy, d_allocator_p);
        redirected.url = newUrl;
        load(redirected, heldClient.get(), id);   // its started flag is not needed
    };
    redirector->redirect(SimpleRedirectHandler::create(d_allocator_p, onSuccess, onFailure),
                         std::string(request.url));
    return true;
}

bool UrlLoader::tryScriptLoader(const vust::URLRequest        &request,
                                kitcom::IAsyncUrlLoaderClient *client,
                                int                            id)
{
    kyrma::ManagedPtr<vusp::UrlLoader> loader;
    if (d_registry_p->findScriptLoader(&loader, request.url) != 0) {
        return false;
    }
    KIVL_LOG_TRACE << "Using script based loader for url: " << request.url;
    loader->load(KitAsyncUrlLoadHandler::create(client, id, d_allocator_p), request);
    return true;
}

bool UrlLoader::tryToolkitResource(const std::string             &url,
                                   kitcom::IAsyncUrlLoaderClient *client,
                                   int                            id)
{
    std::string_view name;
    if (!UrlLoaderRegistry::restAfter(&name, url, d_toolkitResourcePrefix)) {
        return false;
    }
    KIVL_LOG_TRACE << "Matched VYT resouce: " << name;
    // Another reference on the loaded toolkit for the read, unless one is
    // held open already (closing that one would not be ours to do).
    const bool        opened = !kithelp::ToolkitResource::isOpen() && kithelp::ToolkitResource::open();
    std::vector<char> bytes;
    const int         rc = kithelp::ToolkitResource::isOpen()
                               ? kithelp::readToolkitResource(std::string(name).c_str(), &bytes)
                               : -1;
    if (opened) {
        kithelp::ToolkitResource::close();
    }
    if (rc != 0) {
        KIVL_LOG_WARN << "Failed to load resource from kvovyt.dll: " << url;
        client->loadFailed(id);
        return true;
    }
    client->responseStarted(id, nullptr, 0, nullptr);
    client->dataReceived(id, bytes.data(), int(bytes.size()));
    client->loadFinished(id);
    return true;
}

bool UrlLoader::tryBundle(const std::string &url, kitcom::IAsyncUrlLoaderClient *client, int id)
{
    static RefusingBlobBufferFactory s_refusing;
    kuwb::Blob data(d_blobBufferFactory_p ? d_blobBufferFactory_p : &s_refusing, d_allocator_p);
    if (d_registry_p->findBundleResource(&data, url) != 0) {
        return false;
    }
    KIVL_LOG_TRACE << "Invoking function";
    sendWhole(ClientPtr(client), id, true, data, mimeTypeForName(url));
    return true;
}

bool UrlLoader::tryBlob(const std::string &url, kitcom::IAsyncUrlLoaderClient *client, int id)
{
    kuwb::Blob  data(d_allocator_p);
    std::string mimeType;
    bool        transient = false;
    if (d_registry_p->findBlob(&data, &mimeType, &transient, url) != 0) {
        return false;
    }
    sendWhole(ClientPtr(client), id, false, data, mimeType);
    if (transient) {
        d_registry_p->unregisterBlob(url);   // served once
    }
    return true;
}

bool UrlLoader::tryImage(const std::string &url, kitcom::IAsyncUrlLoaderClient *client, int id)
{
    std::string_view image;
    if (!UrlLoaderRegistry::restAfter(&image, url, d_imagePrefix)) {
        return false;
    }
    KIVL_LOG_TRACE << "Matched image resouce: " << image;
    startTransfer(d_imageStreamPrefix + std::string(image), client, id);
    return true;
}

bool UrlLoader::tryFtsWhitelist(const std::string             &url,
                                kitcom::IAsyncUrlLoaderClient *client,
                                int                            id)
{
    if (!d_registry_p->matchesFtsWhitelist(url)) {
        return false;
    }
    startTransfer(url, client, id);
    return true;
}

void UrlLoader::startTransfer(const std::string &name, kitcom::IAsyncUrlLoaderClient *client, int id)
{
    kyrma::ManagedPtr<lazp::FileTransferReader> reader;
    const int rc = d_fileTransferService_p->get(&reader, name, lazp::TransferOptions());
    if (rc != 0 || !reader) {
        KIVL_LOG_ERROR << "Failed to initiate file transfer for '" << name << "'";
        client->loadFailed(id);
        return;
    }
    const TransferPtr transfer = std::allocate_shared<TransferMetadata>(
        std::pmr::polymorphic_allocator<TransferMetadata>(d_allocator_p),
        TransferMetadata{d_allocator_p, ClientPtr(client), id, name, kuwb::Blob(d_allocator_p),
                         kyrma::SharedPtrUtil::toShared(std::move(reader), d_allocator_p),
                         d_eventDispatcher_p});
    readNext(transfer);
}

}  // namespace vusm
