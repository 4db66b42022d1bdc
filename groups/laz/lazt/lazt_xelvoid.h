#ifndef INCLUDED_LAZT_XELVOID
#define INCLUDED_LAZT_XELVOID

// The identity of a link connection: the ports, the kind of connection and,
// for a DLL peer, its identity text.  Its text form names the connection in
// service URLs.
//
// Connection kinds: 200 TLS, 201 plain TCP, 300 shared memory, 400 DLL peer.
// Thread safety: a value type; distinct objects may be used concurrently.
//
//   lazt::XelvoId id;  id.conntype = 200;  id.port = 55777;  id.peerport = 1;
//   std::string url;
//   id.appendServiceUrl(&url, "hudstats");   // local://200-55777-1.hudstats/

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace lazt {

class XelvoId {
  public:
    std::int64_t                    port     = 0;
    std::int64_t                    peerport = 0;
    int                             conntype = 0;
    std::optional<std::pmr::string> executable;  // null for both links

    // An empty identity allocating from `basicAllocator` (null: default).
    explicit XelvoId(kyrma::Allocator *basicAllocator = nullptr);

    // A copy of `other` allocating from `basicAllocator` (null: default).
    XelvoId(const XelvoId &other, kyrma::Allocator *basicAllocator = nullptr);

    // Copies port, peerport, conntype and the executable (null stays null).
    XelvoId &operator=(const XelvoId &other);

    virtual ~XelvoId();

    // Appends conntype "-" port "-" peerport in decimal, a negative port or
    // peerport with "m" for its minus sign (conntype keeps "-").
    void toString(std::string *result) const;

    // Appends "local://", the text form, ".", `suffix` and "/".
    void appendServiceUrl(std::string *result, std::string_view suffix) const;

  private:
    kyrma::Allocator *d_allocator_p;
};

}  // namespace lazt

#endif
