#include <klanet_httpmessageutil.h>

#include <klanet_httprequest.h>

#include <kivnet_httpgeneratorutil.h>
#include <kivl_logstream.h>
#include <kuwb_blobutil.h>
#include <kuwb_outblobstreambuf.h>

KIVL_LOG_SET_CATEGORY("KLANET.HTTPMESSAGEUTIL");

namespace klanet {

int HttpMessageUtil::encodeRequest(std::string       *errorText,
                                   kuwb::Blob        *output,
                                   const HttpRequest &request)
{
    int rc;
    {
        kuwb::OutBlobStreamBuf buffer(output);
        rc = kivnet_HttpGeneratorUtil::generateHead(
            &buffer, request.requestLine, request.header);
        buffer.pubsync();
    }
    if (rc) {
        *errorText = "Failed to encode HTTP header";
        KIVL_LOG_DEBUG << "request head refused, code " << rc;
        return rc;
    }
    const auto &codings = request.header.basicFields().transferEncoding;
    if (codings.empty()) {
        kuwb::BlobUtil::append(output, request.body);
        return 0;
    }
    rc = kivnet_HttpGeneratorUtil::generateBody(output, request.body,
                                                codings.front());
    if (rc) {
        *errorText = "Failed to encode HTTP body";
        return rc;
    }
    return 0;
}

}  // namespace klanet
