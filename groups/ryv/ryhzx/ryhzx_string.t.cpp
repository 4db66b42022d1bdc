/*
 * The tests follow one handle through chains of edits, checking the bytes after each step and,
 * through the owner word, who made the new representation. Where a test allocator is checked for
 * leftover blocks, the handles live in an inner scope so that their references are gone by then.
 */
#include <ryhzx_string.h>

#include <ryhzx_stringstore.h>

#include <ryhzx_runtime.h>
#include <ryhzx_worksheetsharedrep.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using ryhzx::WorksheetSharedRep;

// The tag alone tells an allocator owner from a string store owner.
std::uintptr_t tagOf(const ryhzx::string &text)
{
    return text.rep()->d_owner & WorksheetSharedRep::k_TAG_MASK;
}

TEST(StringTest, EditsMakeNewTextsAndReleaseTheOld)
{
    kyrma::TestAllocator        allocator;
    ryhzx::AllocatorStringStore store(&allocator);
    {
        ryhzx::string text(store.createString("hello world"));
        ryhzx::string other(store.createString("XYZ"));
        const WorksheetSharedRep *before = text.rep();
        // The second reference keeps the old representation alive through the insert, so its bytes
        // can still be read and its address cannot be taken by the new text.
        ryhzx::string keep = text;
        text.insert(5, other, 2);
        EXPECT_EQ("helloXY world", text.view());
        EXPECT_NE(before, text.rep());
        EXPECT_EQ("hello world", keep.view()) << "the old bytes never change";
        text.erase(0, 5);
        EXPECT_EQ("XY world", text.view());
        text.replace(2, 1, other, 3);
        EXPECT_EQ("XYXYZworld", text.view());
        // The source range lies inside the text being replaced: bytes 2 to 4 of "XYXYZworld" are
        // "XYZ". The text is also its own model, so the owner stays the same.
        text.assign(text.data() + 2, text.data() + 5, text.rep());
        EXPECT_EQ("XYZ", text.view());
        EXPECT_EQ(WorksheetSharedRep::ownerWord(&allocator), text.rep()->d_owner);
        // Erasing the last bytes ends at the shared empty representation, not at a new block of
        // length 0.
        text.erase(0, 3);
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(WorksheetSharedRep::empty(), text.rep());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(StringTest, SubstrAppendAndWholeReplace)
{
    kyrma::TestAllocator        allocator;
    ryhzx::AllocatorStringStore store(&allocator);
    {
        ryhzx::string text(store.createString("worksheet"));
        ryhzx::string empty;
        ryhzx::string part = text.substr(4, 5);
        EXPECT_EQ("sheet", part.view());
        EXPECT_EQ(WorksheetSharedRep::ownerWord(&allocator),
                  part.rep()->d_owner);
        EXPECT_EQ(WorksheetSharedRep::empty(), text.substr(3, 0).rep());

        const WorksheetSharedRep *before = text.rep();
        text.append(empty);
        EXPECT_EQ(before, text.rep()) << "appending nothing keeps the text";
        text.append(part);
        EXPECT_EQ("worksheetsheet", text.view());

        // Bytes 4 to 8 of "worksheetsheet" go, leaving "work" and the final "sheet".
        text.replace(4, 5, empty);              // an erase
        EXPECT_EQ("worksheet", text.view());
        text.replace(0, 0, part);               // an insertion
        EXPECT_EQ("sheetworksheet", text.view());
        // The four bytes of "work" at position 5 give way to five, so the text grows from 14 to
        // 15.
        text.replace(5, 4, part);
        EXPECT_EQ("sheetsheetsheet", text.view());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(StringTest, TheModelsOwnerMakesTheNewText)
{
    kyrma::TestAllocator allocator;
    ryhzx::Runtime       runtime(&allocator);
    // Runtime and store use the same allocator, so the owner word, not the source of the memory,
    // tells their texts apart.
    ryhzx::AllocatorStringStore store(&allocator);

    ryhzx::string fromRuntime(runtime.createString("runtime text"));
    ryhzx::string fromStore(store.createString("allocator text"));
    ryhzx::string text;
    static constexpr char abc[] = "abc";
    text.assign(abc, abc + 3, fromRuntime.rep());
    EXPECT_EQ(WorksheetSharedRep::ownerWord(runtime.stringStore()),
              text.rep()->d_owner);
    // The text was owned by the runtime's string store until now; inserting "al" moves it to the
    // allocator of `fromStore`.
    text.insert(0, fromStore, 2);   // made like the inserted text
    EXPECT_EQ(WorksheetSharedRep::k_ALLOCATOR_TAG, tagOf(text));
    EXPECT_EQ("alabc", text.view());

    // A static model: the default allocator.
    static constexpr char def[] = "def";
    text.assign(def, def + 3, WorksheetSharedRep::empty());
    EXPECT_EQ(WorksheetSharedRep::ownerWord(kyrma::DefaultAllocator::instance()),
              text.rep()->d_owner);
}

TEST(StringTest, LongEditsLeaveTheStackBuffer)
{
    kyrma::TestAllocator        allocator;
    ryhzx::AllocatorStringStore store(&allocator);
    // A thousand bytes cannot fit the 256-byte buffer in which edits are joined, so this covers
    // the path where the scratch text takes memory from the default allocator.
    const std::string           big(1000, 'q');
    ryhzx::string text(store.createString(big.data(), big.size()));
    ryhzx::string tail(store.createString("!"));
    // Inserting at the very end is allowed and leaves the third part empty.
    text.insert(text.length(), tail, 1);
    EXPECT_EQ(big + "!", text.view());
}

}  // namespace
