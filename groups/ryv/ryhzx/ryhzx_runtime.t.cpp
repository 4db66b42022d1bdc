/*
 * Checks how a runtime routes its memory, reuses it, and stops runaway recursion. The fixture
 * tests give the runtime a store of counting allocators and compare bytes in use tag by tag; most
 * of the plain tests give it one test allocator and count allocations or blocks. Runtimes whose
 * memory is checked to the last byte live in an inner scope, so that they are destroyed before the
 * final count. The pool variable is process-wide, so tests that depend on it set or clear it
 * before building a runtime.
 */
#include <ryhzx_runtime.h>

#include <ryhzx_allocatorstore.h>
#include <ryhzx_global.h>
#include <ryhzx_globalgraph.h>
#include <ryhzx_worksheetsharedrep.h>

#include <ryhzx_error.h>
#include <ryhzx_testvalues.t.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>

#include <kemma_countingallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using ryhzx::Runtime;
using ryhzx::WorksheetSharedRep;
using ryhzx::Value;

// A runtime over a store of counting allocators, tagging on (for the rest
// of the program: nothing turns it off).
class RuntimeTaggedTest : public ::testing::Test {
  protected:
    RuntimeTaggedTest()
    {
        // A value of "disable" inherited from the environment would send texts past the pools that
        // these tests expect.
        unsetenv("RYH_MEMORY_POOLS");
        mefma::TaggedAllocatorUtil::enableTagging();
    }

    // A tag without an allocator reads as 0, the same as a tag whose memory has all been returned.
    std::int64_t inUse(const char *tag) const
    {
        kemma::CountingAllocator *a = d_tags.countingAllocator(tag);
        return a ? a->numBytesInUse() : 0;
    }

    // As a fixture member the store outlives the runtimes declared in the test bodies, which
    // return memory to it when destroyed.
    mefp::CountingTaggedAllocatorStore d_tags;
};

TEST_F(RuntimeTaggedTest, EveryMemberTakesItsTag)
{
    {
        Runtime runtime(&d_tags);
        // Construction alone must have reached these tags: no text or vector has been made yet.
        for (const char *tag :
             {"runtime allocator", "rtd-arguments", "rtd-values", "errorstack",
              "largeString", "notSmall", "allocatorStore", "vvPool",
              "global graph", "globalDepsIn", "globalDepsOut",
              "variable_size_alloc", "fixed_size_alloc", "shared_alloc",
              "pooled_alloc"}) {
            EXPECT_LT(0, d_tags.numRequests(tag)) << tag;
        }
        EXPECT_EQ(d_tags.countingAllocator("errorstack"),
                  runtime.errorAllocator());
        EXPECT_EQ(d_tags.countingAllocator("runtime allocator"),
                  runtime.runtimeAllocator());
        // The object size is a lower bound, which leaves room for anything allocated along with
        // the object.
        EXPECT_LE(std::int64_t(sizeof(ryhzx::AllocatorStore)),
                  inUse("allocatorStore"));
        EXPECT_LT(0, inUse("vvPool"));
        EXPECT_LE(std::int64_t(sizeof(ryhzx::GlobalGraph)), inUse("global graph"));

        std::shared_ptr<ryhzx::ValueVector> v = runtime.makeValueVector(4);
        EXPECT_LT(0, inUse("vvPool"));
        // No objects stand behind these two addresses. They serve as distinct non-null identities,
        // so the test works only while the graph does not dereference them.
        ryhzx::Global *a = reinterpret_cast<ryhzx::Global *>(16);
        ryhzx::Global *b = reinterpret_cast<ryhzx::Global *>(32);
        runtime.globalGraph()->addDependency(a, b);
        EXPECT_LT(0, inUse("globalDepsIn"));
        EXPECT_LT(0, inUse("globalDepsOut"));
    }
    // The vector and then the runtime are gone here, so a tag with bytes left points to a leak and
    // is named in the failure.
    for (const std::string &tag : d_tags.tags()) {
        EXPECT_EQ(0, inUse(tag.c_str())) << tag;
    }
}

TEST_F(RuntimeTaggedTest, TextsOf255BytesAndMoreAreLarge)
{
    Runtime           runtime(&d_tags);
    const std::string big(255, 'x');
    {
        // The limit falls between 254 and 255 characters because of the terminator: 255 + 1 = 256
        // bytes counts as large, 254 + 1 = 255 still fits a pool.
        ryhzx::string large(runtime.createString(big.data(), 255));
        EXPECT_EQ(256, inUse("largeString"));
        // Taken after the large text is made, so that the growth measured below belongs to the
        // small one alone.
        const std::int64_t fixed = inUse("fixed_size_alloc");
        ryhzx::string small(runtime.createString(big.data(), 254));
        EXPECT_EQ(256, inUse("largeString")) << "254 bytes come from a pool";
        EXPECT_LT(fixed, inUse("fixed_size_alloc"));
        EXPECT_EQ(254u, small.length());
    }
    // The runtime is still alive, so this shows that a large block goes back at once and is not
    // kept for reuse.
    EXPECT_EQ(0, inUse("largeString"));
}

TEST_F(RuntimeTaggedTest, DataOf256BytesAndMoreIsNotSmall)
{
    Runtime runtime(&d_tags);
    // Sizes here are bytes, not characters: 255 is the last pooled size and 256 the first to go
    // elsewhere. Data and strings share the pool for 255 but part ways at 256.
    EXPECT_EQ(d_tags.countingAllocator("notSmall"), runtime.dataAllocator(256));
    EXPECT_EQ(runtime.allocatorStore()->fixedPool(255), runtime.dataAllocator(255));
    EXPECT_EQ(runtime.allocatorStore()->fixedPool(255),
              runtime.stringAllocator(255));
    EXPECT_EQ(d_tags.countingAllocator("largeString"),
              runtime.stringAllocator(256));
    kyrma::Allocator *tagged = runtime.allocatorFor("someTag");
    EXPECT_EQ(d_tags.countingAllocator("someTag"), tagged);
}

TEST(RuntimeTest, TextsAreOwnedByTheRuntimeAndRecycled)
{
    unsetenv("RYH_MEMORY_POOLS");
    kyrma::TestAllocator allocator;
    {
        Runtime             runtime(&allocator);
        WorksheetSharedRep *rep = runtime.createString("pooled text");
        EXPECT_EQ(WorksheetSharedRep::ownerWord(runtime.stringStore()),
                  rep->d_owner);
        EXPECT_EQ(0, rep->d_count);
        // An empty text is the one shared representation, found by comparing pointers.
        EXPECT_EQ(WorksheetSharedRep::empty(), runtime.createString("", 0));
        {
            // The value takes the new text, whose count is still 0, and drops it at the end of the
            // block. `rep` must not be used after that.
            Value v;
            v.setText(rep);
        }
        // Warm: making and dropping texts no longer reaches the allocator.
        const std::int64_t before = allocator.numAllocations();
        for (int i = 0; i < 1000; ++i) {
            ryhzx::string text(runtime.createString("pooled text"));
            ryhzx::string copy = text;
        }
        EXPECT_EQ(before, allocator.numAllocations());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(RuntimeTest, WithPoolsDisabledTextsComeFromTheUpstream)
{
    // Must come before the runtime is built, since the runtime under test has to start with its
    // pools disabled.
    setenv("RYH_MEMORY_POOLS", "disable", 1);
    kyrma::TestAllocator allocator;
    {
        Runtime runtime(&allocator);
        // Makes the two pool entries first.
        runtime.releaseString(runtime.createString("ten bytes."));
        // Both texts have ten characters, so the first has already prepared the entries the second
        // needs. What remains is two upstream blocks, in this order: 10 + 1 = 11 bytes of
        // characters, then the representation.
        const std::int64_t before = allocator.numAllocations();
        ryhzx::string text(runtime.createString("ten bytes!"));
        EXPECT_EQ(before + 2, allocator.numAllocations());
        const std::vector<std::size_t> sizes = allocator.allocationSizes();
        EXPECT_EQ(11u, sizes[sizes.size() - 2]);
        EXPECT_EQ(sizeof(WorksheetSharedRep), sizes.back());
    }
    unsetenv("RYH_MEMORY_POOLS");
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(RuntimeTest, MakeValueVectorHandsOutNils)
{
    kyrma::TestAllocator allocator;
    {
        Runtime                  runtime(&allocator);
        // Declared after the runtime because its texts come from the runtime's string store and
        // must be gone first.
        ryhzx::TestValues        m(&allocator, runtime.stringStore());
        // Kept for comparison after the vector has been handed back; it is not dereferenced.
        ryhzx::ValueVector      *address;
        {
            std::shared_ptr<ryhzx::ValueVector> v = runtime.makeValueVector(3);
            address                               = v.get();
            ASSERT_EQ(3u, v->size());
            // Texts are left in the elements on purpose: a recycled vector that was not cleared
            // would show them below.
            for (Value &element : *v) {
                EXPECT_TRUE(element.isNil());
                element = m.text("a previous user's text");
            }
        }
        // The same vector again, its old values gone.
        std::shared_ptr<ryhzx::ValueVector> w = runtime.makeValueVector(2);
        EXPECT_EQ(address, w.get());
        ASSERT_EQ(2u, w->size());
        EXPECT_TRUE((*w)[0].isNil());
        EXPECT_TRUE((*w)[1].isNil());

        (*w)[0] = m.text("held again");
        // Handing the vector back first lets the next request reuse it. Five elements are more
        // than it held before, so growth has to produce nils too.
        w.reset();
        std::shared_ptr<ryhzx::ValueVector> grown = runtime.makeValueVector(5);
        ASSERT_EQ(5u, grown->size());
        for (const Value &element : *grown) {
            EXPECT_TRUE(element.isNil());
        }

        // A vector left holding texts is freed with the runtime.
        (*grown)[0] = m.text("still held when the runtime goes");
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(RuntimeTest, OptionsAndSettings)
{
    Runtime plain;
    EXPECT_EQ(1, plain.options().pure);
    EXPECT_EQ(1, plain.options().impure);
    EXPECT_EQ(1, plain.options().parametric);
    EXPECT_FALSE(plain.numericConditions().has_value());
    // The budget is pinned both by name and by number, so changing the constant fails here until
    // the number is changed as well.
    EXPECT_EQ(Runtime::k_STACK_BUDGET, plain.stackBudget());
    EXPECT_EQ(750000, plain.stackBudget());

    ryhzx::RuntimeOptions options;
    options.impure = 0;
    Runtime configured(options);
    EXPECT_EQ(0, configured.options().impure);
    EXPECT_EQ(1, configured.options().parametric);
}

// Recurses until the guard stops it, as a chain of formula cells does.
int deepChain(const Runtime &runtime, Value *result, int depth)
{
    // Being volatile, the array is really written and read, which makes a level take at least 512
    // bytes of stack and keeps the number of levels moderate.
    volatile char frame[512];
    frame[0] = char(depth);
    // The address of the current frame tells the guard how deep the stack is. When it returns true
    // the error is already in `*result`, and the callers merely unwind.
    if (runtime.guardStack(result, "value()", __builtin_frame_address(0))) {
        return depth;
    }
    const int reached = deepChain(runtime, result, depth + 1);
    return reached + frame[0] * 0;   // not a tail call
}

TEST(RuntimeTest, ADeepChainGivesStackOverflow)
{
    kyrma::TestAllocator allocator;
    Runtime              runtime(&allocator);
    Value                result;
    // A shallow call has to pass and leave the result untouched.
    EXPECT_FALSE(runtime.guardStack(&result, "value()",
                                    __builtin_frame_address(0)));
    EXPECT_TRUE(result.isNil());
    deepChain(runtime, &result, 0);
    ASSERT_TRUE(result.isError());
    // One frame shows that the error was raised once, at the deepest level, and not again while
    // unwinding.
    ASSERT_EQ(1u, result.error().numFrames());
    EXPECT_EQ("stack overflow", result.error().frame()->message);
    EXPECT_EQ("value()", result.error().frame()->function);
}

}  // namespace
