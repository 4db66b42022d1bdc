/*
 * Tests lists through insertion, copying, comparison, assignment and failure. Most cases start
 * from the four elements that `fill` appends, and read them back with `get`. Test allocators count
 * blocks, so leaks show once the lists are gone, and they can be told to fail, which checkRollback
 * uses to stop an operation at successive allocations. Offsets are checked apart from values,
 * because equal lists may be laid out differently.
 */
#include <konm_list.h>

#include <konm_allocationstrategy.h>
#include <konm_descriptor.h>
#include <konm_rowdata.h>
#include <konm_rowlayout.h>

#include <kemma_sequentialallocator.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <functional>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace konm_list_test {
namespace {

typedef konm_ElemType T;

const konm_Descriptor *d(int type)
{
    return konm_Descriptor::forType(type);
}

// The cast is unchecked: TYPE must be the element's real type. The result refers into the list, so
// read it before the list changes.
template <class TYPE>
const TYPE &get(const konm_List &list, int index)
{
    return *static_cast<const TYPE *>(list.elemRef(index).data());
}

// With 43 characters the string does not fit the in-place storage of the usual implementations, so
// each copy allocates a block that the test allocators can see.
const char k_LONG[] = "a string long enough to need its own buffer";

// A list of INT 5, STRING k_LONG, null DOUBLE and a nested list holding
// INT 7.
void fill(konm_List *list)
{
    const int five = 5;
    list->appendElement(&five, d(T::INT));
    const std::pmr::string text(k_LONG);
    list->appendElement(&text, d(T::STRING));
    list->appendNullElement(d(T::DOUBLE));
    konm_List  inner;
    const int seven = 7;
    inner.appendElement(&seven, d(T::INT));
    list->appendElement(&inner, d(T::LIST));
}

TEST(ListTest, InsertionAndReferences)
{
    kyrma::TestAllocator ta;
    {
        konm_List list(&ta);
        EXPECT_TRUE(list.isUnset());
        fill(&list);
        ASSERT_EQ(4, list.length());
        EXPECT_FALSE(list.isUnset());
        EXPECT_EQ(5, get<int>(list, 0));
        EXPECT_EQ(k_LONG, get<std::pmr::string>(list, 1));
        // The element takes the list's allocator, although the string passed in used another.
        EXPECT_EQ(&ta, get<std::pmr::string>(list, 1).get_allocator()
                                                      .resource());
        EXPECT_TRUE(list.elemRef(2).isNull());
        EXPECT_EQ(T::LIST, list.elemRef(3).type());
        EXPECT_EQ(7, get<int>(get<konm_List>(list, 3), 0));
        EXPECT_EQ(&ta, get<konm_List>(list, 3).allocator());

        const int zero = 0;
        // Elements from index 1 on move up by one with their null bits: the string goes from 1 to
        // 2, the null DOUBLE from 2 to 3 and the nested list from 3 to 4.
        list.insertElement(1, &zero, d(T::INT));
        EXPECT_EQ(0, get<int>(list, 1));
        EXPECT_EQ(k_LONG, get<std::pmr::string>(list, 2));
        EXPECT_TRUE(list.elemRef(3).isNull());
        EXPECT_FALSE(list.elemRef(4).isNull());

        list.removeAll();
        EXPECT_EQ(0, list.length());
        EXPECT_EQ(0, list.layout().totalSize());
    }
    // Counted outside the block, after the list's destructor has run.
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(ListTest, CopiesAreCompactedAndEqual)
{
    konm_List  grown;
    const char c = 'c';
    const double x = 1.5;
    const short  s = 2;
    const int    i = 3;
    grown.appendElement(&c, d(T::CHAR));
    grown.appendElement(&x, d(T::DOUBLE));
    grown.appendElement(&s, d(T::SHORT));
    grown.appendElement(&i, d(T::INT));
    EXPECT_EQ(0, grown.layout().offset(0));   // creation order

    konm_List copy(grown);
    // Compaction orders the data by falling size: the double fills 0 to 7, the int 8 to 11, the
    // short 12 and 13, and the char sits at 14. No padding is needed, and the total of 15 is not
    // rounded up. The element indexes keep their order.
    EXPECT_EQ(14, copy.layout().offset(0));
    EXPECT_EQ(0, copy.layout().offset(1));
    EXPECT_EQ(12, copy.layout().offset(2));
    EXPECT_EQ(8, copy.layout().offset(3));
    EXPECT_EQ(15, copy.layout().totalSize());
    EXPECT_TRUE(copy == grown);
}

TEST(ListTest, EqualWhateverTheInsertionOrder)
{
    const int          one = 1, two = 2;
    const std::pmr::string text("t");
    konm_List          a, b;
    a.appendElement(&one, d(T::INT));
    a.appendElement(&text, d(T::STRING));
    a.appendElement(&two, d(T::INT));
    // Built back to front: 2 is inserted first and the others are put before it, so both lists
    // read 1, "t", 2 while their data lie in different orders.
    b.appendElement(&two, d(T::INT));
    b.insertElement(0, &text, d(T::STRING));
    b.insertElement(0, &one, d(T::INT));
    EXPECT_NE(a.layout().offset(0), b.layout().offset(0));
    EXPECT_TRUE(a == b);
    // The stored 2 stays as it is; the null bit alone must make the lists differ.
    a.elemRef(2).setNullBit(true);
    EXPECT_FALSE(a == b);
}

TEST(ListTest, InsertingAListIntoItselfCopiesTheOldContents)
{
    kyrma::TestAllocator ta;
    {
        konm_List list(&ta);
        fill(&list);
        // A separate copy serves as the reference, because the list no longer has its old contents
        // after the next line.
        const konm_List before(list, &ta);
        list.insertElement(0, &list, d(T::LIST));
        ASSERT_EQ(5, list.length());
        EXPECT_TRUE(get<konm_List>(list, 0) == before);
        EXPECT_FALSE(list.elemRef(0).isNull());

        list.insertList(list.length(), list);
        EXPECT_EQ(6, list.length());
        // The list had five elements when this copy was taken, so the copy holds five although the
        // list now has six.
        EXPECT_EQ(5, get<konm_List>(list, 5).length());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ListTest, InsertingAnElementOfTheSameListWhileTheBufferMoves)
{
    kyrma::TestAllocator ta;
    konm_List            list(&ta);
    const std::pmr::string text(k_LONG);
    list.appendElement(&text, d(T::STRING));
    for (int i = 0; i < 10; ++i) {
        // The value lies in the list's own storage, which may be replaced during the insertion, so
        // it must be read before it is lost. After ten rounds there are eleven equal strings.
        list.insertElement(0, list.elemRef(list.length() - 1).data(),
                           d(T::STRING));
    }
    for (int i = 0; i < list.length(); ++i) {
        EXPECT_EQ(k_LONG, get<std::pmr::string>(list, i)) << i;
    }
}

TEST(ListTest, AssignmentKeepsStrategyAndAllocator)
{
    kyrma::TestAllocator ta1, ta2;
    {
        konm_List source(konm_AllocationStrategy::DIRECT, &ta1);
        fill(&source);
        // Strategy and allocator both differ from the source, so either one being copied by
        // mistake would show.
        konm_List target(konm_AllocationStrategy::POOLED, &ta2);
        target = source;
        EXPECT_TRUE(target == source);
        EXPECT_EQ(konm_AllocationStrategy::POOLED,
                  target.allocationStrategy());
        EXPECT_EQ(&ta2, target.allocator());
        // The pooled strategy puts the contents on a private allocator created on ta2.
        EXPECT_NE(&ta2, target.contentsAllocator());

        // The right-hand side may be an element of the target.
        target = get<konm_List>(target, 3);
        // The nested list with INT 7 has replaced the four elements that contained it.
        EXPECT_EQ(1, target.length());
        EXPECT_EQ(7, get<int>(target, 0));
        auto &self = target;  // through an alias: clang takes `x = x` for a slip
        target = self;
        EXPECT_EQ(1, target.length());
    }
    EXPECT_EQ(0, ta1.numBlocksInUse());
    EXPECT_EQ(0, ta2.numBlocksInUse());
}

TEST(ListTest, EveryStrategyReleasesEverything)
{
    for (int strategy = 0; strategy <= 3; ++strategy) {
        SCOPED_TRACE(strategy);
        kyrma::TestAllocator ta;
        {
            // Without destructors (2) the owner of the allocator releases
            // the memory: a sequential allocator stands for it.
            kemma::SequentialAllocator arena(&ta);
            kyrma::Allocator *given = strategy == 2 ? &arena
                                                    : static_cast<
                                                      kyrma::Allocator *>(&ta);
            // Declared after `arena`, so the lists are destroyed before the allocator their memory
            // comes from.
            konm_List list(strategy, given);
            fill(&list);
            konm_List copy(list, strategy, given);
            // The insertion at 0 moves the nested list made by `fill` from index 3 to index 4,
            // where it is read below.
            list.insertList(0, copy);
            EXPECT_TRUE(get<konm_List>(list, 0) == copy);
            const konm_List &nested = get<konm_List>(list, 4);
            // Nested values share the contents allocator.
            EXPECT_EQ(list.contentsAllocator(), nested.allocator());
            EXPECT_EQ(konm_AllocationStrategy::nestedStrategy(strategy),
                      nested.allocationStrategy());
            if (konm_AllocationStrategy::ownsAllocator(strategy)) {
                EXPECT_NE(given, list.contentsAllocator());
            }
        }
        EXPECT_EQ(0, ta.numBlocksInUse());
        EXPECT_EQ(0, ta.numMismatches());
    }
}

// Runs `operation` on a copy of `model` with every allocation limit until
// it succeeds; after each failure the list must equal `model` and hold no
// more memory than before.
void checkRollback(const konm_List                        &model,
                   const std::function<void(konm_List *)> &operation)
{
    kyrma::TestAllocator ta;
    konm_List            list(model, &ta);
    // The baseline includes the blocks of the list itself, so a failed attempt has to return to
    // this number, not to 0.
    const std::int64_t   inUse = ta.numBlocksInUse();
    // Each round allows more allocations, which moves the failure to a later point. The same list
    // is used throughout, so every retry also shows that it still works after a failure.
    for (int limit = 0; limit < 100; ++limit) {
        ta.setAllocationLimit(limit);
        try {
            operation(&list);
            ta.setAllocationLimit(-1);
            // Success with limit 0 would mean that nothing was allocated and no rollback was
            // tested.
            EXPECT_LT(0, limit) << "the operation should allocate";
            return;
        }
        catch (const std::bad_alloc &) {
            ta.setAllocationLimit(-1);
            EXPECT_TRUE(list == model) << limit;
            EXPECT_EQ(inUse, ta.numBlocksInUse()) << limit;
        }
    }
    ADD_FAILURE() << "never succeeded";
}

TEST(ListTest, FailedInsertionsLeaveTheListAsItWas)
{
    konm_List model;
    fill(&model);
    const std::pmr::string text(k_LONG);
    checkRollback(model, [&](konm_List *list) {
        list->insertElement(1, &text, d(T::STRING));
    });
    checkRollback(model, [&](konm_List *list) {
        list->insertNullElement(0, d(T::TABLE));
    });
    // Failures can hit the copying of the list or the later insertion of the copy; both must leave
    // the four elements.
    checkRollback(model, [&](konm_List *list) {
        list->insertList(2, *list);
    });
    // The temporary uses the default allocator and is not subject to the limit, so the failures
    // come from the copy made inside the assignment.
    checkRollback(model, [&](konm_List *list) {
        *list = konm_List(model);
    });
}

}  // namespace
}  // close namespace konm_list_test
