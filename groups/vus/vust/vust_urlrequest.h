#ifndef INCLUDED_VUST_URLREQUEST
#define INCLUDED_VUST_URLREQUEST

// One URL request, as the URL loader hands it to script loaders: the
// toolkit's request record copied into values that allocate from the
// request's allocator.  The body is a blob whose buffers come from the
// request's own pool of 4096-byte buffers.
//
// A copy copies every field; its body shares the source's buffers (they
// are reference-counted) and grows from the copy's own pool.  The copy also
// keeps the source's pool alive, so the shared buffers stay valid when the
// source goes first.
//
// Thread safety: a value; one thread at a time.
//
//   vust::URLRequest request(allocator);
//   request.assignFrom(*record);                   // the toolkit's KitUrlRequest
//   loader->load(std::move(handler), request);

#include <kuwb_blob.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <vector>

namespace kyrma { class Allocator; }
namespace kuwb { class PooledBlobBufferFactory; }
struct KitUrlRequest;

namespace vust {

class URLRequest {
  public:
    typedef std::pmr::unordered_map<std::pmr::string, std::pmr::string> Headers;

    // A request with empty strings, map and body, false flags and zero
    // integers; `allocator` null means the default allocator.
    explicit URLRequest(kyrma::Allocator *allocator = nullptr);

    URLRequest(const URLRequest &original, kyrma::Allocator *allocator = nullptr);
    URLRequest &operator=(const URLRequest &) = delete;
    ~URLRequest();

    // Fills the request from the toolkit's record: the strings (a null one
    // reads as empty), the flags and integers, each header in array order
    // (a later one of the same name replaces the earlier), each body piece
    // appended in array order.  Negative counts and null arrays count as
    // none; null header names or values read as empty.
    void assignFrom(const KitUrlRequest &record);

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    typedef std::shared_ptr<kuwb::PooledBlobBufferFactory> FactoryPtr;

    kyrma::Allocator       *d_allocator_p;
    FactoryPtr              d_factory;
    std::vector<FactoryPtr> d_sharedFactories;  // pools of buffers copied in

  public:
    std::pmr::string url;
    std::pmr::string firstPartyForCookies;
    bool             allowCookies           = false;
    bool             allowStoredCredentials = false;
    int              cachePolicy            = 0;
    std::pmr::string httpMethod;
    Headers          headers;
    kuwb::Blob       body;
    bool             reportUploadProgress = false;
    bool             reportLoadTiming     = false;
    bool             reportRawHeaders     = false;
    int              targetType           = 0;
    bool             hasUserGesture       = false;
    int              requestorID          = 0;
    int              requestorProcessID   = 0;
    int              appCacheHostID       = 0;
    bool             downloadToFile       = false;
    int              priority             = 0;
};

}  // namespace vust

#endif
