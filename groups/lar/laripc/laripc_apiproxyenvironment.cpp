/*
 * Runs a per-manager subscription environment on its own scheduler thread and serves as the
 * factory of that environment's links. Calls for managers and statistics go to the inner
 * environment, which comes back here to make, start and stop links. The inner environment is given
 * raw pointers to this object and its scheduler, so set-up and tear-down follow a fixed order.
 * Separately, two free functions fetch the configuration flags: one sends the request, the other
 * turns each response into a status and a map.
 */
#include <laripc_apiproxyenvironment.h>

#include <larsm_hudsubscriptionlink.h>
#include <larsm_subscriptionenvironment.h>
#include <larsm_vwapmodifier.h>

#include <ephb_simplerequester.h>
#include <laze_hudmessageutil.h>

#include <hudt_message.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <memory_resource>

namespace laripc {
namespace {

KIVL_LOG_SET_CATEGORY("laripc.ape");

typedef std::map<std::string, std::string> Flags;

const char k_FLAGS_URL[] = "local://envinfo/miscflags";

// The link behind `manager` if this factory's kind made it.
larsm::HudSubscriptionLink *asLink(mefp::SubscriptionManager *manager)
{
    // A null `manager` also casts to null, so it is logged and refused like a foreign one.
    larsm::HudSubscriptionLink *link = dynamic_cast<larsm::HudSubscriptionLink *>(manager);
    if (!link) {
        KIVL_LOG_ERROR << "not a subscription link of this environment";
    }
    return link;
}

}  // close unnamed namespace

ApiproxyEnvironment::ApiproxyEnvironment(hudp::Interface         *interface,
                                         kuwb::BlobBufferFactory *factory,
                                         kyrma::Allocator        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory_p(factory)
, d_interface_p(interface)
, d_scheduler(d_allocator_p)
{
    // The inner environment receives `this` before the constructor has finished. That works
    // because the members `createLink` uses, namely allocator, factory, interface and scheduler,
    // are set in the initializer list, and the thread is already running.
    d_scheduler.scheduler().start();
    auto vwap = std::allocate_shared<larsm::VwapModifier>(
        std::pmr::polymorphic_allocator<larsm::VwapModifier>(d_allocator_p));
    const larsm::SubscriptionModifiers modifiers{larsm::VwapModifier::bind(vwap)};
    d_environment = std::allocate_shared<larsm::SubscriptionEnvironment>(
        std::pmr::polymorphic_allocator<larsm::SubscriptionEnvironment>(d_allocator_p), this,
        &d_scheduler, modifiers, d_allocator_p);
}

ApiproxyEnvironment::~ApiproxyEnvironment()
{
    // The thread stops first, so no scheduler task can use the inner environment, or call back
    // into this object through it, while it is being released.
    d_scheduler.scheduler().stop();
    d_environment.reset();
}

int ApiproxyEnvironment::getStats(lazp::SubscriptionStats *stats)
{
    return d_environment->getStats(stats);
}

std::shared_ptr<mefp::SubscriptionManager>
ApiproxyEnvironment::createSubscriptionManager(std::string_view name)
{
    KIVL_LOG_DEBUG << "creating subscription manager: " << name;
    return d_environment->createSubscriptionManager(name);
}

std::shared_ptr<mefp::SubscriptionManager> ApiproxyEnvironment::createLink(std::string_view tag)
{
    return std::allocate_shared<larsm::HudSubscriptionLink>(
        std::pmr::polymorphic_allocator<larsm::HudSubscriptionLink>(d_allocator_p), tag,
        d_interface_p, d_factory_p, &d_scheduler, d_allocator_p);
}

void ApiproxyEnvironment::startLink(mefp::SubscriptionManager *link)
{
    if (larsm::HudSubscriptionLink *ours = asLink(link)) {
        ours->start();
    }
}

void ApiproxyEnvironment::stopLink(mefp::SubscriptionManager *link)
{
    if (larsm::HudSubscriptionLink *ours = asLink(link)) {
        ours->stop();
    }
}

void ApiproxyEnvironment::startLinks()
{
    // The queued task holds only a weak reference: it does not prolong the environment's life, and
    // it does nothing if the environment is gone when it runs.
    std::weak_ptr<larsm::SubscriptionEnvironment> weak = d_environment;
    d_scheduler.dispatch([weak] {
        if (const std::shared_ptr<larsm::SubscriptionEnvironment> environment = weak.lock()) {
            environment->startLinks();
        }
    });
}

// Checks run from the outside in: delivery, decoding, document type, then each entry in turn. For
// {"a": "x", "b": 1, "c": "y"} it stores a, meets the number at b and returns -3, so c is never
// read. The map is not cleared here, so the caller passes an empty one.
int readConfigFlags(Flags *flags, bool success, const hudt::Message &response)
{
    if (!success) {
        return -1;
    }
    kemd::ManagedDatum document;
    if (!laze::HudMessageUtil::loadPayload(&document, response)) {
        return -2;
    }
    if (document.datum().type() != kemd::Datum::e_MAP) {
        return -3;
    }
    const kemd::DatumMapRef entries = document.datum().theMap();
    // The data layer's string conversion takes strings only: the first
    // other value ends the reading, with what was read so far kept.
    for (int i = 0; i < entries.size(); ++i) {
        const kemd::Datum &value = entries[i].value();
        if (value.type() != kemd::Datum::e_STRING) {
            return -3;
        }
        (*flags)[std::string(entries[i].key())] = std::string(value.theString());
    }
    return 0;
}

void requestConfigFlags(ephb::SimpleRequester *requester, const ConfigFlagsCallback &callback)
{
    // The lambda keeps its own copy of `callback`, because this function returns before the
    // response arrives. A failed status is logged only at DEBUG, and the callback still gets
    // whatever entries were read, so receivers must check the status before they rely on the map.
    requester->request(k_FLAGS_URL, kemd::Datum::createNull(), laze::HudMessageUtil::e_JSON,
                       [callback](bool success, const hudt::Message &response, bool) {
                           Flags      flags;
                           const int  status = readConfigFlags(&flags, success, response);
                           if (status != 0) {
                               KIVL_LOG_DEBUG << "config flags: status " << status;
                           }
                           callback(status, flags);
                       });
}

}  // namespace laripc
