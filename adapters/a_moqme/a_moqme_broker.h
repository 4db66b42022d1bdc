#ifndef INCLUDED_A_MOQME_BROKER
#define INCLUDED_A_MOQME_BROKER

// The in-process data-model broker and the registry of brokers.
//
// `Broker` is what the data layer asks of a broker: registration of the
// process's publishers by model name, the table subscription manager that
// subscribes data-layer tables, the model-name manager, and a stop.
//
// `QuintarBroker` runs one data-model engine in the process and joins to it
// the process's publishers (one current publisher per model name, elected
// by priority, handed to the model-name manager and announced to Ostrel),
// the table subscription manager (a subscriber of the engine) and two
// data-model sessions: "local://moq" to Ostrel, which serves the models
// named "app.*", and "hv://moq" (plus "." and the machine override) to the
// data-model server, which serves every other model.  A session that stops
// is logged off and reopened 5 seconds later until `stop`.
//
// The sessions come from a session factory made by a
// `QuintarBroker_SessionFactoryCreator`: the data-model sessions over the
// network interface install theirs process-wide with
// `setDefaultSessionFactoryCreator`; tests hand one to the constructor.
// Without a creator the broker has no sessions (logged at ERROR).
//
// `BrokerUtil::getOrCreateBroker` keeps one started `QuintarBroker` per
// `BrokerOptions` for the life of the process.
//
// Thread safety: the `Broker` operations on the script thread; session
// callbacks arrive on the session factory's threads and reconnections on
// the thread utility's scheduler.  One lock guards the registrations and
// both session pointers.
//
//   a_moqme::Broker *broker = a_moqme::BrokerUtil::getOrCreateBroker(options);
//   broker->registerPublisher("app.prices", publisher, settings);
//   broker->tableSubscriptionManager()->subscribe(&slot, descriptor, ...);

#include <a_moqme_brokeroptions.h>

#include <moqsdk_publisherwrapper.h>
#include <moqtcp_features.h>
#include <moqtcp_session.h>

#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hudp { class Interface; }
namespace kemmt { class ThreadPool; }
namespace kyrma { class Allocator; }
namespace moqip { class Engine; }
namespace moqr { class Engine; class PublisherManager; }
namespace moqsdk { class ModelNameManager; }
namespace moqtcp { class SessionFactory; }
namespace moqu { class ThreadUtil; }

namespace a_moqme {

class TableSubscriptionManager;
class TableSubscriptionManagerImp;

// The broker protocol.
class Broker {
  public:
    virtual ~Broker();

    // Records `publisher` for `modelName` with the settings' priority (0
    // when absent) and elects the name's current publisher.
    virtual void registerPublisher(const std::string                        &modelName,
                                   std::shared_ptr<moqsdk::PublisherWrapper> publisher,
                                   const moqsdk::PublisherSettings          &options) = 0;

    // Removes `publisher` from `modelName`; does nothing by default.
    virtual void unregisterPublisher(const std::string                        &modelName,
                                     std::shared_ptr<moqsdk::PublisherWrapper> publisher);

    // Removes every publisher of `modelName`.
    virtual void unregisterModel(const std::string &modelName) = 0;

    virtual TableSubscriptionManager *tableSubscriptionManager() = 0;
    virtual moqsdk::ModelNameManager *modelNameManager()         = 0;

    // Takes the sessions out of service; does nothing by default.
    virtual void stop();
};

// What a session factory is made from.
struct QuintarBroker_SessionFactoryConfig {
    hudp::Interface            *networkInterface = nullptr;
    std::string                 name;
    moqip::Engine              *engine     = nullptr;
    moqu::ThreadUtil           *threadUtil = nullptr;
    std::atomic<std::int32_t>  *sessionCounter = nullptr;   // numbers sessions (++)
    moqtcp::Features            features;
    kuwb::BlobBufferFactory    *firstBlobBufferFactory  = nullptr;   // 8192 bytes
    kuwb::BlobBufferFactory    *secondBlobBufferFactory = nullptr;   // 1024 bytes
};

// Makes the broker's session factory; null: no sessions.
typedef std::function<std::shared_ptr<moqtcp::SessionFactory>(
    const QuintarBroker_SessionFactoryConfig &, kyrma::Allocator *)>
    QuintarBroker_SessionFactoryCreator;

// Calls its function when the session stops; the peer name is not used.
class QuintarBroker_SessionObserver : public moqtcp::SessionEventObserver {
  public:
    explicit QuintarBroker_SessionObserver(std::function<void()> function)
    : d_function(std::move(function))
    {
    }
    void onSessionStopped(std::string_view peerDescription) override;

  private:
    std::function<void()> d_function;
};

// One registered model name.
struct QuintarBroker_Registration {
    struct ByAddress {
        bool operator()(const std::shared_ptr<moqsdk::PublisherWrapper> &left,
                        const std::shared_ptr<moqsdk::PublisherWrapper> &right) const
        {
            return std::less<const void *>()(left.get(), right.get());
        }
    };
    typedef std::map<std::shared_ptr<moqsdk::PublisherWrapper>, std::int32_t, ByAddress>
        Publishers;

    Publishers                                publishers;
    std::shared_ptr<moqsdk::PublisherWrapper> currentPublisher;
    std::int32_t                              currentPriority = INT_MIN;
};

class QuintarBroker : public Broker {
  public:
    typedef QuintarBroker_SessionFactoryConfig  SessionFactoryConfig;
    typedef QuintarBroker_SessionFactoryCreator SessionFactoryCreator;
    typedef QuintarBroker_Registration          Registration;

    static constexpr const char  *k_OSTREL_URL      = "local://moq";
    static constexpr const char  *k_SERVER_URL      = "hv://moq";
    static constexpr const char  *k_OSTREL_PATTERN  = "app.*";
    static constexpr const char  *k_SERVER_PATTERN  = "*";
    static constexpr double       k_RESTART_SECONDS = 5.0;

    // The creator used by brokers constructed without one; returns the
    // previous one.
    static SessionFactoryCreator setDefaultSessionFactoryCreator(SessionFactoryCreator creator);
    static SessionFactoryCreator defaultSessionFactoryCreator();

    // Nothing starts and nothing connects.  `creator` empty: the default
    // creator at session set-up.
    explicit QuintarBroker(const BrokerOptions &options,
                           kyrma::Allocator    *basicAllocator = nullptr);
    QuintarBroker(const BrokerOptions   &options,
                  SessionFactoryCreator  creator,
                  kyrma::Allocator      *basicAllocator = nullptr);
    QuintarBroker(const QuintarBroker &)            = delete;
    QuintarBroker &operator=(const QuintarBroker &) = delete;

    // Does not call `stop`.
    ~QuintarBroker() override;

    // Builds and starts the thread utility, the thread pool, the engine
    // and the model-name manager; failures are logged and ignored.
    void start();

    // ---- Broker
    void registerPublisher(const std::string                        &modelName,
                           std::shared_ptr<moqsdk::PublisherWrapper> publisher,
                           const moqsdk::PublisherSettings          &options) override;
    void unregisterPublisher(const std::string                        &modelName,
                             std::shared_ptr<moqsdk::PublisherWrapper> publisher) override;
    void unregisterModel(const std::string &modelName) override;
    TableSubscriptionManager *tableSubscriptionManager() override;
    moqsdk::ModelNameManager *modelNameManager() override;
    void stop() override;

    // ---- Accessors
    const BrokerOptions &options() const { return d_options; }

    // "hv://moq", plus "." and the machine override when it is set.
    static std::string serverUrl(const BrokerOptions &options);

    // The engine (null before `start`).
    moqr::Engine *engine() const { return d_engine.get(); }

    // The session-identity interface (null until made).
    hudp::Interface *sessionIdentityInterface() const { return d_sessionIdentity.get(); }

    // The last number given to a session (100 before the first).
    std::int32_t sessionCounter() const { return d_sessionCounter.load(); }

    // A copy of the name's registration; null when not registered.
    std::unique_ptr<Registration> registration(const std::string &modelName) const;

    // The two sessions, null while absent.
    moqtcp::Session *ostrelSession() const;
    moqtcp::Session *serverSession() const;

    bool isStopped() const { return d_stopped.load(); }

    // The delay before a stopped session is reopened (5 seconds); tests
    // shorten it.  Before the sessions are set up.
    void setRestartDelay(double seconds) { d_restartSeconds = seconds; }

  private:
    typedef std::map<std::string, Registration> Registrations;

    void ensureSessions();
    void onSessionUp(const std::string &url, const std::shared_ptr<moqtcp::Session> &session);
    void onOstrelSessionDown();
    void onServerSessionDown();
    void reconnect(const std::string &url);
    void connect(const std::string &url);
    void updateRegistration(const std::string &modelName, Registration *registration);

    kyrma::Allocator                             *d_allocator_p;
    kuwb::PooledBlobBufferFactory                 d_bigBuffers;     // 8192 bytes
    kuwb::PooledBlobBufferFactory                 d_smallBuffers;   // 1024 bytes
    BrokerOptions                                 d_options;
    std::atomic<std::int32_t>                     d_sessionCounter{100};
    std::shared_ptr<moqtcp::Session>              d_ostrelSession;
    QuintarBroker_SessionObserver                 d_ostrelObserver;
    std::shared_ptr<moqtcp::Session>              d_serverSession;
    QuintarBroker_SessionObserver                 d_serverObserver;
    std::atomic<bool>                             d_stopped{false};
    mutable kyrmt::Mutex                          d_lock;
    std::shared_ptr<moqu::ThreadUtil>             d_threadUtil;
    std::shared_ptr<kemmt::ThreadPool>            d_threadPool;
    std::shared_ptr<moqr::PublisherManager>       d_publisherManager;
    std::shared_ptr<moqr::Engine>                 d_engine;
    std::shared_ptr<moqtcp::SessionFactory>       d_sessionFactory;
    std::shared_ptr<TableSubscriptionManagerImp>  d_tableSubscriptionManager;
    std::shared_ptr<moqsdk::ModelNameManager>     d_modelNameManager;
    Registrations                                 d_registrations;
    kyrma::ManagedPtr<hudp::Interface>            d_sessionIdentity;
    SessionFactoryCreator                         d_creator;
    double                                        d_restartSeconds = k_RESTART_SECONDS;
};

struct BrokerUtil {
    // The broker of options equal to `options`, made on the global
    // allocator and started on first use; never freed.  Holders keep it in
    // a managed pointer whose deleter does nothing.  Script thread only.
    static Broker *getOrCreateBroker(const BrokerOptions &options);
};

}  // namespace a_moqme

#endif
