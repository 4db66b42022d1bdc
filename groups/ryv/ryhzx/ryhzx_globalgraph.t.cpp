#include <ryhzx_globalgraph.h>

#include <ryhzx_global.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <random>
#include <vector>

namespace {

using ryhzx::Global;
using ryhzx::GlobalGraph;
using ryhzx::GlobalGraphPlace;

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

// An object of a numbered set that logs its number when marked and, when
// given a read, records it as an edge of its own then (as a compile during
// a notification does).
class LoggingGlobal : public CountingGlobal {
  public:
    void markDirty() override
    {
        d_log_p->push_back(d_id);
        if (d_read_p) {
            Global *read = d_read_p;
            d_read_p     = nullptr;
            d_graph_p->addDependency(this, read);
        }
    }

    int               d_id      = 0;
    std::vector<int> *d_log_p   = nullptr;
    GlobalGraph      *d_graph_p = nullptr;
    Global           *d_read_p  = nullptr;
};

// One graph and its objects, told through places or by plain lookups.
struct LoggedGraph {
    explicit LoggedGraph(std::size_t n)
    : objects(n)
    , places(n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            objects[i].d_id      = int(i);
            objects[i].d_log_p   = &log;
            objects[i].d_graph_p = &graph;
        }
    }

    Global *at(int i) { return i < 0 ? nullptr : &objects[std::size_t(i)]; }

    // The map as numbers (null as -1), in order, for comparing two graphs.
    std::map<int, std::vector<int>> numbered(const GlobalGraph::Map &map) const
    {
        const auto number = [this](const Global *object) {
            return object ? int(static_cast<const LoggingGlobal *>(object)
                                - objects.data())
                          : -1;
        };
        std::map<int, std::vector<int>> result;
        for (const auto &[key, list] : map) {
            std::vector<int> &numbers = result[number(key)];
            for (const Global *object : list) {
                numbers.push_back(number(object));
            }
        }
        return result;
    }

    GlobalGraph                          graph;
    std::vector<LoggingGlobal>           objects;
    std::vector<GlobalGraph::Place>      places;
    std::vector<int>                     log;
};

// Telling and unlinking through remembered places against plain lookups:
// two graphs take the same random steps (edges, unlinks, removals, changes
// through the map accessors, clears, edges recorded while being told), one
// through a place per object, and every step leaves both with the same
// maps and the same objects marked in the same order.
TEST(GlobalGraphTest, PlacesTellAndUnlinkAsPlainLookups)
{
    const auto addOnce = [](GlobalGraph::List *list, Global *object) {
        if (std::find(list->begin(), list->end(), object) == list->end()) {
            list->push_back(object);
        }
    };
    std::mt19937 random(20270102);
    for (int round = 0; round < 30; ++round) {
        const std::size_t n = 2 + random() % 12;
        LoggedGraph       placed(n), plain(n);
        for (int step = 0; step < 400; ++step) {
            const int a = int(random() % (n + 1)) - 1;   // -1: null
            const int b = int(random() % (n + 1)) - 1;
            const std::size_t own = std::size_t(a < 0 ? 0 : a);
            switch (random() % 9) {
              case 0:
              case 1:
              case 2:
                placed.graph.addDependency(placed.at(a), placed.at(b));
                plain.graph.addDependency(plain.at(a), plain.at(b));
                break;
              case 3:
                if (a >= 0) {
                    placed.graph.removeDependencies(placed.at(a), &placed.places[own]);
                    plain.graph.removeDependencies(plain.at(a));
                }
                break;
              case 4:
                if (a >= 0 && random() % 3 == 0) {
                    // Its entries go; it keeps its place, now of no use.
                    placed.graph.remove(placed.at(a));
                    plain.graph.remove(plain.at(a));
                }
                break;
              case 5:
                // The edges a compile adds through the maps themselves.
                if (a >= 0 && b >= 0 && a != b) {
                    for (LoggedGraph *side : {&placed, &plain}) {
                        addOnce(&side->graph.dependsOn()[side->at(a)], side->at(b));
                        addOnce(&side->graph.dependants()[side->at(b)], side->at(a));
                    }
                }
                break;
              case 6:
                if (random() % 20 == 0) {
                    placed.graph.clear();
                    plain.graph.clear();
                }
                else if (b >= 0) {
                    // Told next, `b` reads `a` (a new key of the maps, maybe).
                    placed.objects[std::size_t(b)].d_read_p = placed.at(a);
                    plain.objects[std::size_t(b)].d_read_p  = plain.at(a);
                }
                break;
              default:
                if (a >= 0) {
                    placed.graph.notifyDependants(placed.at(a), &placed.places[own]);
                    plain.graph.notifyDependants(plain.at(a));
                }
                break;
            }
            const GlobalGraph &placedGraph = placed.graph;
            const GlobalGraph &plainGraph  = plain.graph;
            ASSERT_EQ(placed.log, plain.log) << round << " " << step;
            ASSERT_EQ(placed.numbered(placedGraph.dependsOn()),
                      plain.numbered(plainGraph.dependsOn()))
                << round << " " << step;
            ASSERT_EQ(placed.numbered(placedGraph.dependants()),
                      plain.numbered(plainGraph.dependants()))
                << round << " " << step;
        }
        EXPECT_FALSE(placed.log.empty());
    }
}

// A place stays true across the changes that keep its object's entries,
// and finds the new ones after each change of the keys.
TEST(GlobalGraphTest, APlaceFollowsNewAndErasedEntries)
{
    GlobalGraph        graph;
    CountingGlobal     input, reader, other;
    GlobalGraph::Place place;
    graph.notifyDependants(&input, &place);   // none yet, remembered
    EXPECT_EQ(nullptr, place.dependants);
    graph.addDependency(&reader, &input);     // a new key
    graph.notifyDependants(&input, &place);
    EXPECT_EQ(1, reader.d_dirty);
    graph.addDependency(&other, &input);      // the same node, a longer list
    graph.notifyDependants(&input, &place);
    EXPECT_EQ(2, reader.d_dirty);
    EXPECT_EQ(1, other.d_dirty);
    graph.removeDependencies(&other);          // off the list, the key stays
    graph.notifyDependants(&input, &place);
    EXPECT_EQ(3, reader.d_dirty);
    EXPECT_EQ(1, other.d_dirty);
    graph.clear();
    graph.notifyDependants(&input, &place);
    EXPECT_EQ(3, reader.d_dirty);
    graph.dependants()[&input].push_back(&other);   // through the map
    graph.notifyDependants(&input, &place);
    EXPECT_EQ(2, other.d_dirty);

    GlobalGraphPlace readerPlace;
    graph.addDependency(&reader, &other);
    graph.removeDependencies(&reader, &readerPlace);
    EXPECT_EQ(0u, graph.dependsOn().count(&reader));
    graph.removeDependencies(&reader, &readerPlace);   // known to have none
    graph.dependsOn()[&reader].push_back(&input);      // through the map
    graph.removeDependencies(&reader, &readerPlace);
    EXPECT_EQ(0u, graph.dependsOn().count(&reader));
}

// Each edge `reader` -> `read` as many times in `map` as `read` ->
// `reader` in `mirror`.
bool mirrored(const GlobalGraph::Map &map, const GlobalGraph::Map &mirror)
{
    for (const auto &[object, list] : map) {
        for (Global *other : list) {
            const auto entry = mirror.find(other);
            const auto times = std::count(list.begin(), list.end(), other);
            if (entry == mirror.end()
                || std::count(entry->second.begin(), entry->second.end(), object) != times) {
                return false;
            }
        }
    }
    return true;
}

// Edges added while every allocation from the k-th on fails, for each k
// until all go in: the edge that failed is in neither map, the graph then
// takes every edge again and tells along it, and its end gives back every
// block it took.
TEST(GlobalGraphTest, AFailedAllocationLeavesNoEdgeHalfMade)
{
    kyrma::TestAllocator allocator;
    bool                 whole = false;
    for (int limit = 0; !whole; ++limit) {
        {
            GlobalGraph                 graph(&allocator);
            std::vector<CountingGlobal> objects(40);
            const auto edge = [&](int i) {
                graph.addDependency(&objects[std::size_t(i)],
                                    &objects[std::size_t(i * 7 % 40)]);
            };
            allocator.setAllocationLimit(limit);
            int added = 0;
            try {
                for (; added < 60; ++added) {
                    edge(added % 40);
                }
                whole = true;
            }
            catch (const std::bad_alloc &) {
            }
            allocator.setAllocationLimit(-1);
            ASSERT_TRUE(mirrored(graph.dependsOn(), graph.dependants())) << limit;
            ASSERT_TRUE(mirrored(graph.dependants(), graph.dependsOn())) << limit;
            std::size_t edges = 0;
            for (const auto &entry : graph.dependsOn()) {
                edges += entry.second.size();
            }
            EXPECT_EQ(std::size_t(added), edges) << limit;
            for (int i = 0; i < 40; ++i) {
                edge(i);
            }
            graph.notifyDependants(&objects[0]);
            int told = 0;
            for (const CountingGlobal &object : objects) {
                told += object.d_dirty;
            }
            EXPECT_EQ(int(graph.dependants().at(&objects[0]).size()), told) << limit;
        }
        EXPECT_EQ(0, allocator.numBlocksInUse()) << limit;
        EXPECT_EQ(0, allocator.numMismatches()) << limit;
    }
}

}  // namespace
