#ifndef INCLUDED_LAZP_TRANSFEROPTIONS
#define INCLUDED_LAZP_TRANSFEROPTIONS

// The options of a file download or upload through the host: the cache id
// sent with a download, the file size announced with an upload, and four
// reserved values that travel with the options but are not read here.
//
// Thread safety: a value type; distinct objects may be used concurrently.
//
//   lazp::TransferOptions options(allocator);
//   options.cacheId = "item-7";
//   service->get(&reader, url, options);

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>

namespace kyrma {
class Allocator;
}

namespace lazp {

struct TransferOptions {
    std::pmr::string            cacheId;       // sent with a download
    std::int64_t                fileSize = 0;  // sent with an upload
    std::int64_t                reserved1 = 0;
    std::int64_t                reserved2 = 0;
    std::optional<std::int64_t> reserved3;
    int                         reserved4 = 0;

    // Default options allocating from `basicAllocator` (null: default).
    explicit TransferOptions(kyrma::Allocator *basicAllocator = nullptr);
    TransferOptions(const TransferOptions &other,
                    kyrma::Allocator      *basicAllocator = nullptr);
    TransferOptions &operator=(const TransferOptions &) = default;
};

}  // namespace lazp

#endif
