#ifndef INCLUDED_LARCA_HUDCACHECLIENT
#define INCLUDED_LARCA_HUDCACHECLIENT

// The client of the host's cache services: it owns a requester on the
// network interface, builds each request, keeps the pending exchanges and
// answers them.
//
// Items are read and written through files: a get ("local://cacheservice/
// get", correlator 18) or create (".../create", correlator 19) opens a
// session of its own and the host answers with the item's file and key;
// the caller receives a stream over it (`larm::ClientIStream` tagged
// "getit", `larm::ClientOStream` tagged "createit"), and the session stays
// open until the stream is released, after its file was closed.  A reply
// with "success" false, or an item that cannot be opened ("Unable to
// open file", FATAL), gives an empty stream; a session that closes before a
// usable reply gives an empty stream too.  Each stream callback runs once.
//
// The other operations are sessionless, their pending request travelling
// as the correlator: create with contents (".../createwithcontents", the
// contents as a second payload with an empty content type), remove
// ("local://cachemgmtservice/destroy"), remove all (".../destroyAll", the
// key sent unchanged), info (".../info"), and the cache list
// (".../cachelist", the JSON text {"command":"cachelist"}).  Status
// callbacks get (status == 0, the status message); a reply that cannot be
// read calls nothing.  Log category "larca.bcc".
//
// Thread safety: requests from any thread; callbacks run on the network
// interface's delivery threads, outside any lock of this client.
// Destruction destroys the requester first: no callback starts afterwards.
// Item streams may outlive the client; they then close no session.
//
//   larca::HudCacheClient client(interface, &factory);
//   client.getItem("hv2.user", "settings", [](const auto &in) { ... });

#include <lazca_asynccache.h>
#include <lazca_cachemanager.h>

#include <ephb_simplehudeventhandler.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <string_view>

namespace hudp {
class Interface;
class Requester;
}
namespace hudt {
class Correlator;
struct Event;
struct Request;
}
namespace kuwb {
class Blob;
class BlobBufferFactory;
}

namespace larca {

class HudCacheClient {
  public:
    typedef lazca::AsyncCache::ReadCallback     ReadCallback;
    typedef lazca::AsyncCache::WriteCallback    WriteCallback;
    typedef lazca::AsyncCache::StatusCallback   StatusCallback;
    typedef lazca::AsyncCache::InfoCallback     InfoCallback;
    typedef lazca::CacheManager::ListCallback   ListCallback;

    // Creates the requester on `interface`; `factory` makes the request
    // payloads.  Both outlive the client.
    HudCacheClient(hudp::Interface         *interface,
                   kuwb::BlobBufferFactory *factory,
                   kyrma::Allocator        *basicAllocator = nullptr);
    HudCacheClient(const HudCacheClient &)            = delete;
    HudCacheClient &operator=(const HudCacheClient &) = delete;

    virtual ~HudCacheClient();

    // -1 for an empty callback (nothing sent), else 0.
    int getItem(std::string_view cacheId, std::string_view key, const ReadCallback &callback);
    int createItem(std::string_view               cacheId,
                   const lazca::CacheItemOptions &options,
                   std::string_view               key,
                   const WriteCallback           &callback);
    int createItemWithContents(std::string_view               cacheId,
                               const lazca::CacheItemOptions &options,
                               std::string_view               key,
                               const kuwb::Blob              &contents,
                               const StatusCallback          &callback);

    // 0; the callbacks must not be empty.
    virtual int removeItem(std::string_view      cacheId,
                           std::string_view      key,
                           const StatusCallback &callback);
    virtual int removeAllItems(std::string_view      cacheId,
                               const StatusCallback &callback,
                               std::string_view      key);
    virtual int getInfo(std::string_view    cacheId,
                        std::string_view    key,
                        const InfoCallback &callback);
    void listCaches(const ListCallback &callback);

    // Whether the client still exists, shared with the item streams.
    struct Life;

  private:
    void onResponse(const hudt::Event &event);
    void onSessionClosed(const hudt::Event &event);
    void sendSessionless(std::string_view url, hudt::Request *request);
    // Sends the cache-management `command` on `cacheId` and `key`, its
    // reply going to the pending exchange `correlator`.
    void sendManagementCommand(std::string_view        command,
                               std::string_view        cacheId,
                               std::string_view        key,
                               const hudt::Correlator &correlator);

    kuwb::BlobBufferFactory           *d_factory_p;
    kyrma::Allocator                  *d_allocator_p;
    std::shared_ptr<Life>              d_life;
    ephb::SimpleHudEventHandler        d_handler;
    kyrma::ManagedPtr<hudp::Requester> d_requester;
};

}  // namespace larca

#endif
