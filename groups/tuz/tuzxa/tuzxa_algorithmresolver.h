#ifndef INCLUDED_TUZXA_ALGORITHMRESOLVER
#define INCLUDED_TUZXA_ALGORITHMRESOLVER

// The protocol that finds algorithm factories by name for the data layer.
// Resolvers differ in where their factories come from (scripts, native
// libraries, other resolvers asked in turn).
//
// Thread safety: the implementation's.
//
//   std::shared_ptr<tuzxa::AlgorithmFactory> factory = resolver->resolve("mean");
//   if (!factory) { ... }   // no factory of that name

#include <memory>
#include <string_view>

namespace tuzxa {

class AlgorithmFactory;

class AlgorithmResolver {
  public:
    virtual ~AlgorithmResolver();

    // The factory known under `name` (a shared reference), or empty when
    // this resolver has none.
    virtual std::shared_ptr<AlgorithmFactory> resolve(std::string_view name) = 0;
};

}  // namespace tuzxa

#endif
