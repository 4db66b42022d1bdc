#ifndef INCLUDED_LAZU_CACHESERVICEMESSAGES
#define INCLUDED_LAZU_CACHESERVICEMESSAGES

// The documents of the host's cache services (all requests BSON):
//
//   item request        {"action": "get" | "create" | "createwithcontents",
//                        "cacheId", "expiration" (only when the options
//                        carry one), "key", "overwrite"}
//   management command  {"cacheId", "command": "destroy" | "destroyAll" |
//                        "info", "key"}
//   item reply          {"success": bool, and when true "file" and
//                        "cipherKey"; optional "crc" (INTEGER64), "fmHandle"
//                        and "pid" (INTEGERs)}
//
// The item reply also answers the bundle request.  The info reply (a list
// of item descriptions) is read with the typed
// `laze::HudMessageUtil::loadPayload` into a
// `std::vector<lazca::CacheItemMetadata>`.  The cipher key is kept in
// memory only and never logged.
//
// Thread safety: stateless; any thread.
//
//   lazu::CacheServiceMessages::buildItemRequest(&request, "cache", options,
//                                                "key", "get", &factory);

#include <cstdint>
#include <string>
#include <string_view>

namespace hudt {
class Message;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace lazca {
struct CacheItemOptions;
}

namespace lazu {

struct CacheServiceMessages {
    // What an item (or bundle) reply says of the file.
    struct ItemResponse {
        std::string  file;
        std::int64_t crc      = -1;
        std::string  cipherKey;
        int          fmHandle = -1;  // a file mapping in the host process
        int          pid      = -1;  // the host process that holds it
    };

    // Appends the item request for `action` on `key` of cache `cacheId`.
    static void buildItemRequest(hudt::Message                 *message,
                                 std::string_view               cacheId,
                                 const lazca::CacheItemOptions &options,
                                 std::string_view               key,
                                 std::string_view               action,
                                 kuwb::BlobBufferFactory       *factory);

    // Appends the management command `command` for `key` of `cacheId`.
    static void buildManagementCommand(hudt::Message           *message,
                                       std::string_view         command,
                                       std::string_view         cacheId,
                                       std::string_view         key,
                                       kuwb::BlobBufferFactory *factory);

    // Reads an item reply: false (no log) without a decodable map with a
    // BOOLEAN "success".  "success" false: stored, true.  "success" true:
    // "file" and "cipherKey" are required (else false); "crc", "fmHandle"
    // and "pid" of any other kind, or absent, read as -1.
    static bool parseItemResponse(bool                *success,
                                  ItemResponse        *result,
                                  const hudt::Message &message);
};

}  // namespace lazu

#endif
