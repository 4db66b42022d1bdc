#ifndef INCLUDED_LARIPC_ENVINFO
#define INCLUDED_LARIPC_ENVINFO

// What the host knows about the terminal and the machine, asked once of
// "local://envinfo/foo" and kept up to date by the host's later replies on
// the same request.  Observers of "lang" and "terminalfirmid" are called
// when the language or the terminal firm changes, observers of "tz" for
// every reply that carries a time zone.
//
// Thread safety: any thread.  Replies arrive on the network interface's
// delivery threads; every stored value is written and read under the
// object's lock (accessors copy out), and observers are called outside it,
// from a copy taken under it, in ascending id order: an observer removed
// while a notification runs may still be called once by it.
//
// Not the same record as `larev::EnvInfo`: both implement the interface
// `lazp::EnvInfo` (hence the same list of overrides), but this one holds
// the host's answers to every query, kept current by its replies, while
// that one reads five environment variables at start-up, before any link.
//
//   laripc::EnvInfo envInfo(factory);
//   envInfo.connect(interface);
//   envInfo.requestInfo([](int status) { ready(status == 0); });
//   envInfo.addObserver("tz", [] { timeZoneChanged(); });

#include <lazp_envinfo.h>
#include <lazt_version.h>
#include <lazu_envinfomessages.h>

#include <ephb_simplehudeventhandler.h>

#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hudp {
class Interface;
class Requester;
}
namespace hudt {
struct Event;
}
namespace kuwb {
class BlobBufferFactory;
}

namespace laripc {

class EnvInfo : public lazp::EnvInfo {
  public:
    // Called with 0 when the host answered, -1 when the answer was not a
    // response.
    typedef std::function<void(int)> Callback;

    // Start values; `factory` (not owned) makes the request's payload.
    explicit EnvInfo(kuwb::BlobBufferFactory *factory,
                     kyrma::Allocator        *basicAllocator = nullptr);

    // Destroys the requester first: no reply is handled afterwards.
    ~EnvInfo() override;

    // Creates the requester on `interface`, replacing any previous one.
    void connect(hudp::Interface *interface);

    // Asks the host for the information; `callback` (replacing a pending
    // one) is called once with the first answer.  -1 before `connect`.
    int requestInfo(const Callback &callback);

    // Handles one message event of the requester.
    void handleResponse(const hudt::Event &event);

    int  addObserver(const std::string &key, const Observer &observer) override;
    int  removeObserver(const std::string &key, int id) override;
    int  versionString(std::string *text) override;
    int  version(int *value) override;
    int  reservedQuery(int key, void *value) override;
    int  osVersion(lazt::Version *value) override;
    int  osVersionString(std::string *text) override;
    int  keyboard(int *type, int *subtype, int *model) override;
    int  logDirectory(std::string *path) override;
    int  tempDirectory(std::string *path) override;
    int  utf8TempDirectory(std::string *path) override;
    int  reservedQuery2(int key, void *value) override;
    int  downloadDirectory(std::string *path) override;
    int  installDirectory(std::string *path) override;
    int  serialNumber(int *value) override;
    int  uuid(int *value) override;
    int  terminalFirm(int *value) override;
    int  connectedMachine(int *value) override;
    int  channelName(std::string *text) override;
    int  channelVersion(std::string *text) override;
    int  lang(int *value) override;
    bool isHva() override;
    int  hvaHost(std::string *text) override;
    const lazt::Version *localLarVersion() override;
    const lazt::Version *remoteLarVersion() override;
    void timeZone(std::string *name) override;
    int  hfnPort() override;
    int  autoLogin() override;
    int  secondaryLogin() override;
    int  secondaryTerminal() override;
    int  isPrimaryTerminal() override;
    int  dualPc() override;
    int  iPadFlag(int *value) override;
    bool isLimitedLogging() override;
    bool isFesk() override;

  private:
    // The values a reply sets.
    struct Values {
        int           serialNumber      = 0;
        int           uuid              = 0;
        int           terminalFirm      = 0;
        int           lang              = 0;
        int           iPad              = 0;
        int           autoLogin         = 0;
        int           secondaryLogin    = 0;
        int           secondaryTerminal = 0;
        int           dualPc            = 0;
        int           keyboardType      = -1;
        int           keyboardSubType   = -1;
        int           keyboardModel     = -1;
        int           connectedMachine  = -1;
        int           version           = -1;
        int           hfnPort           = -1;
        int           limitedLogging    = 0;
        int           fesk              = 0;
        std::string   versionString;
        std::string   osVersionString;
        std::string   channelName;
        std::string   channelVersion;
        std::string   tempDirectory;
        std::string   downloadDirectory;
        std::string   logDirectory;
        std::string   installDirectory;
        std::string   utf8TempDirectory;
        std::string   timeZone;
        lazt::Version osVersion{0, 0, 0};
        lazt::Version remoteLarVersion{0, 0, 0};
    };

    // Stores what `reply` carries, notifying observers on the way.
    void store(const lazu::EnvInfoMessages::Reply &reply);

    // Calls the observers of `key`, from a copy, outside the lock.
    void notify(const std::string &key);

    // A copy of one value, taken under the lock.
    template <class TYPE>
    TYPE read(TYPE Values::*member);

    kyrma::Allocator                           *d_allocator_p;
    kuwb::BlobBufferFactory                    *d_factory_p;
    ephb::SimpleHudEventHandler                 d_handler;
    kyrmt::Mutex                                d_lock;  // everything below
    Values                                      d_values;
    const lazt::Version                         d_localLarVersion{1, 4, 1};
    std::int64_t                                d_requestCounter = 0;
    Callback                                    d_pending;
    std::map<std::string, std::map<int, Observer>> d_observers;
    std::vector<int>                            d_freeIds;
    int                                         d_nextId = 0;
    kyrma::ManagedPtr<hudp::Requester>          d_requester;
};

}  // namespace laripc

#endif
