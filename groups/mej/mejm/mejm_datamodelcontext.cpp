/*
 * Sets up the shared services of a script application, passes graph changes through a node
 * registry to observers, and runs the application's recording. Graph calls go to the registry
 * first, and observers are told only when the registry accepted the change. A recording has two
 * stages: launching stores just a path and a level, and the next call that needs a session opens
 * the archive and hands the session to the services. Disposal runs once, whether the script asks
 * for it or the script object is collected, and afterwards no session can be made.
 */
#include <mejm_datamodelcontext.h>

#include <mejm_contextscriptclass.h>
#include <mejm_debugsession.h>
#include <mejm_instrumentormanager.h>
#include <mejm_recorder.h>

#include <mejarc_archiveopener.h>
#include <meji_nodesregistry.h>
#include <meji_timerserviceadapter.h>
#include <meji_tokenproviderservice.h>
#include <mejgc_contextobserver.h>
#include <mejmoq_brokermanager.h>
#include <mejrtd_rtdservicemanager.h>
#include <mejp_disposable.h>
#include <mejt_subscriptionidentity.h>

#include <tuca_session.h>
#include <tuca_xsdarchive.h>
#include <tucp_argumentwriter.h>
#include <tucp_archivewriter.h>
#include <tukp_instrumentorutil.h>

#include <mefm_simpleeventdispatcher.h>
#include <mefp_subscriptionmanager.h>
#include <mefma_taggedallocatorutil.h>
#include <mefu_scopehook.h>

#include <nyqt_functiontype.h>

#include <zukp_scriptobject.h>
#include <zukt_conversionexception.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kems_pathutil.h>
#include <kemt_currenttime.h>
#include <kivl_log.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <utility>

namespace mejm {
namespace {

KIVL_LOG_SET_CATEGORY("MEJM.DATAMODELCONTEXT");

const char k_VERSION[] = "MEJ.1.1";

kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag);
}

// The two levels at which calls are written. A session can exist at another level, in which case
// the context adds no records of its own.
bool isRecordingLevel(int level)
{
    return level == Recorder::e_CALLS || level == Recorder::e_TIMING;
}

}  // close unnamed namespace

// Static because it runs for the base class argument, before any member exists. The members then
// take their memory from the allocator chosen here.
kyrma::Allocator *DatamodelContext::contextAllocator(kyrma::Allocator *given)
{
    return tagged(kyrma::DefaultAllocator::orDefault(given),
                  "DatamodelContext");
}

DatamodelContext::DatamodelContext(
                 zukp::Engine                         *engine,
                 const SubscriptionManagerFunction    &subscriptionManagers,
                 const UserTimeZoneFunction           &userTimeZone,
                 const UtcClock                       &utcClock,
                 const LocalClock                     &localClock,
                 const std::optional<NumberFormatter> &numberFormatter,
                 mefp::TimerService                   *hostTimers,
                 mefp::EventDispatcher                *eventDispatcher,
                 zukp::DisposablesRegistry            *registry,
                 const std::optional<std::string>     &recordingDirectory,
                 kyrma::Allocator                     *basicAllocator)
: AdaptedObject(engine, registry, contextAllocator(basicAllocator))
, d_registry(kyrma::ManagedPtrUtil::make<meji::NodesRegistry>(
                 allocator(), tagged(allocator(), "objects registry")))
, d_contextNodeId(d_registry->createNode()->id())
, d_subscriptionManagers(subscriptionManagers)
, d_userTimeZone(userTimeZone)
, d_utcClock(utcClock)
, d_localClock(localClock)
, d_numberFormatter(numberFormatter)
, d_dispatcher_p(eventDispatcher)
, d_disposables(tagged(allocator(), "disposables"))
, d_observers(tagged(allocator(), "observers"))
, d_transactionErrorFunction_p(nullptr)
, d_level(Recorder::e_NONE)
, d_debug(false)
, d_disposed(false)
, d_tlaSerialization(false)
, d_terminalDataSourceTime(true)
, d_wallClock([] { return std::time(nullptr); })
{
    d_disposables.max_load_factor(1.0f);

    // Tables choose how they instrument transactions by this switch.
    tukp::InstrumentorUtil::setContextInstrumentation(true);

    const std::pmr::polymorphic_allocator<char> shared(allocator());
    // The node comes from the registry directly, so no observer is told and no session is started.
    // The order of these calls fixes the ids: the context took 1 in the initializer list, the
    // timers take 2 here and the tokens 3 below.
    const int timersId = d_registry->createNode()->id();
    d_timers = std::allocate_shared<meji::TimerServiceAdapter>(
        shared, timersId, hostTimers, d_utcClock, d_localClock,
        meji::TimerServiceAdapter::SystemTime(
                                     kemt::CurrentTime::currentTimeCallback()),
        allocator());
    const int tokensId = d_registry->createNode()->id();
    // The token service is built on the timer service, so the timers must exist first.
    d_tokens = std::allocate_shared<meji::TokenProviderService>(
        shared, tokensId, d_timers, allocator());
    d_instrumentorManager =
        std::allocate_shared<InstrumentorManager>(shared, allocator());
    d_moq = kyrma::ManagedPtrUtil::make<mejmoq::MoqBrokerManager>(
        allocator(), allocator());
    // A local copy lets the callback below hold the function itself instead of reaching through
    // the context for it.
    const SubscriptionManagerFunction subscriptions = d_subscriptionManagers;
    d_rtd = kyrma::ManagedPtrUtil::make<mejrtd::RtdServiceManager>(
        allocator(), this, this,
        [subscriptions](std::string_view client,
                        const mejt::SubscriptionIdentity *)
            -> kyrma::ManagedPtr<mefp::SubscriptionManager> {
            // An empty function gives a null manager; calling it would throw
            // std::bad_function_call.
            if (!subscriptions) {
                return nullptr;
            }
            return subscriptions(client);
        },
        d_timers->utcFunction(), d_timers->currentFunction(),
        d_timers->monotonicFunction(), d_timers, d_dispatcher_p, allocator());
    // Only an alias of the service owned by d_rtd, until setRtdService installs another one.
    d_rtdService_p = d_rtd.get();

    if (recordingDirectory) {
        d_recordingDirectory = *recordingDirectory;
    }
}

DatamodelContext::~DatamodelContext()
{
    // The registry's pool frees the node memory without running the nodes'
    // destructors; nodes still there (never disposed) go the same way.
}

// ---- dispose

void DatamodelContext::registerScriptMethods(zukt::Blueprint *blueprint)
{
    ContextScriptClass::registerScriptMethods(blueprint);
}

// The base class flag guards this method, and disposeWork has a flag of its own, because
// collection reaches the work by another route.
void DatamodelContext::dispose()
{
    if (isDisposed()) {
        return;
    }
    AdaptedObject::dispose();
    disposeWork();
}

// Here the work comes first. The dispose call that follows then finds d_disposed set, so it adds
// only the base class part; after an earlier dispose both calls do nothing.
void DatamodelContext::scriptObjectCollected()
{
    disposeWork();
    dispose();
}

void DatamodelContext::disposeWork()
{
    if (d_disposed) {
        return;
    }
    // Set before anything is disposed, so that a disposable calling back into the context cannot
    // start the work again or cause a session to be made.
    d_disposed = true;

    // Objects that unregister themselves while disposed do so from the
    // emptied set, not from the one being walked.
    if (!d_disposables.empty()) {
        // Built with the same allocator as the member, since swapping containers whose allocators
        // differ is undefined.
        std::pmr::unordered_set<mejp::Disposable *> disposables(
                                         d_disposables.get_allocator());
        disposables.swap(d_disposables);
        for (mejp::Disposable *disposable : disposables) {
            disposable->dispose();
        }
    }

    // Tokens go before the timers they were built on. The token service is disposed but its
    // pointer is kept, because its node id is still read below and by getServiceId. The timer
    // pointer is reset, so timerService returns null from then on.
    d_tokens->dispose();
    if (d_timers) {
        d_registry->removeNode(d_timers->nodeId());
        d_timers->dispose();
        d_timers.reset();
    }
    // Removal goes to the registry and not through removeNode, which would tell the observers. The
    // clear then takes whatever nodes the application left.
    d_registry->removeNode(d_tokens->nodeId());
    d_registry->removeNode(d_contextNodeId);
    d_registry->clear();
    d_moq->clear();

    d_instrumentorManager->detach();
    d_transactionErrorFunction_p = nullptr;
    d_level = Recorder::e_NONE;
    // Both pointers share one session, so both must be dropped for the context to let go of it.
    d_session.reset();
    d_debugSession.reset();
}

mejp::MoqService *DatamodelContext::moqService() const
{
    return d_moq.get();
}

// ---- zukp::GarbageCollectable

void DatamodelContext::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    // The context keeps the function as a plain pointer, so this is where it makes the reference
    // known to the collector.
    if (d_transactionErrorFunction_p) {
        references->push_back(d_transactionErrorFunction_p);
    }
}

// ---- observers and nodes

template <class FUNCTION>
void DatamodelContext::notify(const FUNCTION &function)
{
    // By index: an observer may add observers while it is told.
    for (std::size_t i = 0; i < d_observers.size(); ++i) {
        // The size is read again on each turn, so an observer added during the loop is told of the
        // same change.
        function(d_observers[i]);
    }
}

void DatamodelContext::addObserver(mejgc::ContextObserver *observer)
{
    d_observers.push_back(observer);
}

// Removes the first match only: an observer added twice is told twice and needs two removals. An
// unknown one is ignored.
void DatamodelContext::removeObserver(mejgc::ContextObserver *observer)
{
    const auto it = std::find(d_observers.begin(), d_observers.end(), observer);
    if (it != d_observers.end()) {
        d_observers.erase(it);
    }
}

int DatamodelContext::createNode()
{
    // Comes before the node is made, so that the object about to be built for it already finds a
    // session.
    createSessionIfLaunched();
    const mejgc::ContextNode *node = d_registry->createNode();
    notify([node](mejgc::ContextObserver *o) { o->nodeCreated(node); });
    return node->id();
}

void DatamodelContext::removeNode(int id)
{
    // The local pointer holds the node while the observers look at it; the graph no longer
    // contains it by then.
    meji::NodesRegistry::NodePtr node = d_registry->removeNode(id);
    if (!node) {
        KIVL_LOGF_DEBUG("removeNode: no node %d", id);
        return;
    }
    const mejgc::ContextNode *removed = node.get();
    notify([removed](mejgc::ContextObserver *o) { o->nodeRemoved(removed); });
}

void DatamodelContext::link(int from, int to)
{
    // The pair is empty when either id is unknown, so the log names both.
    const auto nodes = d_registry->link(from, to);
    if (!nodes.first) {
        KIVL_LOGF_DEBUG("link: no node %d or %d", from, to);
        return;
    }
    notify([&nodes](mejgc::ContextObserver *o) {
        o->nodesLinked(nodes.first, nodes.second);
    });
}

void DatamodelContext::unlink(int from, int to)
{
    const auto nodes = d_registry->unlink(from, to);
    if (!nodes.first) {
        KIVL_LOGF_DEBUG("unlink: no node %d or %d", from, to);
        return;
    }
    notify([&nodes](mejgc::ContextObserver *o) {
        o->nodesUnlinked(nodes.first, nodes.second);
    });
}

void DatamodelContext::setNodeObject(int id, mejgc::Object *object)
{
    const mejgc::ContextNode *node = d_registry->setNodeObject(id, object);
    if (!node) {
        KIVL_LOGF_DEBUG("setNodeObject: no node %d", id);
        return;
    }
    notify([node](mejgc::ContextObserver *o) { o->nodeObjectChanged(node); });
}

int DatamodelContext::numNodes() const
{
    return d_registry->numNodes();
}

kyrma::ManagedPtr<mejgc::ContextNodeConstIterator>
DatamodelContext::nodes() const
{
    return d_registry->nodes();
}

mejgc::ContextNode *DatamodelContext::findNode(int id) const
{
    return d_registry->findNode(id);
}

zukp::ScriptObject *DatamodelContext::scriptHandle() const
{
    return scriptObject();
}

// Null while nothing was launched or the archive could not be opened. The result refers to the
// member, so a caller that keeps the reference sees it become null on dispose.
const std::shared_ptr<tucp::Session> &DatamodelContext::debugSession()
{
    createSessionIfLaunched();
    return d_debugSession;
}

int DatamodelContext::recordingLevel()
{
    // Must come before the level is read: if the archive cannot be opened, this call sets the
    // level back to e_NONE.
    createSessionIfLaunched();
    return d_level;
}

// ---- errors

void DatamodelContext::setTransactionErrorFunction(zukp::ScriptObject *function)
{
    d_transactionErrorFunction_p = function;
}

void DatamodelContext::reportError(std::string_view message)
{
    if (!d_transactionErrorFunction_p) {
        return;
    }
    // Declared before the two datums, so it is destroyed after them and their memory stays valid
    // until they are gone. Messages too long for the 512 bytes fall back to the context's
    // allocator.
    kemma::LocalSequentialAllocator<512> arena(allocator());
    kemd::ManagedDatum argument(&arena);
    argument.adopt(kemd::Datum::copyString(message, &arena));
    kemd::ManagedDatum result(&arena);
    const kemd::Datum &value = d_transactionErrorFunction_p->call(
                                  nullptr, &argument.datum(), 1, &result);
    if (value.type() == kemd::Datum::e_ERROR) {
        throw zukt::ConversionException(k_CALL_FAILED,
                                        value.theError().message(), nullptr,
                                        allocator());
    }
}

// ---- disposables

void DatamodelContext::registerDisposable(mejp::Disposable *disposable)
{
    // The set keeps one entry per object, so registering twice still disposes once. Its order is
    // unspecified, so disposables must not depend on one another's order.
    d_disposables.insert(disposable);
}

void DatamodelContext::unregisterDisposable(mejp::Disposable *disposable)
{
    d_disposables.erase(disposable);
}

// ---- recorder

int DatamodelContext::launchRecorder(std::string      *result,
                                     std::string_view  name,
                                     std::string_view  options)
{
    // Tests for a session, not for a launch: a second launch before the session is made simply
    // replaces the path and the level.
    if (d_debugSession) {
        KIVL_LOGF_WARN("launchRecorder: a recording session exists already");
        *result = "serialization is already enabled!";
        return k_CALL_FAILED;
    }
    std::string tag;
    std::string file;
    Recorder::splitArchiveName(&tag, &file, name);
    const int rc = Recorder::buildTimelinePath(
        &d_recordingPath, d_recordingDirectory ? *d_recordingDirectory : "",
        file);
    if (rc) {
        // What was built so far stays; having no tag it makes no session.
        *result = "Unable to create 'Timeline' folder!";
        return k_CALL_FAILED;
    }
    *result = d_recordingPath;
    // The caller has already received the bare file path. With tag T and path P, the result is P
    // while the stored path becomes TP, the form the archive opener takes.
    d_recordingPath.insert(0, tag);
    // Also sets d_debug, which decides the kind of session createSession makes.
    d_level = Recorder::levelForOptions(options, &d_debug);
    return 0;
}

void DatamodelContext::configureApplication(std::string_view application)
{
    if (!d_recordingDirectory) {
        return;
    }
    // The name comes from the script: it must name a file of the directory.
    if (!Recorder::isSafeApplicationName(application)) {
        KIVL_LOGF_WARN("configureApplication: application name refused");
        return;
    }
    std::string path(*d_recordingDirectory);
    if (kems::PathUtil::appendIfValid(&path,
                                      Recorder::controlFileName(application))) {
        return;
    }
    Recorder::ControlFile control;
    if (Recorder::readControlFile(&control, path)) {
        return;
    }
    // Counted down before the launch, so a launch that fails still uses up one turn.
    Recorder::advanceControlFile(path, control);
    const std::string name =
        Recorder::archiveName(d_tlaSerialization, application, d_wallClock());
    std::string ignored;
    // The message is dropped because the script gets no result from this call.
    launchRecorder(&ignored, name, control.word);
}

void DatamodelContext::stopRecorder()
{
    // Casting a null session gives null, so stopping without one does nothing. The session
    // pointers stay set, so launchRecorder keeps refusing afterwards.
    if (tuca::Session *session = dynamic_cast<tuca::Session *>(d_session.get())) {
        session->closeArchive();
    }
}

void DatamodelContext::recordMarker(std::string_view text)
{
    mefu::ScopeHookGuard scope(0);
    // Does not create the session itself: after a launch, markers are dropped until another call
    // has made it.
    if (!d_session || !isRecordingLevel(d_level)) {
        return;
    }
    d_session->begin(d_contextNodeId, "MARKER", nyqt::FunctionType::e_MARKER);
    d_session->argumentWriter()->writeString("name", text);
    d_session->end();
}

// Cheap enough to run on each entry point. After a failed attempt the path is empty, so the
// archive is not tried again until the next launch.
void DatamodelContext::createSessionIfLaunched()
{
    // A disposed context has no services left to record with.
    if (!d_session && !d_recordingPath.empty() && !d_disposed) {
        createSession();
    }
}

void DatamodelContext::createSession()
{
    kyrma::Allocator *archiveAllocator = tagged(allocator(), "ArchiveAlloc");
    kyrma::ManagedPtr<tucp::ArchiveWriter> writer =
        mejarc::openArchiveWriter(d_recordingPath, archiveAllocator);
    if (!writer) {
        KIVL_LOGF_DEBUG("No archive writer for the recording path");
        d_session.reset();
        d_debugSession.reset();
        d_level = Recorder::e_NONE;
        d_recordingPath.clear();
        return;
    }
    // Ownership moves in a chain: the writer into the archive, then the archive into the session.
    kyrma::ManagedPtr<tucp::Archive> archive =
        kyrma::ManagedPtrUtil::make<tuca::XsdArchive>(
            archiveAllocator, std::move(writer), archiveAllocator);
    // Without a local clock the session starts with a default-constructed time, as calling an
    // empty function would throw.
    const kemt::Datetime start = d_localClock ? d_localClock() : kemt::Datetime();
    const std::pmr::polymorphic_allocator<char> shared(archiveAllocator);
    // The debug session also gets the registry and the context's node id. The registry pointer is
    // not owned by it; d_registry is declared before d_session and so is destroyed after the
    // context's own pointer to the session.
    if (d_debug) {
        d_session = std::allocate_shared<DebugSession>(
            shared, std::move(archive), k_VERSION, start, d_contextNodeId,
            d_registry.get(), archiveAllocator);
    }
    else {
        d_session = std::allocate_shared<tuca::Session>(
            shared, std::move(archive), k_VERSION, start, archiveAllocator);
    }
    d_debugSession = d_session;

    mefu::ScopeHookGuard scope(0);
    const bool           records = isRecordingLevel(d_level);
    if (records) {
        // Opens a constructor record for the context, closed only after the services have started,
        // so whatever they record while starting falls inside it. The begin and the end test the
        // same flag to stay paired.
        d_session->begin(d_contextNodeId, "DataLayer",
                         nyqt::FunctionType::e_CONSTRUCTOR);
    }
    // The services were built before any session existed, so they are told of it here. The timer
    // pointer is set at this point, because a disposed context never gets this far.
    d_timers->sessionStarted(d_session, d_level);
    d_tokens->sessionStarted(d_session, d_level);
    d_instrumentorManager->start(this, d_session);
    if (records) {
        d_session->end();
    }
}

// The comparison is exact, so "datalayer" fails, and a failure leaves the id untouched. The timer
// service has a node but no name here.
int DatamodelContext::getServiceId(int *id, std::string_view name) const
{
    if (name == "DataLayer") {
        *id = d_contextNodeId;
        return 0;
    }
    if (name == "TokenProvider") {
        *id = d_tokens->nodeId();
        return 0;
    }
    return k_CALL_FAILED;
}

// Each event runs inside the dispatching call. The context owns the dispatcher and returns the
// same one each time; dispose leaves it in place, so the pointer is good for the context's
// lifetime.
mefp::EventDispatcher *DatamodelContext::replayEventDispatcher()
{
    if (!d_replayDispatcher) {
        d_replayDispatcher = kyrma::ManagedPtrUtil::make<mefm::SimpleEventDispatcher>(
            allocator(),
            [](const mefp::EventDispatcher::Event &event) { event(); },
            allocator());
    }
    return d_replayDispatcher.get();
}

}  // namespace mejm
