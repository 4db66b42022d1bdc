/*
 * Sits between the parser and the two user callbacks. `processData` and `endOfData` drive the
 * parser under `d_lock`, and the parser calls back into `onHeader`, `onData` and `onEnd` on the
 * same thread, so the held piece and the unexpected flag change under that lock. The queue of
 * request methods has a lock of its own; `onHeader` takes one entry from it for each response
 * other than a 100.
 */
#include <klanet_httpresponsestream.h>

#include <klanet_httpresponseparser.h>

#include <kivnet_httpheader.h>

#include <kivl_logstream.h>

#include <mutex>
#include <sstream>

KIVL_LOG_SET_CATEGORY("KLANET.HTTPRESPONSESTREAM");

namespace klanet {

HttpResponseStream::HttpResponseStream(
    HeaderCallback           headerCallback,
    DataCallback             dataCallback,
    kuwb::BlobBufferFactory *blobBufferFactory,
    bool                     lenientFieldParsing,
    kyrma::Allocator        *basicAllocator)
: d_headerCallback(std::move(headerCallback))
, d_dataCallback(std::move(dataCallback))
, d_heldData(blobBufferFactory, basicAllocator)
, d_blobBufferFactory_p(blobBufferFactory)
, d_unexpectedResponse(false)
, d_allocator_p(basicAllocator)
{
    // Built in the body, not in the initialiser list: the parser asks for a header record at once,
    // and `createHeader` reads `d_allocator_p`, the last member set.
    d_parser = std::make_unique<HttpResponseParser>(this, lenientFieldParsing,
                                                    basicAllocator);
}

HttpResponseStream::~HttpResponseStream() = default;

int HttpResponseStream::processData(const kuwb::Blob &data)
{
    std::lock_guard<kyrmt::Mutex> guard(d_lock);
    std::ostringstream            errors;
    // Taken before the parser runs, because `feed` itself may move the state to failed.
    const bool                    wasOver = isOver();
    if (d_parser->feed(errors, data)) {
        if (!wasOver) {  // a later refusal keeps the reason of the first
            d_errorDescription = errors.str();
        }
        return -1;
    }
    return d_unexpectedResponse ? 1 : 0;
}

int HttpResponseStream::endOfData()
{
    std::lock_guard<kyrmt::Mutex> guard(d_lock);
    std::ostringstream            errors;
    const bool                    wasOver = isOver();
    if (d_parser->endOfData(errors)) {
        if (!wasOver) {  // a later refusal keeps the reason of the first
            d_errorDescription = errors.str();
        }
        return -1;
    }
    return 0;
}

// Takes no lock; both callers already hold `d_lock`.
bool HttpResponseStream::isOver() const
{
    return d_parser->state() == HttpResponseParser::e_COMPLETE
           || d_parser->state() == HttpResponseParser::e_FAILED;
}

std::string HttpResponseStream::errorDescription() const
{
    std::lock_guard<kyrmt::Mutex> guard(d_lock);
    return d_errorDescription;
}

void HttpResponseStream::pushRequestMethod(
    kivnet_HttpRequestMethod::Value method)
{
    // Not `d_lock`, which is held while callbacks run: a request can be queued while a response is
    // being parsed, even from a callback.
    std::lock_guard<kyrmt::Mutex> guard(d_methodsLock);
    d_expectedMethods.push_back(method);
}

int HttpResponseStream::numPendingMethods() const
{
    std::lock_guard<kyrmt::Mutex> guard(d_methodsLock);
    return static_cast<int>(d_expectedMethods.size());
}

bool HttpResponseStream::popRequestMethod(
    kivnet_HttpRequestMethod::Value *method)
{
    std::lock_guard<kyrmt::Mutex> guard(d_methodsLock);
    if (d_expectedMethods.empty()) {
        return false;
    }
    *method = d_expectedMethods.front();
    d_expectedMethods.pop_front();
    return true;
}

void HttpResponseStream::onHeader(const kivnet_HttpStatusLine        &statusLine,
                                  std::shared_ptr<kivnet_HttpHeader>  header)
{
    const std::shared_ptr<kivnet_HttpResponseHeader> response =
        std::dynamic_pointer_cast<kivnet_HttpResponseHeader>(header);
    d_headerCallback(statusLine, response);
    if (statusLine.statusCode == 100) {
        return;  // interim: the real answer follows
    }
    kivnet_HttpRequestMethod::Value method;
    if (!popRequestMethod(&method)) {
        // Never reset, so each later successful `processData` returns 1 as well.
        d_unexpectedResponse = true;
        return;
    }
    KIVL_LOG_TRACE << "onHeader requestMethod = " << method;
    // The header may still announce a Content-Length, so the body is closed here with an empty
    // final piece and the parser is sent to the next status line instead of waiting for those
    // bytes.
    if (method == kivnet_HttpRequestMethod::HEAD) {
        kuwb::Blob empty(d_allocator_p);
        d_dataCallback(&empty, true);
        d_parser->startNextResponse();
    }
}

void HttpResponseStream::onData(kuwb::Blob *piece)
{
    // A new piece proves that the held one was not the last, so that one can go out as not final.
    if (d_heldData.length() > 0) {
        d_dataCallback(&d_heldData, false);
    }
    d_heldData = *piece;
}

void HttpResponseStream::onEnd()
{
    // With no piece held, this passes an empty blob, so a response without body still gets its
    // final call.
    d_dataCallback(&d_heldData, true);
    d_heldData.removeAll();
}

std::shared_ptr<kivnet_HttpHeader> HttpResponseStream::createHeader()
{
    return std::make_shared<kivnet_HttpResponseHeader>(d_allocator_p);
}

}  // namespace klanet
