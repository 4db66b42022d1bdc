#include <gawa_terminalenv.h>

#include <lazp_envinfo.h>
#include <lazt_version.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zuku_callutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_logstream.h>

#include <string>
#include <vector>

namespace gawa {
namespace {

KIVL_LOG_SET_CATEGORY("GAWA.TERMINALENV");

typedef int (lazp::EnvInfo::*IntSource)(int *);
typedef int (lazp::EnvInfo::*TextSource)(std::string *);

const kemd::Datum &failQuery(kemd::ManagedDatum *result, const char *text)
{
    zuku::CallUtil::setUnspecifiedError(result, text);
    return result->datum();
}

// The datum of three named integers, in the given order.
const kemd::Datum &storeTriple(kemd::ManagedDatum *result,
                               const char *const   keys[3],
                               const int           values[3])
{
    kemd::DatumMapBuilder builder(3, result->allocator());
    for (int i = 0; i < 3; ++i) {
        builder.pushBack(keys[i], kemd::Datum::createInteger(values[i]));
    }
    result->adopt(builder.commit());
    return result->datum();
}

const kemd::Datum &storeVersion(kemd::ManagedDatum *result, const lazt::Version *version)
{
    const kemd::Datum parts[3] = {kemd::Datum::createInteger(version ? version->major : 0),
                                  kemd::Datum::createInteger(version ? version->minor : 0),
                                  kemd::Datum::createInteger(version ? version->patch : 0)};
    kemd::DatumArrayBuilder builder(3, result->allocator());
    builder.append(parts, 3);
    result->adopt(builder.commit());
    return result->datum();
}

int readInt(lazp::EnvInfo *source, IntSource read, kemd::ManagedDatum *result, const char *error)
{
    int value = 0;
    if ((source->*read)(&value) != 0) {
        failQuery(result, error);
        return 0;
    }
    return value;
}

const kemd::Datum &readText(lazp::EnvInfo      *source,
                            TextSource          read,
                            kemd::ManagedDatum *result,
                            const char         *error)
{
    std::string text;
    if ((source->*read)(&text) != 0) {
        return failQuery(result, error);
    }
    result->adopt(kemd::Datum::copyString(text, result->allocator()));
    return result->datum();
}

}  // close unnamed namespace

TerminalEnv::TerminalEnv(zukp::Engine              *engine,
                         lazp::EnvInfo             *envInfo,
                         mefp::EventDispatcher     *eventDispatcher,
                         zukp::DisposablesRegistry *registry,
                         kyrma::Allocator          *allocator)
: AdaptedObject(engine, registry, allocator)
, d_updateCallbacks(mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(),
                                                             "d_updateCallbacks"))
{
    setNative(kyrma::ManagedPtr<lazp::EnvInfo>(envInfo, kyrma::ManagedPtrDeleter()));   // lent
    kyrma::Allocator *dispatcherMemory =
        mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(), "d_dispatcher");
    d_dispatcher = std::allocate_shared<mefm::ManagedEventDispatcher>(
        std::pmr::polymorphic_allocator<mefm::ManagedEventDispatcher>(dispatcherMemory),
        eventDispatcher, dispatcherMemory);
}

TerminalEnv::~TerminalEnv()
{
    // Observers left registered would call into callbacks that go with the
    // engine: give them up as dispose would.
    if (!isDisposed()) {
        stopObserving();
    }
}

kyrma::ManagedPtr<zukp::ScriptObject> TerminalEnv::create(
                                              zukp::Engine              *engine,
                                              kyrma::Allocator          *allocator,
                                              lazp::EnvInfo             *envInfo,
                                              mefp::EventDispatcher     *eventDispatcher,
                                              zukp::DisposablesRegistry *registry)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<TerminalEnv>(allocator, engine, envInfo,
                                                         eventDispatcher, registry, allocator));
}

// ---- properties

int TerminalEnv::version(kemd::ManagedDatum *result) const
{
    return readInt(native(), &lazp::EnvInfo::version, result, "Failed to get version");
}

const kemd::Datum &TerminalEnv::osVersion(kemd::ManagedDatum *result) const
{
    lazt::Version version;
    if (native()->osVersion(&version) != 0) {
        return failQuery(result, "Failed to get OS vers");
    }
    // The record holds (platform, major, minor).
    static const char *const keys[3] = {"major", "minor", "platform"};
    const int values[3] = {version.minor, version.patch, version.major};
    return storeTriple(result, keys, values);
}

const kemd::Datum &TerminalEnv::keyboard(kemd::ManagedDatum *result) const
{
    int values[3] = {0, 0, 0};
    if (native()->keyboard(&values[0], &values[1], &values[2]) != 0) {
        return failQuery(result, "Failed to get keyboard");
    }
    static const char *const keys[3] = {"type", "subtype", "model"};
    return storeTriple(result, keys, values);
}

const kemd::Datum &TerminalEnv::logDirectory(kemd::ManagedDatum *result) const
{
    return readText(native(), &lazp::EnvInfo::logDirectory, result, "Failed to get directory");
}

const kemd::Datum &TerminalEnv::downloadDirectory(kemd::ManagedDatum *result) const
{
    return readText(native(), &lazp::EnvInfo::downloadDirectory, result,
                    "Failed to get directory");
}

const kemd::Datum &TerminalEnv::tempDirectory(kemd::ManagedDatum *result) const
{
    return readText(native(), &lazp::EnvInfo::tempDirectory, result, "Failed to get directory");
}

const kemd::Datum &TerminalEnv::installDirectory(kemd::ManagedDatum *result) const
{
    return readText(native(), &lazp::EnvInfo::installDirectory, result,
                    "Failed to get directory");
}

int TerminalEnv::serialNumber(kemd::ManagedDatum *result) const
{
    return readInt(native(), &lazp::EnvInfo::serialNumber, result, "Failed to get serial");
}

int TerminalEnv::uuid(kemd::ManagedDatum *result) const
{
    return readInt(native(), &lazp::EnvInfo::uuid, result, "Failed to get uuid");
}

int TerminalEnv::connectedMachine(kemd::ManagedDatum *result) const
{
    return readInt(native(), &lazp::EnvInfo::connectedMachine, result, "Failed to get machine");
}

const kemd::Datum &TerminalEnv::channel(kemd::ManagedDatum *result) const
{
    std::string name;
    if (native()->channelName(&name) != 0) {
        return failQuery(result, "Failed to get name");
    }
    std::string version;
    if (native()->channelVersion(&version) != 0) {
        return failQuery(result, "Failed to get version");
    }
    kemd::DatumMapBuilder builder(2, result->allocator());
    builder.pushBack("name", kemd::Datum::copyString(name, result->allocator()));
    builder.pushBack("version", kemd::Datum::copyString(version, result->allocator()));
    result->adopt(builder.commit());
    return result->datum();
}

int TerminalEnv::lang(kemd::ManagedDatum *result) const
{
    return readInt(native(), &lazp::EnvInfo::lang, result, "Failed to get language");
}

const kemd::Datum &TerminalEnv::localLarVersion(kemd::ManagedDatum *result) const
{
    return storeVersion(result, native()->localLarVersion());
}

const kemd::Datum &TerminalEnv::remoteLarVersion(kemd::ManagedDatum *result) const
{
    return storeVersion(result, native()->remoteLarVersion());
}

bool TerminalEnv::isQelt() const
{
    return native()->isHva();
}

const kemd::Datum &TerminalEnv::qeltHost(kemd::ManagedDatum *result) const
{
    return readText(native(), &lazp::EnvInfo::hvaHost, result, "not a qelt host");
}

bool TerminalEnv::autoLogin() const
{
    return native()->autoLogin() != 0;
}

bool TerminalEnv::secondaryLogin() const
{
    return native()->secondaryLogin() != 0;
}

bool TerminalEnv::secondaryTerminal() const
{
    return native()->secondaryTerminal() != 0;
}

int TerminalEnv::terminalFirm(kemd::ManagedDatum *result) const
{
    return readInt(native(), &lazp::EnvInfo::terminalFirm, result,
                   "Failed to get terminal firm");
}

bool TerminalEnv::isLimitedLogging() const
{
    return native()->isLimitedLogging();
}

bool TerminalEnv::isFesk() const
{
    return native()->isFesk();
}

// ---- observers

int TerminalEnv::observeLang(kemd::ManagedDatum *result, zukp::ScriptObject *callback)
{
    return addObserver(result, "lang", callback);
}

int TerminalEnv::stopObservingLang(kemd::ManagedDatum *result, int id)
{
    return removeObserver(result, "lang", id);
}

int TerminalEnv::addObserver(kemd::ManagedDatum *result,
                             std::string_view    name,
                             zukp::ScriptObject *callback)
{
    // The bound copy holds the dispatcher, never the adapter.
    const std::shared_ptr<mefm::ManagedEventDispatcher> dispatcher = d_dispatcher;
    const std::string                                   key(name);
    const int id = native()->addObserver(key, [dispatcher, callback] {
        forwardUpdate(dispatcher, callback);
    });
    if (id < 0) {
        KIVL_LOG_ERROR << "addObserver failed";
        zuku::CallUtil::setUnspecifiedError(result, "Bad Observer Id");
        return -1;
    }
    d_updateCallbacks.emplace(id, Observer{key, callback});   // an existing id stays
    return id;
}

int TerminalEnv::removeObserver(kemd::ManagedDatum *result, std::string_view name, int id)
{
    if (native()->removeObserver(std::string(name), id) != 0) {
        KIVL_LOG_ERROR << "removeObserver failed";
        zuku::CallUtil::setUnspecifiedError(result, "Bad Observer Id");
        return -1;
    }
    d_updateCallbacks.erase(id);
    return 0;
}

void TerminalEnv::forwardUpdate(const std::shared_ptr<mefm::ManagedEventDispatcher> &dispatcher,
                                zukp::ScriptObject                                  *callback)
{
    dispatcher->dispatch([callback] { invokeCallback(callback); });
}

void TerminalEnv::invokeCallback(zukp::ScriptObject *callback)
{
    kemma::LocalSequentialAllocator<256> arena;
    zuku::CallUtil::callFunction(callback, 0, nullptr, nullptr, &arena);
}

// ---- lifecycle

void TerminalEnv::getReferences(std::pmr::vector<zukp::ScriptObject *> *refs)
{
    for (const auto &entry : d_updateCallbacks) {
        if (entry.second.callback) {
            refs->push_back(entry.second.callback);
        }
    }
}

void TerminalEnv::stopObserving()
{
    if (native()) {
        for (const auto &entry : d_updateCallbacks) {
            native()->removeObserver(entry.second.name, entry.first);
        }
    }
    d_updateCallbacks.clear();
    if (d_dispatcher) {
        mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
        d_dispatcher.reset();
    }
}

void TerminalEnv::dispose()
{
    if (isDisposed()) {
        return;
    }
    stopObserving();
    AdaptedObject::dispose();
}

void TerminalEnv::blueprint(zukt::Blueprint *blueprint)
{
    typedef TerminalEnv T;
    blueprint->setName("TerminalEnv");
    const zukt::Blueprint::Setter none;
    blueprint->addAccessorProperty("version", bindAdapterGetter(&T::version), none);
    blueprint->addAccessorProperty("osVersion", bindAdapterGetter(&T::osVersion), none);
    blueprint->addAccessorProperty("keyboard", bindAdapterGetter(&T::keyboard), none);
    blueprint->addAccessorProperty("logDirectory", bindAdapterGetter(&T::logDirectory), none);
    blueprint->addAccessorProperty("downloadDirectory", bindAdapterGetter(&T::downloadDirectory),
                                   none);
    blueprint->addAccessorProperty("tempDirectory", bindAdapterGetter(&T::tempDirectory), none);
    blueprint->addAccessorProperty("installDirectory", bindAdapterGetter(&T::installDirectory),
                                   none);
    blueprint->addAccessorProperty("serialNumber", bindAdapterGetter(&T::serialNumber), none);
    blueprint->addAccessorProperty("uuid", bindAdapterGetter(&T::uuid), none);
    blueprint->addAccessorProperty("connectedMachine", bindAdapterGetter(&T::connectedMachine),
                                   none);
    blueprint->addAccessorProperty("channel", bindAdapterGetter(&T::channel), none);
    blueprint->addAccessorProperty("lang", bindAdapterGetter(&T::lang), none);
    blueprint->addAccessorProperty("localLarVersion", bindAdapterGetter(&T::localLarVersion),
                                   none);
    blueprint->addAccessorProperty("remoteLarVersion", bindAdapterGetter(&T::remoteLarVersion),
                                   none);
    blueprint->addAccessorProperty("isQelt", bindAdapterGetter(&T::isQelt), none);
    blueprint->addAccessorProperty("qeltHost", bindAdapterGetter(&T::qeltHost), none);
    blueprint->addAccessorProperty("autoLogin", bindAdapterGetter(&T::autoLogin), none);
    blueprint->addAccessorProperty("secondaryLogin", bindAdapterGetter(&T::secondaryLogin), none);
    blueprint->addAccessorProperty("secondaryTerminal", bindAdapterGetter(&T::secondaryTerminal),
                                   none);
    blueprint->addAccessorProperty("terminalFirm", bindAdapterGetter(&T::terminalFirm), none);
    blueprint->addAccessorProperty("isLimitedLogging", bindAdapterGetter(&T::isLimitedLogging),
                                   none);
    blueprint->addAccessorProperty("isFesk", bindAdapterGetter(&T::isFesk), none);
    blueprint->addMethod("observeLang", bindAdapterMethod(&T::observeLang));
    blueprint->addMethod("stopObservingLang", bindAdapterMethod(&T::stopObservingLang));
    blueprint->addMethod("addObserver", bindAdapterMethod(&T::addObserver));
    blueprint->addMethod("removeObserver", bindAdapterMethod(&T::removeObserver));
}

}  // namespace gawa
