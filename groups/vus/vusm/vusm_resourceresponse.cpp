/*
 * Picks a MIME type by the ending of a file name and plays a whole blob to a URL client as one
 * successful response. The client hears the start with status and headers, then the data buffer by
 * buffer, then the finish, and last its reference is released. Both the table and the headers have
 * static storage, so references and pointers to them stay valid.
 */
#include <vusm_resourceresponse.h>

#include <kitcom_asyncurlloader.h>

#include <kuwb_blob.h>

#include <utility>
#include <vector>

namespace vusm {
namespace {

struct MimeRow {
    std::string suffix;
    std::string mimeType;
};

const std::vector<MimeRow> &mimeTable()
{
    // Built on first use; never destroyed (callers keep references).
    static const std::vector<MimeRow> *const s_table = new std::vector<MimeRow>{
        {".html", "text/html"},      {".htm", "text/html"},
        {".css", "text/css"},        {".js", "application/x-javascript"},
        {".png", "image/png"},       {".jpeg", "image/jpeg"},
        {".swf", "image/swf"},       {".svg", "image/svg+xml"},
        {".xml", "text/xml"},        {"cache_manifest", "text/cache-manifest"},
    };
    return *s_table;
}

const KitUrlHeader k_CACHE_HEADERS[] = {
    {"Cache-Control", "max-age=360000000"},
    {"Last-Modified", "Tue, 15 Nov 2020 12:45:26 GMT"},
    {"ETag", "737060cd8c284d8af7ad3082f209582d"},
};

}  // close unnamed namespace

const std::string &mimeTypeForName(const std::string &name)
{
    // Allocated once and kept, so that this result too can be returned by reference.
    static const std::string *const s_unknown = new std::string("unknown");
    for (const MimeRow &row : mimeTable()) {
        // The strict comparison makes a bare ".css" unknown, and keeps the subtraction from
        // wrapping when the name is shorter than the suffix.
        if (row.suffix.size() < name.size()
            && name.compare(name.size() - row.suffix.size(), row.suffix.size(), row.suffix) == 0) {
            return row.mimeType;
        }
    }
    return *s_unknown;
}

void sendResourceData(kitcom::IAsyncUrlLoaderClient *client,
                      int                            requestId,
                      const kuwb::Blob              &data)
{
    const int buffers = data.numDataBuffers();
    for (int i = 0; i < buffers; ++i) {
        // The last buffer may be only partly filled: 10000 bytes in buffers of 4096 go out as
        // 4096, 4096 and 1808. With no buffers nothing is sent.
        const int size = i + 1 < buffers ? data.buffer(i).size() : data.lastDataBufferLength();
        client->dataReceived(requestId, data.buffer(i).data(), size);
    }
}

void sendResource(kitcom::IAsyncUrlLoaderClient *client,
                  int                            requestId,
                  bool                           cacheable,
                  const kuwb::Blob              &data,
                  const std::string             &mimeType)
{
    // Zeroed first, so fields not set below, such as the MIME type, reach the client as null or 0.
    KitUrlResponse response{};
    response.httpStatusCode = 200;
    response.httpStatusText = "OK";
    response.headerCount    = cacheable ? int(std::size(k_CACHE_HEADERS)) : 0;
    response.headers        = cacheable ? k_CACHE_HEADERS : nullptr;
    response.flag           = false;
    const std::string mime(mimeType);
    client->responseStarted(requestId, mime.c_str(), 0, &response);
    sendResourceData(client, requestId, data);
    client->loadFinished(requestId);
    // Must stay last, as it may drop the final reference to the client.
    client->Release();
}

}  // namespace vusm
