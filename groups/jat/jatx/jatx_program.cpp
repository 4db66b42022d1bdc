/*
 * Sets up an empty program whose four vectors share one allocator, checks its sizes against the
 * limits, and allocates the raw frame for a run.
 */
#include <jatx_program.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>

#include <new>

namespace jatx {

Program::Program(kyrma::Allocator *basicAllocator)
: maxStackDepth(0)
, numLocals(0)
, code(kyrma::DefaultAllocator::orDefault(basicAllocator))
, constants(kyrma::DefaultAllocator::orDefault(basicAllocator))
, variables(kyrma::DefaultAllocator::orDefault(basicAllocator))
, functions(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

// The bounds are inclusive: 255 function references pass, 256 do not.
bool Program::isWithinLimits() const
{
    return functions.size() <= std::size_t(k_MAX_FUNCTIONS)
           && variables.size() <= std::size_t(k_MAX_VARIABLES)
           && code.size() <= std::size_t(k_MAX_CODE)
           && constants.size() <= std::size_t(k_MAX_CONSTANTS)
           && numLocals <= k_MAX_LOCALS;
}

kemd::Datum *Program::allocateFrame(kyrma::Allocator *allocator) const
{
    // With 2 locals and a stack depth of 3 this is 5 slots, the stack starting at index 2.
    const int count = numLocals + maxStackDepth;
    if (count <= 0) {
        return nullptr;
    }
    void *block = allocator->allocate(std::size_t(count) * sizeof(kemd::Datum));
    if (!block) {
        throw std::bad_alloc();
    }
    // No constructor has run, so a slot must be written before it is read.
    return static_cast<kemd::Datum *>(block);
}

}  // namespace jatx
