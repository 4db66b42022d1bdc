/*
 * Checks the registry through its public calls: ids, edges in both directions, removal, unknown
 * ids, the shared empty iterator and the order of events in `clear`. Nodes are reached both by the
 * returned pointers and by the ids they are expected to get, counting from 1 in each fresh
 * registry. Each test ends by calling `clear`, since the registry's destructor alone would not run
 * the nodes' destructors.
 */
#include <meji_nodesregistry.h>

#include <mejgc_object.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using Node = meji::NodesRegistry::NodeImp;

// Drains the iterator into an ordered set, because the order of an unordered container is
// unspecified and must not decide a comparison. A node yielded twice would not show here.
std::set<int> idsOf(kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> it)
{
    std::set<int> ids;
    while (it->hasNext()) {
        ids.insert(it->next()->id());
    }
    return ids;
}

// Notes, at the moment of `detach`, how many nodes the registry still reports. The start value -1
// keeps "never told" apart from "told while empty", which gives 0.
class DetachCounter : public mejgc::Object {
  public:
    explicit DetachCounter(meji::NodesRegistry *registry) : d_registry_p(registry) {}
    void detach() override
    {
        ++d_detached;
        d_nodesSeen = d_registry_p->numNodes();
    }
    int               nodeId() const override { return 0; }
    std::string_view  kindName() const override { return "Table"; }
    std::string_view  name() const override { return "t"; }
    kyrma::Allocator *allocator() const override { return nullptr; }

    meji::NodesRegistry *d_registry_p;
    int                  d_detached  = 0;
    int                  d_nodesSeen = -1;
};

TEST(NodesRegistryTest, IdsCountUpAndAreNeverReused)
{
    meji::NodesRegistry registry;
    EXPECT_EQ(1, registry.createNode()->id());
    EXPECT_EQ(2, registry.createNode()->id());
    EXPECT_EQ(3, registry.createNode()->id());
    // The returned pointer is a temporary, so node 2 is destroyed within this statement.
    EXPECT_TRUE(registry.removeNode(2));
    EXPECT_EQ(4, registry.createNode()->id());
    // Four nodes were created and one removed.
    EXPECT_EQ(3, registry.numNodes());
    EXPECT_EQ(nullptr, registry.findNode(2));
    EXPECT_EQ((std::set<int>{1, 3, 4}), idsOf(registry.nodes()));
    registry.clear();
}

TEST(NodesRegistryTest, LinkIsASetOfEdgesBothWays)
{
    meji::NodesRegistry registry;
    Node *a = registry.createNode();
    Node *b = registry.createNode();
    EXPECT_EQ(std::make_pair(a, b), registry.link(1, 2));
    // The repeated link must be absorbed by the sets, so the counts below stay at 1.
    registry.link(1, 2);
    EXPECT_EQ(1, a->numDependents());
    EXPECT_EQ(0, a->numDependencies());
    EXPECT_EQ(1, b->numDependencies());
    EXPECT_EQ((std::set<int>{2}), idsOf(a->dependents()));
    EXPECT_EQ((std::set<int>{1}), idsOf(b->dependencies()));

    EXPECT_EQ(std::make_pair(a, b), registry.unlink(1, 2));
    EXPECT_EQ(0, a->numDependents());
    EXPECT_EQ(0, b->numDependencies());
    // Unlinking again changes nothing and still answers with both nodes.
    EXPECT_EQ(std::make_pair(a, b), registry.unlink(1, 2));
    registry.clear();
}

TEST(NodesRegistryTest, UnknownIdsLeaveTheGraphIntact)
{
    meji::NodesRegistry registry;
    Node *a = registry.createNode();
    DetachCounter object(&registry);
    // Spelled out with its type so that it compares directly with the pairs returned by `link` and
    // `unlink`.
    const std::pair<Node *, Node *> none(nullptr, nullptr);
    EXPECT_EQ(none, registry.link(1, 9));
    EXPECT_EQ(none, registry.link(9, 1));
    EXPECT_EQ(none, registry.unlink(9, 1));
    EXPECT_EQ(nullptr, registry.setNodeObject(9, &object));
    EXPECT_FALSE(registry.removeNode(9));
    // Each failed link had node 1 as its one valid end, so a half-made edge would show up in one
    // of these two counts.
    EXPECT_EQ(0, a->numDependents());
    EXPECT_EQ(0, a->numDependencies());
    EXPECT_EQ(1, registry.numNodes());
    registry.clear();
}

TEST(NodesRegistryTest, RemovalTakesTheNodeOutOfItsNeighboursOnly)
{
    meji::NodesRegistry registry;
    Node *a = registry.createNode();
    Node *b = registry.createNode();
    Node *c = registry.createNode();
    registry.link(1, 2);  // b depends on a
    registry.link(2, 3);  // c depends on b
    meji::NodesRegistry::NodePtr removed = registry.removeNode(2);
    ASSERT_TRUE(removed);
    EXPECT_EQ(b, removed.get());
    EXPECT_EQ(0, a->numDependents());
    EXPECT_EQ(0, c->numDependencies());
    // The removed node still names its former neighbours.
    EXPECT_EQ((std::set<int>{3}), idsOf(removed->dependents()));
    EXPECT_EQ((std::set<int>{1}), idsOf(removed->dependencies()));
    // Gives the node back while the pool still exists. The map no longer holds it, so `clear` does
    // not destroy it a second time.
    removed.reset();
    registry.clear();
}

TEST(NodesRegistryTest, EmptySetsGiveTheSharedEmptyIterator)
{
    kyrma::TestAllocator allocator;
    meji::NodesRegistry  registry(&allocator);
    EXPECT_FALSE(registry.nodes()->hasNext());
    Node *a = registry.createNode();
    kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> first  = a->dependents();
    kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> second = a->dependencies();
    EXPECT_FALSE(first->hasNext());
    // Equal addresses show that both empty sets were answered with the same static object.
    EXPECT_EQ(first.get(), second.get());
    registry.clear();
}

TEST(NodesRegistryTest, ClearDetachesObjectsWithTheRegistryAlreadyEmpty)
{
    kyrma::TestAllocator allocator;
    {
        meji::NodesRegistry registry(&allocator);
        DetachCounter       object(&registry);
        registry.createNode();
        registry.createNode();
        EXPECT_TRUE(registry.setNodeObject(2, &object));
        EXPECT_EQ(&object, registry.findNode(2)->object());
        registry.link(1, 2);
        registry.clear();
        // Node 1 has no object, so clearing two nodes makes just one `detach` call.
        EXPECT_EQ(1, object.d_detached);
        EXPECT_EQ(0, object.d_nodesSeen);
        EXPECT_EQ(0, registry.numNodes());
        // Ids 1 and 2 were given out before the clear, and the count goes on from there.
        EXPECT_EQ(3, registry.createNode()->id());
        registry.clear();
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // close unnamed namespace
