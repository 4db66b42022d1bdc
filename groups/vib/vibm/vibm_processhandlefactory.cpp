/*
 * Makes process handles in memory from the caller's allocator, or the default one, and hands them
 * out as managed pointers. The stored dump base name is read without a lock during creation.
 */
#include <vibm_processhandlefactory.h>

#include <vibm_processhandle.h>

#include <kyrma_defaultallocator.h>

namespace vibm {

ProcessHandleFactory::~ProcessHandleFactory() = default;

void ProcessHandleFactory::create(
                               kyrma::ManagedPtr<mefp::ProcessHandle> *result,
                               int                                     processId,
                               kyrma::Allocator                       *allocator)
{
    // Resolved once, so the allocator that supplied the memory is also the one the managed pointer
    // is given.
    kyrma::Allocator *alloc  = kyrma::DefaultAllocator::orDefault(allocator);
    void             *memory = alloc->allocate(sizeof(ProcessHandle));
    ProcessHandle    *handle = new (memory) ProcessHandle(processId, alloc);
    // An empty name skips the call.
    if (!d_dumpBaseName.empty()) {
        handle->setDumpBaseName(d_dumpBaseName);
    }
    *result = kyrma::ManagedPtr<mefp::ProcessHandle>(handle, alloc);
}

void ProcessHandleFactory::setDumpBaseName(std::string_view name)
{
    d_dumpBaseName.assign(name);
}

const std::string &ProcessHandleFactory::dumpBaseName() const
{
    return d_dumpBaseName;
}

}  // namespace vibm
