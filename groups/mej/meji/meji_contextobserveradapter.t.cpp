/*
 * Checks the order in which the adapter reports node and link events. A small graph changes a real
 * node registry and passes each change straight to one observer; a recorder derived from the
 * adapter turns every hook call into a text line. The tests create, link, make ready and remove
 * nodes, then compare the whole log, so a missing, extra or misplaced report fails. Node ids count
 * up from 1 in each test, which is why the expected lines can name them.
 */
#include <meji_contextobserveradapter.h>

#include <meji_nodesregistry.h>

#include <mejgc_context.h>
#include <mejgc_contextnode.h>
#include <mejgc_object.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace contextobserveradapter_test {

typedef std::vector<std::string> Lines;

// The graph of a context and the events it tells one observer, in the
// context's order (after each registry change; a removed node before it
// is destroyed).
class Graph : public mejgc::Context {
  public:
    explicit Graph(mejgc::ContextObserver *observer)
    : d_observer_p(observer)
    {
    }
    // Ignored, as is the removal below: the one observer is fixed at construction.
    void addObserver(mejgc::ContextObserver *) override {}
    void removeObserver(mejgc::ContextObserver *) override {}
    int  createNode() override
    {
        NodesRegistry::NodeImp *node = d_nodes.createNode();
        d_observer_p->nodeCreated(node);
        return node->id();
    }
    void removeNode(int id) override
    {
        // `node` owns the removed node until the end of this function, so the observer can still
        // read its id.
        NodesRegistry::NodePtr node = d_nodes.removeNode(id);
        d_observer_p->nodeRemoved(node.get());
    }
    void link(int from, int to) override
    {
        // The registry returns the two nodes as a pair, parent first, in the order the observer
        // takes them.
        auto nodes = d_nodes.link(from, to);
        d_observer_p->nodesLinked(nodes.first, nodes.second);
    }
    void unlink(int from, int to) override
    {
        auto nodes = d_nodes.unlink(from, to);
        d_observer_p->nodesUnlinked(nodes.first, nodes.second);
    }
    void setNodeObject(int id, mejgc::Object *object) override
    {
        d_observer_p->nodeObjectChanged(d_nodes.setNodeObject(id, object));
    }
    int numNodes() const override { return d_nodes.numNodes(); }
    kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> nodes() const override
    {
        return d_nodes.nodes();
    }
    // The adapter calls this to find the other end of a held-back link, so the answer must reflect
    // earlier removals.
    mejgc::ContextNode *findNode(int id) const override
    {
        return d_nodes.findNode(id);
    }
    zukp::ScriptObject *scriptHandle() const override { return nullptr; }
    const std::shared_ptr<tucp::Session> &debugSession() override
    {
        return d_session;
    }
    int  recordingLevel() override { return 0; }
    void reportError(std::string_view) override {}

    // Creates a node and sets an object on it.
    int readyNode()
    {
        // Creation makes the id pending in the adapter; setting the object then clears it and logs
        // "ready".
        const int id = createNode();
        setNodeObject(id, &d_object);
        return id;
    }
    void makeReady(int id) { setNodeObject(id, &d_object); }

  private:
    typedef meji::NodesRegistry NodesRegistry;
    struct AnObject : mejgc::Object {
        void detach() override {}
        int  nodeId() const override { return 0; }
        std::string_view kindName() const override { return "Object"; }
        std::string_view name() const override { return "o"; }
        kyrma::Allocator *allocator() const override { return nullptr; }
    };

    mejgc::ContextObserver        *d_observer_p;
    NodesRegistry                  d_nodes;
    std::shared_ptr<tucp::Session> d_session;
    // One object serves all nodes: the adapter never looks at it, only at the fact that it was
    // set.
    AnObject                       d_object;
};

// Logs each hook call as one line, such as "linked 1 2" for parent 1 and child 2.
class Recorder : public meji::ContextObserverAdapter {
  public:
    void onNodeReady(const mejgc::ContextNode *node) override
    {
        d_log.push_back("ready " + std::to_string(node->id()));
    }
    void onNodeRemoved(const mejgc::ContextNode *node) override
    {
        d_log.push_back("removed " + std::to_string(node->id()));
    }
    void onNodesLinked(const mejgc::ContextNode *parent,
                       const mejgc::ContextNode *child) override
    {
        d_log.push_back("linked " + std::to_string(parent->id()) + " " +
                        std::to_string(child->id()));
    }
    void onNodesUnlinked(const mejgc::ContextNode *parent,
                         const mejgc::ContextNode *child) override
    {
        d_log.push_back("unlinked " + std::to_string(parent->id()) + " " +
                        std::to_string(child->id()));
    }

    Lines d_log;
};

// Joins a recorder and a graph that point at each other. The recorder is declared first, so it
// exists before the graph is given its address and outlives it.
class ContextObserverAdapterTest : public ::testing::Test {
  protected:
    ContextObserverAdapterTest()
    : d_graph(&d_recorder)
    {
        // Without the context the adapter could not look up the other end, and held-back links
        // between two different nodes would stay stored.
        d_recorder.setContext(&d_graph);
    }
    Recorder d_recorder;
    Graph    d_graph;
};

TEST_F(ContextObserverAdapterTest, LinksOfReadyNodesAreReportedAtOnce)
{
    const int parent = d_graph.readyNode();
    const int child  = d_graph.readyNode();
    d_graph.link(parent, child);
    d_graph.unlink(parent, child);
    EXPECT_EQ(Lines({"ready 1", "ready 2", "linked 1 2", "unlinked 1 2"}),
              d_recorder.d_log);
    EXPECT_EQ(0, d_recorder.numDeferredLinks());
}

// Three events are stored while node 2 waits. When it becomes ready, each one is erased and
// reported in turn with the index still at 0, so link, unlink, link come out in the order they
// went in.
TEST_F(ContextObserverAdapterTest, ALinkWaitsUntilThePendingChildIsReady)
{
    const int parent = d_graph.readyNode();
    const int child  = d_graph.createNode();
    EXPECT_TRUE(d_recorder.isPending(child));
    d_graph.link(parent, child);
    d_graph.unlink(parent, child);
    d_graph.link(parent, child);
    EXPECT_EQ(Lines({"ready 1"}), d_recorder.d_log);
    d_graph.makeReady(child);
    EXPECT_EQ(Lines({"ready 1", "ready 2", "linked 1 2", "unlinked 1 2",
                     "linked 1 2"}),
              d_recorder.d_log);
    EXPECT_FALSE(d_recorder.isPending(child));
    EXPECT_EQ(0, d_recorder.numDeferredLinks());
}

// When node 2 becomes ready, the stored link's other end, node 1, is still pending, so the entry
// is skipped and kept. It goes out only after "ready 1", with parent and child in their original
// places.
TEST_F(ContextObserverAdapterTest, ALinkBetweenTwoPendingNodesWaitsForBoth)
{
    const int parent = d_graph.createNode();
    const int child  = d_graph.createNode();
    d_graph.link(parent, child);
    d_graph.makeReady(child);
    EXPECT_EQ(Lines({"ready 2"}), d_recorder.d_log) << "the parent waits";
    d_graph.makeReady(parent);
    EXPECT_EQ(Lines({"ready 2", "ready 1", "linked 1 2"}), d_recorder.d_log);
}

TEST_F(ContextObserverAdapterTest, RemovedNodesAndTheirHeldBackLinks)
{
    const int parent = d_graph.readyNode();
    const int child  = d_graph.createNode();
    d_graph.link(parent, child);
    d_graph.unlink(parent, child);
    d_graph.removeNode(parent);
    d_graph.makeReady(child);
    EXPECT_EQ(Lines({"ready 1", "removed 1", "ready 2"}), d_recorder.d_log)
        << "links to a removed node are not reported";
    // Node 1 is not pending but is no longer found, so the scan steps over both entries and leaves
    // them stored.
    EXPECT_EQ(2, d_recorder.numDeferredLinks());

    // This third node has no object when it goes; removal is passed on without a look at the
    // pending set.
    const int early = d_graph.createNode();
    d_graph.removeNode(early);
    EXPECT_EQ("removed 3", d_recorder.d_log.back())
        << "removed without ever being ready";
}

}  // close namespace contextobserveradapter_test
