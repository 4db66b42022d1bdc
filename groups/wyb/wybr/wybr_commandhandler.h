#ifndef INCLUDED_WYBR_COMMANDHANDLER
#define INCLUDED_WYBR_COMMANDHANDLER

// The router's side of the router command protocol.  Every endpoint that
// takes part in routing logs on, registers the URLs and domains it serves,
// sets its limit of outstanding requests and, when it asks for it, takes
// part in health checks; the router manager hands each command message to
// `handleCommand`, which decodes it, keeps one record per logged-on client,
// carries the command out on the `wybr::UrlHandlerManager` and answers.
// `checkHealth`, called by the router manager's clock, downgrades clients
// that stop answering health queries (their registrations leave the URL
// handler manager but are remembered), then asks them to disconnect; a
// downgraded client's next health report registers it again.
//
// Client states: 0 logged on without health checks; 3 health checks on,
// last query answered; 4 query sent, waiting; 2 downgraded; 1 asked to
// disconnect.  The unresponsive count holds the clients in states 1 and 2.
//
// Log records go to "WYB.R.COMMANDHANDLER"; lines that start with
// "[WYB ERROR] " for unexpected manager results also go to standard error.
//
// Thread safety: every operation from any thread.  Lock order: a client's
// spin lock, then the URL-handler manager's locks; the client map's
// reader/writer lock is never taken while a client's spin lock is held,
// except by `checkHealth`, which holds the map's read lock around them.
//
//   wybr::CommandHandler_Configuration config;
//   config.router = &routerManager;  config.urlHandlerManager = &urls;
//   config.blobBufferFactory = &factory;
//   wybr::CommandHandler commands(config);
//   wybi::RouterCommand holder;
//   commands.handleCommand(&holder, source, &header, &message);

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <kyrmt_readerwriterlock.h>

namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace moxu {
class MachineStateManager;
}
namespace wybi {
class RouterCommand;
struct RegisterAsUrlHandlerResponse;
}
namespace wybip {
class WybHandler;
}
namespace wybp {
struct MessageHeader;
}

namespace wybr {

class UrlHandlerManager;
struct UrlHandlerManager_Registration;

struct CommandHandler_Configuration {
    // The source of every command this handler sends.
    wybip::WybHandler       *router            = nullptr;
    UrlHandlerManager       *urlHandlerManager = nullptr;
    kuwb::BlobBufferFactory *blobBufferFactory = nullptr;

    // Finds the machine entry of a local peer; null: registrations carry
    // no machine entry.
    moxu::MachineStateManager *machineStateManager = nullptr;

    // Called with each URL a client registered successfully (optional).
    std::function<void(std::string_view url)> urlRegisteredCallback;

    bool         healthChecksEnabled = false;
    std::int64_t disconnectTime      = 0;   // nanoseconds
    std::int64_t disconnectAlarmTime = 0;   // nanoseconds
    std::int64_t downgradeTime       = 0;   // nanoseconds
    int          maxDowngradedHandlers = -1;   // 0 or less: no limit

    // Given a completion function, reports the router's own health through
    // it (now or later, on any thread); empty: the router answers 0.
    std::function<void(const std::function<void(int health)> &completion)>
        healthProvider;
};

// One logged-on client.  Every reader and writer of the state, the times,
// the health and the remembered registrations holds `spinLock`.
struct CommandHandler_HandlerInfo {
    struct Remembered {
        int priority = 0;
        int kind     = 0;   // 0 URL, 1 host
    };

    int                                         state         = 0;
    std::int64_t                                lastCheckTime = 0;
    int                                         health        = 0;
    std::atomic<int>                            spinLock{0};
    std::unordered_map<std::string, Remembered> registrations;
};

class CommandHandler {
  public:
    typedef CommandHandler_HandlerInfo HandlerInfo;

    explicit CommandHandler(const CommandHandler_Configuration &config,
                            kyrma::Allocator                   *allocator = nullptr);
    CommandHandler(const CommandHandler &)            = delete;
    CommandHandler &operator=(const CommandHandler &) = delete;
    ~CommandHandler();

    // Decodes `message` into `*command` and carries it out for `source`;
    // `header` (may be null) gives the session and request ids of the
    // answer.  1 for a command the router does not handle (answers,
    // ".disconnect"); else 0 or the code of the answer's sending.
    int handleCommand(wybi::RouterCommand       *command,
                      wybip::WybHandler         *source,
                      const wybp::MessageHeader *header,
                      kuwb::Blob                *message);

    // Encodes `command` and delivers it to `destination` from the router:
    // 0, c * 10 - 1 when encoding failed with c, f * 10 - 2 when delivery
    // failed with f.
    int sendCommand(wybip::WybHandler         *destination,
                    std::uint32_t              sessionId,
                    std::uint32_t              requestId,
                    const wybi::RouterCommand &command);

    // Whether `handler` has a client record.
    bool isLoggedOn(wybip::WybHandler *handler) const;

    // One health-check cycle at `now` (nanoseconds); nothing unless health
    // checks are enabled.
    void checkHealth(std::int64_t now);

    // Sends `health` (0 when outside [0, 100]) to `handler` as
    // ".setHealthStatus" when it is still logged on.
    void sendHealthStatus(wybip::WybHandler *handler, int health);

    // For tests and diagnostics: the state of `handler`'s record (-1 when
    // none), and the clients in states 1 and 2.
    int clientState(wybip::WybHandler *handler) const;
    int unresponsiveCount() const { return d_unresponsive.load(); }

  private:
    typedef std::unordered_map<wybip::WybHandler *, std::shared_ptr<HandlerInfo>>
        ClientMap;

    struct Context;   // one command being carried out

    std::shared_ptr<HandlerInfo> find(wybip::WybHandler *handler) const;

    // The registration of `handler` with its peer's data centre and
    // machine entry.
    void properties(UrlHandlerManager_Registration *registration,
                    wybip::WybHandler              *handler) const;

    void logon(Context &context);
    void logoff(Context &context);
    void registerUrls(Context &context, HandlerInfo &info);
    void unregisterUrls(Context &context, HandlerInfo &info);
    void registerHost(Context &context, HandlerInfo &info);
    void updatePriority(Context &context, HandlerInfo &info);
    void setMaxOutstanding(Context &context);
    void setEnablement(Context &context);
    void setHealth(Context &context);
    void getHealth(Context &context);

    // Registers `url` for `handler` with `priority` and remembers it; on
    // failure adds it to `*response`.
    void registerUrl(wybip::WybHandler                  *handler,
                     HandlerInfo                        &info,
                     const std::string                  &url,
                     int                                 priority,
                     wybi::RegisterAsUrlHandlerResponse *response);

    // Registers the domain `host`; logs results other than 0.
    void registerDomain(wybip::WybHandler *handler,
                        HandlerInfo       &info,
                        const std::string &host,
                        int                priority);

    void downgrade(wybip::WybHandler *handler, HandlerInfo &info);
    void upgrade(wybip::WybHandler *handler, HandlerInfo &info);

    CommandHandler_Configuration    d_config;
    kyrma::Allocator               *d_allocator_p;
    ClientMap                       d_clients;
    mutable kyrmt::ReaderWriterLock d_lock;
    std::atomic<int>                d_unresponsive{0};
};

}  // namespace wybr

#endif
