#include <vust_urlrequest.h>

#include <kitcom_asyncurlloader.h>

#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_defaultallocator.h>

namespace vust {
namespace {

const int k_BUFFER_SIZE = 4096;

kyrma::Allocator *orDefault(kyrma::Allocator *allocator)
{
    return kyrma::DefaultAllocator::orDefault(allocator);
}

std::shared_ptr<kuwb::PooledBlobBufferFactory> makeFactory(kyrma::Allocator *allocator)
{
    return std::allocate_shared<kuwb::PooledBlobBufferFactory>(
        std::pmr::polymorphic_allocator<kuwb::PooledBlobBufferFactory>(allocator), k_BUFFER_SIZE,
        allocator);
}

std::vector<std::shared_ptr<kuwb::PooledBlobBufferFactory>>
withSource(std::vector<std::shared_ptr<kuwb::PooledBlobBufferFactory>>  shared,
           const std::shared_ptr<kuwb::PooledBlobBufferFactory>        &source)
{
    shared.push_back(source);
    return shared;
}

const char *orEmpty(const char *text)
{
    return text ? text : "";
}

}  // close unnamed namespace

URLRequest::URLRequest(kyrma::Allocator *allocator)
: d_allocator_p(orDefault(allocator))
, d_factory(makeFactory(d_allocator_p))
, url(d_allocator_p)
, firstPartyForCookies(d_allocator_p)
, httpMethod(d_allocator_p)
, headers(d_allocator_p)
, body(d_factory.get(), d_allocator_p)
{
    headers.max_load_factor(1.0f);
}

URLRequest::URLRequest(const URLRequest &original, kyrma::Allocator *allocator)
: d_allocator_p(orDefault(allocator))
, d_factory(makeFactory(d_allocator_p))
, d_sharedFactories(withSource(original.d_sharedFactories, original.d_factory))
, url(original.url, d_allocator_p)
, firstPartyForCookies(original.firstPartyForCookies, d_allocator_p)
, allowCookies(original.allowCookies)
, allowStoredCredentials(original.allowStoredCredentials)
, cachePolicy(original.cachePolicy)
, httpMethod(original.httpMethod, d_allocator_p)
, headers(original.headers, d_allocator_p)
, body(original.body, d_factory.get(), d_allocator_p)
, reportUploadProgress(original.reportUploadProgress)
, reportLoadTiming(original.reportLoadTiming)
, reportRawHeaders(original.reportRawHeaders)
, targetType(original.targetType)
, hasUserGesture(original.hasUserGesture)
, requestorID(original.requestorID)
, requestorProcessID(original.requestorProcessID)
, appCacheHostID(original.appCacheHostID)
, downloadToFile(original.downloadToFile)
, priority(original.priority)
{
    headers.max_load_factor(1.0f);
}

URLRequest::~URLRequest()
{
    // The body's buffers go back to the pool before the pool goes.
    body.removeAll();
}

void URLRequest::assignFrom(const KitUrlRequest &record)
{
    url                    = orEmpty(record.url);
    firstPartyForCookies   = orEmpty(record.firstPartyForCookies);
    allowCookies           = record.allowCookies;
    allowStoredCredentials = record.allowStoredCredentials;
    cachePolicy            = record.cachePolicy;
    httpMethod             = orEmpty(record.httpMethod);
    if (record.headers) {
        for (int i = 0; i < record.headerCount; ++i) {
            const KitUrlHeader &header = record.headers[i];
            headers.insert_or_assign(std::pmr::string(orEmpty(header.name), d_allocator_p),
                                     std::pmr::string(orEmpty(header.value), d_allocator_p));
        }
    }
    if (record.bodyPieces) {
        for (int i = 0; i < record.bodyPieceCount; ++i) {
            const KitUrlBodyPiece &piece = record.bodyPieces[i];
            if (piece.data && piece.size > 0) {
                kuwb::BlobUtil::appendBytes(&body, piece.data, piece.size);
            }
        }
    }
    reportUploadProgress = record.reportUploadProgress;
    reportLoadTiming     = record.reportLoadTiming;
    reportRawHeaders     = record.reportRawHeaders;
    targetType           = record.targetType;
    hasUserGesture       = record.hasUserGesture;
    requestorID          = record.requestorID;
    requestorProcessID   = record.requestorProcessID;
    appCacheHostID       = record.appCacheHostID;
    downloadToFile       = record.downloadToFile;
    priority             = record.priority;
}

}  // namespace vust
