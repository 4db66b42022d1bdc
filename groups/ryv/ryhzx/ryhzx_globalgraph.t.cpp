#include <ryhzx_globalgraph.h>

#include <ryhzx_global.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using ryhzx::Global;
using ryhzx::GlobalGraph;

// A computed object that counts how often it was marked dirty.
class CountingGlobal : public Global {
  public:
    void markDirty() override { ++d_dirty; }
    ryhzx::Value value(kyrma::Allocator *) override { return ryhzx::Value(); }
    ryhzx::Value previousValue(kyrma::Allocator *) override
    {
        return ryhzx::Value();
    }
    std::shared_ptr<ryhzx::WeakReferenceTombstone<Global>> weakReference() override
    {
        return nullptr;
    }

    int d_dirty = 0;
};

TEST(GlobalGraphTest, EdgesAreMirrored)
{
    kyrma::TestAllocator allocator;
    {
        GlobalGraph    graph(&allocator);
        CountingGlobal formula, cell, other;
        graph.addDependency(&formula, &cell);
        graph.addDependency(&formula, &other);
        graph.addDependency(&other, &cell);
        EXPECT_EQ((GlobalGraph::List{&cell, &other}),
                  graph.dependsOn().at(&formula));
        EXPECT_EQ((GlobalGraph::List{&formula, &other}),
                  graph.dependants().at(&cell));
        EXPECT_EQ(1.0f, graph.dependants().max_load_factor());

        graph.removeDependencies(&formula);   // recompiled
        EXPECT_EQ(0u, graph.dependsOn().count(&formula));
        EXPECT_EQ((GlobalGraph::List{&other}), graph.dependants().at(&cell));
        EXPECT_TRUE(graph.dependants().at(&other).empty());

        graph.remove(&cell);   // destroyed
        EXPECT_EQ(0u, graph.dependants().count(&cell));
        EXPECT_TRUE(graph.dependsOn().at(&other).empty());
        graph.clear();
        EXPECT_TRUE(graph.dependsOn().empty());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(GlobalGraphTest, UnlinkingAnObjectWithoutEntryChangesNothing)
{
    GlobalGraph    graph;
    CountingGlobal a, b, stranger;
    graph.addDependency(&a, &b);
    GlobalGraph::unlink(&stranger, &graph.dependsOn(), &graph.dependants());
    EXPECT_EQ(1u, graph.dependsOn().size());
    EXPECT_EQ(1u, graph.dependants().size());
    EXPECT_EQ((GlobalGraph::List{&a}), graph.dependants().at(&b));
}

TEST(GlobalGraphTest, NotifySkipsNullEntries)
{
    GlobalGraph    graph;
    CountingGlobal changed, first, second;
    graph.addDependency(&first, &changed);
    graph.addDependency(nullptr, &changed);   // compiled without an owner
    graph.addDependency(&second, &changed);
    graph.notifyDependants(&changed);
    graph.notifyDependants(&first);           // nothing reads it
    EXPECT_EQ(1, first.d_dirty);
    EXPECT_EQ(1, second.d_dirty);
    EXPECT_EQ(0, changed.d_dirty);
}

}  // namespace
