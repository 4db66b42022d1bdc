/*
 * Keeps the latest status values by name and passes them to observers. The first addObserver sends
 * one registration, and its replies arrive in onStatus, which stores the values and calls the
 * observers of the names received. Until the first good reply d_haveStatus is false and new
 * observers just wait; after it they get the current value at once. In both paths the values and
 * callbacks are gathered under the lock and called after it is released.
 */
#include <larmo_terminalstatus.h>

#include <lazu_processlaunchermessages.h>

#include <ephb_simplerequester.h>

#include <hudt_message.h>
#include <hudt_request.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <utility>
#include <vector>

namespace larmo {

namespace {

KIVL_LOG_SET_CATEGORY("larmo.tst");

const char k_URL[]   = "local://terminalstatusservice/a";
const char k_TOPIC[] = "term.allevents";

}  // namespace

TerminalStatus::TerminalStatus(hudp::Interface         *interface,
                               kuwb::BlobBufferFactory *factory,
                               kyrma::Allocator        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory_p(factory)
, d_requester(std::make_shared<ephb::SimpleRequester>(interface, factory, d_allocator_p))
{
}

TerminalStatus::~TerminalStatus()
{
    // The reply handler captures `this` and uses the tables. Left to member order, those would be
    // destroyed before the requester, so it is released by hand first.
    d_requester.reset();
}

std::int64_t TerminalStatus::addObserver(std::string_view name, const Callback &callback)
{
    kemma::LocalSequentialAllocator<128> scratch(d_allocator_p);
    // Declared after the allocator it draws on, so it is destroyed before it.
    kemd::ManagedDatum                   current(&scratch);
    std::int64_t                         id;
    bool                                 callNow;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        // One counter serves all names, so an id is never given out twice by this object.
        id = d_nextId++;
        auto observers = d_observers.find(name);
        if (observers == d_observers.end()) {
            observers = d_observers.emplace(std::string(name),
                                            std::map<std::int64_t, Callback>()).first;
        }
        observers->second[id] = callback;
        callNow               = d_haveStatus;
        if (d_haveStatus) {
            auto value = d_status.find(name);
            if (value == d_status.end()) {
                // A name without a value gets a stored 0, and later observers of it find that
                // entry until a reply brings a real value.
                value = d_status.emplace(std::string(name), kemd::ManagedDatum(d_allocator_p))
                            .first;
                value->second.adopt(kemd::Datum::createInteger(0));
            }
            current.assign(value->second.datum());
        }
        else if (!d_registered) {
            // Set before any reply has come, so observers added while the first one is awaited do
            // not register again.
            d_registered = true;
            registerWithHost();
        }
    }
    // An empty callback is accepted and gets an id, but is passed over here and in onStatus.
    if (callNow && callback) {
        callback(current.datum());
    }
    return id;
}

int TerminalStatus::removeObserver(std::int64_t id, std::string_view name)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    const auto observers = d_observers.find(name);
    if (observers == d_observers.end()) {
        return -1;
    }
    // The name's entry stays when its last observer goes. With id 1 as the sole observer of a
    // name, removing it gives 0 and removing it again gives -2; -1 is left for names that were
    // never observed.
    return observers->second.erase(id) == 1 ? 0 : -2;
}

void TerminalStatus::registerWithHost()
{
    hudt::Request request{hudt::Correlator(), hudt::Message(d_allocator_p)};
    lazu::ProcessLauncherMessages::buildRegisterRequest(&request.message, k_TOPIC, d_factory_p);
    d_requester->sendRequest(k_URL, request,
                             [this](bool ok, const hudt::Message &reply, bool isFinal) {
                                 onStatus(ok, reply, isFinal);
                             });
}

// Handles each reply to the registration alike, the final one included. A failed or unreadable
// reply changes neither the tables nor the flags.
void TerminalStatus::onStatus(bool ok, const hudt::Message &reply, bool)
{
    if (!ok) {
        KIVL_LOG_ERROR << "Error registering with ostrel";
        return;
    }
    kemma::LocalSequentialAllocator<1024> arena(d_allocator_p);
    // Declared after the arena that parsing fills it from, so the values are gone before their
    // memory is.
    lazu::ProcessLauncherMessages::Status values;
    if (lazu::ProcessLauncherMessages::parseTerminalStatus(reply, &values, &arena) != 0) {
        KIVL_LOG_ERROR << "parse error";
        return;
    }
    // The calls refer to the reply's values, which outlive them.
    std::vector<std::pair<Callback, const kemd::Datum *>> calls;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        const bool first = !d_haveStatus;
        if (first) {
            d_haveStatus = true;
            d_status.clear();
        }
        for (const auto &entry : values) {
            auto stored = d_status.find(entry.first);
            if (stored == d_status.end()) {
                stored = d_status.emplace(entry.first, kemd::ManagedDatum(d_allocator_p)).first;
            }
            // Stored even when nobody observes the name, so that a later observer can be given it.
            // Names absent from this reply keep their earlier values.
            stored->second.assign(entry.second.datum());
            const auto observers = d_observers.find(entry.first);
            if (observers == d_observers.end()) {
                continue;
            }
            for (const auto &observer : observers->second) {
                // The callback is copied, so the list stays valid when observers change. One that
                // is removed after this point is still called for this reply.
                calls.emplace_back(observer.second, &entry.second.datum());
            }
        }
    }
    for (const auto &call : calls) {
        if (call.first) {
            call.first(*call.second);
        }
    }
}

}  // namespace larmo
