/*
 * Follows a data-layer object through its life on a test context and session: node creation,
 * registration, recorded calls, disposal or detachment, and destruction. A minimal concrete class
 * counts its releases, while the context counts the nodes made and removed. The fixture sets
 * recording level 2 before a test body runs, but an object takes over level and session only in
 * `initRecording`. Recorded calls are then checked as pairs of log lines, a "begin" with node id
 * and call name, followed by "end call".
 */
#include <mejpi_objectpartialimp.h>

#include <mejpi_testcontext.h>

#include <tucp_testsession.h>

#include <mefp_allocationinstrumenter.h>

#include <zukp_testscriptobject.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

// The smallest concrete object. Its constructor leaves out `initRecording`, so a test can look at
// the object before and after recording starts.
class Sample : public mejpi::ObjectPartialImp<Sample, mejgc::Object> {
  public:
    static constexpr const char k_OBJECT_TYPE[] = "ExpressionTrigger";

    Sample(mejgc::Context *context, kyrma::Allocator *allocator = nullptr)
    : ObjectPartialImp(nullptr, context, allocator)
    {
        setName("sample");
    }

    void releaseResources() override { ++d_released; }

    // Goes up with each `releaseResources`, so a teardown that ran twice would show as 2.
    int d_released = 0;
};

// An allocator that counts, seen as an allocation instrumenter.
class CountingAllocator : public kyrma::Allocator,
                          public mefp::AllocationInstrumenter {
  public:
    void *allocate(size_type size) override
    {
        ++d_statistics.numAllocations;
        ++d_statistics.totalAllocations;
        d_statistics.numBytes += std::uint32_t(size);
        d_statistics.totalBytes += std::uint32_t(size);
        d_statistics.maxBytes =
                        std::max(d_statistics.maxBytes, d_statistics.numBytes);
        return ::operator new(size);
    }
    void deallocate(void *address) override
    {
        // Null is passed over, so the block count falls only for memory that `allocate` counted.
        if (address) {
            --d_statistics.numAllocations;
            ::operator delete(address);
        }
    }
    Statistics statistics() const override { return d_statistics; }

  private:
    Statistics d_statistics;
};

class ObjectPartialImpTest : public ::testing::Test {
  protected:
    ObjectPartialImpTest()
    : d_session(std::make_shared<tucp::TestSession>())
    {
        d_context.setRecording(2, d_session);
    }

    // Reads through `d_session`, so it must not be called once a test has reset that pointer.
    const Lines &log() const { return d_session->writer().log(); }

    mejpi::TestContext                 d_context;
    std::shared_ptr<tucp::TestSession> d_session;
};

TEST_F(ObjectPartialImpTest, ConstructionMakesANodeThatRegistrationFills)
{
    Sample object(&d_context);
    EXPECT_EQ(1, d_context.numCreated());
    ASSERT_NE(nullptr, d_context.findNode(object.nodeId()));
    // The base constructor makes the node while the concrete class is still unbuilt, so the node
    // has no object until registration.
    EXPECT_EQ(nullptr, d_context.findNode(object.nodeId())->object());
    object.registerWithContext();
    EXPECT_EQ(&object, d_context.findNode(object.nodeId())->object());
    EXPECT_EQ("ExpressionTrigger", object.objectType());
    EXPECT_EQ("ExpressionTrigger", object.kindName());
    EXPECT_EQ("sample", object.name());
}

TEST_F(ObjectPartialImpTest, NothingIsRecordedBeforeInitRecording)
{
    // The context is already at level 2, but the object's own level is still 0 and its session
    // null.
    Sample object(&d_context);
    EXPECT_EQ("sample", object.getName());
    EXPECT_TRUE(log().empty());
}

TEST_F(ObjectPartialImpTest, MembersRecordByLevel)
{
    // The number that ends the "begin" line varies with the level: the same call gives 0 at level
    // 2 and 5 at level 3. Level 1 writes nothing.
    const struct {
        int   level;
        Lines expected;
    } cases[] = {
        {2, {"begin 1 getName 0", "end call"}},
        {3, {"begin 1 getName 5", "end call"}},
        {1, {}},
    };
    for (const auto &c : cases) {
        // A new context for each case starts the node ids at 1 again, and a new session keeps the
        // logs apart.
        mejpi::TestContext context;
        auto               session = std::make_shared<tucp::TestSession>();
        context.setRecording(c.level, session);
        Sample object(&context);
        object.initRecording();
        EXPECT_EQ("sample", object.getName());
        EXPECT_EQ(c.expected, session->writer().log()) << c.level;
    }
}

TEST_F(ObjectPartialImpTest, CommonMembersAnswerAndRecordTheirNames)
{
    Sample object(&d_context);
    object.initRecording();
    // Only `getNodeId` records; `nodeId` is the plain accessor, so this line adds one call to the
    // log.
    EXPECT_EQ(object.nodeId(), object.getNodeId());
    EXPECT_EQ("ExpressionTrigger", object.getObjectType());
    kemd::ManagedDatum statistics;
    object.statistics(&statistics);
    EXPECT_EQ(Lines({"begin 1 getNodeId 0", "end call",
                     "begin 1 getObjectType 0", "end call",
                     "begin 1 statistics 0", "end call"}),
              log());
}

TEST_F(ObjectPartialImpTest, DisposeRecordsOneShutdownAndReleasesOnce)
{
    auto object = std::make_unique<Sample>(&d_context);
    object->initRecording();
    // Taken before disposal, which sets the object's node id to 0.
    const int id = object->nodeId();
    object->dispose();
    // Stops at the disposed flag before a frame is opened, so the log gets no second "shutdown".
    object->dispose();
    // The line still shows node 1, because the frame opens before the id is cleared.
    EXPECT_EQ(Lines({"begin 1 shutdown 2", "end call"}), log());
    EXPECT_EQ(1, object->d_released);
    EXPECT_TRUE(object->isObjectDisposed());
    EXPECT_TRUE(object->isDisposed()) << "the binding base is disposed too";
    EXPECT_EQ(0, object->nodeId());
    EXPECT_EQ(nullptr, object->context());
    EXPECT_EQ(nullptr, d_context.findNode(id));
    EXPECT_EQ(1, d_context.numRemoved());
    // The destructor removes a node only if the object was never disposed, so the count stays at
    // 1.
    object.reset();
    EXPECT_EQ(1, d_context.numRemoved()) << "destruction leaves the context";
}

TEST_F(ObjectPartialImpTest, SessionLivesUntilTheShutdownEnds)
{
    // Under the address sanitizer an end written after the session went
    // would be caught here.
    {
        Sample object(&d_context);
        object.initRecording();
        // Drops the context's reference to the session; the fixture's own goes next.
        d_context.setRecording(2, nullptr);
        d_session.reset();  // the object holds the last reference
        // Disposal clears the object's reference while the shutdown frame is open, so the frame
        // must keep the session until "end call" is written.
        object.dispose();
        EXPECT_EQ(nullptr, object.debugSession());
    }
}

TEST_F(ObjectPartialImpTest, ContextDisposedKeepsTheNode)
{
    Sample object(&d_context);
    object.initRecording();
    const int id = object.nodeId();
    // Takes the same shutdown path as `dispose`, but leaves the node in the context.
    object.detach();
    EXPECT_EQ(1, object.d_released);
    EXPECT_EQ(0, d_context.numRemoved());
    EXPECT_NE(nullptr, d_context.findNode(id));
    EXPECT_EQ(Lines({"begin " + std::to_string(id) + " shutdown 2",
                     "end call"}),
              log());
    // Disposal after detachment finds the flag set and returns, so the resources are not released
    // again.
    object.dispose();
    EXPECT_EQ(1, object.d_released);
}

TEST_F(ObjectPartialImpTest, DestroyingAnUndisposedObjectRemovesItsNode)
{
    int id = 0;
    {
        Sample object(&d_context);
        // Kept outside the block to look the node up after the object is gone.
        id = object.nodeId();
    }
    EXPECT_EQ(1, d_context.numRemoved());
    EXPECT_EQ(nullptr, d_context.findNode(id));
}

TEST_F(ObjectPartialImpTest, StatisticsHoldTheAllocatorCountersWhenItCounts)
{
    {
        Sample             plain(&d_context);
        kemd::ManagedDatum statistics;
        plain.statistics(&statistics);
        ASSERT_EQ(kemd::Datum::e_MAP, statistics.datum().type());
        // Without an instrumenter nothing is pushed, yet the result is still a map, an empty one.
        EXPECT_EQ(0, statistics.datum().theMap().size());
    }
    // Declared outside the block so that it outlives the object allocating from it.
    CountingAllocator counting;
    {
        Sample             object(&d_context, &counting);
        kemd::ManagedDatum statistics;
        object.statistics(&statistics);
        const char *keys[] = {"maxBytes", "numAllocations", "numBytes",
                              "totalAllocations", "totalBytes"};
        int         i      = 0;
        for (const auto &entry : statistics.datum().theMap()) {
            // Stops the test before `keys` is read past its end; the count after the loop catches
            // missing entries.
            ASSERT_LT(i, 5);
            EXPECT_EQ(keys[i], entry.key());
            EXPECT_EQ(kemd::Datum::e_INTEGER, entry.value().type());
            ++i;
        }
        EXPECT_EQ(5, i);
    }
}

TEST_F(ObjectPartialImpTest, ReferencesHoldTheContextsScriptObject)
{
    Sample                                 object(&d_context);
    std::pmr::vector<zukp::ScriptObject *> references;
    object.getReferences(&references);
    // The context has no script object yet, and a null handle is not added.
    EXPECT_TRUE(references.empty());
    zukp::TestScriptObject handle;
    d_context.setScriptHandle(&handle);
    // The call appends without clearing; the vector was still empty, so it now holds just the
    // handle.
    object.getReferences(&references);
    EXPECT_EQ(std::pmr::vector<zukp::ScriptObject *>({&handle}), references);
}

}  // close unnamed namespace
