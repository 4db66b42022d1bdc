/*
 * Exercises a mejm::DatamodelContext from outside: its node graph and observers, disposal, error
 * reporting, clocks, recording to archive files, run-count control files, and the real-time data
 * and broker services. The fixture gives a test its own temporary directory and replaces two of
 * the statically registered archive writer makers, so that a recording can be read back as text.
 * Observers and disposables append lines to a list owned by the test, which is then compared to
 * check what happened, how often and mostly in which order. Clocks, time zone and wall clock are
 * fixed values, which makes file names and dates predictable. A recording is followed from launch,
 * through the first node and markers, to stop or disposal, and then the file is inspected.
 */
#include <mejm_datamodelcontext.h>

#include <mejm_debugsession.h>
#include <mejm_instrumentormanager.h>
#include <mejm_recorder.h>

#include <mejarc_archivewriterutil.h>
#include <tuca_archiveencodings.h>
#include <mejgc_contextnode.h>
#include <mejgc_contextobserver.h>
#include <mejgc_object.h>
#include <meji_timerserviceadapter.h>
#include <mejp_disposable.h>
#include <mejp_moqservice.h>
#include <mejp_rtdservice.h>
#include <mejmoq_brokermanager.h>
#include <mejrtd_rtdservicemanager.h>

#include <a_moqme_broker.h>
#include <a_moqme_brokeroptions.h>

#include <tuzz_lumoenvironment.h>
#include <ryhqiv_clockvariables.h>

#include <mefp_subscriptionmanager.h>
#include <mefp_timerservice.h>

#include <tuca_testarchivewriter.h>
#include <tucp_session.h>
#include <tukp_instrumentorutil.h>

#include <zuki_simpledisposablesregistry.h>
#include <zukp_testscriptobject.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>
#include <mefp_eventdispatcher.h>

#include <kemma_countingallocator.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mejm_datamodelcontext_t {
namespace {

// Entries stay in the order they were added, so comparing two of these checks order and repetition
// as well as content.
typedef std::vector<std::string> Lines;

// Collects the ids in a set first, so the text is ascending whatever order the iterator yields: 3,
// 1, 2 becomes "{1,2,3}". Duplicates collapse into one entry and no nodes at all give "{}". The
// iterator is taken over and used up.
std::string idsOf(kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> it)
{
    std::set<int> ids;
    while (it->hasNext()) {
        ids.insert(it->next()->id());
    }
    std::string text;
    for (int id : ids) {
        text += (text.empty() ? "" : ",") + std::to_string(id);
    }
    return "{" + text + "}";
}

// Logs every notification, with its name as prefix.
class LoggingObserver : public mejgc::ContextObserver {
  public:
    // The log is borrowed and has to outlive the observer. The name is put in front unchanged, so
    // a separating blank belongs to it: "a " yields "a created 4", and "" yields "created 4".
    LoggingObserver(std::string name, Lines *log)
    : d_name(std::move(name))
    , d_log_p(log)
    {}

    void nodeCreated(const mejgc::ContextNode *node) override
    {
        add("created " + std::to_string(node->id()));
    }
    // Reads the edges from the node during the notification itself, so the line shows what an
    // observer can still see of a node that is being removed.
    void nodeRemoved(const mejgc::ContextNode *node) override
    {
        add("removed " + std::to_string(node->id()) + " dependents "
            + idsOf(node->dependents()) + " dependencies "
            + idsOf(node->dependencies()));
    }
    void nodesLinked(const mejgc::ContextNode *from,
                     const mejgc::ContextNode *to) override
    {
        add("linked " + std::to_string(from->id()) + "->"
            + std::to_string(to->id()));
    }
    void nodesUnlinked(const mejgc::ContextNode *from,
                       const mejgc::ContextNode *to) override
    {
        add("unlinked " + std::to_string(from->id()) + "->"
            + std::to_string(to->id()));
    }
    void nodeObjectChanged(const mejgc::ContextNode *node) override
    {
        add("object " + std::to_string(node->id()));
    }

  private:
    void add(const std::string &line) { d_log_p->push_back(d_name + line); }

    std::string d_name;
    Lines      *d_log_p;
};

// Stands in for an object attached to a node. It counts detach() calls, so a test can tell one
// call from none or two.
class TestObject : public mejgc::Object {
  public:
    void              detach() override { ++d_detached; }
    int               nodeId() const override { return 0; }
    std::string_view  kindName() const override { return "Table"; }
    std::string_view  name() const override { return "t"; }
    kyrma::Allocator *allocator() const override { return nullptr; }

    int d_detached = 0;
};

// Logs its disposal and then takes itself out of the context, which calls back into the context
// while that is still running its disposal. The context's bookkeeping has to tolerate this change
// halfway through. Context and log are borrowed.
class TestDisposable : public mejp::Disposable {
  public:
    TestDisposable(mejp::DisposableContext *context, Lines *log, std::string name)
    : d_context_p(context)
    , d_log_p(log)
    , d_name(std::move(name))
    {}
    void dispose() override
    {
        d_log_p->push_back(d_name);
        d_context_p->unregisterDisposable(this);
    }

    mejp::DisposableContext *d_context_p;
    Lines                   *d_log_p;
    std::string              d_name;
};

// Has the signature setWriterMaker() expects. The buffer moves into the new writer, so the caller
// no longer owns it.
kyrma::ManagedPtr<tucp::ArchiveWriter>
makeLineWriter(tucp::ArchiveFactory::StreamBufPtr buffer, kyrma::Allocator *a)
{
    return kyrma::ManagedPtrUtil::make<tuca::TestArchiveWriter>(a,
                                                                std::move(buffer));
}

// Reads the bytes without newline translation. A file that can't be opened gives "", just like an
// empty one, so tests use exists() when absence is what matters.
std::string contents(const std::string &path)
{
    std::ifstream     in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True for directories as well as files. access() follows symbolic links, so a link whose target
// is missing counts as not existing.
bool exists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}


// A broker a test installs; does nothing.
class ContextTestBroker : public a_moqme::Broker {
  public:
    void registerPublisher(const std::string &,
                           std::shared_ptr<moqsdk::PublisherWrapper>,
                           const moqsdk::PublisherSettings &) override
    {
    }
    void unregisterModel(const std::string &) override {}
    a_moqme::TableSubscriptionManager *tableSubscriptionManager() override
    {
        return nullptr;
    }
    moqsdk::ModelNameManager *modelNameManager() override { return nullptr; }
};

// The writer makers are static state that outlives a single context, which is why they are
// exchanged in SetUp() and put back in TearDown() instead of being given to the context.
class DatamodelContextTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mejm_t.XXXXXX";
        // mkdtemp() writes the unique name into the array, so it must be a modifiable copy and not
        // a string literal. If it fails, the assertion leaves SetUp() and the test body isn't run.
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        d_dir = pattern;
        mejarc::ArchiveWriterUtil::setWriterMaker(tucp::ArchivePrefix::e_TLA,
                                                  &makeLineWriter);
        mejarc::ArchiveWriterUtil::setWriterMaker(tucp::ArchivePrefix::e_KONX,
                                                  &makeLineWriter);
    }
    void TearDown() override
    {
        // Puts back the makers of all encodings, not just the two replaced in SetUp(), because a
        // test may change another one: NoWriterMeansNoSessionAndTheRecordingIsDropped sets the BER
        // maker to null.
        const tucp::ArchiveFactory::Encodings system =
                                               tuca::ArchiveEncodings::all();
        for (int e = 0; e < tucp::ArchivePrefix::k_NUM_ENCODINGS; ++e) {
            mejarc::ArchiveWriterUtil::setWriterMaker(e, system.writers[e]);
        }
        std::system(("rm -rf '" + d_dir + "'").c_str());
    }

    // Builds a context with fixed clocks and no subscription manager function. Without a directory
    // the last argument is nullopt, which is different from passing an empty path. A registry
    // given here is borrowed and has to outlive the context, so tests declare it first.
    std::unique_ptr<mejm::DatamodelContext>
    make(bool withDirectory = true, zukp::DisposablesRegistry *registry = nullptr)
    {
        auto context = std::make_unique<mejm::DatamodelContext>(
            nullptr, mejm::DatamodelContext::SubscriptionManagerFunction(),
            [](std::string *zone) { *zone = "Europe/Paris"; },
            [] { return std::int64_t(1700000000); },
            [] { return kemt::Datetime(2024, 5, 6, 7, 8, 9); },
            std::nullopt, nullptr, nullptr, registry,
            withDirectory ? std::optional<std::string>(d_dir) : std::nullopt);
        // Differs on purpose-built values from the UTC clock's 1700000000, so an archive name
        // shows which of the two clocks its time stamp came from.
        context->setWallClock([] { return std::time_t(1718000000); });
        return context;
    }

    // Replaces a file that is already there. The temporary stream is destroyed at the end of the
    // statement, which flushes and closes it, so the context can read the text as soon as this
    // returns.
    void writeControlFile(const std::string &name, const std::string &text)
    {
        std::ofstream(d_dir + "/" + name, std::ios::binary) << text;
    }

    std::string d_dir;
};

// ---- nodes and observers

TEST_F(DatamodelContextTest, AFreshContextHasItsThreeServiceNodes)
{
    // A new context already holds node 1 for "DataLayer", node 2 for the timer service and node 3
    // for "TokenProvider". These nodes exist without an object, so findNode(id)->object() is null
    // although the node is found.
    auto context = make();
    EXPECT_EQ(3, context->numNodes());
    EXPECT_EQ(1, context->contextNodeId());
    EXPECT_EQ("{1,2,3}", idsOf(context->nodes()));
    EXPECT_EQ(2, context->timerService()->nodeId());
    for (int id : {1, 2, 3}) {
        ASSERT_NE(nullptr, context->findNode(id)) << id;
        EXPECT_EQ(nullptr, context->findNode(id)->object()) << id;
    }
    EXPECT_EQ(nullptr, context->findNode(4));
    EXPECT_EQ(nullptr, context->scriptHandle());
    EXPECT_TRUE(tukp::InstrumentorUtil::isContextInstrumentation());

    int id = 0;
    EXPECT_EQ(0, context->getServiceId(&id, "DataLayer"));
    EXPECT_EQ(1, id);
    EXPECT_EQ(0, context->getServiceId(&id, "TokenProvider"));
    EXPECT_EQ(3, id);
    // Names have to match exactly, including case and trailing blanks. A failed lookup returns 1
    // and leaves the output alone: id still holds the 3 from the successful call before.
    EXPECT_EQ(1, context->getServiceId(&id, "datalayer"));
    EXPECT_EQ(1, context->getServiceId(&id, "TokenProvider "));
    EXPECT_EQ(3, id);
}

TEST_F(DatamodelContextTest, IdsStartAtFourAndAreNeverReused)
{
    auto context = make();
    EXPECT_EQ(4, context->createNode());
    context->removeNode(4);
    EXPECT_EQ(nullptr, context->findNode(4));
    // Removing node 4 doesn't free its id, so the next node is 5. Nodes 1, 2, 3 and 5 remain,
    // hence the count of 4.
    EXPECT_EQ(5, context->createNode());
    EXPECT_EQ(4, context->numNodes());
}

TEST_F(DatamodelContextTest, ObserversHearEveryChangeInRegistrationOrder)
{
    auto            context = make();
    Lines           log;
    LoggingObserver a("a ", &log), b("b ", &log);
    context->addObserver(&a);
    context->addObserver(&b);
    context->addObserver(&a);  // twice: told twice
    TestObject object;

    const int x = context->createNode();
    const int y = context->createNode();
    context->link(x, y);
    // Linking the same pair again is announced again, so an observer can't take the number of
    // "linked" calls for the number of edges.
    context->link(x, y);
    context->setNodeObject(y, &object);
    context->unlink(x, y);
    context->unlink(x, y);  // no edge: still told
    EXPECT_EQ(&object, context->findNode(y)->object());

    // Seven changes, each told to the three registrations a, b, a, make 21 lines. The order within
    // a change is that of addObserver().
    EXPECT_EQ((Lines{"a created 4",     "b created 4",     "a created 4",
                     "a created 5",     "b created 5",     "a created 5",
                     "a linked 4->5",   "b linked 4->5",   "a linked 4->5",
                     "a linked 4->5",   "b linked 4->5",   "a linked 4->5",
                     "a object 5",      "b object 5",      "a object 5",
                     "a unlinked 4->5", "b unlinked 4->5", "a unlinked 4->5",
                     "a unlinked 4->5", "b unlinked 4->5", "a unlinked 4->5"}),
              log);
    EXPECT_EQ(0, context->findNode(x)->numDependents());

    // Removing removes the first entry only; an unknown observer: nothing.
    LoggingObserver stranger("s ", &log);
    context->removeObserver(&stranger);
    context->removeObserver(&a);
    log.clear();
    context->createNode();
    // The list a, b, a has lost its first entry and is now b, a, so b is told before a. The new
    // node is 6 because 4 and 5 are taken.
    EXPECT_EQ((Lines{"b created 6", "a created 6"}), log);
}

TEST_F(DatamodelContextTest, RemovedNodeIsReadableByObserversWithItsEdges)
{
    auto            context = make();
    Lines           log;
    LoggingObserver observer("", &log);
    const int a = context->createNode();
    const int b = context->createNode();
    const int c = context->createNode();
    context->link(a, b);
    context->link(b, c);
    // Added after the graph 4->5->6 is built, so that the log holds nothing but the removal.
    context->addObserver(&observer);
    context->removeNode(b);
    // The one line shows two things: the edges are still in place when observers are told, and
    // their loss with the node isn't announced as "unlinked".
    EXPECT_EQ((Lines{"removed 5 dependents {6} dependencies {4}"}), log);
    EXPECT_EQ(0, context->findNode(a)->numDependents());
    EXPECT_EQ(0, context->findNode(c)->numDependencies());
    // Three service nodes and three created ones, less the removed one.
    EXPECT_EQ(5, context->numNodes());
}

TEST_F(DatamodelContextTest, UnknownIdsAreIgnoredAndNobodyIsTold)
{
    auto            context = make();
    Lines           log;
    LoggingObserver observer("", &log);
    const int a = context->createNode();
    context->addObserver(&observer);
    TestObject object;
    // An edge needs both of its ends. With 99 unknown, either direction is dropped as a whole, and
    // the counts below check that node a isn't left with half an edge.
    context->link(a, 99);
    context->link(99, a);
    context->unlink(a, 99);
    context->setNodeObject(99, &object);
    context->removeNode(99);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(0, context->findNode(a)->numDependents());
    EXPECT_EQ(0, context->findNode(a)->numDependencies());
    EXPECT_EQ(4, context->numNodes());
}

// ---- disposal

TEST_F(DatamodelContextTest, DisposeRunsOnceAndEmptiesEverything)
{
    // Declared before the context, which keeps a pointer to it, and therefore destroyed after it.
    zuki::SimpleDisposablesRegistry registry;
    auto  context = make(true, &registry);
    Lines log;
    TestDisposable first(context.get(), &log, "first");
    TestDisposable second(context.get(), &log, "second");
    TestDisposable gone(context.get(), &log, "gone");
    context->registerDisposable(&first);
    // A second registration of the same object must not lead to a second disposal: "first" is
    // expected once below.
    context->registerDisposable(&first);
    context->registerDisposable(&second);
    context->registerDisposable(&gone);
    context->unregisterDisposable(&gone);
    // Unregistering something that is no longer registered has no effect.
    context->unregisterDisposable(&gone);

    TestObject      object;
    LoggingObserver observer("", &log);
    const int       id = context->createNode();
    context->setNodeObject(id, &object);
    context->addObserver(&observer);

    context->dispose();
    // The repeated call must do nothing: the detach count stays 1 and no further lines are logged.
    context->dispose();
    EXPECT_TRUE(context->isDisposed());
    EXPECT_EQ(0, context->numNodes());
    EXPECT_EQ(0, context->recordingLevel());
    EXPECT_EQ(1, object.d_detached);
    EXPECT_FALSE(context->timerService());
    // A multiset ignores the order in which the disposables ran but still counts repetitions. The
    // observer writes to the same log, so this also shows that nodes dropped by disposal aren't
    // announced as "removed".
    std::multiset<std::string> disposed(log.begin(), log.end());
    EXPECT_EQ((std::multiset<std::string>{"first", "second"}), disposed);
}

TEST_F(DatamodelContextTest, CollectionRunsTheDisposeWorkToo)
{
    zuki::SimpleDisposablesRegistry registry;
    auto  context = make(true, &registry);
    Lines log;
    TestDisposable disposable(context.get(), &log, "d");
    context->registerDisposable(&disposable);
    // Does the work of dispose() without dispose() having been called: the disposable has run and
    // the nodes are gone afterwards.
    context->scriptObjectCollected();
    EXPECT_TRUE(context->isDisposed());
    EXPECT_EQ(Lines{"d"}, log);
    EXPECT_EQ(0, context->numNodes());
}

TEST_F(DatamodelContextTest, TaggedAllocationPutsTheContextUnderItsOwnTag)
{
    // Has to outlive the context, whose memory comes from it, and is still queried after the
    // context is gone.
    mefp::CountingTaggedAllocatorStore store;
    mefma::TaggedAllocatorUtil::enableTagging();
    {
        // Constructed directly because make() has no parameter for an allocator store. The
        // enclosing block destroys the context before the final byte count is read.
        mejm::DatamodelContext context(
            nullptr, {}, {}, [] { return std::int64_t(0); },
            [] { return kemt::Datetime(); }, std::nullopt, nullptr, nullptr,
            nullptr, d_dir, &store);
        // A hundred nodes linked to node 1 make the context's containers grow, so a container that
        // used some other allocator or leaked would have something to show.
        for (int i = 0; i < 100; ++i) {
            context.link(1, context.createNode());
        }
        // The tag's allocator is requested once and then kept, however many allocations follow.
        EXPECT_EQ(1, store.numRequests("DatamodelContext"));
        EXPECT_LT(0, store.countingAllocator("DatamodelContext")->numBytesInUse());
        context.dispose();
    }
    EXPECT_EQ(0, store.countingAllocator("DatamodelContext")->numBytesInUse());
    // The store's allocator itself was given nothing but the tag's.
    EXPECT_EQ(1, store.numRequests());
}

// ---- transaction errors

TEST_F(DatamodelContextTest, ReportErrorThrowsOnlyForAnErrorResult)
{
    auto context = make();
    // With no function set, reporting an error returns quietly.
    context->reportError("nobody listens");

    zukp::TestScriptObject function(zukp::ScriptObject::e_FUNCTION);
    std::vector<std::string> seen;
    bool                     fail = false;
    // Captures by reference, so switching fail later changes the behaviour of the function already
    // installed. A "!" is appended if the call comes with a self object; the expected texts have
    // none, so the function is called with a null self.
    function.setFunction([&](zukp::ScriptObject *self, zukt::CallContext *call,
                             const zukt::CallArgs &arguments) {
        seen.push_back(std::string(arguments[0].theString()) + (self ? "!" : ""));
        if (fail) {
            call->setError(7, "stop that");
        }
        return kemd::Datum::createInteger(5);
    });
    // From here on the context reports the function as a reference it holds, exactly one entry,
    // until disposal lets go of it.
    context->setTransactionErrorFunction(&function);
    std::pmr::vector<zukp::ScriptObject *> references;
    context->getReferences(&references);
    EXPECT_EQ(1u, references.size());

    context->reportError("first");
    fail = true;
    // The error set on the call comes back as an exception. Its code is 1 and not the 7 given to
    // setError(), while the text "stop that" survives within the message.
    try {
        context->reportError("second");
        ADD_FAILURE() << "no exception";
    }
    catch (const zukt::ConversionException &e) {
        EXPECT_EQ(1, e.code());
        EXPECT_NE(std::string_view::npos, e.message().find("stop that"))
            << e.message();
    }
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), seen);

    context->dispose();
    // Emptied before asking again, so that an entry left from the first call can't be mistaken for
    // one the disposed context still reports.
    references.clear();
    context->getReferences(&references);
    EXPECT_TRUE(references.empty());
    // The function was released by dispose(), so this neither calls it nor throws, and seen keeps
    // its two entries.
    context->reportError("after dispose");
    EXPECT_EQ(2u, seen.size());
}

// ---- hand-down

TEST_F(DatamodelContextTest, HandsDownItsFunctionsAndRunsReplayEventsAtOnce)
{
    auto        context = make();
    std::string zone;
    context->userTimeZoneFunction()(&zone);
    EXPECT_EQ("Europe/Paris", zone);
    EXPECT_EQ(1700000000, context->utcClock()());
    EXPECT_EQ(kemt::Datetime(2024, 5, 6, 7, 8, 9), context->localClock()());
    EXPECT_FALSE(context->numberFormatter());
    // The timer service answers with the context's own UTC clock, not with one of its own.
    EXPECT_EQ(1700000000, context->timerService()->utcClock()());
    EXPECT_TRUE(context->isTerminalDataSourceTime());
    context->enableTerminalDataSourceTime(false);
    EXPECT_FALSE(context->isTerminalDataSourceTime());

    mefp::EventDispatcher *replay = context->replayEventDispatcher();
    EXPECT_EQ(replay, context->replayEventDispatcher());
    Lines order;
    // A dispatched event runs before dispatch() returns, even from within another event. If events
    // were queued, the order would be "outer", "outer end", "inner".
    replay->dispatch([&] {
        order.push_back("outer");
        replay->dispatch([&] { order.push_back("inner"); });
        order.push_back("outer end");
    });
    EXPECT_EQ((Lines{"outer", "inner", "outer end"}), order);
}

// ---- recorder

TEST_F(DatamodelContextTest, LaunchedRecordingStartsWithTheNextNode)
{
    auto        context = make();
    std::string result;
    // The prefix picks the encoding and the rest is a path below "Timeline", whose subfolders are
    // created. The result is the plain file path, while recordingPath() keeps the prefix. The
    // option word is matched without regard to case.
    ASSERT_EQ(0, context->launchRecorder(&result, "konx:run/a.mearch", "DeBuG"));
    EXPECT_EQ(d_dir + "/Timeline/run/a.mearch", result);
    EXPECT_EQ("konx:" + result, context->recordingPath());
    EXPECT_TRUE(context->isDebug());
    EXPECT_TRUE(exists(d_dir + "/Timeline/run"));
    EXPECT_FALSE(exists(result));  // no session yet

    // Before any node, a second launch replaces path and level.
    ASSERT_EQ(0, context->launchRecorder(&result, "konx:b.mearch", "profiling"));
    EXPECT_FALSE(context->isDebug());
    ASSERT_EQ(0, context->launchRecorder(&result, "konx:b.mearch", "debug"));

    // Creating a node opens the session for the recording launched last. Until then a launch can
    // be replaced; afterwards another one is refused and result carries the message instead of a
    // path.
    EXPECT_EQ(4, context->createNode());
    ASSERT_TRUE(context->debugSession());
    EXPECT_NE(nullptr, dynamic_cast<mejm::DebugSession *>(
                                               context->debugSession().get()));
    EXPECT_EQ(2, context->recordingLevel());
    EXPECT_TRUE(context->instrumentorManager()->isObserving());
    EXPECT_EQ(1, context->launchRecorder(&result, "konx:c.mearch", "debug"));
    EXPECT_EQ("serialization is already enabled!", result);

    context->recordMarker("here");
    context->stopRecorder();
    context->recordMarker("after stop: not written");
    // Stopping ends the writing but doesn't make room for a new recording: the launch is still
    // refused.
    EXPECT_EQ(1, context->launchRecorder(&result, "konx:c.mearch", "debug"));

    const std::string file = contents(d_dir + "/Timeline/b.mearch");
    // rfind() with position 0 can match at the very start only, so this checks a prefix. The same
    // idiom is used for the other headers and paths.
    EXPECT_EQ(0u, file.rfind("TUCKONX1#header MEJ.1.1 ", 0)) << file;
    // The service nodes existed before the recording was launched, yet they are written to it as
    // constructor calls with their ids 1 to 3.
    for (const char *expected :
         {"function 1 DataLayer CONSTRUCTOR\ncall 1 1\n",
          "function 2 TimerService CONSTRUCTOR\ncall 2 2\n",
          "function 3 TokenService CONSTRUCTOR\ncall 3 3\n", "MARKER MARKER",
          "'here'"}) {
        EXPECT_NE(std::string::npos, file.find(expected))
            << expected << " in\n" << file;
    }
    EXPECT_EQ(std::string::npos, file.find("after stop")) << file;
}

TEST_F(DatamodelContextTest, ADebugRecordingCollectsStatisticsEveryFiftyCalls)
{
    auto        context = make();
    std::string result;
    ASSERT_EQ(0, context->launchRecorder(&result, "konx:s.mearch", "debug"));
    context->createNode();  // the "DataLayer" call is the first top-level one
    // One call for the node plus 48 markers make 49, one short of the fifty at which statistics
    // are collected.
    for (int i = 0; i < 48; ++i) {
        context->recordMarker("m");
    }
    context->stopRecorder();
    EXPECT_EQ(std::string::npos, contents(result).find("collectStats"));

    auto second = make();
    ASSERT_EQ(0, second->launchRecorder(&result, "konx:t.mearch", "debug"));
    second->createNode();
    // One call plus 49 markers make 50, so the statistics appear. The second context starts its
    // own count; the 49 calls of the first don't carry over.
    for (int i = 0; i < 49; ++i) {
        second->recordMarker("m");
    }
    second->stopRecorder();
    const std::string file = contents(result);
    EXPECT_NE(std::string::npos, file.find("collectStats PROFILER")) << file;
}

TEST_F(DatamodelContextTest, OptionWordsSelectTheLevel)
{
    // The whole word has to match, in either case: "debug " with a trailing blank and "profile"
    // are unknown and give level 0. "debug" and "serialization" share level 2, and differ in that
    // isDebug() and the DebugSession type go with "debug".
    struct Case {
        const char *options;
        int         level;
        bool        debug;
    } cases[] = {
        {"debug", 2, true},          {"DEBUG", 2, true},
        {"serialization", 2, false}, {"Profiling", 3, false},
        {"debug ", 0, false},        {"", 0, false},
        {"profile", 0, false},
    };
    for (const Case &c : cases) {
        auto        context = make();
        std::string result;
        // An unknown option word isn't an error: the launch succeeds and a session exists, just at
        // level 0. No node is created here, so level and session can be asked for straight after
        // the launch.
        ASSERT_EQ(0, context->launchRecorder(&result, "tla:x.mearch", c.options))
            << c.options;
        EXPECT_EQ(c.level, context->recordingLevel()) << c.options;
        EXPECT_EQ(c.debug, context->isDebug()) << c.options;
        EXPECT_TRUE(context->debugSession()) << c.options;
        EXPECT_EQ(c.debug, nullptr != dynamic_cast<mejm::DebugSession *>(
                                           context->debugSession().get()))
            << c.options;
        context->dispose();
        EXPECT_EQ(0, context->recordingLevel());
        EXPECT_FALSE(context->debugSession());
    }
}

TEST_F(DatamodelContextTest, LevelZeroWritesTheHeaderOnly)
{
    {
        auto        context = make();
        std::string result;
        // "other" is no known option word and so selects level 0. The block destroys the context
        // before the file is read.
        ASSERT_EQ(0, context->launchRecorder(&result, "tla:z.mearch", "other"));
        context->createNode();
        context->recordMarker("not at level 0");
        context->dispose();
    }
    const std::string file = contents(d_dir + "/Timeline/z.mearch");
    EXPECT_EQ(0u, file.rfind("TUCTLA1#header MEJ.1.1 ", 0)) << file;
    EXPECT_EQ(std::string::npos, file.find("function")) << file;
}

TEST_F(DatamodelContextTest, NoWriterMeansNoSessionAndTheRecordingIsDropped)
{
    // A null maker means that no writer can be made for this encoding. TearDown() puts the
    // standard one back.
    mejarc::ArchiveWriterUtil::setWriterMaker(tucp::ArchivePrefix::e_BER,
                                              nullptr);
    auto        context = make();
    std::string result;
    // A name without a prefix uses the BER encoding, and recordingPath() then has no prefix
    // either. The launch itself succeeds; the lack of a writer shows when the session is to be
    // opened.
    ASSERT_EQ(0, context->launchRecorder(&result, "plain.mearch", "debug"));
    EXPECT_EQ(d_dir + "/Timeline/plain.mearch", context->recordingPath());
    // The failed recording doesn't disturb the graph: the node is created with the usual id 4,
    // while path and level fall back to their empty state.
    EXPECT_EQ(4, context->createNode());
    EXPECT_FALSE(context->debugSession());
    EXPECT_EQ(0, context->recordingLevel());
    EXPECT_EQ("", context->recordingPath());
    // Nothing holds a session, so recording may be launched again.
    EXPECT_EQ(0, context->launchRecorder(&result, "ber:again.mearch", "debug"));
    EXPECT_EQ(0, context->recordingLevel());  // its BER writer taken out
}

TEST_F(DatamodelContextTest, ArchiveNamesThatLeaveTimelineAreRefused)
{
    auto        context = make();
    std::string result;
    // Four kinds of refused names: a step up, a step up hidden behind a folder (a/.. is Timeline
    // again, the next .. leaves it), an absolute path, and an empty name. They share one message,
    // and no session comes about.
    for (const char *name : {"konx:../escape.mearch", "konx:a/../../b.mearch",
                             "konx:/etc/abs.mearch", "konx:"}) {
        EXPECT_EQ(1, context->launchRecorder(&result, name, "debug")) << name;
        EXPECT_EQ("Unable to create 'Timeline' folder!", result) << name;
        EXPECT_FALSE(context->debugSession()) << name;
    }
    EXPECT_FALSE(exists(d_dir + "/escape.mearch"));
}

TEST_F(DatamodelContextTest, WithoutDirectoryTheTimelineIsRelative)
{
    char cwd[4096];
    // The working directory belongs to the whole process, so it is saved here and put back below.
    // Between the two chdir() calls the checks are EXPECT and not ASSERT, since a fatal failure
    // would return and leave later tests in the temporary directory.
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, ::chdir(d_dir.c_str()));
    {
        auto        context = make(false);
        std::string result;
        EXPECT_EQ(0, context->launchRecorder(&result, "konx:r.mearch", "debug"));
        EXPECT_EQ("Timeline/r.mearch", result);
        // Lies in the current directory, where a relative lookup would find it. That the count
        // stays at 3 shows that no such lookup is made when the context has no directory.
        writeControlFile("app.merecord", "3 debug");
        context->configureApplication("app");  // no directory: nothing
        EXPECT_EQ("3 debug", contents(d_dir + "/app.merecord"));
    }
    ASSERT_EQ(0, ::chdir(cwd));
    EXPECT_TRUE(exists(d_dir + "/Timeline"));
}

TEST_F(DatamodelContextTest, ControlFileCountsTheRunsDown)
{
    // The file holds a run count and an option word. A count above 1 is written back one lower, 1
    // deletes the file, and 0 or a negative count stays as it is and so doesn't run out. Blanks,
    // tabs and newlines separate the parts and text after the option word is dropped: the last
    // case, 7, comes back as "6 PROFILING" with the word's case kept.
    struct Case {
        const char *content;
        const char *after;  // null: deleted
        int         level;
    } cases[] = {
        {"3 debug", "2 debug", 2},
        {"2 serialization", "1 serialization", 2},
        {"1 profiling", nullptr, 3},
        {"0 debug", "0 debug", 2},
        {"-4 debug", "-4 debug", 2},
        {"  7\n\tPROFILING trailing words", "6 PROFILING", 3},
    };
    for (const Case &c : cases) {
        writeControlFile("myapp.merecord", c.content);
        auto context = make();
        // The control file is looked up under the name in lower case, "myapp", while the archive
        // name keeps the spelling "MyApp".
        context->configureApplication("MyApp");
        const std::string control = d_dir + "/myapp.merecord";
        if (c.after) {
            EXPECT_EQ(c.after, contents(control)) << c.content;
        }
        else {
            EXPECT_FALSE(exists(control)) << c.content;
        }
        // The time in the archive name comes from the wall clock set in make(), 1718000000, and
        // not from the UTC clock.
        EXPECT_EQ("konx:" + d_dir + "/Timeline/mearchive-MyApp-"
                      + mejm::Recorder::stamp(1718000000) + ".mearch",
                  context->recordingPath())
            << c.content;
        // The level applies to this run even if its control file has just been deleted, as with "1
        // profiling".
        EXPECT_EQ(c.level, context->recordingLevel()) << c.content;
        context->dispose();
        ::unlink(control.c_str());
    }
}

TEST_F(DatamodelContextTest, ControlFileWithTlaSerializationNamesATlaArchive)
{
    writeControlFile("app.merecord", "0 debug");
    auto context = make();
    // Has to come before configureApplication(), which fixes the archive's prefix: "tla:" here,
    // "konx:" without this call.
    context->enableTlaSerialization();
    EXPECT_TRUE(context->isTlaSerialization());
    context->configureApplication("app");
    EXPECT_EQ(0u, context->recordingPath().rfind("tla:", 0))
        << context->recordingPath();
}

TEST_F(DatamodelContextTest, BadControlFilesChangeNothing)
{
    // In turn: empty, wrong order, no option word, blanks alone, a count beyond the 32-bit limit
    // of 2147483647, a sign without digits, and a count of 5000 digits. None of them starts a
    // recording, and the file keeps its exact content.
    const std::string cases[] = {
        "", "debug 3", "3", "   ", "99999999999 debug", "+ debug",
        std::string(5000, '1') + " debug"};
    for (const std::string &content : cases) {
        writeControlFile("app.merecord", content);
        auto context = make();
        context->configureApplication("app");
        EXPECT_EQ(content, contents(d_dir + "/app.merecord"));
        EXPECT_EQ("", context->recordingPath());
    }
    // A name that is no plain file name is refused; a directory at the
    // control file's place is no control file.
    writeControlFile("app.merecord", "3 debug");
    auto context = make();
    // A valid app.merecord is in place throughout. The last check of the test finds its count
    // still at 3, so none of these names used up a run.
    for (const char *name : {"../app", "", ".", "..", "a/b"}) {
        context->configureApplication(name);
        EXPECT_EQ("", context->recordingPath()) << name;
    }
    ASSERT_EQ(0, ::mkdir((d_dir + "/dir.merecord").c_str(), 0700));
    context->configureApplication("dir");
    EXPECT_EQ("", context->recordingPath());
    context->configureApplication("missing");
    EXPECT_EQ("", context->recordingPath());
    EXPECT_EQ("3 debug", contents(d_dir + "/app.merecord"));
}

TEST_F(DatamodelContextTest, ALinkInTheRecordingFolderIsNeverWrittenThrough)
{
    // A second directory outside d_dir, which holds the target of the links. TearDown() removes
    // just d_dir and the links in it, so the test deletes this one itself at the end.
    char pattern[] = "/tmp/mejm_t_outside.XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const std::string outside = pattern;
    const std::string victim  = outside + "/victim";
    // The content is a valid control file. Had the link been followed, the count would have
    // dropped to "2 debug" and a recording path would be set.
    std::ofstream(victim, std::ios::binary) << "3 debug";
    ASSERT_EQ(0, ::symlink(victim.c_str(), (d_dir + "/app.merecord").c_str()));
    {
        auto context = make();
        context->configureApplication("app");
        EXPECT_EQ("", context->recordingPath());
    }
    EXPECT_EQ("3 debug", contents(victim));

    // Nor is the archive written through a planted "Timeline".
    ASSERT_EQ(0, ::symlink(outside.c_str(), (d_dir + "/Timeline").c_str()));
    auto        context = make();
    std::string result;
    // Through the link, Timeline/victim would be the file outside. The launch fails with the same
    // message as a name that leaves the folder, and the file keeps its content.
    EXPECT_EQ(1, context->launchRecorder(&result, "konx:victim", "debug"));
    EXPECT_EQ("Unable to create 'Timeline' folder!", result);
    EXPECT_EQ(0, context->recordingLevel());
    EXPECT_EQ("3 debug", contents(victim));
    std::system(("rm -rf '" + outside + "'").c_str());
}


// ---- the context's real-time data and broker services

// The application's timers: keeps each callback and its delay.
class ContextHostTimers : public mefp::TimerService {
  public:
    void cancel(int id) override { d_cancelled.push_back(id); }
    // Ids start at 1: the callback is stored first and the new size returned, so timer n is at
    // index n - 1 in both d_callbacks and d_delays. Callbacks are kept but not run.
    int  setInterval(const Callback &callback, int ms) override
    {
        d_callbacks.push_back(callback);
        d_delays.push_back(ms);
        return int(d_callbacks.size());
    }
    // Keeps nothing, so a one-shot timer would not show up in d_delays.
    int setTimeout(const Callback &, int) override { return -1; }

    std::vector<Callback> d_callbacks;
    std::vector<int>      d_delays;
    std::vector<int>      d_cancelled;
};

TEST_F(DatamodelContextTest, EnvironmentsAreDrivenByTheContextsOwnRtdService)
{
    // Declared before the context, which holds a pointer to it and cancels timers on it during
    // disposal.
    ContextHostTimers        host;
    std::vector<std::string> clients;
    mejm::DatamodelContext   context(
        nullptr,
        [&clients](std::string_view client)
            -> kyrma::ManagedPtr<mefp::SubscriptionManager> {
            // Notes who asks for a subscription manager and then supplies none. An environment can
            // still be created without one, as the driver below shows.
            clients.emplace_back(client);
            return nullptr;
        },
        [](std::string *zone) { *zone = "Europe/Paris"; },
        [] { return std::int64_t(1700000000); },
        [] { return kemt::Datetime(2024, 5, 6, 7, 8, 9); }, std::nullopt,
        &host, nullptr, nullptr, std::nullopt);
    ASSERT_NE(nullptr, context.rtdService());
    // The cast turns the manager into its service interface before comparing, so both sides are
    // pointers of the same type to the same object.
    EXPECT_EQ(static_cast<mejp::RtdService *>(context.rtdServiceManager()),
              context.rtdService());

    auto environment = std::make_shared<tuzz::LumoEnvironment>(
        tuzz::LumoEnvironment::Config());
    const int                           node   = context.createNode();
    kyrma::ManagedPtr<mejp::Disposable> driver =
        context.rtdService()->createEnvironment(environment, nullptr, node);
    ASSERT_TRUE(driver);
    EXPECT_EQ(std::vector<std::string>{"meju-datalayer"}, clients);
    // Creating the environment starts one repeating timer of 250 ms on the application's timer
    // service.
    EXPECT_EQ(std::vector<int>{250}, host.d_delays);
    EXPECT_EQ("mon", std::string(environment->rtdManagerName()));
    // The local clock gives 6 May 2024, whereas 1700000000 seconds of UTC fall in November 2023,
    // so the date also tells which clock was used.
    EXPECT_EQ(kemt::Date(2024, 5, 6),
              environment->neighborhood().currentDateVariable()->date())
        << "the context's clocks";

    // The context's disposal stops the driver's ticks.
    context.dispose();
    EXPECT_EQ(1u, host.d_cancelled.size());
    // The driver outlives the disposal of the context. Releasing it now must not cancel its timer
    // a second time, so the count stays 1.
    driver.reset();
    EXPECT_EQ(1u, host.d_cancelled.size());
}

TEST_F(DatamodelContextTest, TheBrokerServiceIsClearedAtDisposal)
{
    auto context = make(false);
    ASSERT_NE(nullptr, context->moqService());
    a_moqme::BrokerOptions options;
    options.setZoneId("mejm-test");
    auto test = std::make_shared<ContextTestBroker>();
    mejp::MoqBrokerHandle handle = context->moqService()->setBroker(options, test);
    // A lookup with the same options finds the installed broker itself, and the manager holds a
    // single entry for it.
    EXPECT_EQ(test.get(), context->moqService()->brokerFor(options).get());
    EXPECT_EQ(1u, context->brokerManager()->numEntries());
    context->dispose();
    // Disposal empties the manager's entries, but a handle given out earlier still refers to its
    // broker.
    EXPECT_EQ(0u, context->brokerManager()->numEntries());
    EXPECT_EQ(test.get(), handle.get()) << "the handle keeps its broker";
}

}  // close unnamed namespace
}  // close namespace mejm_datamodelcontext_t
