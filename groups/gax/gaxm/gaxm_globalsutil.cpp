#include <gaxm_globalsutil.h>

#include <gaxm_kernelobjectutil.h>

#include <gaxa_kivllogger.h>
#include <gaxa_base64util.h>
#include <gaxa_blob.h>
#include <gaxa_blobcacheadapter.h>
#include <gaxa_btarreader.h>
#include <gaxa_btarwriter.h>
#include <gaxa_bundledownloaderadapter.h>
#include <gaxa_bundleloaderutil.h>
#include <gaxa_cacheadapter.h>
#include <gaxa_calendar.h>
#include <gaxa_capabilities.h>
#include <gaxa_codecutil.h>
#include <gaxa_datetz.h>
#include <gaxa_encryptionutil.h>
#include <gaxa_eventdispatcher.h>
#include <gaxa_filesystem.h>
#include <gaxa_guidutil.h>
#include <gaxa_memorybundle.h>
#include <gaxa_objectcontainer.h>
#include <gaxa_processcreatoradapter.h>
#include <gaxa_processhandleadapter.h>
#include <gaxa_resolveutiladapter.h>
#include <gaxa_scriptcacheadapter.h>
#include <gaxa_scriptcontext.h>
#include <gaxa_stopwatch.h>
#include <gaxa_timerserviceadapter.h>
#include <gaxa_timeutiladapter.h>
#include <gaxa_timezoneconverter.h>
#include <gaxa_watchdog.h>
#include <gaxa_zoneinfocache.h>
#include <gaxm_moduledefinerutil.h>
#include <gaxp_cache.h>
#include <gaxt_applicationcontext.h>
#include <gaxt_module.h>

#include <hlzp_bundledownloader.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_eventdispatcher.h>
#include <mefp_processcreator.h>
#include <mefp_processhandlefactory.h>
#include <mefp_timerservice.h>
#include <moxu_objectcontainer.h>
#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zuki_scriptprofileradapter.h>
#include <zuki_weakreference.h>
#include <zukp_engine.h>
#include <zukp_scriptprofiler.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_typedfunction.h>
#include <zuku_typenameutil.h>

#include <kuwb_blobbufferfactory.h>

#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kems_filesystemutil.h>
#include <kemt_currenttime.h>
#include <kemt_datetime.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrs_highresolutiontimer.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <unistd.h>

namespace gaxm {
namespace {

// Script functions over typed callables.
const auto typedFunction = [](auto callable) { return zuku::TypedFunction::make(callable); };

// The allocator of what a table makes under `tag`.
kyrma::Allocator *tagged(gaxt::Module *module, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(module->allocator(), tag);
}

// A creator of "ScriptContext" objects of `module`'s engine in its
// registry.
zukt::NativeFunction scriptContextCreator(gaxt::Module *module)
{
    zukp::Engine              *engine    = module->engine();
    zukp::DisposablesRegistry *registry  = &module->disposablesRegistry();
    kyrma::Allocator          *allocator = tagged(module, "ScriptContext");
    return typedFunction([engine, registry, allocator]() {
        return gaxa::ScriptContext::createNew(engine, registry, allocator);
    });
}

// "Blob" and "Stopwatch": each call asks `factory` for a new object of
// TYPE.  A factory without a creator for TYPE (the host registers them)
// fails the call instead of the factory's contract.
template <class TYPE>
zukt::NativeFunction factoryCreator(const zuki::ObjectFactory *factory)
{
    return typedFunction([factory](zukt::CallContext *context) {
        kyrma::ManagedPtr<zukp::ScriptObject> object;
        const std::string_view type = zuku::TypeNameUtil::name<TYPE>();
        if (!factory->hasFactory(type)) {
            context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                              "No creator is registered for "
                                  + std::string(type));
            return object;
        }
        factory->create(&object, context, type);
        return object;
    });
}

// "createDateTz" and "createUtcDateTz" over `factory`.
template <class CREATE>
zukt::NativeFunction dateCreator(const zuki::ObjectFactory *factory,
                                 CREATE                     create)
{
    return [factory, create](zukp::ScriptObject *,
                             zukt::CallContext    *context,
                             const zukt::CallArgs &arguments) {
        if (!factory->hasFactory(zuku::TypeNameUtil::name<gaxa::DateTz>())) {
            context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                              "No creator is registered for "
                                  + std::string(zuku::TypeNameUtil::name<
                                                gaxa::DateTz>()));
            return kemd::Datum::createNull();
        }
        kyrma::ManagedPtr<zukp::ScriptObject> made =
            create(factory, context, arguments);
        // The invoker's result rule turns the object into its datum.
        return zuku::CallUtil::invokeFunction(
            [&made]() { return std::move(made); }, context,
            zukt::CallArgs());
    };
}

kemd::Datum getenvValue(zukt::CallContext *context, std::string_view name)
{
    // No variable's name holds these; a NUL would cut the name short.
    if (name.empty() || name.find('\0') != std::string_view::npos
        || name.find('=') != std::string_view::npos) {
        return kemd::Datum::createNull();
    }
    const std::string key(name);
    const char       *value = std::getenv(key.c_str());
    return value ? kemd::Datum::copyString(value, context->allocator())
                 : kemd::Datum::createNull();
}

void print(std::optional<std::string_view> text,
           std::optional<std::string_view> end)
{
    if (!text) {
        std::fputc('\n', stdout);
    }
    else {
        std::fwrite(text->data(), 1, text->size(), stdout);
        if (end) {
            std::fwrite(end->data(), 1, end->size(), stdout);
        }
        else {
            std::fputc('\n', stdout);
        }
    }
    std::fflush(stdout);
}

kemd::Datum nanosecondsFromOffset(zukt::CallContext *context)
{
    return kemd::Datum::createInteger64(
                     kyrs::HighResolutionTimer::nanoseconds(), context->allocator());
}

kemd::Datum platformSection(kyrma::Allocator *allocator,
                            const char       *flag1,
                            const char       *flag2,
                            int               major)
{
    kemd::DatumMapBuilder builder(4, allocator);
    builder.pushBack(flag1, kemd::Datum::createBoolean(true));
    if (flag2) {
        builder.pushBack(flag2, kemd::Datum::createBoolean(true));
    }
    builder.pushBack("VER_MAJOR", kemd::Datum::createInteger(major));
    builder.pushBack("VER_MINOR", kemd::Datum::createInteger(0));
    return builder.commit();
}

}  // close unnamed namespace

int GlobalsUtil::defineKernelModule(gaxt::Module                   *module,
                                    const gaxt::ApplicationContext &context)
{
    kemma::LocalSequentialAllocator<2048> values(module->allocator());
    return defineKernelGlobals(&values, module, context.capabilities,
                               context.objectFactory,
                               context.heapStatsFunction, context.watchdog,
                               context.blobCache, context.scriptCache,
                               context.memoryBundle);
}

int GlobalsUtil::defineKernelGlobals(
                                 kyrma::Allocator             *valueAllocator,
                                 gaxt::Module                 *module,
                                 gaxt::Capabilities           *capabilities,
                                 const zuki::ObjectFactory    *objectFactory,
                                 const HeapStatisticsFunction &heapStatistics,
                                 mefm::Watchdog               *watchdog,
                                 gaxi::BlobCache              *blobCache,
                                 gaxi::ScriptCache            *scriptCache,
                                 const std::shared_ptr<hlzi::MemoryBundle>
                                                            &memoryBundle)
{
    zukp::Engine *engine = module->engine();
    engine->beginGuard();
    module->addFunction("base64Encode",
                        typedFunction(&gaxa::Base64Util::encode));
    module->addFunction("base64Decode",
                        typedFunction(&gaxa::Base64Util::decode));
    ModuleDefinerUtil::defineBson(module, objectFactory);
    if (objectFactory) {
        module->addFunction("Blob", factoryCreator<gaxa::Blob>(objectFactory));
    }
    if (blobCache) {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::BlobCacheAdapter::create(engine, tagged(module, "blobCache"),
                                           blobCache, objectFactory);
        module->addObjectValue("blobCache", object.get());
    }
    if (capabilities) {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::Capabilities::create(engine, tagged(module, "Capabilities"),
                                       capabilities);
        module->addObjectValue("Capabilities", object.get());
    }
    module->addObjectValue(
        "Calendar", gaxa::Calendar::constructor(engine, tagged(module, "Calendar")));
    ModuleDefinerUtil::defineChaos(module);
    {
        // One object under two names: "TranslationUtil" is the older one.
        kyrma::ManagedPtr<zukp::ScriptObject> object = gaxa::CodecUtil::create(
            engine, tagged(module, "CodecUtil"), objectFactory);
        module->addObjectValue("CodecUtil", object.get());
        module->addObjectValue("TranslationUtil", object.get());
    }
    if (objectFactory) {
        module->addFunction("createDateTz",
                            dateCreator(objectFactory,
                                        &gaxa::DateTz::createDateTz));
        module->addFunction("createUtcDateTz",
                            dateCreator(objectFactory,
                                        &gaxa::DateTz::createUtcDateTz));
    }
    module->addFunction("createRawGuid", &gaxa::GuidUtil::createRawGuid);
    module->addFunction("createHexGuid", &gaxa::GuidUtil::createHexGuid);
    module->addFunction("createBase64Guid", &gaxa::GuidUtil::createBase64Guid);
    module->addFunction("createBase64UrlGuid",
                        &gaxa::GuidUtil::createBase64UrlGuid);
    module->addFunction("createGuid", &gaxa::GuidUtil::createHexGuid);
    module->addFunction("getCurrentApplication",
                        &KernelObjectUtil::getCurrentApplication);
    module->addFunction("setCurrentApplication",
                        &KernelObjectUtil::setCurrentApplication);
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::EncryptionUtil::create(engine, &module->disposablesRegistry(),
                                         objectFactory,
                                         tagged(module, "EncryptionUtil"));
        module->addObjectValue("EncryptionUtil", object.get());
    }
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object = gaxa::FileSystem::create(
            engine, tagged(module, "FileSystem"), &module->disposablesRegistry(),
            objectFactory);
        module->addObjectValue("FileSystem", object.get());
    }
    module->addFunction("getenv", typedFunction(&getenvValue));
    module->addFunction(
        "getScriptHeapStatistics",
        [heapStatistics](zukp::ScriptObject   *self,
                         zukt::CallContext    *context,
                         const zukt::CallArgs &arguments) {
            if (!heapStatistics) {
                context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                                  "No heap statistics function is set");
                return kemd::Datum::createNull();
            }
            return heapStatistics(self, context, arguments);
        });
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::KivlLog::create(engine, tagged(module, "Log"));
        module->addObjectValue("Log", object.get());
    }
    if (zukp::ScriptObject *logger = gaxa::KivlLogger::createConstructor(
                                        engine, tagged(module, "Logger"))) {
        module->addObjectValue("Logger", logger);
    }
    module->addFunction("logToFile",
                        typedFunction([](std::string_view path,
                                         std::string_view message) {
                            appendLogLine(path, message);
                        }));
    if (memoryBundle && objectFactory) {
        // The bundle object asks the factory for Blobs; it does not change
        // the factory.
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::MemoryBundle::create(
                engine, tagged(module, "memoryBundle"),
                kyrma::ManagedPtrUtil::share(memoryBundle, module->allocator()),
                const_cast<zuki::ObjectFactory *>(objectFactory));
        module->addObjectValue("memoryBundle", object.get());
    }
    module->addFunction("nanosecondsFromOffset",
                        typedFunction(&nanosecondsFromOffset));
    {
        kemd::ManagedDatum value(kyrma::DefaultAllocator::orDefault(
                                                             valueAllocator));
        value.adopt(platform(value.allocator()));
        module->defineProperty("platform", value.datum());
    }
    module->addFunction("print", typedFunction(&print));
    module->defineProperty("processId",
                           kemd::Datum::createInteger(int(::getpid())));
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::ResolveUtilAdapter::create(engine,
                                             tagged(module, "ResolveUtil"));
        module->addObjectValue("ResolveUtil", object.get());
    }
    module->addFunction("SharedScriptContext", scriptContextCreator(module));
    if (objectFactory) {
        module->addFunction("Stopwatch",
                            factoryCreator<gaxa::Stopwatch>(objectFactory));
    }
    if (scriptCache) {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::ScriptCacheAdapter::create(
                engine, tagged(module, "scriptCache"), scriptCache);
        module->addObjectValue("scriptCache", object.get());
    }
    module->addFunction(
        "setLoggerVerbosityForCategories",
        [](zukp::ScriptObject *, zukt::CallContext *context,
           const zukt::CallArgs &arguments) {
            return zuku::CallUtil::invokeFunction(
                &gaxa::KivlLog::setVerbosityForCategories, context, arguments);
        });
    {
        kyrma::ManagedPtr<zukp::ScriptObject> shared = engine->newObject();
        module->addObjectValue("sharedGlobals", shared.get());
        module->addObjectValue("processGlobals", shared.get());
    }
    module->addFunction("streamBuffer_eof", typedFunction([] { return -1; }));
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::TimeUtilAdapter::create(engine, tagged(module, "TimeUtil"));
        module->addObjectValue("TimeUtil", object.get());
    }
    module->addObjectValue("TimezoneConverter",
                           gaxa::TimezoneConverter::constructor(
                               engine, tagged(module, "TimezoneConverter")));
    if (watchdog) {
        kyrma::ManagedPtr<zukp::ScriptObject> object = gaxa::Watchdog::create(
                                  engine, tagged(module, "watchdog"), watchdog);
        module->addObjectValue("watchdog", object.get());
    }
    {
        kyrma::Allocator *values =
                            kyrma::DefaultAllocator::orDefault(valueAllocator);
        zukt::CallContext holder(values);
        kemd::ManagedDatum options(values);
        options.adopt(makeLegacyDefineOptions(values,
                                              kemd::Datum::createBoolean(true)));
        ModuleDefinerUtil::defineXmlDecoder(&holder, module, options.datum());
    }
    ModuleDefinerUtil::defineZlib(module, objectFactory);
    engine->endGuard();
    return 0;
}

int GlobalsUtil::defineApplicationGlobals(gaxt::Module *module)
{
    const moxu::ObjectContainer &container = module->container();

    // Required services first, in order: a missing one stops here.
    kyrma::ManagedPtr<kuwb::BlobBufferFactory> blobBufferFactory =
                               container.getObject<kuwb::BlobBufferFactory>();
    kyrma::ManagedPtr<hlzp::BundleDownloader> bundleDownloader =
                                container.getObject<hlzp::BundleDownloader>();
    kyrma::ManagedPtr<mefp::EventDispatcher> eventDispatcher =
                                 container.getObject<mefp::EventDispatcher>();
    kyrma::ManagedPtr<gaxp::Cache> cache = container.getObject<gaxp::Cache>();
    // Optional: a default application context registers none.
    kyrma::ManagedPtr<mefp::ProcessCreator> processCreator =
                               container.lookupObject<mefp::ProcessCreator>();
    kyrma::ManagedPtr<mefp::ProcessHandleFactory> processHandleFactory =
                            container.getObject<mefp::ProcessHandleFactory>();
    kyrma::ManagedPtr<zuki::ObjectFactory> objectFactory =
                                    container.getObject<zuki::ObjectFactory>();
    kyrma::ManagedPtr<mefp::TimerService> timerService =
                      container.getObject<mefp::TimerService>("timerService");
    kyrma::ManagedPtr<mefp::TimerService> reliableTimerService =
              container.lookupObject<mefp::TimerService>("reliableTimerService");
    if (!reliableTimerService) {
        reliableTimerService = container.getObject<mefp::TimerService>(
                                                              "timerService");
    }

    zukp::Engine              *engine   = module->engine();
    zukp::DisposablesRegistry *registry = &module->disposablesRegistry();
    engine->beginGuard();
    if (zukp::ScriptObject *btarWriter = gaxa::BtarWriter::constructor(
                                       engine, tagged(module, "BtarWriter"))) {
        module->addObjectValue("BtarWriter", btarWriter);
    }
    module->addObjectValue("BtarReader",
                           gaxa::BtarReader::create(
                               engine, tagged(module, "BtarReader"),
                               blobBufferFactory.get(), objectFactory.get()));
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::BundleDownloaderAdapter::create(
                engine, tagged(module, "bundleDownloader"), registry,
                blobBufferFactory.get(), eventDispatcher.get(),
                bundleDownloader.get(), objectFactory.get());
        module->addObjectValue("bundleDownloader", object.get());
    }
    module->addFunction("createBundleLoader",
                        gaxa::BundleLoaderUtil::loaderCreator(
                            engine, tagged(module, "createBundleLoader"),
                            blobBufferFactory.get(), eventDispatcher.get(),
                            objectFactory.get(), registry));
    module->addFunction(
        "createBundleLoaderConfiguration",
        typedFunction(&gaxa::BundleLoaderUtil::createBundleLoaderConfiguration));
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::EventDispatcher::create(engine, tagged(module, "dispatcher"),
                                          eventDispatcher.get(), registry);
        module->addObjectValue("dispatcher", object.get());
    }
    module->addObjectValue("ObjectContainer",
                           gaxa::ObjectContainer::create(
                               engine, &module->disposablesRegistry(),
                               tagged(module, "ObjectContainer")));
    if (processCreator) {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::ProcessCreatorAdapter::create(
                engine, tagged(module, "processCreator"), registry,
                processCreator.get(), eventDispatcher.get(),
                objectFactory.get());
        module->addObjectValue("processCreator", object.get());
    }
    if (zukp::ScriptObject *constructor =
            gaxa::ProcessHandleAdapter::constructor(
                engine, tagged(module, "ProcessHandle"),
                processHandleFactory.get(), registry, eventDispatcher.get(),
                objectFactory.get())) {
        module->addObjectValue("ProcessHandle", constructor);
    }
    module->addFunction("ScriptContext", scriptContextCreator(module));
    // The profiler is optional and looked up inside the batch: only a shell
    // that profiles registers one.
    if (kyrma::ManagedPtr<zukp::ScriptProfiler> profiler =
            container.lookupObject<zukp::ScriptProfiler>()) {
        kyrma::Allocator *allocator = tagged(module, "scriptProfiler");
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            zuki::FactoryUtil::create(
                engine, kyrma::ManagedPtrUtil::make<zuki::ScriptProfilerAdapter>(
                            allocator, engine, registry, profiler.get(),
                            allocator));
        module->addObjectValue("scriptProfiler", object.get());
    }
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::TimerServiceAdapter::create(
                engine, tagged(module, "timerService"), timerService.get(),
                eventDispatcher.get(), registry);
        module->addObjectValue("timerService", object.get());
    }
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::CacheAdapter::create(
                engine, tagged(module, "persistentCache"), cache.get(),
                eventDispatcher.get(), blobBufferFactory.get());
        module->addObjectValue("persistentCache", object.get());
    }
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::TimerServiceAdapter::create(
                engine, tagged(module, "reliableTimerService"),
                reliableTimerService.get(), eventDispatcher.get(), registry);
        module->addObjectValue("reliableTimerService", object.get());
    }
    module->addObjectValue("WeakReference",
                           zuki::FactoryUtil::createConstructor(
                               engine, &zuki::WeakReference::create,
                               &zuki::WeakReference::blueprint,
                               zuku::TypeNameUtil::name<zuki::WeakReference>(),
                               tagged(module, "WeakReference")));
    module->addObjectValue("ZoneinfoCache",
                           gaxa::ZoneinfoCache::constructor(
                               engine, tagged(module, "ZoneinfoCache")));
    engine->endGuard();
    return 0;
}

kemd::Datum GlobalsUtil::makeLegacyDefineOptions(kyrma::Allocator  *allocator,
                                                 const kemd::Datum &value)
{
    kyrma::Allocator     *chosen = kyrma::DefaultAllocator::orDefault(allocator);
    kemd::DatumMapBuilder builder(1, chosen);
    builder.pushBack("legacyDefine", kemd::Datum::clone(value, chosen));
    return builder.commit();
}

kemd::Datum GlobalsUtil::platform(kyrma::Allocator *allocator)
{
    kyrma::Allocator     *chosen = kyrma::DefaultAllocator::orDefault(allocator);
    kemd::DatumMapBuilder builder(3, chosen);
    builder.pushBack("OS", platformSection(chosen, "WINDOWS", "WINXP", 6));
    builder.pushBack("CPU", platformSection(chosen, "X86", "32_BIT", 600));
    builder.pushBack("CMP", platformSection(chosen, "MSVC", nullptr, 1800));
    return builder.commit();
}

void GlobalsUtil::appendLogLine(std::string_view path,
                                std::string_view message)
{
    typedef kems::FilesystemUtil Fs;
    if (path.find('\0') != std::string_view::npos) {
        return;  // would name another file than the script gave
    }
    const Fs::FileDescriptor fd =
        Fs::open(path, Fs::e_OPEN_OR_CREATE, Fs::e_APPEND_ONLY, Fs::e_KEEP);
    if (fd == Fs::k_INVALID_FD) {
        return;  // as the function promises scripts: nothing, silently
    }
    const kemt::Datetime now = kemt::CurrentTime::utc();
    char                 stamp[64];
    const int            length = std::snprintf(
        stamp, sizeof stamp,
        "%04d/%02d/%02d %02d:%02d:%02d.%03d %5d %5d [     ] () : FROM_SCRIPT ",
        now.year(), now.month(), now.day(), now.hour(), now.minute(),
        now.second(), now.millisecond(), 0, 0);
    std::string line(stamp, length > 0 ? std::size_t(length) : 0);
    line.append(message);
    line.push_back('\n');
    // The line goes out in as few writes as the system allows; appending
    // mode puts each at the end whoever else appends.
    const char *next = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written <= 0) {
            break;
        }
        next += written;
        left -= std::size_t(written);
    }
    Fs::close(fd);
}

gaxt::Module *GlobalsUtil::createChildModule(gaxt::Module    *parent,
                                             std::string_view name)
{
    moxu::ObjectContainer &container = parent->container();
    const std::string      tag(name);
    kyrma::Allocator      *allocator =
        mefma::TaggedAllocatorUtil::allocatorFor(container.allocator(),
                                                 tag.c_str());
    kyrma::ManagedPtr<gaxt::Module> made =
        kyrma::ManagedPtrUtil::make<gaxt::Module>(allocator, parent->engine(),
                                                  allocator);
    gaxt::Module *child = made.get();
    moxu::ObjectContainerObjectProxy<gaxt::Module> &proxy =
                      container.addObject<gaxt::Module>(name, std::move(made));
    proxy.setStartFunction([child] { return child->start(); });
    proxy.setStopFunction([child] { child->stop(); });
    parent->disposablesRegistry().add(child);
    parent->addObjectValue(name, child->scriptObject());
    return child;
}

}  // namespace gaxm
