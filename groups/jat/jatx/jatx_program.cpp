#include <jatx_program.h>

#include <kyrma_defaultallocator.h>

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

bool Program::isWithinLimits() const
{
    return functions.size() <= std::size_t(k_MAX_FUNCTIONS)
           && variables.size() <= std::size_t(k_MAX_VARIABLES)
           && code.size() <= std::size_t(k_MAX_CODE)
           && constants.size() <= std::size_t(k_MAX_CONSTANTS)
           && numLocals <= k_MAX_LOCALS;
}

}  // namespace jatx
