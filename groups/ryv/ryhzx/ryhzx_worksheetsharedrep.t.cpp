/*
 * Exercises counted texts through a store that logs what it frees, which makes the order of
 * releases visible. An inner store allocates the records, and the owner word is then changed so
 * that the last release comes to the logging store first. Allocator and store are declared ahead
 * of the holders, since a release at scope end still needs both.
 */
#include <ryhzx_worksheetsharedrep.h>

#include <ryhzx_stringstore.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using ryhzx::WorksheetSharedRep;

// A store that records the order in which its texts are freed.
struct RecordingStore : ryhzx::RuntimeStringStore {
    ryhzx::AllocatorStringStore d_store;
    std::vector<std::string>    d_released;

    explicit RecordingStore(kyrma::Allocator *allocator) : d_store(allocator) {}

    WorksheetSharedRep *createString(const char *data, std::size_t length) override
    {
        WorksheetSharedRep *rep = d_store.createString(data, length);
        // With this store's address and tag in the owner word, `destroy` calls `releaseString`
        // below, where the text is logged.
        rep->d_owner            = WorksheetSharedRep::ownerWord(this);
        return rep;
    }
    WorksheetSharedRep *createString(const char *text) override
    {
        return createString(text, std::strlen(text));
    }
    void releaseString(WorksheetSharedRep *rep) override
    {
        // The text is copied into the log first, because the record must not be read once it is
        // released.
        d_released.emplace_back(rep->d_data_p);
        d_store.releaseString(rep);
    }
};

TEST(WorksheetSharedRepTest, ReleaseFreesThroughTheOwnerByTag)
{
    kyrma::TestAllocator allocator;
    RecordingStore       store(&allocator);
    WorksheetSharedRep  *rep = store.createString("by the store");
    EXPECT_EQ(WorksheetSharedRep::k_STORE_TAG,
              rep->d_owner & WorksheetSharedRep::k_TAG_MASK);
    // The count goes 0, 1, 0, so this single release frees the record.
    WorksheetSharedRep::acquire(rep);
    WorksheetSharedRep::release(rep);
    EXPECT_EQ(std::vector<std::string>{"by the store"}, store.d_released);
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(WorksheetSharedRepTest, PtrAndArrayHoldCounts)
{
    kyrma::TestAllocator        allocator;
    RecordingStore store(&allocator);
    {
        ryhzx::WorksheetSharedRepArray array(&allocator);
        ryhzx::WorksheetSharedRepPtr    name(store.createString("name"));
        array.leading() = name;
        array.elements().emplace_back(store.createString("part one"));
        array.elements().push_back(name);
        // The three holders are `name`, the leading reference and the second element.
        EXPECT_EQ(3, name.rep()->d_count);
        // A move passes the reference on uncounted and leaves `name` on the static empty text, so
        // it can still be asked.
        ryhzx::WorksheetSharedRepPtr moved(std::move(name));
        EXPECT_TRUE(name.empty());
        // The count goes 3, 4, 3 and never touches 0.
        moved.reset(moved.rep());   // itself again: still held
        EXPECT_EQ("name", moved.view());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(WorksheetSharedRepTest, TheArrayReleasesLeadingThenElementsInOrder)
{
    kyrma::TestAllocator allocator;
    RecordingStore       store(&allocator);
    {
        ryhzx::WorksheetSharedRepArray array(&allocator);
        array.leading().reset(store.createString("lead"));
        array.elements().emplace_back(store.createString("one"));
        array.elements().emplace_back(store.createString("two"));
        array.elements().emplace_back(store.createString("three"));
    }
    // References moved while the vector grew left only the static empty text behind, whose release
    // logs nothing, so four entries remain.
    EXPECT_EQ((std::vector<std::string>{"lead", "one", "two", "three"}),
              store.d_released);
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
