#ifndef INCLUDED_TUZXA_ALGORITHMFACTORY
#define INCLUDED_TUZXA_ALGORITHMFACTORY

// The protocol through which the data layer makes the algorithms of one
// kind: a factory is found by name through a `tuzxa::AlgorithmResolver`
// and asked for an algorithm over a stage's parameters.  A composite
// algorithm describes itself as a list of stage configurations instead.
//
// Thread safety: the implementation's (the data layer calls on its own
// thread).
//
//   std::shared_ptr<tuzxa::AlgorithmFactory> factory = resolver.resolve("mean");
//   if (factory && !factory->compositeStages(parameters))
//       std::shared_ptr<tuzxa::Algorithm> algorithm = factory->createAlgorithm(parameters);

#include <memory>
#include <vector>

namespace tuzxa {

class Algorithm;
class AlgorithmConfig;
class PropertyBag;

class AlgorithmFactory {
  public:
    typedef std::vector<std::shared_ptr<AlgorithmConfig>> Configs;

    virtual ~AlgorithmFactory();

    // The stages of a composite algorithm made from `parameters`; empty (or
    // null) for a simple algorithm.
    virtual std::shared_ptr<Configs> compositeStages(const PropertyBag &parameters) = 0;

    // A new algorithm over `parameters`, or empty when none can be made.
    virtual std::shared_ptr<Algorithm> createAlgorithm(const PropertyBag &parameters) = 0;

    // The same slot under the name its first callers use.
    std::shared_ptr<Configs> compositeConfigs(const PropertyBag &parameters)
    {
        return compositeStages(parameters);
    }
};

}  // namespace tuzxa

#endif
