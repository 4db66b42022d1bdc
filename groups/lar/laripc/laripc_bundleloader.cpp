#include <laripc_bundleloader.h>

#include <laripc_bundledisplayname.h>
#include <laripc_filestreamfactory.h>

#include <lazp_alarmservice.h>
#include <lazt_bundle.h>
#include <lazu_bundlemessages.h>
#include <lazu_cacheservicemessages.h>

#include <hudp_clientsession.h>
#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <istream>
#include <mutex>

namespace laripc {
namespace {

KIVL_LOG_SET_CATEGORY("laripc.blo");

const std::int64_t k_LOAD_REQUEST_CORRELATOR = 18;

}  // close unnamed namespace

struct BundleLoader::Life {
    std::mutex mutex;
    bool       closed = false;
};

struct BundleLoader::ClientSession {
    std::mutex            lock;
    hudp::ClientSession  *session = nullptr;
    Callback              callback;
    lazt::Bundle          bundle;
    std::shared_ptr<Life> life;

    ClientSession(const Callback &cb, const lazt::Bundle &b, std::shared_ptr<Life> l)
    : callback(cb)
    , bundle(b)
    , life(std::move(l))
    {}

    // Closes the recorded session, once, unless the loader is gone (its
    // sessions then went with it).
    void closeSession()
    {
        std::lock_guard<std::mutex> lifeGuard(life->mutex);
        std::lock_guard<std::mutex> guard(lock);
        if (session && !life->closed) {
            session->close();
        }
        session = nullptr;
    }
};

namespace {

typedef BundleLoader::ClientSession ClientSession;

// The handed-out stream: releasing it releases the factory's stream, then
// closes the session, then drops this share of the request.
struct StreamKeeper {
    kyrma::ManagedPtr<std::istream> inner;
    std::shared_ptr<ClientSession>  state;

    StreamKeeper(kyrma::ManagedPtr<std::istream> stream, std::shared_ptr<ClientSession> request)
    : inner(std::move(stream))
    , state(std::move(request))
    {}
    StreamKeeper(const StreamKeeper &)            = delete;
    StreamKeeper &operator=(const StreamKeeper &) = delete;

    ~StreamKeeper()
    {
        inner.reset();
        state->closeSession();
        state.reset();
    }
};

std::shared_ptr<ClientSession> loadRequestOf(const hudt::Event &event)
{
    if (!event.session || !event.session->correlator().isObject()) {
        return {};
    }
    return std::static_pointer_cast<ClientSession>(event.session->correlator().object());
}

}  // close unnamed namespace

BundleLoader::BundleLoader(std::string_view         url,
                           kuwb::BlobBufferFactory *factory,
                           lazp::AlarmService      *alarms,
                           kyrma::Allocator        *basicAllocator)
: d_url(url)
, d_factory_p(factory)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_alarms_p(alarms)
, d_factories{&FileStreamFactory::openStream}
, d_life(std::make_shared<Life>())
, d_handler([this](const hudt::Event &e) { onResponse(e); },
            [this](const hudt::Event &e) { onSessionClosed(e); },
            nullptr,
            d_allocator_p)
{
}

BundleLoader::~BundleLoader()
{
    {
        std::lock_guard<std::mutex> guard(d_life->mutex);
        d_life->closed = true;
    }
    d_requester.reset();
}

void BundleLoader::connect(hudp::Interface *interface)
{
    d_requester = interface->createRequester(d_handler.callback());
}

void BundleLoader::addStreamFactory(const BundleStreamFactory &factory)
{
    d_factories.insert(d_factories.begin(), factory);
}

int BundleLoader::loadBundle(const lazt::Bundle &bundle, const Callback &callback)
{
    if (!callback) {
        return -1;
    }
    if (bundle.sha.empty()) {
        KIVL_LOG_ERROR << "Will not load a bundle without a sha";
        return -2;
    }
    auto state = std::make_shared<ClientSession>(callback, bundle, d_life);
    kyrma::ManagedPtr<hudp::ClientSession> session;
    d_requester->openSession(&session, hudt::Correlator(std::shared_ptr<void>(state)), d_url);
    hudt::Request request;
    request.correlator = hudt::Correlator(k_LOAD_REQUEST_CORRELATOR);
    lazu::BundleMessages::buildBundleRequest(&request.message, bundle, d_factory_p,
                                             d_allocator_p);
    session->sendRequest(request);
    return 0;
}

int BundleLoader::reservedOperation(const void *, const void *, const void *)
{
    return -1;
}

void BundleLoader::onResponse(const hudt::Event &event)
{
    const std::shared_ptr<ClientSession> state = loadRequestOf(event);
    if (!state) {
        KIVL_LOG_ERROR << "got response without session";
        return;
    }
    {
        std::lock_guard<std::mutex> guard(state->lock);
        if (!state->callback) {
            KIVL_LOG_ERROR << "Callback is null. Got multiple responses??";
            return;
        }
    }
    bool         success = false;
    ItemResponse reply;
    if (!lazu::CacheServiceMessages::parseItemResponse(&success, &reply, event.message)) {
        KIVL_LOG_ERROR << "parse error";
        return;
    }
    KIVL_LOG_TRACE << "Will try to open: " << reply.file;

    const std::string               name = BundleDisplayName::of(state->bundle);
    kyrma::ManagedPtr<std::istream> opened;
    if (success) {
        int number = 0;
        for (const BundleStreamFactory &factory : d_factories) {
            ++number;
            std::string error;
            const int   rc = factory(&opened, &error, reply, name, d_allocator_p);
            if (rc == 0) {
                break;
            }
            opened.reset();
            if (rc != 1) {
                KIVL_LOG_INFO << "stream factory " << number << " failed, bundle=" << name
                              << ", error=" << error;
                d_alarms_p->raise(error, k_FACTORY_ALARM);
            }
        }
    }
    std::string error;
    if (!success) {
        KIVL_LOG_ERROR << "Failed to load bundle from remote service, " << "bundle=" << name;
        error = "Failed to load bundle from remote service.";
    }
    else if (!opened) {
        KIVL_LOG_FATAL << "Unable to open bundle stream, " << "bundle=" << name;
        error = "Failed to open bundle stream.";
    }

    kyrma::ManagedPtr<std::istream> stream;
    Callback                        callback;
    {
        // Recording the session and taking the callback happen together, so
        // that a close handled meanwhile either finds the session to forget
        // or has already answered the caller.
        std::lock_guard<std::mutex> guard(state->lock);
        callback.swap(state->callback);
        if (callback && opened) {
            state->session = event.session;
        }
    }
    if (!callback) {
        KIVL_LOG_ERROR << "Callback is null. Got multiple responses??";
        return;
    }
    if (opened) {
        std::istream *raw    = opened.get();
        auto          keeper = std::allocate_shared<StreamKeeper>(
            std::pmr::polymorphic_allocator<StreamKeeper>(d_allocator_p),
            std::move(opened), state);
        stream = kyrma::ManagedPtrUtil::share(std::shared_ptr<std::istream>(keeper, raw),
                                              d_allocator_p);
    }
    callback(&stream, error);
}

void BundleLoader::onSessionClosed(const hudt::Event &event)
{
    const std::shared_ptr<ClientSession> state = loadRequestOf(event);
    if (!state) {
        KIVL_LOG_ERROR << "got response without session";
        return;
    }
    Callback callback;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        callback.swap(state->callback);
        state->session = nullptr;
    }
    if (callback) {
        kyrma::ManagedPtr<std::istream> none;
        callback(&none, "session got closed abruptly");
    }
}

}  // namespace laripc
