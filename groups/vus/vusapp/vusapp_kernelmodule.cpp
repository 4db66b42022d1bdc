/*
 * Fills the kernel script module of an application with the terminal's native functions,
 * constructors and objects. `registerModules` takes what it needs from a `Definition`, derives an
 * allocator per tag, and adds the entries one after another, some through the helpers above it.
 * The registered callables capture raw pointers to the engine, the terminal, its main loop and its
 * toolkit provider, so these must outlive the scripts' use of the module. Functions with
 * structured results fill a `ManagedDatum` and return its datum. The static methods at the end do
 * the work behind several of the entries.
 */
#include <vusapp_kernelmodule.h>

#include <vusapp_enginefunctions.h>
#include <vusapp_maineventloop.h>
#include <vusapp_memorystatistics.h>
#include <vusapp_performanceutil.h>
#include <vusapp_processwatchdog.h>
#include <vusapp_terminalapplication.h>

#include <vusa_algorithmresolveradapter.h>
#include <vusa_dllregistryadapter.h>
#include <vusa_gdi.h>
#include <vusa_spool.h>
#include <vusa_imageutil.h>
#include <vusa_jumplist.h>
#include <vusa_keyboardqueueutil.h>
#include <vusa_kvoperftoolsutil.h>
#include <vusa_nativewindowadapter.h>
#include <vusa_openfiledialog.h>
#include <vusa_propstore.h>
#include <vusa_screenshot.h>
#include <vusa_shell.h>
#include <vusa_systemmessagelistener.h>
#include <vusa_taskbarlist.h>
#include <vusa_trayicon.h>
#include <vusa_urlloaderadapter.h>
#include <vusa_webkitviewadapter.h>
#include <vusa_win32apiadapter.h>
#include <vusa_win32clipboardutil.h>
#include <vusa_windowadapter.h>
#include <vusa_wts.h>
#include <vusm_algorithmresolver.h>
#include <vusm_dllregistry.h>
#include <vusm_hunspell.h>
#include <vusm_loggerconfigurer.h>
#include <vusm_webtoolkit.h>
#include <vusm_webtoolkitprovider.h>
#include <vusm_win32conversion.h>
#include <vusu_filesyncutil.h>
#include <vusu_monitorutil.h>

#include <ephtun_tunnelproxy.h>
#include <gaxa_blob.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <wybip_wybhandler.h>

#include <vaji_queue.h>
#include <vajque_queue.h>
#include <vajque_queueutil.h>
#include <vajshm_queue.h>

#include <gaxm_scriptapplication.h>
#include <gaxt_module.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <mefs_obfuscationutil.h>

#include <zu3a_profiler.h>
#include <zu3a_profilercollection.h>
#include <zu3m_garbagecollectionscheduler.h>
#include <zu3u_heaputil.h>

#include <zuki_factoryutil.h>
#include <zuki_objectwrapper.h>
#include <zukp_engine.h>
#include <zukp_engineguard.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_typedfunction.h>
#include <zuku_typenameutil.h>

#include <kems_pathutil.h>
#include <kems_processutil.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <wincom_destinationlist.h>
#include <winbase_debugoutput.h>

#include <cerrno>
#include <memory_resource>
#include <optional>
#include <sstream>
#include <vector>

namespace vusapp {
namespace {

// Script functions over typed callables.
const auto typed = [](auto callable) { return zuku::TypedFunction::make(callable); };

KIVL_LOG_SET_CATEGORY("VUSAPP.TERMINALAPPLICATION");

typedef zuki::ObjectWrapper<vaji::Queue>         QueueWrapper;
typedef zuki::ObjectWrapper<ephtun::TunnelProxy> TunnelWrapper;

// The process's memory figures as the desktop layer reads them.
int processCounters(MemoryStatistics::ProcessCounters *counters, int processId)
{
    // Filled as a local first, so that a failed query leaves the caller's counters as they were.
    MemoryStatistics::ProcessCounters c;
    const int rc = vusm::Win32Conversion::getProcessMemoryCounters(
        &c.pageFaultCount, &c.peakWorkingSetSize, &c.workingSetSize,
        &c.quotaPeakPagedPoolUsage, &c.quotaPagedPoolUsage, &c.quotaPeakNonPagedPoolUsage,
        &c.quotaNonPagedPoolUsage, &c.pagefileUsage, &c.peakPagefileUsage,
        static_cast<unsigned>(processId));
    // Zero is success; another code goes back to the caller unchanged, for `MemoryStatistics` to
    // handle.
    if (rc == 0) {
        *counters = c;
    }
    return rc;
}

int addressSpaceTotals(MemoryStatistics::AddressSpaceTotals *totals, int processId)
{
    // The same pattern as in `processCounters`: the caller's totals change only when the query
    // succeeds.
    MemoryStatistics::AddressSpaceTotals t;
    const int rc = vusm::Win32Conversion::getVirtualMemoryTotals(
        &t.committed, &t.reserved, &t.free, &t.largestFreeBlock, &t.freeBlockCount,
        static_cast<unsigned>(processId));
    if (rc == 0) {
        *totals = t;
    }
    return rc;
}

// The allocator of what is made under `tag` (see the class comment).
kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    // The tagged allocator passes through `orDefault`, so the callers below get a usable allocator
    // without a null test of their own.
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

// The main loop's side of an installed keyboard queue: key messages are
// offered to the queue before they are translated.
class InstalledQueue : public MainEventLoop::KeyboardQueue {
  public:
    // Shares ownership, so the queue stays alive while it is installed even when the script drops
    // its wrapper.
    explicit InstalledQueue(std::shared_ptr<vaji::Queue> queue) : d_queue(std::move(queue)) {}

    int pushKeyMessage(const MSG &message, bool *handled) override
    {
        // The result code and `*handled` come straight from the utility; this class adds no policy
        // of its own.
        return vajque::QueueUtil::pushKeyMessage(message, handled, d_queue.get());
    }

    // Exposed for identity comparison in `isKeyboardQueueInstalled`; the caller gets no share in
    // the ownership.
    const vaji::Queue *queue() const { return d_queue.get(); }

  private:
    std::shared_ptr<vaji::Queue> d_queue;
};

// A new script wrapper of `queue`, made in `allocator`.
kyrma::ManagedPtr<zukp::ScriptObject> wrapQueue(zukp::Engine                  *engine,
                                                kyrma::ManagedPtr<vaji::Queue> queue,
                                                kyrma::Allocator              *allocator)
{
    // The allocator appears twice with different roles: the first places the wrapper, the last is
    // handed to the wrapper's constructor.
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<QueueWrapper>(allocator, std::move(queue), allocator));
}

// A tunnel proxy to `service` on `router`, opened with a copy of
// `payload`'s bytes (none: an empty opening payload), as a script object
// that owns it; disposing the object releases the proxy.
kyrma::ManagedPtr<zukp::ScriptObject> createHudTunnel(zukp::Engine            *engine,
                                                      wybip::WybHandler       *router,
                                                      kuwb::BlobBufferFactory *buffers,
                                                      std::string_view         service,
                                                      gaxa::Blob              *payload,
                                                      kyrma::Allocator        *allocator)
{
    // Local to this call: the proxy's constructor receives its address, and the blob is gone once
    // the function returns.
    kuwb::Blob opening(buffers, allocator);
    // A missing payload and a blob object without data are treated alike, and leave the opening
    // blob empty.
    if (payload && payload->data()) {
        // The bytes are copied, so a later change to the script's blob does not alter what the
        // tunnel was opened with.
        kuwb::BlobUtil::appendCopy(&opening, *payload->data());
    }
    // The inner call makes the proxy first, and its ownership then moves into the wrapper, so
    // script code holds the proxy through one owner.
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<TunnelWrapper>(
                    allocator,
                    kyrma::ManagedPtrUtil::make<ephtun::TunnelProxy>(
                        allocator, router, buffers, service, &opening, allocator),
                    allocator));
}

std::vector<std::string> texts(const std::pmr::vector<std::pmr::string> &values)
{
    // The arguments arrive as `std::pmr` strings, a different type from `std::string`, so each
    // element is converted and copied. The result owns its text and does not depend on the
    // argument memory of the call.
    return std::vector<std::string>(values.begin(), values.end());
}

// The constructor of `T` made by `creator`, as a script function.
template <class T>
zukp::ScriptObject *constructorOf(zukp::Engine                    *engine,
                                  const zuki::FactoryUtil::Creator &creator,
                                  kyrma::Allocator                *allocator)
{
    // The creator makes the native object at each construction, while the blueprint and the type
    // name come from `T`. The allocator given here is fixed at registration, which is how a tag
    // accounts for all instances made by one constructor.
    return zuki::FactoryUtil::createConstructor(
        engine, creator, &T::blueprint, zuku::TypeNameUtil::name<T>(), allocator);
}

// The algorithm resolvers (row "nativeAlgorithmResolver").
template <class MEMBER>
void addAlgorithmResolver(gaxt::Module                             &kernel,
                          zukp::Engine                             *engine,
                          zukp::DisposablesRegistry                *registry,
                          const std::shared_ptr<vusm::DllRegistry> &dlls,
                          const MEMBER                             &member)
{
    // Each construction makes a resolver of its own over the shared DLL
    // registry.
    kernel.addObjectValue(
        "nativeAlgorithmResolver",
        constructorOf<vusa::AlgorithmResolverAdapter>(
            engine,
            [registry, dlls](zukt::CallContext *, const zukt::CallArgs &, zukp::Engine *e,
                             kyrma::Allocator *a) -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
                // Puts the resolver and its reference count in one block of the constructor's
                // allocator. The lambda holds `dlls` by value, so the registry lives at least as
                // long as the constructor function, and `share` passes a further share on to the
                // resolver.
                auto resolver = std::allocate_shared<vusm::AlgorithmResolver>(
                    std::pmr::polymorphic_allocator<char>(a),
                    kyrma::ManagedPtrUtil::share<mefp::DynamicLibraryRegistry>(dlls, a), a);
                return kyrma::ManagedPtrUtil::make<vusa::AlgorithmResolverAdapter>(
                    a, e, registry, std::move(resolver), a);
            },
            member("nativeAlgorithmResolver")));
}

// The taskbar list and the window property stores (rows "TaskbarList",
// "getPropertyStoreForWindow"), which follow the drawing rows.
template <class MEMBER>
void addShellObjects(gaxt::Module &kernel, zukp::Engine *engine, const MEMBER &member)
{
    {
        // Fetched once and used twice, so the object's own memory and what it allocates later fall
        // under the same tag.
        kyrma::Allocator *taskbarAllocator = member("TaskbarList");
        // The managed pointer made here is a temporary that lasts until the end of the statement.
        // The module therefore receives a live object, and must have taken its own hold on it when
        // `addObjectValue` returns. The other object entries follow the same pattern.
        kernel.addObjectValue(
            "TaskbarList",
            zuki::FactoryUtil::create(engine, kyrma::ManagedPtrUtil::make<vusa::TaskbarList>(
                                                  taskbarAllocator, engine, taskbarAllocator))
                .get());
    }
    // Registered as a constructor under a function-like name; the instances are accounted under
    // the tag "PropertyStore", not under the name that scripts see.
    kernel.addObjectValue(
        "getPropertyStoreForWindow",
        constructorOf<vusa::PropertyStore>(
            engine,
            [](zukt::CallContext *context, const zukt::CallArgs &arguments, zukp::Engine *e,
               kyrma::Allocator *a) -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
                // A conversion failure is a C++ exception here and has to become a script error
                // before control returns to the engine. The empty pointer tells the caller that no
                // object was made.
                try {
                    // Raw space in which the converter can build the handle. The pointer it
                    // returns may lead into this buffer, so the handle is read while the buffer is
                    // still in scope.
                    alignas(HWND) unsigned char storage[sizeof(HWND)];
                    HWND *window = zuku::ArgumentConverter<HWND>::convert(
                        storage, 0, &arguments[0], context->allocator());
                    return kyrma::ManagedPtrUtil::make<vusa::PropertyStore>(a, e, *window, a);
                }
                catch (const zukt::ConversionException &exception) {
                    zuku::CallUtil::setConversionError(context, exception);
                    return kyrma::ManagedPtr<zukp::GarbageCollectable>();
                }
            },
            member("PropertyStore")));
}

void addSpellChecking(gaxt::Module &kernel, vusm::WebToolkitProvider *provider)
{
    kernel.addFunction("setSpellcheckLanguages",
                       typed([provider](const std::pmr::vector<std::pmr::string> &names) {
                           // The toolkit is asked for at each call and not at registration, so the
                           // function works with whatever toolkit the provider has at that moment.
                           provider->webToolkit()->setSpellCheckLanguages(texts(names));
                       }));
    kernel.addFunction("addToDictionary", typed([provider](std::string_view word) {
                           // Without a spell-check engine the word is dropped silently: the script
                           // gets no error and no return value to test.
                           if (vusm::Hunspell *engine = provider->webToolkit()->spellCheckEngine()) {
                               engine->addToDictionary(std::string(word));
                           }
                       }));
    kernel.addFunction(
        "addToAutoCorrect",
        typed([provider](std::string_view word, std::string_view replacement) {
            if (vusm::Hunspell *engine = provider->webToolkit()->spellCheckEngine()) {
                // Both views are copied into strings of their own, since the engine's interface
                // takes `std::string` and a view need not outlast the call.
                engine->addToAutoCorrect(std::string(word), std::string(replacement));
            }
        }));
    kernel.addFunction("getDictionarySuggestions",
                       typed([provider](kemd::ManagedDatum *result, std::string_view word) {
                           // Stored before the engine is looked up, so that a script gets null,
                           // and not an unset value, when there is no spell checker.
                           result->adopt(kemd::Datum::createNull());
                           if (vusm::Hunspell *engine =
                                   provider->webToolkit()->spellCheckEngine()) {
                               engine->getDictionarySuggestions(result, std::string(word));
                           }
                           return result->datum();
                       }));
}

void addEngineFunctions(gaxt::Module &kernel, zukp::Engine *engine, TerminalApplication *terminal)
{
    // Read once, and the two functions below keep this pointer. The scheduler must therefore
    // remain the same living object while scripts can call `restartGC` or `stopGC`.
    zu3m::GarbageCollectionScheduler *scheduler = terminal->gcScheduler();
    kernel.addFunction("forceGC",
                       typed([engine] { EngineFunctions::forceGarbageCollection(engine); }));
    kernel.addFunction("restartGC", typed([scheduler] { scheduler->restart(); }));
    kernel.addFunction("stopGC", typed([scheduler] { scheduler->stop(); }));
    kernel.addFunction("serializeHeapSnapshot",
                       typed([engine](kemd::ManagedDatum *result, std::string_view path,
                                      std::string_view title) {
                           EngineFunctions::serializeHeapSnapshot(engine, result, path, title);
                       }));
    kernel.addFunction("deleteAllHeapSnapshots",
                       typed([engine] { EngineFunctions::deleteAllHeapSnapshots(engine); }));
    // Passed as a plain function pointer, because it needs neither the engine nor the terminal;
    // the entries that need one of them capture it in a lambda.
    kernel.addFunction("startJsCpuProfiler", typed(&EngineFunctions::startCpuProfiler));
    kernel.addFunction("stopJsCpuProfilerToFile", typed(&EngineFunctions::stopCpuProfilerToFile));
    kernel.addFunction("stopJsCpuProfilerAsData",
                       typed([](kemd::ManagedDatum *result, std::string_view title,
                                const kemd::Datum &userData, bool bottomUp) {
                           // Fills `result`, whose datum is returned in the next step; the user
                           // data and the order flag are passed on unchanged.
                           EngineFunctions::stopCpuProfilerAsData(result, title, userData,
                                                                  bottomUp);
                           return result->datum();
                       }));
    // The hint may be left out. The empty optional is passed on as it is, so the choice of a
    // default stays in `EngineFunctions`.
    kernel.addFunction("idleNotification", typed([engine](std::optional<int> hint) {
                           return EngineFunctions::idleNotification(engine, hint);
                       }));
}

void addKeyboardQueues(gaxt::Module     &kernel,
                       zukp::Engine     *engine,
                       MainEventLoop    *loop,
                       kyrma::Allocator *allocator)
{
    // Each call makes a new queue of its own. Creating one does not install it: key messages reach
    // it through the loop once `setKeyboardQueue` has been called with the wrapper.
    kernel.addFunction("KeyboardQueue", typed([engine, allocator] {
                           return wrapQueue(
                               engine,
                               kyrma::ManagedPtrUtil::make<vajque::Queue>(allocator, allocator),
                               allocator);
                       }));
    kernel.addFunction("SharedKeyboardQueue",
                       typed([engine, allocator](std::string_view name) {
                           // Differs from the function above in the queue type and in passing the
                           // script's name to the queue; the wrapper type is the same, so both
                           // kinds can be given to `setKeyboardQueue`.
                           return wrapQueue(
                               engine, kyrma::ManagedPtrUtil::make<vajshm::Queue>(allocator, name),
                               allocator);
                       }));
    // An omitted argument and a null wrapper both end as a null queue, which removes the installed
    // one. The order of the test matters: `*queue` may be read only when the optional holds a
    // value.
    kernel.addFunction("setKeyboardQueue", typed([loop](std::optional<QueueWrapper *> queue) {
                           KernelModule::setKeyboardQueue(
                               loop, queue && *queue ? (*queue)->object() : nullptr);
                       }));
    // Compares the queue behind the wrapper and not the wrapper itself, so a second wrapper of the
    // same queue would also count as installed.
    kernel.addFunction("isKeyboardQueueInstalled", typed([loop](QueueWrapper *queue) {
                           return KernelModule::isKeyboardQueueInstalled(
                               loop, queue->object().get());
                       }));
}

// The developer file-sync functions and the remote home they copy to.
void addFileSync(gaxt::Module &kernel)
{
    kernel.addFunction("watchDirectory",
                       typed([](std::string_view local, std::string_view remote,
                                std::string_view include, std::string_view exclude) {
                           // This function and the two like it share `startSync` and differ in its
                           // last two flags: true and true for watching a directory, false and
                           // true for copying one, false and false for a single file, which also
                           // has empty include and exclude patterns.
                           return int(vusu::FileSyncUtil::startSync(local, remote, include,
                                                                    exclude, true, true));
                       }));
    kernel.addFunction("stopDirectoryWatch", typed([](int processId) {
                           // Scripts get 1 or 0 here and not a boolean, in line with the integer
                           // results of the neighbouring functions.
                           return vusu::FileSyncUtil::stopSync(DWORD(processId)) ? 1 : 0;
                       }));
    kernel.addFunction("syncDirectory",
                       typed([](std::string_view local, std::string_view remote,
                                std::string_view include, std::string_view exclude) {
                           return int(vusu::FileSyncUtil::startSync(local, remote, include,
                                                                    exclude, false, true));
                       }));
    kernel.addFunction("syncFile", typed([](std::string_view local, std::string_view remote) {
                           return int(
                               vusu::FileSyncUtil::startSync(local, remote, "", "", false, false));
                       }));
    // Computed once: a user name set later is not seen; empty without one.
    std::string home;
    vusu::FileSyncUtil::remoteHomePath(&home);
    kernel.addStringValue("remoteQuintarHomePath", home);
}

}  // close unnamed namespace

// All members borrow from the application: nothing is copied or shared, so the application has to
// outlive both the definition and the module entries built from it.
KernelModule::Definition KernelModule::definitionOf(gaxm::ScriptApplication *application)
{
    Definition definition;
    definition.engine            = application->engine();
    definition.module            = &application->kernel();
    // The raw pointer taken from the dispatcher's holder; adapters that receive it rely on the
    // application to keep the dispatcher alive.
    definition.eventDispatcher   = application->dispatcher().get();
    definition.blobBufferFactory = application->applicationContext().blobBufferFactory;
    definition.objectFactory     = application->applicationContext().objectFactory;
    definition.allocator         = application->allocator();
    return definition;
}

void KernelModule::registerModules(TerminalApplication     *terminal,
                                   gaxm::ScriptApplication *application)
{
    // Both overloads end in the one below, so a host without a `ScriptApplication` can fill in a
    // `Definition` itself and get the same entries.
    registerModules(terminal, definitionOf(application));
}

void KernelModule::registerModules(TerminalApplication *terminal, const Definition &definition)
{
    // Dereferenced without a test: a definition must name a module, and its engine is used just as
    // directly.
    gaxt::Module              &kernel   = *definition.module;
    zukp::Engine              *engine   = definition.engine;
    zukp::DisposablesRegistry *registry = &kernel.disposablesRegistry();
    // The tags nest. For "win32" the memory comes from `tagged(tagged(definition.allocator,
    // k_MODULE_TAG), "win32")`, so the module's total and the share of an entry can both be read
    // from the allocators.
    kyrma::Allocator          *allocator = tagged(definition.allocator, k_MODULE_TAG);
    const auto member = [allocator](const char *tag) { return tagged(allocator, tag); };
    // The terminal application's blob buffers, the application's when it has
    // none: a blob with nothing to take buffers from could hold no bytes.
    kuwb::BlobBufferFactory *const buffers = terminal->blobBufferFactory()
                                                 ? terminal->blobBufferFactory()
                                                 : definition.blobBufferFactory;
    // The terminal seen through its provider interface; the lambdas capture this base pointer, so
    // the adapters do not depend on the terminal's full type.
    vusm::WebToolkitProvider *provider = terminal;
    MainEventLoop            *loop     = &terminal->eventLoop();

    // Stays in scope to the end of the function, so the script objects below are all made while
    // the guard is held.
    zukp::EngineGuard guard(engine);

    // Each definition's result is ignored: a refused name stays undefined.
    if (terminal->urlLoaderRegistry() && definition.objectFactory) {
        // Reached when both the loader registry and the object factory exist. Scripts have to
        // allow for a missing "urlLoader", since a terminal without either one gets no such entry.
        kyrma::Allocator *urlAllocator = member("urlLoader");
        kernel.addObjectValue(
            "urlLoader",
            zuki::FactoryUtil::create(engine, kyrma::ManagedPtrUtil::make<vusa::UrlLoaderAdapter>(
                                                  urlAllocator, engine, registry,
                                                  definition.objectFactory,
                                                  terminal->urlLoaderRegistry(), urlAllocator))
                .get());
    }
    // The name that scripts see differs from the allocator tag. The tag is looked up twice, once
    // to place the object and once for the allocations it makes itself.
    kernel.addObjectValue(
        "kvoperf",
        zuki::FactoryUtil::create(engine,
                                  kyrma::ManagedPtrUtil::make<vusa::KvoPerfToolsUtil>(
                                      member("KvoPerfToolsUtil"), engine,
                                      member("KvoPerfToolsUtil")))
            .get());
    addSpellChecking(kernel, provider);
    {
        kyrma::Allocator *listenerAllocator = member("systemMessages");
        kernel.addObjectValue("systemMessages",
                              zuki::FactoryUtil::create(
                                  engine, kyrma::ManagedPtrUtil::make<vusa::SystemMessageListener>(
                                              listenerAllocator, engine, registry,
                                              listenerAllocator))
                                  .get());
    }
    kernel.addObjectValue(
        "Webview",
        constructorOf<vusa::WebkitViewAdapter>(
            engine,
            [provider, registry](zukt::CallContext *context, const zukt::CallArgs &arguments,
                                 zukp::Engine *e,
                                 kyrma::Allocator *a) -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
                // The first argument, the delegate, must convert to a script object. A failure is
                // turned into a script error here, as for the property stores, and no web view is
                // made.
                try {
                    // Space for one pointer. The converter's result may point into it, so
                    // `*delegate` is read inside this block.
                    alignas(zukp::ScriptObject *) unsigned char storage[sizeof(void *)];
                    zukp::ScriptObject **delegate =
                        zuku::ArgumentConverter<zukp::ScriptObject *>::convert(
                            storage, 0, &arguments[0], context->allocator());
                    // The provider and the disposables registry were captured at registration, and
                    // every web view made by this constructor shares them.
                    return kyrma::ManagedPtrUtil::make<vusa::WebkitViewAdapter>(
                        a, e, provider, registry, *delegate, a);
                }
                catch (const zukt::ConversionException &exception) {
                    zuku::CallUtil::setConversionError(context, exception);
                    return kyrma::ManagedPtr<zukp::GarbageCollectable>();
                }
            },
            member("Webview")));
    kernel.addObjectValue(
        "DesktopWindow",
        constructorOf<vusa::WindowAdapter>(
            engine,
            [provider, registry](zukt::CallContext *, const zukt::CallArgs &, zukp::Engine *e,
                                 kyrma::Allocator *a) -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
                // Takes no script arguments, so there is no conversion that could fail and no
                // handler is needed.
                return kyrma::ManagedPtrUtil::make<vusa::WindowAdapter>(a, e, provider, registry,
                                                                        a);
            },
            member("Webview")));  // window adapters are accounted with the web views
    {
        // The one Win32 interface of the application; its shell jobs
        // complete on the script thread through the application's
        // dispatcher.
        kyrma::Allocator *win32Allocator = member("win32");
        // A ready-made object and not a constructor, so all scripts of the module work on the same
        // instance.
        kernel.addObjectValue(
            "win32", zuki::FactoryUtil::create(engine, kyrma::ManagedPtrUtil::make<vusa::Win32ApiAdapter>(
                                                           win32Allocator, engine,
                                                           definition.eventDispatcher,
                                                           win32Allocator))
                         .get());
    }
    {
        // Clipboard images as temporary files and clipboard text.
        kyrma::Allocator *clipboardAllocator = member("win32clipboard");
        kernel.addObjectValue(
            "win32clipboard",
            zuki::FactoryUtil::create(engine, kyrma::ManagedPtrUtil::make<vusa::Win32ClipboardUtil>(
                                                  clipboardAllocator, engine, clipboardAllocator))
                .get());
    }
    addEngineFunctions(kernel, engine, terminal);
    kernel.addFunction("spawn",
                       typed([](std::string_view executable,
                                const std::pmr::vector<std::pmr::string> &arguments) {
                           // `launchProcess` is static, so a spawn needs nothing from the terminal
                           // and the script names the executable itself.
                           return TerminalApplication::launchProcess(std::string(executable),
                                                                     texts(arguments));
                       }));
    kernel.addFunction("respawn",
                       typed([terminal](const std::pmr::vector<std::pmr::string> &arguments) {
                           // The executable and the launch function both come from the terminal at
                           // the time of the call; the script can choose the arguments but not the
                           // program. Going through `launchFunction()` also means that a terminal
                           // with a different launcher changes what happens here.
                           return terminal->launchFunction()(terminal->executable(),
                                                             texts(arguments));
                       }));
    kernel.addFunction("collectV8HeapStatistics",
                       typed(&PerformanceUtil::collectV8HeapStatistics));
    kernel.addFunction("getV8HeapStatistics", typed([](kemd::ManagedDatum *result) {
                           zu3u::HeapUtil::getV8HeapStatistics(result);
                           return result->datum();
                       }));
    kernel.addFunction("getSystemMemoryStatistics", typed([](kemd::ManagedDatum *result) {
                           MemoryStatistics::systemMemoryStatistics(result);
                           return result->datum();
                       }));
    kernel.addFunction("getProcessMemoryStatistics",
                       typed([](kemd::ManagedDatum *result, std::optional<int> processId) {
                           // The query is passed in as a function, so `MemoryStatistics` does not
                           // call the desktop layer itself. An omitted process id goes on as an
                           // empty optional.
                           MemoryStatistics::processMemoryStatistics(result, processId,
                                                                     &processCounters);
                           return result->datum();
                       }));
    kernel.addFunction("getVirtualMemoryStatistics",
                       typed([](kemd::ManagedDatum *result, std::optional<int> processId) {
                           // Works like the entry above, with `addressSpaceTotals` as the query in
                           // place of `processCounters`.
                           MemoryStatistics::virtualMemoryStatistics(result, processId,
                                                                     &addressSpaceTotals);
                           return result->datum();
                       }));
    addFileSync(kernel);
    {
        // One dialog object for every call; the function keeps it alive.
        kyrma::Allocator *dialogAllocator = member("openFileDialog");
        // `allocate_shared` places the dialog and its reference count in the tagged allocator. The
        // shared pointer is handed to the function, so the dialog needs no owner in this method.
        kernel.addFunction(
            "openFileDialog",
            vusa::OpenFileDialog::function(std::allocate_shared<vusa::OpenFileDialog>(
                std::pmr::polymorphic_allocator<vusa::OpenFileDialog>(dialogAllocator), engine,
                definition.eventDispatcher, dialogAllocator)));
    }
    kernel.addFunction("getDesktopGeometry", typed([](kemd::ManagedDatum *result) {
                           vusu::MonitorUtil::getDesktopGeometry(result);
                           return result->datum();
                       }));
    kernel.addObjectValue("Profiler",
                          zu3a::Profiler::createObject(engine, member("Profiler")).get());
    kernel.addFunction("crash", typed([] { crash(); }));
    kernel.addFunction("getMemoryProfile", typed([terminal](kemd::ManagedDatum *result) {
                           // The context and the store are looked up in the terminal at each call.
                           // Of the two functions that follow, the snapshot takes the context
                           // alone and the serialisation the store alone.
                           MemoryStatistics::getMemoryProfile(result,
                                                              terminal->memoryStatContext(),
                                                              terminal->memoryProfileStore());
                           return result->datum();
                       }));
    kernel.addFunction("snapshotMemoryProfile", typed([terminal] {
                           MemoryStatistics::snapshotMemoryProfile(
                               terminal->memoryStatContext());
                       }));
    kernel.addFunction("serializeMemoryProfile", typed([terminal](kemd::ManagedDatum *result) {
                           MemoryStatistics::serializeMemoryProfile(
                               result, terminal->memoryProfileStore());
                           return result->datum();
                       }));
    // The cast keeps a null handler null, which leaves "createHudTunnel" undefined. It checks
    // nothing at run time, so the terminal's link handler has to be a `WybHandler` whenever it is
    // set.
    if (auto *router = static_cast<wybip::WybHandler *>(terminal->linkHandler())) {
        kyrma::Allocator *tunnelAllocator = member("createHudTunnel");
        kernel.addFunction(
            "createHudTunnel",
            typed([engine, router, buffers, tunnelAllocator](
                      std::string_view service, std::optional<gaxa::Blob *> payload) {
                // An omitted payload becomes a null pointer, the same as an explicit null, so the
                // helper has one case to test.
                return createHudTunnel(engine, router, buffers, service,
                                       payload ? *payload : nullptr, tunnelAllocator);
            }));
    }
    {
        // Lives for this block only, so `defineProperty` must have taken the value over when it
        // returns. The service address is read now; a change in the terminal afterwards does not
        // show in the property.
        kemd::ManagedDatum info(definition.allocator);
        executableInfo(&info, terminal->serviceUrl());
        kernel.defineProperty("executableInfo", info.datum());
    }
    {
        kemd::ManagedDatum data(definition.allocator);
        // The log names are read once, during registration, so the property describes the logs
        // configured at that point. The logger therefore has to be configured before the modules
        // are registered.
        loggerData(&data);
        kernel.defineProperty("loggerData", data.datum());
    }
    {
        kyrma::Allocator *shotAllocator = member("screenShot");
        // Gets `buffers`, which prefers the terminal's factory: with none there, the application's
        // factory is used instead, so the images have somewhere to put their bytes.
        kernel.addObjectValue(
            "screenShot",
            zuki::FactoryUtil::create(engine, kyrma::ManagedPtrUtil::make<vusa::ScreenShot>(
                                                  shotAllocator, engine, buffers, shotAllocator))
                .get());
    }
    {
        kyrma::Allocator *imageAllocator = member("imageUtil");
        kernel.addObjectValue(
            "imageUtil",
            zuki::FactoryUtil::create(engine, kyrma::ManagedPtrUtil::make<vusa::ImageUtil>(
                                                  imageAllocator, engine, buffers, imageAllocator))
                .get());
    }
    // `ProfilerCollection` builds its own constructor, so this entry does not go through
    // `constructorOf`.
    kernel.addObjectValue(
        "ProfilerCollection",
        zu3a::ProfilerCollection::constructor(engine, member("ProfilerCollection")));
    kernel.addObjectValue(
        "TrayIcon",
        constructorOf<vusa::TrayIcon>(
            engine,
            [](zukt::CallContext *, const zukt::CallArgs &, zukp::Engine *e,
               kyrma::Allocator *a) -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
                // The instance receives the engine and its allocator and nothing else: no provider
                // and no registry is captured, so the lambda has no lifetime to respect.
                return kyrma::ManagedPtrUtil::make<vusa::TrayIcon>(a, e, a);
            },
            member("TrayIcon")));
    addAlgorithmResolver(kernel, engine, registry, terminal->dllRegistry(), member);
    {
        // The object factory makes the blobs of bitmap bits; the blob buffers
        // serve when it has no creator for them.
        kyrma::Allocator *gdiAllocator = member("wingdi");
        kernel.addObjectValue(
            "wingdi", zuki::FactoryUtil::create(
                          engine, kyrma::ManagedPtrUtil::make<vusa::Gdi>(
                                      gdiAllocator, engine, definition.objectFactory,
                                      definition.blobBufferFactory, gdiAllocator))
                          .get());
    }
    {
        // Printing: completions come back on the script thread's dispatcher.
        kyrma::Allocator *spoolAllocator = member("winspool");
        kernel.addObjectValue(
            "winspool", zuki::FactoryUtil::create(
                            engine, kyrma::ManagedPtrUtil::make<vusa::Spool>(
                                        spoolAllocator, engine, definition.eventDispatcher,
                                        spoolAllocator))
                            .get());
    }
    // Without the shell's destination list there is no "jumplist" at all.
    if (ICustomDestinationList *list = vusa::JumpList::createDestinationList()) {
        // The list was obtained in the condition above, and this block owns one reference to it.
        // It has to be kept until the jump list has been built from it.
        kyrma::Allocator *jumpAllocator = member("jumplist");
        kernel.addObjectValue(
            "jumplist", zuki::FactoryUtil::create(
                            engine, kyrma::ManagedPtrUtil::make<vusa::JumpList>(
                                        jumpAllocator, engine, list, jumpAllocator))
                            .get());
        list->Release();  // the jump list holds its own reference
    }
    addShellObjects(kernel, engine, member);
    kernel.addObjectValue(
        "NativeWindow",
        constructorOf<vusa::NativeWindowAdapter>(
            engine,
            [](zukt::CallContext *, const zukt::CallArgs &, zukp::Engine *e,
               kyrma::Allocator *a) -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
                return kyrma::ManagedPtrUtil::make<vusa::NativeWindowAdapter>(a, e, a);
            },
            member("NativeWindow")));
    // These entries take plain function pointers. They work on process-wide facilities, so they
    // stay valid whatever happens to the terminal object.
    kernel.addFunction("printToDebugStream", typed(&KernelModule::printToDebugStream));
    kernel.addFunction("setLogFile", typed(&vusm::LoggerConfigurer::setLogFile));
    kernel.addFunction("disableLogging", typed(&vusm::LoggerConfigurer::disableLogging));
    kernel.addFunction("setMessagePumpLoadAlarm",
                       typed([loop](int window, int load, bool reporting) {
                           // Forwards to the loop captured at registration. The settings belong to
                           // the loop, so they hold for the whole terminal and not just for the
                           // script that made the call.
                           loop->setMessagePumpLoadAlarm(window, load, reporting);
                       }));
    kernel.addFunction("setEnableIdleGCBeforeTimer", typed([loop](bool enable) {
                           loop->setEnableIdleGCBeforeTimer(enable);
                       }));
    kernel.addFunction("obfuscateLogMessage", typed(&KernelModule::obfuscateLogMessage));
    kernel.addFunction("deobfuscateLogMessage", typed(&KernelModule::deobfuscateLogMessage));
    // One tag for both queue kinds and their wrappers, so the figure for "KeyboardQueue" covers
    // them together.
    addKeyboardQueues(kernel, engine, loop, member("KeyboardQueue"));
    // Uses the module's allocator directly, so its memory counts towards the module's total but
    // has no tag of its own.
    kernel.addObjectValue(
        "keyboardQueueUtil",
        zuki::FactoryUtil::create(engine, kyrma::ManagedPtrUtil::make<vusa::KeyboardQueueUtil>(
                                              allocator, engine, allocator))
            .get());
    {
        kyrma::Allocator *shellAllocator = member("winshell");
        kernel.addObjectValue(
            "winshell", zuki::FactoryUtil::create(engine, kyrma::ManagedPtrUtil::make<vusa::Shell>(
                                                              shellAllocator, engine, shellAllocator))
                            .get());
    }
    {
        kyrma::Allocator *wtsAllocator = member("winwts");
        kernel.addObjectValue(
            "winwts", zuki::FactoryUtil::create(engine, kyrma::ManagedPtrUtil::make<vusa::WTS>(
                                                            wtsAllocator, engine, wtsAllocator))
                          .get());
    }
    // The adapter works on the registry itself, so without one the name stays undefined and
    // scripts must be ready for that.
    if (terminal->dllRegistry()) {
        kyrma::Allocator *dllAllocator = member("DllRegistry");
        kernel.addObjectValue(
            "DllRegistry",
            zuki::FactoryUtil::create(engine, kyrma::ManagedPtrUtil::make<vusa::DllRegistryAdapter>(
                                                  dllAllocator, engine, registry,
                                                  terminal->dllRegistry(), dllAllocator))
                .get());
    }
}

void KernelModule::currentExeName(std::string *name, const char *linkPath)
{
    // Cleared at the start, so that a caller sees an empty name after a failure and not the text
    // it passed in.
    name->clear();
    std::string path;
    // Reset before the call, so that a value found afterwards was set during it and is not left
    // over from earlier work.
    errno = 0;
    const int rc = kems::ProcessUtil::pathFromLink(&path, linkPath);
    // Both conditions are needed for a failure: a non-zero result that still delivered some path
    // goes on to the leaf step.
    if (rc != 0 && path.empty()) {
        // A negative result is reported as `ENAMETOOLONG`; for a positive one `errno` holds the
        // reason. It is saved before the log stream is used, since logging may change `errno`.
        const int reason = rc < 0 ? ENAMETOOLONG : errno;
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Could not load process path, reason: " << reason;
        return;
    }
    // Keeps the last component of the path: "/opt/tools/bin/term" gives "term". A non-zero result
    // is logged, and the name is cleared in case part of it was already written.
    if (const int split = kems::PathUtil::getLeaf(path, name)) {
        name->clear();
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Could not parse process file path, reason: " << split;
    }
}

void KernelModule::executableInfo(kemd::ManagedDatum *result, std::string_view hv2ServiceUrl)
{
    kyrma::Allocator *allocator = result->allocator();
    std::string       name;
    currentExeName(&name);
    kemd::DatumMapBuilder builder(2, allocator);
    // Present even when the name could not be found, in which case it is the empty string; the
    // service address below is left out when empty. The map thus has one or two entries.
    builder.pushBack("currentExeName", kemd::Datum::copyString(name, allocator));
    if (!hv2ServiceUrl.empty()) {
        builder.pushBack("hv2ServiceUrl", kemd::Datum::copyString(hv2ServiceUrl, allocator));
    }
    // The builder took its allocator from `result`, and this is what allows `result` to adopt the
    // map: the memory is later released through the allocator it came from.
    result->adopt(builder.commit());
}

void KernelModule::loggerData(kemd::ManagedDatum *result)
{
    kyrma::Allocator *allocator = result->allocator();
    // All four start empty, so a getter that writes nothing leads to an empty string in the map
    // and the key is still there.
    std::string path, base, console, console2;
    vusm::LoggerConfigurer::logDirectory(&path);
    vusm::LoggerConfigurer::logFileBase(&base);
    vusm::LoggerConfigurer::consoleLogFileName(&console);
    vusm::LoggerConfigurer::console2LogFileName(&console2);
    // Sized for the four entries below. Scripts can rely on all four keys, since none is added
    // conditionally.
    kemd::DatumMapBuilder builder(4, allocator);
    builder.pushBack("path", kemd::Datum::copyString(path, allocator));
    builder.pushBack("logFileBase", kemd::Datum::copyString(base, allocator));
    builder.pushBack("consoleLogFile", kemd::Datum::copyString(console, allocator));
    builder.pushBack("consoleLogFile2", kemd::Datum::copyString(console2, allocator));
    result->adopt(builder.commit());
}

kemd::Datum KernelModule::obfuscateLogMessage(kemd::ManagedDatum *result, std::string_view text)
{
    std::ostringstream stream;
    if (mefs::ObfuscationUtil::obfuscate(stream, text) != 0) {
        // The failure is stored in `result` as an error value, and the same return path carries
        // it, so the caller tells it apart by the datum's type.
        zuku::CallUtil::setUnspecifiedError(result, "Failed to obfuscate log message");
        return result->datum();
    }
    // `str()` returns a temporary, so its text is copied into memory of the result's allocator
    // before the statement ends.
    result->adopt(kemd::Datum::copyString(stream.str(), result->allocator()));
    return result->datum();
}

kemd::Datum KernelModule::deobfuscateLogMessage(kemd::ManagedDatum *result,
                                                std::string_view    line)
{
    std::ostringstream stream;
    if (const int rc = mefs::ObfuscationUtil::deobfuscate(stream, line)) {
        zuku::CallUtil::setUnspecifiedError(
            result, "Failed to deobfuscate log message, reason: " + std::to_string(rc));
        return result->datum();
    }
    // Reached with a zero result only, so the script gets either the complete text or the error.
    result->adopt(kemd::Datum::copyString(stream.str(), result->allocator()));
    return result->datum();
}

void KernelModule::printToDebugStream(std::string_view text)
{
    // `OutputDebugStringA` needs a terminated string, which a view does not promise. A null
    // character inside the text ends the output there.
    const std::string copy(text);
    OutputDebugStringA(copy.c_str());
}

void KernelModule::setKeyboardQueue(MainEventLoop *loop, std::shared_ptr<vaji::Queue> queue)
{
    // An empty pointer is what tells the loop that no queue is installed. Wrapping a null queue
    // would instead leave an adapter in place that has nothing to push to.
    if (!queue) {
        loop->setKeyboardQueue(MainEventLoop::KeyboardQueuePtr());
        return;
    }
    // The loop owns the adapter and the adapter shares the queue, so putting in another queue
    // releases this share without destroying a queue that a script still holds. The deleter
    // matches the `new` above it.
    loop->setKeyboardQueue(MainEventLoop::KeyboardQueuePtr(
        new InstalledQueue(std::move(queue)),
        [](MainEventLoop::KeyboardQueue *installed) { delete installed; }));
}

bool KernelModule::isKeyboardQueueInstalled(MainEventLoop *loop, const vaji::Queue *queue)
{
    // The cast gives null when nothing is installed, and also when the loop holds a keyboard queue
    // of another class, so both cases count as not installed.
    const auto *installed = dynamic_cast<const InstalledQueue *>(loop->keyboardQueue());
    // The test of `queue` comes first, so that a null argument gives false and cannot match by
    // accident. The comparison is by address: two queues with equal contents are different queues.
    return queue && installed && installed->queue() == queue;
}

}  // namespace vusapp
