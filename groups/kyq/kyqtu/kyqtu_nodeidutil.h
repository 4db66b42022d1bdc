#ifndef INCLUDED_KYQTU_NODEIDUTIL
#define INCLUDED_KYQTU_NODEIDUTIL

// Node identity utilities: the local machine's IPv4 address (resolved once
// per process, never retried after a failure, which is logged once in
// "KYQTU.NODEIDUTIL"), and the conversions of bundle node identities and
// dependency entries to and from datum maps.
//
// Thread safety: `getLocalIpAddress` from any thread (the first call
// resolves while concurrent callers wait; later calls only read); the
// conversions have no shared state.
//
//   std::uint32_t address;
//   if (0 == kyqtu::NodeIdUtil::getLocalIpAddress(&address)) { ... }
//   kemd::ManagedDatum map(allocator);
//   kyqtu::NodeIdUtil::nodeToDatum(id, &map);

#include <kyrmt_once.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kemd {
class Datum;
class ManagedDatum;
}  // namespace kemd

namespace kyqtu {

struct NodeDependency;
struct NodeId;

// The once-only resolution of the local address, with the host-name and
// resolver functions it uses.  `kyqtu::NodeIdUtil` keeps the process's
// one instance; tests build their own with stand-in functions.
//
// Thread safety: `get` from any thread.
class NodeIdUtil_LocalAddress {
  public:
    // Fills the zero-filled buffer of `size` bytes with the host name;
    // 0 on success.
    using HostNameFunction = std::function<int(char *buffer, std::size_t size)>;

    // Stores the first IPv4 address of the host, in network byte order;
    // 0 on success, -1 when it cannot be resolved.
    using ResolveFunction =
        std::function<int(std::uint32_t *address, const char *hostName)>;

    NodeIdUtil_LocalAddress(HostNameFunction hostName,
                            ResolveFunction  resolve);
    NodeIdUtil_LocalAddress(const NodeIdUtil_LocalAddress &) = delete;
    NodeIdUtil_LocalAddress &operator=(const NodeIdUtil_LocalAddress &) =
        delete;

    // Resolves on the first call only; every call stores the remembered
    // address (host byte order; 0 after a failure) and returns the
    // remembered status (0 or -1).
    int get(std::uint32_t *address);

  private:
    void resolve();

    HostNameFunction d_hostName;
    ResolveFunction  d_resolve;
    kyrmt::Once      d_once;
    std::uint32_t    d_address = 0;
    int              d_status  = -1;
};

struct NodeIdUtil {
    // The local machine's IPv4 address in host byte order: 0, or -1 when
    // the host name cannot be resolved (then `*address` is 0).
    static int getLocalIpAddress(std::uint32_t *address);

    // Replaces `*result` with a map, made with the result's allocator, of
    // "name", "version", "origin", "uri" (name-version) and "display"
    // ("[origin] name-version"), in this order, all strings.
    static void nodeToDatum(const NodeId &id, kemd::ManagedDatum *result);

    // Replaces `*result` with a map of "name", "ratedVersion",
    // "minimumVersion" and "hash", in this order, all strings.
    static void dependencyToDatum(const NodeDependency &dependency,
                                  kemd::ManagedDatum   *result);

    // Reads `value` (a map) into `*result`: "name", "ratedVersion" and
    // "hash" must be strings, "minimumVersion" is taken when it is a
    // string and is otherwise empty; fields are assigned in the order
    // name, ratedVersion, minimumVersion, hash.  Returns 0, or -1 with the
    // reader's mismatch error (path from "<root>") in `*error`; the fields
    // read before the failing one stay assigned.
    static int dependencyFromDatum(const kemd::Datum  &value,
                                   NodeDependency     *result,
                                   kemd::ManagedDatum *error);
};

}  // namespace kyqtu

#endif
