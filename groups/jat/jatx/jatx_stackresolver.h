#ifndef INCLUDED_JATX_STACKRESOLVER
#define INCLUDED_JATX_STACKRESOLVER

// A resolver that chains others: each name is asked of the resolvers from
// the last appended to the first, and the first that resolves it wins.
// When none does, the answer is the first appended resolver's (the last
// asked); an empty stack answers `e_NOT_FOUND`.  The resolvers are not
// owned and must outlive the stack.
//
// Thread safety: appending is not synchronised; resolving is as safe as
// the resolvers listed.
//
//   jatx::StackResolver stack(allocator);
//   stack.append(&jatx::SimpleResolver::defaultResolver());
//   stack.append(&columns);   // asked first
//   evaluator.bind(&stack);

#include <jatx_resolver.h>

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace jatx {

class StackResolver : public Resolver {
  public:
    // An empty stack; `basicAllocator` null: the default allocator.
    explicit StackResolver(kyrma::Allocator *basicAllocator = nullptr);
    StackResolver(const StackResolver &)            = delete;
    StackResolver &operator=(const StackResolver &) = delete;
    ~StackResolver() override;

    // Puts `resolver` on top: it is asked before those appended earlier.
    void append(Resolver *resolver);

    int size() const { return int(d_resolvers.size()); }

    int resolveVariable(VariableGetter *getter, const char *name) override;

    int resolveFunction(FunctionHandler *handler,
                        const char      *name,
                        int              count) override;

  private:
    std::pmr::vector<Resolver *> d_resolvers;
};

}  // namespace jatx

#endif
