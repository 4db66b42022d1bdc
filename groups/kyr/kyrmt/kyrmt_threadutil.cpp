/*
 * Starts threads through `ThreadUtilImpl::create`, passing what the thread needs in a heap record
 * when a single function and argument are not enough. A record has one owner at a time: the
 * creating thread until the start succeeds, then the new thread, which frees it after the user's
 * function returns. Failed starts free the record on the creating thread.
 */
#include <kyrmt_threadutil.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <cerrno>
#include <time.h>

namespace kyrmt {
namespace threadutil_detail {
namespace {

unsigned runFunctorRecord(void *argument)
{
    FunctorRecord *record = static_cast<FunctorRecord *>(argument);
    record->run();
    FunctorRecord::destroy(record);
    return 0;
}

// A plain function with a named thread: the name travels beside them.
struct NamedFunctionRecord {
    ThreadUtil::ThreadFunction d_function;
    void                      *d_argument;
    // Its allocator also supplied the record's own block, and is read back from here to free it.
    std::pmr::string           d_name;
};

unsigned runNamedFunction(void *argument)
{
    NamedFunctionRecord *record = static_cast<NamedFunctionRecord *>(argument);
    const ThreadUtil::ThreadFunction function = record->d_function;
    void *const functionArgument              = record->d_argument;
    const unsigned result = function(functionArgument);

    // Fetched before the destructor runs, because the name holds the record's only reference to
    // the allocator.
    kyrma::Allocator *allocator =
        static_cast<kyrma::Allocator *>(record->d_name.get_allocator()
                                            .resource());
    record->~NamedFunctionRecord();
    allocator->deallocate(record);
    return result;
}

}  // close unnamed namespace

FunctorRecord::~FunctorRecord() = default;

void FunctorRecord::destroy(FunctorRecord *record)
{
    // Copied out first, since the field is gone once the destructor has run. That destructor is
    // virtual, so the stored function object is destroyed too.
    kyrma::Allocator *allocator = record->d_allocator_p;
    record->~FunctorRecord();
    allocator->deallocate(record);
}

kyrma::Allocator *recordAllocator()
{
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orGlobal(nullptr);
    KYRS_ASSERT(allocator);
    return allocator;
}

// Takes over `record` whatever the result. After a successful start the new thread may already
// have freed it, so it must not be touched here.
int createFromRecord(ThreadUtilImpl::Handle *handle,
                     const ThreadAttributes &attributes,
                     FunctorRecord          *record)
{
    const int rc = ThreadUtilImpl::create(handle, attributes,
                                          &runFunctorRecord, record);
    if (rc != 0) {
        FunctorRecord::destroy(record);
    }
    return rc;
}

}  // close namespace threadutil_detail

int ThreadUtil::create(Handle                 *handle,
                       const ThreadAttributes &attributes,
                       ThreadFunction          function,
                       void                   *argument)
{
    // Without a name there is nothing extra to carry, so no record is allocated and `function` is
    // the thread's entry itself.
    if (attributes.threadName().empty()) {
        return ThreadUtilImpl::create(handle, attributes, function, argument);
    }
    using threadutil_detail::NamedFunctionRecord;
    kyrma::Allocator *allocator = threadutil_detail::recordAllocator();
    void *block = allocator->allocate(sizeof(NamedFunctionRecord));
    NamedFunctionRecord *record;
    try {
        record = ::new (block) NamedFunctionRecord{
            function, argument,
            std::pmr::string(attributes.threadName().data(),
                             attributes.threadName().size(), allocator)};
    }
    catch (...) {
        // Copying the name can throw; no record exists then, so only the raw block is returned.
        allocator->deallocate(block);
        throw;
    }
    const int rc = ThreadUtilImpl::create(handle, attributes,
                                          &threadutil_detail::runNamedFunction,
                                          record);
    if (rc != 0) {
        record->~NamedFunctionRecord();
        allocator->deallocate(record);
    }
    return rc;
}

void ThreadUtil::microSleep(int microseconds, int seconds)
{
    KYRS_ASSERT(microseconds >= 0 && seconds >= 0);
    timespec duration;
    // Whole seconds are moved out of `microseconds` because `tv_nsec` must stay below 1000000000:
    // `microSleep(2500000, 1)` gives 3 s and 500000000 ns.
    duration.tv_sec  = seconds + microseconds / 1000000;
    duration.tv_nsec = long(microseconds % 1000000) * 1000;
    // The sleep is relative, and an interrupted call writes the time left into `duration`, so the
    // next round sleeps only the remainder.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &duration, &duration)
           == EINTR) {
    }
}

}  // namespace kyrmt
