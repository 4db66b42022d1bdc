/*
 * Keeps a list of resolver pointers in the order appended and answers variable and function
 * lookups through one shared loop that walks it backwards. The two lookups differ only in the call
 * their lambda makes.
 */
#include <jatx_stackresolver.h>

#include <kyrma_defaultallocator.h>

namespace jatx {
namespace {

// Asks `ask(resolver)` of each resolver from the top down until one
// resolves; the last answer.
template <class ASK>
int askFromTheTop(const std::pmr::vector<Resolver *> &resolvers, ASK ask)
{
    int result = Resolver::e_NOT_FOUND;
    for (auto it = resolvers.rbegin(); it != resolvers.rend(); ++it) {
        // Each answer replaces the one before, so codes of 2 from the top and then 7 from the
        // bottom give 7.
        result = ask(*it);
        if (result == Resolver::e_RESOLVED) {
            break;
        }
    }
    return result;
}

}  // close unnamed namespace

StackResolver::StackResolver(kyrma::Allocator *basicAllocator)
: d_resolvers(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

StackResolver::~StackResolver() = default;

void StackResolver::append(Resolver *resolver)
{
    // Nothing is filtered: a resolver appended twice is asked twice when it fails.
    d_resolvers.push_back(resolver);
}

int StackResolver::resolveVariable(VariableGetter *getter, const char *name)
{
    return askFromTheTop(d_resolvers, [&](Resolver *resolver) {
        return resolver->resolveVariable(getter, name);
    });
}

int StackResolver::resolveFunction(FunctionHandler *handler,
                                   const char      *name,
                                   int              count)
{
    return askFromTheTop(d_resolvers, [&](Resolver *resolver) {
        return resolver->resolveFunction(handler, name, count);
    });
}

}  // namespace jatx
