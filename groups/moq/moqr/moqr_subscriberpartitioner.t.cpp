/*
 * Checks the partitioner from the id-list key up to whole partitions: hashing and equality,
 * sharing of id sets, release on removal, clear() and member order. The tests look at three things
 * together: the pointers add() returns, the reference counts in the id-set records, and the pools'
 * in-use counts. A record that leaves its map but not its pool use would therefore show up as a
 * difference between them.
 */
#include <moqr_subscriberpartitioner.h>

#include <gtest/gtest.h>

#include <vector>

namespace moqr_subscriberpartitioner_test {
namespace {

struct Member {};
typedef std::vector<std::uint32_t>                      Ids;
typedef moqr::SubscriberPartitioner<Member *>           Partitioner;
typedef moqr::SubscriberPartitioner_IdSetKey            Key;

TEST(SubscriberPartitionerKey, HashIsTheWrappingSumAndZeroIsNotRemembered)
{
    const Ids twelve{1, 2}, three{3}, wrap{0xFFFFFFFFu, 1}, empty;
    // The word 0 doubles as "not yet summed", so a list that really sums to 0 keeps it: 0xFFFFFFFF
    // + 1 wraps to 0, and the empty list sums nothing.
    struct Case { const Ids *ids; std::uint32_t hash; bool remembered; } cases[] = {
        {&twelve, 3, true}, {&three, 3, true}, {&wrap, 0, false}, {&empty, 0, false}};
    for (const Case &c : cases) {
        Key key{c.ids->data(), c.ids->size(), 0};
        EXPECT_EQ(c.hash, key.hash());
        EXPECT_EQ(c.remembered ? c.hash : 0u, key.hashWord);
    }
    Key a{twelve.data(), 2, 0}, b{three.data(), 1, 0};
    // {1, 2} and {3} both hash to 3, so equality has to tell them apart, here by size.
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(a == b);
    const Ids twelveAgain{1, 2}, twentyOne{2, 1};
    // Equality reads the ids, not the buffer address, and order counts: {2, 1} has the same size
    // and sum as {1, 2} but is another key.
    EXPECT_TRUE(a == (Key{twelveAgain.data(), 2, 0}));
    EXPECT_FALSE(a == (Key{twentyOne.data(), 2, 0}));
}

TEST(SubscriberPartitioner, EqualListsShareAPartitionAndDifferentSecondListsShareTheFirstSet)
{
    Partitioner p;
    Member      m1, m2, m3;
    auto *a = p.add(&m1, Ids{1, 2}, Ids{7});
    auto *b = p.add(&m2, Ids{1, 2}, Ids{7});
    auto *c = p.add(&m3, Ids{1, 2}, Ids{8});
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a->firstSet(), c->firstSet());
    EXPECT_NE(a->secondSet(), c->secondSet());
    // The count is of partitions, not members: three members, but two partitions hold {1, 2}.
    EXPECT_EQ(2, a->firstSet()->refCount);
    EXPECT_EQ(2, p.numPartitions());
    EXPECT_EQ(1, p.numFirstSets());
    EXPECT_EQ(2, p.numSecondSets());
    EXPECT_EQ(2u, a->members().size());
    EXPECT_EQ((Ids{1, 2}), Ids(a->firstIds().begin(), a->firstIds().end()));
    EXPECT_EQ((Ids{8}), Ids(c->secondIds().begin(), c->secondIds().end()));

    // A member added twice stays once.
    EXPECT_EQ(a, p.add(&m1, Ids{1, 2}, Ids{7}));
    EXPECT_EQ(2u, a->members().size());
}

TEST(SubscriberPartitioner, RemovingTheLastMemberFreesThePartitionAndUnusedSets)
{
    Partitioner p;
    Member      m1, m2, m3;
    auto *a = p.add(&m1, Ids{1, 2}, Ids{7});
    p.add(&m2, Ids{1, 2}, Ids{7});
    auto *c = p.add(&m3, Ids{1, 2}, Ids{8});
    // One record each for {1, 2}, {7} and {8}.
    EXPECT_EQ(3, p.numIdSetsInUse());

    p.remove(a, &m1);
    EXPECT_EQ(2, p.numPartitions());
    // This empties the partition, so `a` is back in the pool and must not be used from here on.
    // The count of {1, 2} drops from 2 to 1 and that of {7} from 1 to 0.
    p.remove(a, &m2);
    EXPECT_EQ(1, p.numPartitions());
    EXPECT_EQ(1, p.numFirstSets());   // still used by the other partition
    EXPECT_EQ(1, p.numSecondSets());
    EXPECT_EQ(1, c->firstSet()->refCount);
    EXPECT_EQ(2, p.numIdSetsInUse());
    EXPECT_EQ(1, p.numPartitionsInUse());

    p.remove(c, &m3);
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(0, p.numFirstSets());
    EXPECT_EQ(0, p.numSecondSets());
    EXPECT_EQ(0, p.numIdSetsInUse());
    EXPECT_EQ(0, p.numPartitionsInUse());

    // Records come back from the pools without their old ids.
    auto *d = p.add(&m1, Ids{5}, Ids{});
    EXPECT_EQ((Ids{5}), Ids(d->firstIds().begin(), d->firstIds().end()));
    EXPECT_TRUE(d->secondIds().empty());
    EXPECT_EQ(1u, d->members().size());
}

TEST(SubscriberPartitioner, EmptyListsAndEqualHashesAreDistinctKeys)
{
    Partitioner p;
    Member      m1, m2, m3, m4;
    auto *empty  = p.add(&m1, Ids{}, Ids{});
    auto *twelve = p.add(&m2, Ids{1, 2}, Ids{});
    auto *three  = p.add(&m3, Ids{3}, Ids{});
    EXPECT_EQ(empty, p.add(&m4, Ids{}, Ids{}));
    EXPECT_NE(twelve, three);
    EXPECT_NE(twelve->firstSet(), three->firstSet());
    EXPECT_EQ(3, p.numFirstSets());
    EXPECT_EQ(1, p.numSecondSets());
    // All three partitions share the one record of the empty second list.
    EXPECT_EQ(3, empty->secondSet()->refCount);

    // Erasing {1, 2} must leave {3} findable although both have hash 3.
    p.remove(twelve, &m2);
    EXPECT_EQ(three, p.add(&m2, Ids{3}, Ids{}));
    EXPECT_EQ(2, p.numFirstSets());
}

TEST(SubscriberPartitioner, ClearGivesEveryRecordBack)
{
    Partitioner p;
    Member      m[4];
    for (int i = 0; i < 4; ++i) {
        p.add(&m[i], Ids{std::uint32_t(i)}, Ids{std::uint32_t(i % 2)});
    }
    // The pairs are (0, 0), (1, 1), (2, 0) and (3, 1): four first sets, two second sets.
    EXPECT_EQ(4, p.numPartitions());
    p.clear();
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(0, p.numIdSetsInUse());
    EXPECT_EQ(0, p.numPartitionsInUse());
    EXPECT_EQ(0, p.numFirstSets());
    // A count left over from before clear() would make this more than 1.
    EXPECT_EQ(1, p.add(&m[0], Ids{9}, Ids{9})->firstSet()->refCount);
}

TEST(SubscriberPartitioner, PairMembersOrderBySubscriberThenRequestId)
{
    typedef std::pair<Member *, std::uint32_t> Pair;
    moqr::SubscriberPartitioner<Pair> p;
    Member two[2];
    // Elements of one array have a defined address order, which separate variables would not give.
    Member *low = &two[0], *high = &two[1];
    auto *part = p.add(Pair(high, 1), Ids{1}, Ids{});
    p.add(Pair(low, 9), Ids{1}, Ids{});
    p.add(Pair(low, 2), Ids{1}, Ids{});
    p.add(Pair(low, 2), Ids{1}, Ids{});
    std::vector<Pair> seen(part->members().begin(), part->members().end());
    // The address decides first, so high comes last despite its smaller request id 1; the repeated
    // (low, 2) appears once.
    EXPECT_EQ((std::vector<Pair>{{low, 2}, {low, 9}, {high, 1}}), seen);

    // Iteration visits each partition once.
    p.add(Pair(low, 3), Ids{2}, Ids{});
    int partitions = 0, members = 0;
    for (const auto &entry : p) {
        ++partitions;
        members += int(entry.second->members().size());
    }
    EXPECT_EQ(2, partitions);
    // Three members under {1} and one under {2}.
    EXPECT_EQ(4, members);
}

}  // namespace
}  // namespace moqr_subscriberpartitioner_test
