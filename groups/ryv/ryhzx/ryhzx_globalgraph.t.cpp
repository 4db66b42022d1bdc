#include <ryhzx_globalgraph.h>

#include <ryhzx_global.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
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

// A computed object that, when marked, records edges into the graph it is
// given (as a compile during a notification does), so the notified list
// grows and the table may grow under it.
class RecordingGlobal : public CountingGlobal {
  public:
    void markDirty() override
    {
        CountingGlobal::markDirty();
        for (Global *read : d_reads) {
            d_graph_p->addDependency(this, read);
        }
        d_reads.clear();
    }

    GlobalGraph          *d_graph_p = nullptr;
    std::vector<Global *> d_reads;
};

TEST(GlobalGraphTest, ListGrowingDuringNotifyIsWalkedToItsEnd)
{
    GlobalGraph     graph;
    CountingGlobal  changed, late;
    RecordingGlobal first;
    std::vector<CountingGlobal> fresh(200);
    first.d_graph_p = &graph;
    graph.addDependency(&first, &changed);
    // `late` reads `changed` once `first` is notified, and 200 new keys
    // make the table grow meanwhile.
    first.d_reads.push_back(&changed);
    for (CountingGlobal &object : fresh) {
        first.d_reads.push_back(&object);
    }
    graph.addDependency(&late, &changed);
    graph.notifyDependants(&changed);
    EXPECT_EQ(2, first.d_dirty);   // listed twice by then
    EXPECT_EQ(1, late.d_dirty);
    EXPECT_EQ((GlobalGraph::List{&first, &late, &first}),
              graph.dependants().at(&changed));
    EXPECT_EQ(201u, graph.dependants().size());
}

// The graph against a plain model (ordered maps of lists) over random
// edges, unlinks and removals: both maps hold the same lists, in order, and
// a notification marks the modelled dependants.
TEST(GlobalGraphTest, RandomOperationsMatchAPlainModel)
{
    typedef std::map<Global *, std::vector<Global *>> Model;

    const auto unlinkModel = [](Global *object, Model *map, Model *mirror) {
        auto entry = map->find(object);
        if (entry == map->end()) {
            return;
        }
        for (Global *other : entry->second) {
            auto mirrored = mirror->find(other);
            if (mirrored == mirror->end()) {
                continue;
            }
            auto &list  = mirrored->second;
            auto  found = std::find(list.begin(), list.end(), object);
            if (found != list.end()) {
                list.erase(found);
            }
        }
        map->erase(entry);
    };
    const auto same = [](const GlobalGraph::Map &map, const Model &model) {
        if (map.size() != model.size()) {
            return false;
        }
        for (const auto &[key, list] : model) {
            auto found = map.find(key);
            if (found == map.end()
                || !std::equal(found->second.begin(), found->second.end(),
                               list.begin(), list.end())) {
                return false;
            }
        }
        return true;
    };

    kyrma::TestAllocator allocator;
    std::mt19937         random(7);
    for (int round = 0; round < 20; ++round) {
        GlobalGraph                 graph(&allocator);
        std::vector<CountingGlobal> objects(24);
        Model                       dependsOn, dependants;
        std::vector<int>            marks(objects.size(), 0);
        const auto pick = [&]() -> Global * {
            const std::size_t i = random() % (objects.size() + 1);
            return i == objects.size() ? nullptr : &objects[i];
        };
        for (int step = 0; step < 300; ++step) {
            Global *a = pick();
            Global *b = pick();
            switch (random() % 6) {
              case 0:
              case 1:
                graph.addDependency(a, b);
                dependsOn[a].push_back(b);
                dependants[b].push_back(a);
                break;
              case 2:
                graph.removeDependencies(a);
                unlinkModel(a, &dependsOn, &dependants);
                break;
              case 3:
                graph.remove(a);
                unlinkModel(a, &dependsOn, &dependants);
                unlinkModel(a, &dependants, &dependsOn);
                break;
              case 4: {
                graph.notifyDependants(a);
                auto found = dependants.find(a);
                if (found != dependants.end()) {
                    for (Global *dependant : found->second) {
                        if (dependant) {
                            ++marks[std::size_t(
                                static_cast<CountingGlobal *>(dependant)
                                - objects.data())];
                        }
                    }
                }
              } break;
              default:
                GlobalGraph::unlink(a, &graph.dependants(), &graph.dependsOn());
                unlinkModel(a, &dependants, &dependsOn);
                break;
            }
            ASSERT_TRUE(same(graph.dependsOn(), dependsOn)) << step;
            ASSERT_TRUE(same(graph.dependants(), dependants)) << step;
        }
        for (std::size_t i = 0; i < objects.size(); ++i) {
            EXPECT_EQ(marks[i], objects[i].d_dirty) << i;
        }
        // The lists take their storage from their map's allocator.
        for (const GlobalGraph::Map *map : {&graph.dependsOn(), &graph.dependants()}) {
            for (const auto &entry : *map) {
                EXPECT_EQ(map->get_allocator().resource(),
                          entry.second.get_allocator().resource());
            }
        }
        graph.clear();
        EXPECT_TRUE(graph.dependsOn().empty());
        EXPECT_TRUE(graph.dependants().empty());
        EXPECT_EQ(0, allocator.numBlocksInUse());
    }
}

}  // namespace
