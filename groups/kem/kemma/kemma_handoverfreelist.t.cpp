#include <kemma_handoverfreelist.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>
#include <vector>

namespace {

// A block laid out like the concurrent pool's: state word at +0, link at +8,
// then an owner word that the tests use to catch double ownership.
struct Block {
    alignas(8) char      d_state[8];
    void                *d_link;
    std::atomic<int>     d_owner;
};

const int k_LINK = 8, k_STATE = 0;

struct HandOverFreeListTest : ::testing::Test {
    explicit HandOverFreeListTest(int numBlocks = 4)
    : d_list(k_LINK, k_STATE)
    , d_blocks(numBlocks)
    {
        for (Block &block : d_blocks) {
            d_list.initBlock(&block);
            block.d_owner = 0;
            d_list.pushChain(&block, &block);
        }
    }

    std::atomic<int> &stateWord(Block *block)
    {
        return *reinterpret_cast<std::atomic<int> *>(block->d_state);
    }

    kemma::HandOverFreeList d_list;
    std::vector<Block>      d_blocks;
};

TEST_F(HandOverFreeListTest, PopsInLastInFirstOutOrderUntilEmpty)
{
    for (int i = 3; i >= 0; --i) {
        Block *block = static_cast<Block *>(d_list.pop());
        EXPECT_EQ(&d_blocks[i], block);
        EXPECT_EQ(2, d_list.stateOf(block)) << "a taken block carries 2";
    }
    EXPECT_TRUE(d_list.isEmpty());
    EXPECT_EQ(nullptr, d_list.pop());
}

TEST_F(HandOverFreeListTest, SoleHolderPutsTheBlockBackOnTheList)
{
    Block *block = static_cast<Block *>(d_list.pop());
    d_list.push(block);
    EXPECT_EQ(0, d_list.stateOf(block));
    EXPECT_EQ(block, d_list.pop());
}

TEST_F(HandOverFreeListTest, OwnerHandsTheBlockToAThreadHoldingAReference)
{
    Block *block = static_cast<Block *>(d_list.pop());
    // A late taker's reference, as pop leaves it while it competes.
    stateWord(block).fetch_add(2);
    d_list.push(block);
    EXPECT_EQ(3, d_list.stateOf(block)) << "bit 0: handed over";
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(block, d_list.pop()) << "a handed-over block stays off";
    }
    EXPECT_EQ(nullptr, d_list.pop());
}

TEST_F(HandOverFreeListTest, PushChainPutsManyBlocksOnWithOneLink)
{
    while (d_list.pop()) {
    }
    Block extra[3];
    for (Block &block : extra) {
        d_list.initBlock(&block);
    }
    d_list.setLink(&extra[0], &extra[1]);
    d_list.setLink(&extra[1], &extra[2]);
    d_list.pushChain(&extra[0], &extra[2]);
    EXPECT_EQ(&extra[0], d_list.pop());
    EXPECT_EQ(&extra[1], d_list.pop());
    EXPECT_EQ(&extra[2], d_list.pop());
    EXPECT_EQ(nullptr, d_list.pop());
}

TEST_F(HandOverFreeListTest, PushAllListsTheSolelyHeldBlocksAndHandsOverTheRest)
{
    Block *a = static_cast<Block *>(d_list.pop());
    Block *b = static_cast<Block *>(d_list.pop());
    Block *c = static_cast<Block *>(d_list.pop());
    stateWord(b).fetch_add(2);   // a late taker holds b
    d_list.setLink(a, b);
    d_list.setLink(b, c);
    d_list.setLink(c, nullptr);
    d_list.pushAll(a);
    EXPECT_EQ(0, d_list.stateOf(a));
    EXPECT_EQ(3, d_list.stateOf(b)) << "handed over, off the list";
    EXPECT_EQ(0, d_list.stateOf(c));
    std::set<void *> listed;
    while (void *block = d_list.pop()) {
        listed.insert(block);
    }
    EXPECT_EQ((std::set<void *>{a, c, &d_blocks[0]}), listed);
    d_list.pushAll(nullptr);   // nothing
    EXPECT_TRUE(d_list.isEmpty());
}

// The blocks listed together come back in the chain's order, ahead of
// what the list held, whichever of them were handed over instead.
TEST_F(HandOverFreeListTest, PushAllListsTheChainInItsOrder)
{
    const struct {
        int  line;
        bool heldElsewhere[3];   // a late taker holds the block
    } cases[] = {
        {__LINE__, {false, false, false}},
        {__LINE__, {true, false, false}},
        {__LINE__, {false, true, false}},
        {__LINE__, {false, false, true}},
    };
    for (const auto &c : cases) {
        kemma::HandOverFreeList list(k_LINK, k_STATE);
        std::vector<Block>      blocks(5);
        for (Block &block : blocks) {
            list.initBlock(&block);
        }
        list.pushChain(&blocks[4], &blocks[4]);   // already listed
        std::vector<Block *> taken;
        for (int i = 0; i < 4; ++i) {
            list.pushChain(&blocks[i], &blocks[i]);
            taken.push_back(static_cast<Block *>(list.pop()));
        }
        std::vector<Block *> expected;
        for (int i = 0; i < 3; ++i) {
            list.setLink(taken[i], i < 2 ? taken[i + 1] : nullptr);
            if (c.heldElsewhere[i]) {
                stateWord(taken[i]).fetch_add(2);
            }
            else {
                expected.push_back(taken[i]);
            }
        }
        expected.push_back(&blocks[4]);
        list.pushAll(taken[0]);
        std::vector<Block *> popped;
        while (Block *block = static_cast<Block *>(list.pop())) {
            popped.push_back(block);
        }
        EXPECT_EQ(expected, popped) << "line " << c.line;
    }
}

// Many threads fight over few blocks, so that takers often hold references
// to blocks that others take and give back, and blocks are handed over.  A
// block owned by two threads at once (the ABA failure) or lost on the way
// fails the test.
TEST_F(HandOverFreeListTest, NoBlockIsEverOwnedTwiceOrLostUnderContention)
{
    const int k_THREADS = 8, k_ROUNDS = 100000;
    std::atomic<int> doubleOwned(0);
    std::barrier     start(k_THREADS);
    std::vector<std::thread> threads;
    for (int t = 1; t <= k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::vector<Block *> mine;
            start.arrive_and_wait();
            for (int i = 0; i < k_ROUNDS; ++i) {
                if (Block *block = static_cast<Block *>(d_list.pop())) {
                    if (block->d_owner.exchange(t) != 0) {
                        ++doubleOwned;
                    }
                    block->d_link = block;  // scribble on the link word
                    mine.push_back(block);
                }
                if (!mine.empty() && (i % 3 != 0 || mine.size() > 1)) {
                    Block *block = mine.back();
                    mine.pop_back();
                    if (block->d_owner.exchange(0) != t) {
                        ++doubleOwned;
                    }
                    d_list.push(block);
                }
            }
            for (Block *block : mine) {
                block->d_owner.exchange(0);
                d_list.push(block);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, doubleOwned.load());

    std::set<Block *> back;
    while (Block *block = static_cast<Block *>(d_list.pop())) {
        EXPECT_TRUE(back.insert(block).second) << "listed twice";
    }
    EXPECT_EQ(d_blocks.size(), back.size()) << "a block was lost";
}

}  // close unnamed namespace
