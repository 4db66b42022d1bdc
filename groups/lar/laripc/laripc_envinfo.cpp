/*
 * Fetches facts about the host's environment and keeps the latest ones for callers to read.
 * `requestInfo` sends a request, `handleResponse` parses the reply and passes it to `store`, and
 * the getters return copies of what is stored. `store` also runs the observers registered for the
 * language, the time zone and the firm, before the requester's own callback is called. One mutex,
 * `d_lock`, guards the values, the observers, the pending callback and the requester. Observers
 * and callbacks run without it, so they can call back into the object.
 */
#include <laripc_envinfo.h>

#include <lazu_envinfomessages.h>

#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_eventtype.h>
#include <hudt_request.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <optional>

namespace laripc {

namespace {

KIVL_LOG_SET_CATEGORY("laripc.ein");

const char k_LANG[]     = "lang";
const char k_TZ[]       = "tz";
const char k_FIRM[]     = "terminalfirmid";
const char k_URL[]      = "local://envinfo/foo";
const char k_COMMAND[]  = "REQUEST";

// Stores a number of the reply, kept in 32 bits, when present.
void assign(int *member, const std::optional<std::int64_t> &value)
{
    // An absent field leaves the member alone, so a partial reply keeps what earlier replies set.
    if (value) {
        *member = int(*value);
    }
}

// Used where the reply and the member have the same type. An `int` member with a 64-bit reply
// value fails deduction here and takes the overload above.
template <class TYPE>
void assign(TYPE *member, const std::optional<TYPE> &value)
{
    if (value) {
        *member = *value;
    }
}

int copyOut(std::string *out, const std::string &value)
{
    out->assign(value);
    return 0;
}

}  // namespace

EnvInfo::EnvInfo(kuwb::BlobBufferFactory *factory, kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory_p(factory)
, d_handler([this](const hudt::Event &event) { handleResponse(event); },
            ephb::SimpleHudEventHandler::EventFunction(),
            ephb::SimpleHudEventHandler::EventFunction(),
            d_allocator_p)
{
    // Indexing creates an empty observer list for each key. These three are the keys `addObserver`
    // accepts, since it looks a key up and does not create it.
    d_observers[k_LANG];
    d_observers[k_TZ];
    d_observers[k_FIRM];
}

EnvInfo::~EnvInfo()
{
    d_requester.reset();
}

void EnvInfo::connect(hudp::Interface *interface)
{
    // Created before the lock is taken, so `d_lock` is not held during the call into the
    // interface.
    kyrma::ManagedPtr<hudp::Requester> requester =
        interface->createRequester(d_handler.callback());
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_requester = std::move(requester);
}

int EnvInfo::requestInfo(const Callback &callback)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    if (!d_requester) {
        return -1;
    }
    hudt::Request request{hudt::Correlator(), hudt::Message(d_allocator_p)};
    lazu::EnvInfoMessages::buildRequest(&request.message, k_COMMAND, d_factory_p);
    // Stored before the send, so it is in place when the reply arrives. There is one slot: a
    // second request made before the reply replaces the first callback, which is then not called.
    d_pending          = callback;
    // The counter gives each request its own correlator, but `handleResponse` does not look at it:
    // the next event takes whatever callback is pending.
    request.correlator = hudt::Correlator(d_requestCounter++);
    d_requester->sendRequest(k_URL, request);
    return 0;
}

void EnvInfo::handleResponse(const hudt::Event &event)
{
    Callback callback;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        // Taking the callback out empties the slot, so it runs at most once. It is called after
        // the lock is released and can therefore issue the next request.
        callback.swap(d_pending);
    }
    if (event.type != hudt::EventType::e_RESPONSE_MESSAGE) {
        KIVL_LOG_FATAL << "EnvInfo::handleResponse, type(invalid) = "
                       << hudt::EventType::toString(event.type);
        if (callback) {
            callback(-1);
        }
        return;
    }
    lazu::EnvInfoMessages::Reply reply;
    if (lazu::EnvInfoMessages::parseReply(&reply, event.message)) {
        // Done before the callback, which therefore finds the new values in the getters.
        store(reply);
    }
    if (callback) {
        callback(0);
    }
}

void EnvInfo::store(const lazu::EnvInfoMessages::Reply &reply)
{
    // Stored in four steps, each under the lock; the observers of a value
    // run between the steps (outside the lock), so they see what came
    // before their value in the reply and not yet what follows it.
    bool firmChanged = false;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        Values &v = d_values;
        assign(&v.serialNumber, reply.serialNumber);
        assign(&v.uuid, reply.uuid);
        // Compared after narrowing to `int`, the form in which it is stored. Comparing the 64-bit
        // value would report a change at every reply for a number that does not fit.
        if (reply.terminalFirmId && int(*reply.terminalFirmId) != v.terminalFirm) {
            v.terminalFirm = int(*reply.terminalFirmId);
            firmChanged    = true;
        }
    }
    if (firmChanged) {
        KIVL_LOG_INFO << "Env Info TERMINALFIRMID update!";
        // Must stay outside the block above, as `notify` takes `d_lock` itself.
        notify(k_FIRM);
    }
    bool langChanged = false;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        Values &v = d_values;
        assign(&v.version, reply.version);
        assign(&v.versionString, reply.versionString);
        assign(&v.osVersion, reply.osVersion);
        assign(&v.osVersionString, reply.osVersionString);
        assign(&v.keyboardType, reply.keyboardType);
        assign(&v.keyboardSubType, reply.keyboardSubType);
        assign(&v.keyboardModel, reply.keyboardModel);
        assign(&v.connectedMachine, reply.connectedMachine);
        assign(&v.channelName, reply.distributionChannelName);
        assign(&v.channelVersion, reply.distributionChannelVersion);
        assign(&v.tempDirectory, reply.tempDir);
        assign(&v.downloadDirectory, reply.downloadDir);
        assign(&v.logDirectory, reply.logDir);
        assign(&v.installDirectory, reply.installDir);
        if (reply.lang && int(*reply.lang) != v.lang) {
            v.lang      = int(*reply.lang);
            langChanged = true;
        }
    }
    if (langChanged) {
        KIVL_LOG_INFO << "Env Info LANGUAGE update!";
        // Observers of the language already see the versions and directories of this reply, but
        // still the earlier time zone, `iPad` value and remote version.
        notify(k_LANG);
    }
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        assign(&d_values.remoteLarVersion, reply.larVersion);
        assign(&d_values.iPad, reply.iPad);
        assign(&d_values.timeZone, reply.timeZone);
    }
    // Runs whenever the reply carries a time zone, even an unchanged one, whereas the firm and the
    // language notify on a change only.
    if (reply.timeZone) {
        notify(k_TZ);
    }
    // No observer is told of this last group. A time-zone observer that reads, say, `hfnPort`
    // still gets the earlier value; the callback of `requestInfo` runs after this step.
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    Values &v = d_values;
    assign(&v.autoLogin, reply.autologinTerminal);
    assign(&v.secondaryLogin, reply.secondaryloginTerminal);
    assign(&v.secondaryTerminal, reply.secondaryTerminal);
    assign(&v.dualPc, reply.dualPC);
    assign(&v.hfnPort, reply.hfnPort);
    assign(&v.limitedLogging, reply.isLimitedLogging);
    assign(&v.fesk, reply.isFesk);
    assign(&v.utf8TempDirectory, reply.utf8TempDir);
}

void EnvInfo::notify(const std::string &key)
{
    std::map<int, Observer> observers;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        // The list is copied so that observers can add or remove entries while it is walked. In
        // return, an observer removed by another thread after the copy may still be called once
        // more.
        observers = d_observers[key];
    }
    for (const auto &entry : observers) {
        // Calling an empty `std::function` would throw, so an observer registered empty is
        // skipped.
        if (entry.second) {
            entry.second();
        }
    }
}

// Returns the id that `removeObserver` needs, or -1 for an unknown key. Ids are shared by all keys
// and the one freed last is reused first: after id 3 is removed, the next observer gets 3, even
// under another key. An id must therefore not be used again once it is removed.
int EnvInfo::addObserver(const std::string &key, const Observer &observer)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    auto found = d_observers.find(key);
    if (found == d_observers.end()) {
        return -1;
    }
    int id;
    if (!d_freeIds.empty()) {
        id = d_freeIds.back();
        d_freeIds.pop_back();
    }
    else {
        id = d_nextId++;
    }
    found->second[id] = observer;
    return id;
}

int EnvInfo::removeObserver(const std::string &key, int id)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    auto found = d_observers.find(key);
    // Key and id must belong together. With the wrong key nothing is erased and the id is not
    // freed; otherwise it could be handed out while still in use.
    if (found == d_observers.end() || found->second.erase(id) == 0) {
        return -1;
    }
    d_freeIds.push_back(id);
    return 0;
}

// Gives the getters one locked way to a member. The copy is made before the guard is released, so
// a string cannot be replaced by a reply while it is being copied.
template <class TYPE>
TYPE EnvInfo::read(TYPE Values::*member)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return d_values.*member;
}

int EnvInfo::versionString(std::string *text)
{
    return copyOut(text, read(&Values::versionString));
}

int EnvInfo::version(int *value)
{
    *value = read(&Values::version);
    return 0;
}

int EnvInfo::reservedQuery(int, void *) { return -1; }

int EnvInfo::osVersion(lazt::Version *value)
{
    *value = read(&Values::osVersion);
    return 0;
}

int EnvInfo::osVersionString(std::string *text)
{
    return copyOut(text, read(&Values::osVersionString));
}

// Reads the three numbers under one lock, so they come from the same state; three calls to `read`
// could straddle a reply.
int EnvInfo::keyboard(int *type, int *subtype, int *model)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    *type    = d_values.keyboardType;
    *subtype = d_values.keyboardSubType;
    *model   = d_values.keyboardModel;
    return 0;
}

int EnvInfo::logDirectory(std::string *path)
{
    return copyOut(path, read(&Values::logDirectory));
}

int EnvInfo::tempDirectory(std::string *path)
{
    return copyOut(path, read(&Values::tempDirectory));
}

// Stored in the last step of `store`, while `tempDirectory` is set in the second, so an observer
// can see the new one beside the earlier other.
int EnvInfo::utf8TempDirectory(std::string *path)
{
    return copyOut(path, read(&Values::utf8TempDirectory));
}

int EnvInfo::reservedQuery2(int, void *) { return 0; }

int EnvInfo::downloadDirectory(std::string *path)
{
    return copyOut(path, read(&Values::downloadDirectory));
}

int EnvInfo::installDirectory(std::string *path)
{
    return copyOut(path, read(&Values::installDirectory));
}

int EnvInfo::serialNumber(int *value)
{
    *value = read(&Values::serialNumber);
    return 0;
}

int EnvInfo::uuid(int *value)
{
    *value = read(&Values::uuid);
    return 0;
}

int EnvInfo::terminalFirm(int *value)
{
    *value = read(&Values::terminalFirm);
    return 0;
}

int EnvInfo::connectedMachine(int *value)
{
    *value = read(&Values::connectedMachine);
    return 0;
}

int EnvInfo::channelName(std::string *text)
{
    return copyOut(text, read(&Values::channelName));
}

int EnvInfo::channelVersion(std::string *text)
{
    return copyOut(text, read(&Values::channelVersion));
}

int EnvInfo::lang(int *value)
{
    *value = read(&Values::lang);
    return 0;
}

bool EnvInfo::isHva() { return read(&Values::iPad) != 0; }

// Leaves `*text` untouched when it returns -1.
int EnvInfo::hvaHost(std::string *text)
{
    if (read(&Values::iPad) == 0) {
        return -1;
    }
    text->assign("iPad");
    return 0;
}

// Takes no lock: this version lies outside `d_values`, and `store` does not write it.
const lazt::Version *EnvInfo::localLarVersion() { return &d_localLarVersion; }

const lazt::Version *EnvInfo::remoteLarVersion()
{
    // The protocol hands out the address: the triple is replaced whole by a
    // reply, never freed while this object lives.
    return &d_values.remoteLarVersion;
}

void EnvInfo::timeZone(std::string *name) { name->assign(read(&Values::timeZone)); }

int EnvInfo::hfnPort() { return read(&Values::hfnPort); }
int EnvInfo::autoLogin() { return read(&Values::autoLogin); }
int EnvInfo::secondaryLogin() { return read(&Values::secondaryLogin); }
int EnvInfo::secondaryTerminal() { return read(&Values::secondaryTerminal); }

// Both flags are read under one lock, so the answer does not mix two replies. Either flag being
// nonzero gives 0.
int EnvInfo::isPrimaryTerminal()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return d_values.secondaryLogin == 0 && d_values.secondaryTerminal == 0 ? 1 : 0;
}

int EnvInfo::dualPc() { return read(&Values::dualPc); }

// Gives the stored number itself, where `isHva` reduces the same member to a yes or no.
int EnvInfo::iPadFlag(int *value)
{
    *value = read(&Values::iPad);
    return 0;
}

bool EnvInfo::isLimitedLogging() { return read(&Values::limitedLogging) != 0; }
bool EnvInfo::isFesk() { return read(&Values::fesk) != 0; }

}  // namespace laripc
