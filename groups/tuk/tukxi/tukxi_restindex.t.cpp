/*
 * Checks `RestIndex` against a plain list of what remains once the taken places are left out. A
 * table covers chosen shapes, and a seeded random run covers many more; both compare every rest
 * index with the same helper's list.
 */
#include <tukxi_restindex.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace tukxi_restindex_t {
namespace {

using tukxi::RestIndex;

// The rest of 0 .. n - 1 without `places`, written out.
std::vector<int> restOf(int n, const std::vector<int> &places)
{
    // The binary search needs `places` ascending, the same precondition that `RestIndex` has.
    std::vector<int> rest;
    for (int i = 0; i < n; ++i) {
        if (!std::binary_search(places.begin(), places.end(), i)) {
            rest.push_back(i);
        }
    }
    return rest;
}

TEST(RestIndexTest, PlacesOfTheRestInTableOfCases)
{
    struct Case {
        int              n;
        std::vector<int> places;
    };
    // The shapes include nothing taken, the first or last place, blocks at either end, and two
    // separate blocks. For 5 without {1, 3} the expected places are 0, 2 and 4.
    const Case cases[] = {
        {5, {1, 3}},     {5, {}},        {5, {0}},       {5, {4}},
        {6, {0, 1, 2}},  {6, {3, 4, 5}}, {7, {0, 6}},    {1, {}},
        {8, {1, 2, 5, 6}},
    };
    for (const Case &c : cases) {
        // Declared first so that it outlives the vector that takes its memory from it.
        kyrma::TestAllocator        allocator;
        const std::pmr::vector<int> places(c.places.begin(), c.places.end(),
                                           &allocator);
        const RestIndex             rest(places, &allocator);
        const std::vector<int>      expected = restOf(c.n, c.places);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(expected[i], rest.place(int(i)))
                << "n " << c.n << ", rest index " << i;
        }
    }
}

TEST(RestIndexTest, AgreesWithTheWrittenOutRestOnRandomPlaces)
{
    // A fixed seed repeats the same rounds on each run, so a reported round can be reproduced.
    std::mt19937 random(223);
    for (int round = 0; round < 200; ++round) {
        const int        n = 1 + int(random() % 40);
        std::vector<int> places;
        // Walking upward makes the places ascending and distinct without a sort.
        for (int i = 0; i < n; ++i) {
            if (random() % 3 == 0) {
                places.push_back(i);
            }
        }
        const std::pmr::vector<int> taken(places.begin(), places.end());
        const RestIndex             rest(taken);
        const std::vector<int>      expected = restOf(n, places);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(expected[i], rest.place(int(i)))
                << "round " << round << ", rest index " << i;
        }
    }
}

}  // namespace
}  // namespace tukxi_restindex_t
