/*
 * Checks tukxi::RankedSequence by making the same edits to a list and to a plain std::vector, then
 * comparing what the two hold. One shared helper walks the list through its different read paths,
 * so a test only has to make edits and keep its vector in step. An entry is a handle with a flag
 * bit laid over it; a handle stands in a list at most once, which is what lets a look-up by handle
 * have one right answer. The random generators have fixed seeds, so a failing step comes back on
 * the next run.
 */
#include <tukxi_rankedsequence.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

namespace {

using tukxi::RankedSequence;

// The key a keyed list keeps beside `handle` in these tests.
RankedSequence::Key keyOf(std::uint32_t handle)
{
    // Both halves derive from the handle, so a key can be checked without storing it. Handle 3
    // gives value 21 and label 3 << 20 = 3145728. The shift can be undone: expectSameEntries gets
    // the handle back with label >> 20, so the two must change together.
    return RankedSequence::Key{kemd::Datum::createInteger(int(handle) * 7),
                               std::uint64_t(handle) << 20};
}

bool hasKeyOf(const RankedSequence::Key &key, std::uint32_t handle)
{
    // Takes the bare handle. Callers mask an entry with k_HANDLE first, since a set flag would
    // otherwise lead to a different expected key.
    return key.value == keyOf(handle).value && key.label == keyOf(handle).label;
}

// Every query of the list against a plain vector of its entries.
void expectSameEntries(const RankedSequence &list, const std::vector<std::uint32_t> &plain)
{
    {
        // Asking for the memory of an insert at every place, both ends
        // too, changes nothing that the checks below read.
        std::vector<int> places(plain.size() + 1);
        // One place more than there are entries, because an insert may also go behind the last
        // one. An empty list still has the single place 0.
        std::iota(places.begin(), places.end(), 0);
        list.prefetchInserts(places.data(), int(places.size()));
    }
    // Sizes come first, so that the reads below ask only for positions the list has. A failed
    // ASSERT returns from this helper alone; the test that called it goes on.
    ASSERT_EQ(int(plain.size()), list.size());
    for (int i = 0; i < int(plain.size()); ++i) {
        ASSERT_EQ(plain[std::size_t(i)], list.at(i)) << "at " << i;
        if (list.isKeyed()) {
            ASSERT_TRUE(hasKeyOf(list.keyAt(i), plain[std::size_t(i)] & RankedSequence::k_HANDLE))
                << "key at " << i;
        }
        const std::uint32_t handle = plain[std::size_t(i)] & RankedSequence::k_HANDLE;
        ASSERT_EQ(i, list.positionOf(handle)) << "position of " << handle;
        bool flagged = false;
        // The look-up is made with and without the flag argument, as both forms must give the same
        // position.
        ASSERT_EQ(i, list.positionOf(handle, &flagged)) << "position of " << handle;
        ASSERT_EQ((plain[std::size_t(i)] & RankedSequence::k_FLAG) != 0, flagged)
            << "flag of " << handle;
        ASSERT_TRUE(list.contains(handle));
    }
    {
        // Every entry read together, in an order that jumps between leaves
        // and nodes (the even positions up, then the odd ones down), with
        // one position asked twice: what each position holds.
        std::vector<int> positions;
        // For 5 entries the order is 0, 2, 4, then 3, 1, and last 2 once more as the middle.
        for (int i = 0; i < int(plain.size()); i += 2) {
            positions.push_back(i);
        }
        for (int i = int(plain.size()) - 1; i >= 0; --i) {
            if (i % 2 == 1) {
                positions.push_back(i);
            }
        }
        if (!plain.empty()) {
            positions.push_back(int(plain.size()) / 2);
        }
        // Not filled with zero, because 0 is a real entry here (handle 0 with no flag), and a slot
        // that entriesAt left unwritten could then pass unnoticed.
        std::vector<std::uint32_t> entries(positions.size(), 0xdeadbeefu);
        list.entriesAt(positions.data(), int(positions.size()), entries.data());
        for (std::size_t i = 0; i < positions.size(); ++i) {
            ASSERT_EQ(plain[std::size_t(positions[i])], entries[i])
                << "entry read together at " << positions[i];
        }
    }
    {
        // All handles looked up together, from the last entry to the first
        // (several groups of them), as one by one.
        std::vector<std::uint32_t> handles;
        // The test i-- > 0 compares before it counts down, so the unsigned index visits 0 and
        // stops, and an empty list gives no handles.
        for (std::size_t i = plain.size(); i-- > 0;) {
            handles.push_back(plain[i] & RankedSequence::k_HANDLE);
        }
        // -1 is no position, so a location that positionsOf left unwritten fails the check below.
        std::vector<RankedSequence::Location> locations(handles.size(),
                                                        RankedSequence::Location{-1, false});
        list.positionsOf(handles.data(), int(handles.size()), locations.data());
        for (std::size_t i = 0; i < handles.size(); ++i) {
            // Handles were gathered from the back, so answer i belongs to position size - 1 - i:
            // with 5 entries, answer 0 is for position 4.
            const std::size_t at = plain.size() - 1 - i;
            ASSERT_EQ(int(at), locations[i].position) << "batched position of " << handles[i];
            ASSERT_EQ((plain[at] & RankedSequence::k_FLAG) != 0, locations[i].flagged)
                << "batched flag of " << handles[i];
        }
    }
    if (list.isKeyed()) {
        // A search for "stands before position t" finds t: the first keys
        // the nodes keep are those of their leaves.
        std::vector<int> positionOf(plain.size() * 2 + 1, -1);
        for (int i = 0; i < int(plain.size()); ++i) {
            const std::uint32_t handle = plain[std::size_t(i)] & RankedSequence::k_HANDLE;
            // After many erases a short list can still hold large handles: two entries, one with
            // handle 500, start with a table of 5 that has to grow to 501.
            if (handle >= positionOf.size()) {
                positionOf.resize(handle + 1, -1);
            }
            positionOf[handle] = i;
        }
        const int n = int(plain.size());
        // Short lists make some of these fall outside 0 to n: for n = 0 the list reads 0, 1, 0, 0,
        // -1, 0, and both 1 and -1 are skipped.
        for (const int t : {0, 1, n / 3, n / 2, n - 1, n}) {
            if (t < 0 || t > n) {
                continue;
            }
            // The predicate holds for the keys at positions 0 to t - 1 and for none after, the one
            // true-to-false change that a partition search relies on. With t = n it holds for
            // every key and the answer is the size.
            EXPECT_EQ(t, list.partitionPoint([&](const RankedSequence::Key &key) {
                return positionOf[std::size_t(key.label >> 20)] < t;
            })) << "partition at " << t;
        }
    }
    // appendTo fills a pmr vector, which is a different type from the plain one, hence the copy
    // before comparing.
    std::pmr::vector<std::uint32_t> all;
    list.appendTo(&all);
    ASSERT_EQ(plain, std::vector<std::uint32_t>(all.begin(), all.end()));
    if (!plain.empty()) {
        const int              from = int(plain.size()) / 3;
        // Starts a third of the way in, so the cursor also has to find its place inside the list
        // and not just at the front. The loop calls next() once more after the last entry, but
        // does not read the cursor again.
        RankedSequence::Cursor cursor(list, from);
        for (int i = from; i < int(plain.size()); ++i, cursor.next()) {
            ASSERT_EQ(plain[std::size_t(i)], cursor.entry()) << "cursor at " << i;
            if (list.isKeyed()) {
                ASSERT_TRUE(hasKeyOf(cursor.key(), plain[std::size_t(i)] & RankedSequence::k_HANDLE));
            }
        }
    }
}

TEST(RankedSequenceTest, RandomEditsAgreeWithAPlainVector)
{
    // Enough entries for leaves and nodes to split and empty out again.
    std::mt19937 rng(17);
    for (const int target : {10, 300, 20000, -10, -300, -20000}) {
        // Negative: the same with a key beside every entry.
        RankedSequence             list(target < 0, nullptr);
        std::vector<std::uint32_t> plain;
        // Handles that are not in the list right now, twice as many as the target size. Inserts
        // take from the back and erases put back there, so a handle just erased is the next to
        // come in again, often at another position.
        std::vector<std::uint32_t> unused(std::size_t(std::abs(target)) * 2);
        std::iota(unused.begin(), unused.end(), 0u);
        std::shuffle(unused.begin(), unused.end(), rng);
        const int steps = std::abs(target) * 6;
        for (int step = 0; step < steps; ++step) {
            // Below the target three steps in four insert, from the target on only one in four.
            // The size therefore climbs by about one entry every two steps, reaches the target
            // after some 2 * |target| of the 6 * |target| steps, and then hovers around it.
            const bool grow = int(plain.size()) < std::abs(target) ? rng() % 4 != 0
                                                                   : rng() % 4 == 0;
            if ((grow || plain.empty()) && !unused.empty()) {
                // Runs of inserts at one spot too, as blocks of rows come in.
                const int           position = int(rng() % (plain.size() + 1));
                const std::uint32_t handle   = unused.back();
                unused.pop_back();
                // The flag bit is joined to the handle in the entry, while the key is made from
                // the bare handle.
                const std::uint32_t entry = handle | (rng() % 2 ? RankedSequence::k_FLAG : 0);
                list.insert(position, entry, keyOf(handle));
                plain.insert(plain.begin() + position, entry);
            }
            else if (!plain.empty()) {
                // An erase on every fifth step takes the first entry, so the front of the list is
                // worn down more than the rest.
                const int position = step % 5 == 0 ? 0 : int(rng() % plain.size());
                // The handle must be read before the erase below removes it from the plain vector.
                unused.push_back(plain[std::size_t(position)] & RankedSequence::k_HANDLE);
                ASSERT_EQ(plain[std::size_t(position)], list.erase(position))
                    << "erased at " << position;
                plain.erase(plain.begin() + position);
            }
            if (!plain.empty() && step % 7 == 0) {
                const int  position = int(rng() % plain.size());
                const bool flag     = rng() % 2 != 0;
                // Both ways of naming the entry take turns: steps 0, 14 and 28 go by position,
                // steps 7 and 21 by cursor.
                if (step % 2 == 0) {
                    list.setFlag(position, flag);
                }
                else {
                    list.setFlag(RankedSequence::Cursor(list, position), flag);
                }
                std::uint32_t &e = plain[std::size_t(position)];
                e = flag ? e | RankedSequence::k_FLAG : e & RankedSequence::k_HANDLE;
            }
            // About twenty full comparisons per list. The smallest target, 10, gives 60 steps and
            // a check every 3; a target of 3 or less would make steps / 20 zero and the remainder
            // undefined.
            if (step % (steps / 20) == 0) {
                expectSameEntries(list, plain);
            }
        }
        expectSameEntries(list, plain);
        // The pool now holds exactly the handles outside the list, including those that were in it
        // and were erased.
        for (const std::uint32_t handle : unused) {
            EXPECT_FALSE(list.contains(handle)) << handle;
        }
    }
}

TEST(RankedSequenceTest, SortedKeysAreSearchedAsABinarySearchWould)
{
    // Keys sorted by value (ties by label) through inserts at their place,
    // erases and key changes that keep the order.
    std::mt19937                     rng(23);
    RankedSequence                   list(true, nullptr);
    std::vector<RankedSequence::Key> plain;
    // Serves as both the handle and the label of the next key. It only grows, so no two keys are
    // equal, even when their values are, and every key has one right place.
    std::uint32_t                    next = 0;
    const auto                       less = [](const RankedSequence::Key &a,
                                               const RankedSequence::Key &b) {
        const int x = a.value.theInteger(), y = b.value.theInteger();
        return x != y ? x < y : a.label < b.label;
    };
    for (int step = 0; step < 40000; ++step) {
        const int choice = int(rng() % 10);
        // Six steps in ten insert, three erase and one changes a key, so the list gains about 3
        // entries in 10 steps. Below 10 entries it always inserts, which means that the other two
        // branches never meet an empty list.
        if (choice < 6 || plain.size() < 10) {
            const RankedSequence::Key key{kemd::Datum::createInteger(int(rng() % 3000)),
                                          std::uint64_t(next)};
            const int position =
                int(std::lower_bound(plain.begin(), plain.end(), key, less) - plain.begin());
            // The key above was made with the same value of next, so handle and label agree; the
            // increment must not come earlier.
            list.insert(position, next++, key);
            plain.insert(plain.begin() + position, key);
        }
        else if (choice < 9) {
            const int position = int(rng() % plain.size());
            list.erase(position);
            plain.erase(plain.begin() + position);
        }
        else {
            // A value between the neighbours' keeps the order.
            const int position = int(rng() % plain.size());
            // With no neighbour on a side, a fixed bound stands in: -100 below, 4000 above.
            // Changed keys can thus leave the 0 to 2999 range of the inserted ones.
            const int low  = position > 0 ? plain[std::size_t(position) - 1].value.theInteger() : -100;
            const int high = position + 1 < int(plain.size())
                                 ? plain[std::size_t(position) + 1].value.theInteger()
                                 : 4000;
            RankedSequence::Key key = plain[std::size_t(position)];
            // Both ends are included: neighbours with 40 and 43 give 40 + (0 to 3). The divisor is
            // at least 1, since sorted neighbours never have high below low.
            key.value = kemd::Datum::createInteger(low + int(rng() % unsigned(high - low + 1)));
            // Neither key is less than the other, so the draw gave the old value again and there
            // is nothing to change. This continue, like the next, also passes over the searches
            // for this step.
            if (!less(key, plain[std::size_t(position)]) && !less(plain[std::size_t(position)], key)) {
                continue;
            }
            // A value equal to a neighbour's can still break the order through the label. If the
            // entry before is (40, label 9), then (40, label 5) would belong in front of it, so
            // such a draw is dropped.
            if ((position > 0 && !less(plain[std::size_t(position) - 1], key))
                || (position + 1 < int(plain.size()) && !less(key, plain[std::size_t(position) + 1]))) {
                continue;
            }
            list.setKey(position, key);
            plain[std::size_t(position)] = key;
        }
        if (step % 97 == 0) {
            // Single searches, and a batch of them (more than one group,
            // keys below and above every key too) made together.
            std::vector<RankedSequence::Key> batch;
            for (int probe = 0; probe < 37; ++probe) {
                const RankedSequence::Key sought{kemd::Datum::createInteger(int(rng() % 3200) - 100),
                                                 std::uint64_t(rng() % (next + 1))};
                batch.push_back(sought);
                // Only keys strictly less than the sought one count as before it, so the point
                // found is the first key not less than it, as lower_bound would give.
                const auto before = [&](const RankedSequence::Key &key) {
                    return less(key, sought);
                };
                // Eight of the 37 probes are also searched singly; the whole batch is compared
                // with the plain vector further down.
                if (probe < 8) {
                    ASSERT_EQ(int(std::partition_point(plain.begin(), plain.end(), before)
                                  - plain.begin()),
                              list.partitionPoint(before))
                        << "step " << step;
                }
            }
            std::vector<int> points(batch.size(), -1);
            // The callback is told which search it is answering for, since every search in the
            // batch compares the keys with its own sought one.
            list.partitionPoints(
                int(batch.size()),
                [&](int i, const RankedSequence::Key &key) {
                    return less(key, batch[std::size_t(i)]);
                },
                points.data());
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const auto before = [&](const RankedSequence::Key &key) {
                    return less(key, batch[i]);
                };
                ASSERT_EQ(int(std::partition_point(plain.begin(), plain.end(), before)
                              - plain.begin()),
                          points[i])
                    << "step " << step << " search " << i;
            }
        }
    }
}

TEST(RankedSequenceTest, BatchedSearchesFindWhatSingleOnesFind)
{
    // Sorted keys over many nodes, built whole or by inserts, then shrunk
    // by erases from both ends and the middle until nodes empty out: every
    // batch of searches (of each size up to a few groups) finds what one
    // search each finds, and what a binary search over a plain copy finds.
    std::mt19937 rng(29);
    const auto   less = [](const RankedSequence::Key &a, const RankedSequence::Key &b) {
        const int x = a.value.theInteger(), y = b.value.theInteger();
        return x != y ? x < y : a.label < b.label;
    };
    for (const bool whole : {true, false}) {
        std::vector<RankedSequence::Key> plain;
        for (std::uint32_t h = 0; h < 6000; ++h) {
            // 6000 values drawn from 9000 do repeat, and the label h then settles the order among
            // equal ones.
            plain.push_back(RankedSequence::Key{kemd::Datum::createInteger(int(rng() % 9000)),
                                                std::uint64_t(h)});
        }
        std::sort(plain.begin(), plain.end(), less);
        std::vector<std::uint32_t> handles;
        for (const RankedSequence::Key &key : plain) {
            handles.push_back(std::uint32_t(key.label));
        }
        RankedSequence list(true, nullptr);
        if (whole) {
            list.assign(handles.data(), int(handles.size()), plain.data());
        }
        else {
            std::vector<RankedSequence::Key> sofar;
            for (std::size_t h = 0; h < plain.size(); ++h) {
                // In a shuffled order, each at its place.
                const RankedSequence::Key &key = plain[(h * 3571) % plain.size()];
                const int position =
                    int(std::lower_bound(sofar.begin(), sofar.end(), key, less) - sofar.begin());
                list.insert(position, std::uint32_t(key.label), key);
                sofar.insert(sofar.begin() + position, key);
            }
        }
        while (!plain.empty()) {
            const int                        size = 1 + int(rng() % 50);
            std::vector<RankedSequence::Key> batch;
            for (int i = 0; i < size; ++i) {
                // Values run from -100 to 9099 while the keys lie in 0 to 8999, so some searches
                // fall before the first key or behind the last.
                batch.push_back(RankedSequence::Key{
                    kemd::Datum::createInteger(int(rng() % 9200) - 100),
                    std::uint64_t(rng() % 6001)});
            }
            std::sort(batch.begin(), batch.end(), less);  // as a view asks them
            if (rng() % 2) {
                std::shuffle(batch.begin(), batch.end(), rng);
            }
            std::vector<int> points(batch.size(), -1);
            list.partitionPoints(
                size,
                [&](int i, const RankedSequence::Key &key) {
                    return less(key, batch[std::size_t(i)]);
                },
                points.data());
            for (int i = 0; i < size; ++i) {
                const auto before = [&](const RankedSequence::Key &key) {
                    return less(key, batch[std::size_t(i)]);
                };
                // The two comparisons separate the causes: if this one fails, batch and single
                // search disagree; if only the next one fails, they agree on a wrong answer.
                ASSERT_EQ(list.partitionPoint(before), points[std::size_t(i)])
                    << "size " << plain.size() << " search " << i;
                ASSERT_EQ(int(std::partition_point(plain.begin(), plain.end(), before)
                              - plain.begin()),
                          points[std::size_t(i)])
                    << "size " << plain.size() << " search " << i;
            }
            // Each round takes out 97 entries, so the 6000 are gone after 62 rounds, the last one
            // erasing the 83 that are left.
            for (int e = 0; e < 97 && !plain.empty(); ++e) {
                const int pick     = int(rng() % 3);
                const int position = pick == 0   ? 0
                                     : pick == 1 ? int(plain.size()) - 1
                                                 : int(rng() % plain.size());
                list.erase(position);
                plain.erase(plain.begin() + position);
            }
        }
        // The list is empty by now. Even a predicate that is true for every key has to give 0, and
        // the -1 shows whether an answer was written at all.
        int point = -1;
        list.partitionPoints(
            1, [](int, const RankedSequence::Key &) { return true; }, &point);
        EXPECT_EQ(0, point);
    }
}

TEST(RankedSequenceTest, ErasesTogetherAgreeWithErasesOneByOne)
{
    // Lists grown by inserts (leaves and nodes of every fill) and built
    // whole, keyed and not; each round erases a random share of the
    // entries, scattered or in runs that empty whole leaves and nodes,
    // from one list together and from a twin one by one, last to first.
    std::mt19937 rng(41);
    for (const int count : {1, 40, 3000, 20000}) {
        for (const bool keyed : {false, true}) {
            for (const bool built : {false, true}) {
                std::vector<std::uint32_t> plain(std::size_t(count), 0u);
                std::iota(plain.begin(), plain.end(), 0u);
                std::shuffle(plain.begin(), plain.end(), rng);
                for (std::uint32_t &entry : plain) {
                    entry |= rng() % 3 == 0 ? RankedSequence::k_FLAG : 0u;
                }
                RankedSequence together(keyed, nullptr);
                RankedSequence single(keyed, nullptr);
                if (built) {
                    std::vector<RankedSequence::Key> keys;
                    for (const std::uint32_t entry : plain) {
                        keys.push_back(keyOf(entry & RankedSequence::k_HANDLE));
                    }
                    // Keys are passed for lists without keys too; both twins get the same input,
                    // so later differences can come only from the way entries are erased.
                    together.assign(plain.data(), count, keys.data());
                    single.assign(plain.data(), count, keys.data());
                }
                else {
                    std::vector<std::uint32_t> grown;
                    for (const std::uint32_t entry : plain) {
                        const int position = int(rng() % (grown.size() + 1));
                        const RankedSequence::Key key = keyOf(entry & RankedSequence::k_HANDLE);
                        together.insert(position, entry, key);
                        single.insert(position, entry, key);
                        grown.insert(grown.begin() + position, entry);
                    }
                    // The random places have changed the order, so the vector takes over the grown
                    // one before any comparison.
                    plain = grown;
                }
                for (int round = 0; !plain.empty() && round < 6; ++round) {
                    std::vector<int> positions;
                    // A share of 4 erases every entry in a scattered round, as a draw from 0 to 3
                    // is always below it.
                    const int        share = 1 + int(rng() % 4);  // of 4
                    for (int i = 0; i < int(plain.size());) {
                        if (round % 2 == 0) {
                            if (int(rng() % 4) < share) {
                                positions.push_back(i);
                            }
                            ++i;
                            continue;
                        }
                        // A run, then a gap.
                        const int run = 1 + int(rng() % 200);
                        // Positions are gathered in rising order and without repeats, in both
                        // kinds of round.
                        for (int r = 0; r < run && i < int(plain.size()); ++r) {
                            positions.push_back(i++);
                        }
                        i += 1 + int(rng() % 100);
                    }
                    std::vector<std::uint32_t> erased(positions.size(), 0u);
                    together.eraseAll(positions.data(), int(positions.size()), erased.data());
                    // Going from the back keeps the smaller positions valid. With positions 2 and
                    // 5, erasing 2 first would move the entry at 5 to 4, and erased[t] would be
                    // compared with the wrong one.
                    for (std::size_t t = positions.size(); t-- > 0;) {
                        const int position = positions[t];
                        ASSERT_EQ(plain[std::size_t(position)], erased[t])
                            << "count " << count << " round " << round << " at " << position;
                        ASSERT_EQ(single.erase(position), erased[t]);
                        plain.erase(plain.begin() + position);
                    }
                    expectSameEntries(together, plain);
                    expectSameEntries(single, plain);
                    // Both keep editing alike.
                    const std::uint32_t handle = std::uint32_t(count + round);
                    const int           place  = int(rng() % (plain.size() + 1));
                    together.insert(place, handle, keyOf(handle));
                    single.insert(place, handle, keyOf(handle));
                    plain.insert(plain.begin() + place, handle);
                    expectSameEntries(together, plain);
                }
            }
        }
    }
    RankedSequence empty(nullptr);
    // With a count of 0 there is nothing to read or write, so null arrays are accepted, and an
    // empty list can be asked about place 0.
    empty.eraseAll(nullptr, 0, nullptr);
    const int start = 0;
    empty.prefetchInserts(&start, 1);
    EXPECT_EQ(0, empty.size());
}

TEST(RankedSequenceTest, AssignBuildsWhatInsertsWouldAndKeepsEditing)
{
    // Odd counts keyed: leaves of 96 entries, keyed ones of 24, when built.
    for (const int count : {0, 1, 23, 25, 95, 96, 97, 5000, 5001}) {
        std::vector<std::uint32_t> plain(std::size_t(count), 0u);
        std::iota(plain.begin(), plain.end(), 0u);
        std::mt19937 rng{unsigned(count)};
        std::shuffle(plain.begin(), plain.end(), rng);
        std::vector<RankedSequence::Key> keys;
        for (const std::uint32_t handle : plain) {
            keys.push_back(keyOf(handle));
        }
        RankedSequence list(count % 2 != 0, nullptr);
        list.assign(plain.data(), count, keys.data());
        expectSameEntries(list, plain);
        for (int i = 0; i < 300; ++i) {
            const int position = int(rng() % (plain.size() + 1));
            // New handles start at count, directly behind those given to assign, so none is in the
            // list twice.
            list.insert(position, std::uint32_t(count + i), keyOf(std::uint32_t(count + i)));
            plain.insert(plain.begin() + position, std::uint32_t(count + i));
        }
        expectSameEntries(list, plain);
        while (!plain.empty()) {
            const int position = int(rng() % plain.size());
            list.erase(position);
            plain.erase(plain.begin() + position);
        }
        expectSameEntries(list, plain);
        // Handle 3 was in the list before for every one of these counts, either assigned or
        // inserted later, so this puts an erased handle back into an emptied list. The key
        // argument can be left out, for keyed lists too.
        list.insert(0, 3);
        EXPECT_EQ(0, list.positionOf(3));
        list.clear();
        EXPECT_EQ(0, list.size());
        EXPECT_FALSE(list.contains(3));
    }
}

TEST(RankedSequenceTest, ListsOfManyNodesAgreeWithAPlainVector)
{
    // Lists of a hundred nodes and more (the starts of their nodes kept in
    // several blocks), keyed and not, built whole: inserts crowded at a few
    // spots split nodes, erases in runs empty whole nodes, until the list
    // is down to one node and up again; every look-up agrees with a plain
    // vector throughout.
    std::mt19937 rng(53);
    for (const bool keyed : {false, true}) {
        const int                  count = keyed ? 70000 : 260000;
        std::vector<std::uint32_t> plain(std::size_t(count), 0u);
        std::iota(plain.begin(), plain.end(), 0u);
        std::shuffle(plain.begin(), plain.end(), rng);
        std::vector<RankedSequence::Key> keys;
        for (std::uint32_t &entry : plain) {
            // The key has to be taken before the next line adds the flag, as keyOf expects a bare
            // handle.
            keys.push_back(keyOf(entry));
            entry |= rng() % 2 ? RankedSequence::k_FLAG : 0u;
        }
        RankedSequence list(keyed, nullptr);
        list.assign(plain.data(), count, keys.data());
        std::uint32_t next = std::uint32_t(count);
        // A sample of positions and handles, the ends and the middle among
        // them, against the plain vector.
        const auto expectSample = [&](int round) {
            ASSERT_EQ(int(plain.size()), list.size()) << "round " << round;
            const int n = int(plain.size());
            for (int probe = 0; probe < 400 && n > 0; ++probe) {
                const int position = probe == 0 ? 0 : probe == 1 ? n - 1 : int(rng() % unsigned(n));
                const std::uint32_t entry = plain[std::size_t(position)];
                ASSERT_EQ(entry, list.at(position)) << "round " << round << " at " << position;
                ASSERT_EQ(position, list.positionOf(entry & RankedSequence::k_HANDLE))
                    << "round " << round << " at " << position;
                RankedSequence::Cursor cursor(list, position);
                ASSERT_EQ(entry, cursor.entry()) << "round " << round << " at " << position;
            }
        };
        for (int round = 0; round < 12; ++round) {
            const bool shrink = round < 6;
            if (shrink) {
                // Runs of erases, most of the list in all by the last round.
                std::vector<int> positions;
                for (int i = 0; i < int(plain.size());) {
                    // Runs average about 1500 entries and the gaps about 1000, so a round keeps
                    // roughly two entries in five. In round 5 the gaps shrink to at most 39, which
                    // takes away nearly all that is left. A gap of 0 simply joins two runs.
                    const int run = 1 + int(rng() % 3000);
                    for (int r = 0; r < run && i < int(plain.size()); ++r) {
                        positions.push_back(i++);
                    }
                    i += round < 5 ? int(rng() % 2000) : int(rng() % 40);
                }
                std::vector<std::uint32_t> erased(positions.size(), 0u);
                list.eraseAll(positions.data(), int(positions.size()), erased.data());
                std::vector<std::uint32_t> kept;
                // Walks the entries and the rising positions side by side, so the survivors are
                // collected in one pass. ASSERT_EQ evaluates its arguments once, so t moves on by
                // exactly one for each erased entry.
                for (int i = 0, t = 0; i < int(plain.size()); ++i) {
                    if (t < int(positions.size()) && positions[std::size_t(t)] == i) {
                        ASSERT_EQ(plain[std::size_t(i)], erased[std::size_t(t++)])
                            << "round " << round;
                        continue;
                    }
                    kept.push_back(plain[std::size_t(i)]);
                }
                plain.swap(kept);
                // The runs may have left fewer than 200 entries, or none, so the loop has to stop
                // at an empty list.
                for (int e = 0; e < 200 && !plain.empty(); ++e) {
                    const int position = int(rng() % plain.size());
                    ASSERT_EQ(plain[std::size_t(position)], list.erase(position));
                    plain.erase(plain.begin() + position);
                }
            }
            else {
                // Inserts crowded at a few spots, then scattered ones.
                const int spots = 1 + int(rng() % 4);
                for (int spot = 0; spot < spots; ++spot) {
                    int position = int(rng() % (plain.size() + 1));
                    for (int i = 0; i < 2500; ++i, next++) {
                        list.insert(position, next, keyOf(next));
                        plain.insert(plain.begin() + position, next);
                        // The next insert lands either in front of the entry just added or right
                        // behind it. The position grows by at most 1 while the size grows by 1, so
                        // it never passes the end.
                        position += int(rng() % 2);
                    }
                }
                for (int i = 0; i < 300; ++i, next++) {
                    const int position = int(rng() % (plain.size() + 1));
                    list.insert(position, next, keyOf(next));
                    plain.insert(plain.begin() + position, next);
                }
            }
            for (int f = 0; f < 50 && !plain.empty(); ++f) {
                const int  position = int(rng() % plain.size());
                const bool flag     = rng() % 2 != 0;
                list.setFlag(position, flag);
                std::uint32_t &e = plain[std::size_t(position)];
                e = flag ? e | RankedSequence::k_FLAG : e & RankedSequence::k_HANDLE;
            }
            expectSample(round);
            // The full comparison comes at the two turning points, when the list is at its
            // smallest and after the last round of growth.
            if (round == 5 || round == 11) {
                expectSameEntries(list, plain);
            }
        }
    }
}

}  // namespace
