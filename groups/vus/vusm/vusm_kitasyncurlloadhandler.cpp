#include <vusm_kitasyncurlloadhandler.h>

#include <vusm_resourceresponse.h>

#include <kitcom_asyncurlloader.h>

#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kyrma_defaultallocator.h>

#include <string>
#include <vector>

KIVL_LOG_SET_CATEGORY("VUSM.KITASYNCURLLOADHANDLER");

namespace vusm {

KitAsyncUrlLoadHandler::KitAsyncUrlLoadHandler(kitcom::IAsyncUrlLoaderClient *client,
                                               int                            requestId,
                                               kyrma::Allocator              *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_client_p(client)
, d_requestId(requestId)
{
    d_client_p->AddRef();
}

KitAsyncUrlLoadHandler::~KitAsyncUrlLoadHandler()
{
    d_client_p->Release();
}

kyrma::ManagedPtr<vusp::UrlLoadHandler>
KitAsyncUrlLoadHandler::create(kitcom::IAsyncUrlLoaderClient *client,
                               int                            requestId,
                               kyrma::Allocator              *allocator)
{
    kyrma::Allocator *a      = kyrma::DefaultAllocator::orDefault(allocator);
    void             *memory = a->allocate(sizeof(KitAsyncUrlLoadHandler));
    KitAsyncUrlLoadHandler *handler;
    try {
        handler = ::new (memory) KitAsyncUrlLoadHandler(client, requestId, a);
    }
    catch (...) {
        a->deallocate(memory);
        throw;
    }
    return kyrma::ManagedPtr<vusp::UrlLoadHandler>(handler, a);
}

void KitAsyncUrlLoadHandler::start(const std::string &mimeType,
                                   int                statusCode,
                                   const std::string &statusText,
                                   const Headers     &headers)
{
    KIVL_LOG_TRACE << "Start Loading resource.";
    const std::string mime(mimeType);
    const std::string text(statusText);

    // Sized to the headers given (the map is already in ascending order),
    // so a script loader's long list never overruns it.
    std::vector<KitUrlHeader> list;
    list.reserve(headers.size());
    for (const auto &header : headers) {
        list.push_back(KitUrlHeader{header.first.c_str(), header.second.c_str()});
    }
    KitUrlResponse response{};
    response.mimeType       = mime.c_str();
    response.httpStatusCode = statusCode;
    response.httpStatusText = text.c_str();
    response.headerCount    = int(list.size());
    response.headers        = list.empty() ? nullptr : list.data();
    response.flag           = false;
    d_client_p->responseStarted(d_requestId, mime.c_str(), 0, &response);
}

void KitAsyncUrlLoadHandler::addData(const kuwb::Blob &data)
{
    if (data.length() == 0) {
        return;
    }
    sendResourceData(d_client_p, d_requestId, data);
    KIVL_LOG_TRACE << "Received all data buffers.";
}

void KitAsyncUrlLoadHandler::complete()
{
    KIVL_LOG_TRACE << "Finished Loading resource.";
    d_client_p->loadFinished(d_requestId);
}

void KitAsyncUrlLoadHandler::failed()
{
    KIVL_LOG_INFO << "Encountered error when loading resource";
    d_client_p->loadFailed(d_requestId);
}

}  // namespace vusm
