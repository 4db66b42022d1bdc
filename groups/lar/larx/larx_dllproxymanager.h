#ifndef INCLUDED_LARX_DLLPROXYMANAGER
#define INCLUDED_LARX_DLLPROXYMANAGER

// The owner of the DLL peers: libraries loaded into this process that join
// the request router through the exported entry points.  One manager is
// current while the host link is up; the entry points find it through
// `current` and do the work of connecting a library (its card is the first
// payload of the message it sends), passing its messages to the router and
// disconnecting it.  Each library is known by its receive function.
//
// Outside input is checked: a scatter list with a negative count or
// length, or a null buffer, is refused with an ERROR record; a library
// whose card does not load is not connected.
//
// Thread safety: every operation from any thread.  The table is guarded by
// one lock; proxy calls run outside it.  A manager replaced or released
// while an entry point is inside it lives until that call returns.
//
//   larx::DllProxyManager::createCurrent(&factory, router, &gui);
//   if (auto manager = larx::DllProxyManager::current()) {
//       manager->connect(buffers, lengths, count, &receive);
//   }

#include <larx_dllproxy.h>

#include <lazt_dllcard.h>
#include <lazt_xelvoid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace mefp {
class EventDispatcher;
}
namespace wybip {
class WybHandler;
}

namespace larx {

class DllProxyManager {
  public:
    // Makes a manager and makes it the current one (the previous one is
    // released).  None of the arguments is owned; all outlive it.
    static void createCurrent(kuwb::BlobBufferFactory *factory,
                              wybip::WybHandler       *router,
                              mefp::EventDispatcher   *dispatcher,
                              kyrma::Allocator        *basicAllocator = nullptr);

    // The current manager, possibly empty.
    static std::shared_ptr<DllProxyManager> current();

    // Releases the current manager (the host link is going), first stopping
    // every library it still has connected, as `stopPeer` does: their
    // proxies log off while the router is still there, which would otherwise
    // keep routing to them (and naming them) after they are gone.
    static void releaseCurrent();

    DllProxyManager(kuwb::BlobBufferFactory *factory,
                    wybip::WybHandler       *router,
                    mefp::EventDispatcher   *dispatcher,
                    kyrma::Allocator        *basicAllocator = nullptr);
    DllProxyManager(const DllProxyManager &)            = delete;
    DllProxyManager &operator=(const DllProxyManager &) = delete;
    virtual ~DllProxyManager();

    // Connects the library of `receive`; the scatter list holds one
    // routing message whose first payload is its card.
    void connect(const char *const *buffers, const int *lengths, int count,
                 DllReceiveFunction receive);

    // Passes one routing message of the library of `receive` to the
    // router; ignored for a library not connected.
    void sendMessage(const char *const *buffers, const int *lengths, int count,
                     DllReceiveFunction receive);

    // Disconnects the library of `receive`; ignored when not connected.
    void stopPeer(DllReceiveFunction receive);

    // Disconnects every library still connected.
    void stopAll();

  private:
    struct DllEntry {
        lazt::DllCard             card;
        lazt::XelvoId             id;
        std::shared_ptr<DllProxy> proxy;
    };

    typedef std::map<std::uintptr_t, DllEntry> Table;

    // Loads the card of a connecting library: whether it loaded.
    bool loadCard(lazt::DllCard *card, const kuwb::Blob &message);

    // Logs the library's stop and stops its proxy (outside the lock).
    static void stopEntry(const DllEntry &entry);

    std::mutex               d_lock;
    kyrma::Allocator        *d_allocator_p;
    kuwb::BlobBufferFactory *d_factory_p;
    wybip::WybHandler       *d_router_p;
    mefp::EventDispatcher   *d_dispatcher_p;
    Table                    d_peers;
};

}  // namespace larx

#endif
