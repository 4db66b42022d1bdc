/*
 * Checks that a managed pointer releases its object exactly once, with the right address and
 * through the right function, across conversion, assignment, swap and release. Destructors append
 * an id to a log vector, and the allocators count live blocks, so a test can tell destruction from
 * deallocation and see the order of both. The log and the allocator are declared before the
 * pointers that use them, because the deleters reach for both when the pointers go out of scope.
 */
#include <kyrma_managedptr.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using kyrma::ManagedPtr;
using kyrma::ManagedPtrUtil;

// Two unrelated bases without virtual destructors, so that only the
// remembered object and its deleter can destroy a Derived correctly.
struct Left {
    int d_left = 1;
};

struct Right {
    int d_right = 2;
};

// Each destruction leaves its id in the caller's log, so a missing, repeated or misordered
// destructor call shows up there. The log must outlive the object.
struct Derived : Left, Right {
    explicit Derived(std::vector<int> *log, int id)
    : d_log_p(log)
    , d_id(id)
    {}
    ~Derived() { d_log_p->push_back(d_id); }

    std::vector<int> *d_log_p;
    int               d_id;
};

struct Throwing {
    Throwing() { throw std::runtime_error("no"); }
};

// A deleter function that records what it was given.
struct Recorder {
    std::vector<std::pair<void *, void *>> calls;

    static void record(void *object, void *factory)
    {
        // The recorder travels as the factory argument, which is how a plain static function finds
        // the instance to write to.
        static_cast<Recorder *>(factory)->calls.emplace_back(object, factory);
    }
};

TEST(ManagedPtrTest, NullOwnsNothing)
{
    ManagedPtr<Left> empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(nullptr, empty.get());
    EXPECT_TRUE(empty == nullptr);
    ManagedPtr<Left> fromNull(nullptr);
    EXPECT_FALSE(fromNull);
    fromNull.reset();  // nothing to release

    // A null object with a deleter still owns nothing: the function never
    // runs.
    Recorder recorder;
    {
        // For a null object the constructor drops the given function and stores an empty deleter.
        ManagedPtr<Left> p(static_cast<Left *>(nullptr), &recorder,
                           &Recorder::record);
        EXPECT_FALSE(p);
    }
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(ManagedPtrTest, DestructionRunsTheDeleterOnceThroughTheAllocator)
{
    kyrma::TestAllocator ta;
    std::vector<int>     log;
    {
        ManagedPtr<Derived> p = ManagedPtrUtil::make<Derived>(&ta, &log, 7);
        ASSERT_TRUE(p);
        EXPECT_EQ(7, p->d_id);
        EXPECT_EQ(1, ta.numBlocksInUse());
    }
    // The log shows that the destructor ran, the block count that the memory went back as well;
    // either could fail without the other.
    EXPECT_EQ(std::vector<int>{7}, log);
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(ManagedPtrTest, ConvertsToEitherBaseAndStillDeletesTheWholeObject)
{
    kyrma::TestAllocator ta;
    std::vector<int>     log;
    {
        ManagedPtr<Derived> derived = ManagedPtrUtil::make<Derived>(&ta, &log,
                                                                     1);
        Derived *raw = derived.get();

        // Right is the second base: its address differs from the object's.
        ManagedPtr<Right> right(std::move(derived));
        EXPECT_FALSE(derived);
        ASSERT_EQ(static_cast<Right *>(raw), right.get());
        EXPECT_NE(static_cast<void *>(raw), static_cast<void *>(right.get()));
        EXPECT_EQ(2, right->d_right);
        // The converted pointer has a shifted address, yet the deleter still holds the start of
        // the Derived, the only address the allocator can take back.
        EXPECT_EQ(static_cast<void *>(raw), right.deleter().object());

        ManagedPtr<Right> assigned;
        assigned = std::move(right);
        EXPECT_EQ(static_cast<Right *>(raw), assigned.get());
        EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(std::vector<int>{1}, log);
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(ManagedPtrTest, AssignmentReleasesThePreviousObjectFirst)
{
    kyrma::TestAllocator ta;
    std::vector<int>     log;
    ManagedPtr<Left> a = ManagedPtrUtil::make<Derived>(&ta, &log, 1);
    ManagedPtr<Left> b = ManagedPtrUtil::make<Derived>(&ta, &log, 2);
    // The move assignment first runs the deleter of `a` on object 1, and only then copies over the
    // deleter of `b`. In the opposite order object 1 would be released by the wrong deleter.
    a = std::move(b);
    EXPECT_EQ(std::vector<int>{1}, log);
    EXPECT_FALSE(b);

    // From a pointer of another type, and to null.
    a = ManagedPtrUtil::make<Derived>(&ta, &log, 3);
    EXPECT_EQ((std::vector<int>{1, 2}), log);
    a = nullptr;
    EXPECT_EQ((std::vector<int>{1, 2, 3}), log);
    EXPECT_FALSE(a);
    // Resetting an already null pointer does not call the deleter, even though the deleter may
    // still remember object 3.
    a.reset();
    EXPECT_EQ(3u, log.size());
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ManagedPtrTest, SelfMoveAssignmentKeepsTheObject)
{
    kyrma::TestAllocator ta;
    std::vector<int>     log;
    ManagedPtr<Derived>  p    = ManagedPtrUtil::make<Derived>(&ta, &log, 4);
    ManagedPtr<Derived> &same = p;
    // The move gives up the pointer before storing it again, so at the moment of the reset there
    // is no old object to delete.
    p                         = std::move(same);
    EXPECT_TRUE(p);
    EXPECT_TRUE(log.empty());
}

TEST(ManagedPtrTest, TheDeleterGetsTheObjectAsCreatedAndTheFactory)
{
    Recorder         recorder;
    std::vector<int> log;
    // The object lives on the stack and must not be freed by the pointer; the recording function
    // leaves it alone. Its own destructor writes to the log at the end of the test, so the log is
    // declared before it.
    Derived          object(&log, 0);  // the test's own object
    {
        ManagedPtr<Derived> p(&object, &recorder, &Recorder::record);
        ManagedPtr<Right>   asRight(std::move(p));
    }
    ASSERT_EQ(1u, recorder.calls.size());
    EXPECT_EQ(static_cast<void *>(&object), recorder.calls[0].first);
    EXPECT_EQ(static_cast<void *>(&recorder), recorder.calls[0].second);
    EXPECT_TRUE(log.empty());  // the deleter, not a destructor, ran
}

TEST(ManagedPtrTest, ReleaseHandsOverObjectAndDeleter)
{
    kyrma::TestAllocator ta;
    std::vector<int>     log;
    ManagedPtr<Derived>  p = ManagedPtrUtil::make<Derived>(&ta, &log, 5);
    // From here until the pair is wrapped again nothing owns the object: dropping the pair would
    // leak it.
    std::pair<Derived *, kyrma::ManagedPtrDeleter> released = p.release();
    EXPECT_FALSE(p);
    EXPECT_TRUE(log.empty());

    // Rebuilt as the second interface by an explicit cross conversion.
    {
        // The cast shifts the address to the Right part, but the deleter taken along still names
        // the whole Derived.
        ManagedPtr<Right> again(static_cast<Right *>(released.first),
                                released.second);
    }
    EXPECT_EQ(std::vector<int>{5}, log);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ManagedPtrTest, SwapExchangesOwnership)
{
    kyrma::TestAllocator ta;
    std::vector<int>     log;
    ManagedPtr<Derived>  a = ManagedPtrUtil::make<Derived>(&ta, &log, 1);
    ManagedPtr<Derived>  b;
    // The deleter moves together with the pointer, so `b` can later destroy the object through the
    // same allocator.
    a.swap(b);
    EXPECT_FALSE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(1, (*b).d_id);
}

TEST(ManagedPtrTest, MakeGivesTheMemoryBackWhenTheConstructorThrows)
{
    kyrma::TestAllocator ta;
    EXPECT_THROW(ManagedPtrUtil::make<Throwing>(&ta), std::runtime_error);
    // One allocation with none in use shows that the block was obtained before the constructor
    // threw, and was then returned.
    EXPECT_EQ(1, ta.numAllocations());
    EXPECT_EQ(0, ta.numBlocksInUse());

    // With no allocation permitted the allocator itself throws, before any object exists, and
    // `make` lets that exception through.
    ta.setAllocationLimit(0);
    std::vector<int> log;
    EXPECT_THROW(ManagedPtrUtil::make<Derived>(&ta, &log, 1), std::bad_alloc);
}

// Hands out blocks 8 bytes past a 64-byte boundary: all that `allocate`
// promises, and no more, as stores with an 8-byte block header do.
class HeaderAllocator : public kyrma::Allocator {
  public:
    void *allocate(size_type size) override
    {
        if (size == 0) {
            return nullptr;
        }
        void *raw = nullptr;
        // The extra 64 bytes leave room for the 8-byte shift applied to the returned address.
        if (posix_memalign(&raw, 64, size + 64) != 0) {
            return nullptr;
        }
        ++d_inUse;
        // The result is 8 modulo 32, so a type aligned to 32 placed directly at this address would
        // be misaligned.
        return static_cast<char *>(raw) + 8;
    }
    void deallocate(void *address) override
    {
        if (address) {
            --d_inUse;
            // Undoes the shift, because free needs the address that posix_memalign returned. Any
            // other address passed in would make this free a wrong pointer.
            std::free(static_cast<char *>(address) - 8);
        }
    }
    int d_inUse = 0;
};

// An alignment of 32 exceeds the 8 that `allocate` promises, which sends `make` down its aligned
// path; the value logged on destruction is just a marker.
struct alignas(32) Wide {
    explicit Wide(std::vector<int> *log) : d_log_p(log) {}
    ~Wide() { d_log_p->push_back(32); }
    std::vector<int> *d_log_p;
};

struct alignas(32) WideThrowing {
    WideThrowing() { throw std::runtime_error("no"); }
};

TEST(ManagedPtrTest, MakePlacesAnOverAlignedObjectOnItsAlignment)
{
    HeaderAllocator  allocator;
    std::vector<int> log;
    ManagedPtr<Wide> wide = ManagedPtrUtil::make<Wide>(&allocator, &log);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(wide.get()) % alignof(Wide));
    EXPECT_EQ(1, allocator.d_inUse);
    wide.reset();
    EXPECT_EQ(std::vector<int>{32}, log);
    EXPECT_EQ(0, allocator.d_inUse) << "the larger block goes back whole";

    // The cleanup after a throwing constructor must use the aligned form too, as the object's
    // address is not the one `allocate` returned.
    EXPECT_THROW(ManagedPtrUtil::make<WideThrowing>(&allocator), std::runtime_error);
    EXPECT_EQ(0, allocator.d_inUse);
}

TEST(ManagedPtrTest, ShareOnlyDropsASharedReference)
{
    kyrma::TestAllocator     ta;
    std::vector<int>         log;
    std::shared_ptr<Derived> owner = std::make_shared<Derived>(&log, 4);
    {
        ManagedPtr<Right> first  = ManagedPtrUtil::share(owner, &ta);
        ManagedPtr<Left>  second = ManagedPtrUtil::share(owner, &ta);
        // The owner counts one and each of the two holders one more, making three.
        EXPECT_EQ(3, owner.use_count());
        EXPECT_EQ(static_cast<Right *>(owner.get()), first.get());
        EXPECT_EQ(2, ta.numBlocksInUse()) << "one holder per pointer";
    }
    EXPECT_EQ(1, owner.use_count());
    EXPECT_TRUE(log.empty()) << "the object lives while its owner holds it";
    EXPECT_EQ(0, ta.numBlocksInUse());

    // The last reference may be the managed pointer's.
    ManagedPtr<Derived> last = ManagedPtrUtil::share(std::move(owner), &ta);
    // Moving `owner` in left the holder with the only reference, so destroying the holder destroys
    // the Derived, and then the holder's block is returned.
    last.reset();
    EXPECT_EQ(std::vector<int>{4}, log);
    // An empty shared pointer gives a null result before any holder is allocated.
    EXPECT_FALSE(ManagedPtrUtil::share(std::shared_ptr<Derived>(), &ta));
}

}  // namespace
