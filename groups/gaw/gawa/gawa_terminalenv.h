#ifndef INCLUDED_GAWA_TERMINALENV
#define INCLUDED_GAWA_TERMINALENV

// The script class "TerminalEnv": what the host knows about the terminal,
// read on demand from the host link's environment information (lent, never
// owned), and observers of its changing values.
//
// 22 read-only properties: version, osVersion {major, minor, platform},
// keyboard {type, subtype, model}, logDirectory, downloadDirectory,
// tempDirectory, installDirectory, serialNumber, uuid, connectedMachine,
// channel {name, version}, lang, localLarVersion and remoteLarVersion
// ([major, minor, patch]), isQelt, qeltHost, autoLogin, secondaryLogin,
// secondaryTerminal, terminalFirm, isLimitedLogging, isFesk.  A source that
// fails makes the read throw its text with code 1 ("Failed to get
// version", "Failed to get OS vers", "not a qelt host", ...).  The host
// gives the operating system's version as (platform, major, minor) in the
// fields of its version record; the map's keys take them by name.
//
// Four methods: addObserver(name, callback) and removeObserver(name, id),
// and observeLang(callback) / stopObservingLang(id), which are the same
// with "lang".  A refused registration or removal throws "Bad Observer Id"
// (code 1) after an ERROR record.  A callback runs on the script thread,
// with no arguments, once per change the host reports; it reads the
// property again.  Registered callbacks are reported to the collector, so
// they live as long as the adapter.
//
// Dispose removes every observer from the environment information (in
// ascending id order), detaches the dispatcher (changes already queued
// are dropped) and lends nothing any more; destruction without dispose
// does the same, so no observer call can reach a callback that is gone.
//
// Thread safety: the script thread; the environment information calls its
// observers on its own thread, which only dispatches.
//
//   auto env = gawa::TerminalEnv::create(engine, allocator, envInfo, &dispatcher, registry);

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace lazp {
class EnvInfo;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
}
namespace zukt {
class Blueprint;
}

namespace gawa {

class TerminalEnv : public zuki::AdaptedObject<TerminalEnv, lazp::EnvInfo> {
  public:
    // Lends `envInfo`; changes reach scripts through `eventDispatcher`
    // (the script thread's; not owned).  With a `registry` the adapter
    // enters it.  Null allocator: the default.
    TerminalEnv(zukp::Engine              *engine,
                lazp::EnvInfo             *envInfo,
                mefp::EventDispatcher     *eventDispatcher,
                zukp::DisposablesRegistry *registry,
                kyrma::Allocator          *allocator = nullptr);

    ~TerminalEnv() override;

    static kyrma::ManagedPtr<zukp::ScriptObject> create(zukp::Engine              *engine,
                                                        kyrma::Allocator          *allocator,
                                                        lazp::EnvInfo             *envInfo,
                                                        mefp::EventDispatcher     *eventDispatcher,
                                                        zukp::DisposablesRegistry *registry);

    // ---- script members
    int                version(kemd::ManagedDatum *result) const;
    const kemd::Datum &osVersion(kemd::ManagedDatum *result) const;
    const kemd::Datum &keyboard(kemd::ManagedDatum *result) const;
    const kemd::Datum &logDirectory(kemd::ManagedDatum *result) const;
    const kemd::Datum &downloadDirectory(kemd::ManagedDatum *result) const;
    const kemd::Datum &tempDirectory(kemd::ManagedDatum *result) const;
    const kemd::Datum &installDirectory(kemd::ManagedDatum *result) const;
    int                serialNumber(kemd::ManagedDatum *result) const;
    int                uuid(kemd::ManagedDatum *result) const;
    int                connectedMachine(kemd::ManagedDatum *result) const;
    const kemd::Datum &channel(kemd::ManagedDatum *result) const;
    int                lang(kemd::ManagedDatum *result) const;
    const kemd::Datum &localLarVersion(kemd::ManagedDatum *result) const;
    const kemd::Datum &remoteLarVersion(kemd::ManagedDatum *result) const;
    bool               isQelt() const;
    const kemd::Datum &qeltHost(kemd::ManagedDatum *result) const;
    bool               autoLogin() const;
    bool               secondaryLogin() const;
    bool               secondaryTerminal() const;
    int                terminalFirm(kemd::ManagedDatum *result) const;
    bool               isLimitedLogging() const;
    bool               isFesk() const;

    int observeLang(kemd::ManagedDatum *result, zukp::ScriptObject *callback);
    int stopObservingLang(kemd::ManagedDatum *result, int id);
    int addObserver(kemd::ManagedDatum *result, std::string_view name, zukp::ScriptObject *callback);
    int removeObserver(kemd::ManagedDatum *result, std::string_view name, int id);

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- zukp::GarbageCollectable and zukp::Disposable
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *refs) override;
    void dispose() override;

  private:
    struct Observer {
        std::string         name;
        zukp::ScriptObject *callback;
    };
    typedef std::pmr::map<int, Observer> Observers;

    // Runs on the environment information's thread: hands the call over.
    static void forwardUpdate(const std::shared_ptr<mefm::ManagedEventDispatcher> &dispatcher,
                              zukp::ScriptObject                                  *callback);
    // Runs on the script thread.
    static void invokeCallback(zukp::ScriptObject *callback);

    void stopObserving();

    std::shared_ptr<mefm::ManagedEventDispatcher> d_dispatcher;
    Observers                                     d_updateCallbacks;
};

}  // namespace gawa

#endif
