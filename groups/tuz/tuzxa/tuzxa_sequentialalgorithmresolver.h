#ifndef INCLUDED_TUZXA_SEQUENTIALALGORITHMRESOLVER
#define INCLUDED_TUZXA_SEQUENTIALALGORITHMRESOLVER

// A resolver that asks other resolvers in turn, in the order they were
// added, and gives the first factory found.
//
// Thread safety: one thread at a time.
//
//   tuzxa::SequentialAlgorithmResolver chain(allocator);
//   chain.add(std::move(scriptResolver));
//   chain.add(std::move(nativeResolver));
//   std::shared_ptr<tuzxa::AlgorithmFactory> factory = chain.resolve("mean");

#include <tuzxa_algorithmresolver.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tuzxa {

class SequentialAlgorithmResolver : public AlgorithmResolver {
  public:
    // No resolvers, on `basicAllocator` (null: the default allocator).
    explicit SequentialAlgorithmResolver(kyrma::Allocator *basicAllocator = nullptr);

    ~SequentialAlgorithmResolver() override;

    // Takes `resolver` over and asks it after those added before (a null
    // one is ignored).
    void add(kyrma::ManagedPtr<AlgorithmResolver> resolver);

    // Appends a resolver shared with others.
    void add(std::shared_ptr<AlgorithmResolver> resolver);

    // The same under the name the script resolver adapter uses.
    void addResolver(kyrma::ManagedPtr<AlgorithmResolver> resolver) { add(std::move(resolver)); }
    void addResolver(std::shared_ptr<AlgorithmResolver> resolver) { add(std::move(resolver)); }

    // The first non-empty factory of the resolvers in order; empty when
    // none knows `name`.
    std::shared_ptr<AlgorithmFactory> resolve(std::string_view name) override;

    int numResolvers() const { return int(d_resolvers.size()); }

  private:
    kyrma::Allocator                                     *d_allocator_p;
    std::pmr::vector<std::shared_ptr<AlgorithmResolver>> d_resolvers;
};

}  // namespace tuzxa

#endif
