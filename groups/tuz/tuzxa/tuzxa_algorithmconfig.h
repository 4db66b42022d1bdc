#ifndef INCLUDED_TUZXA_ALGORITHMCONFIG
#define INCLUDED_TUZXA_ALGORITHMCONFIG

// The configuration of one algorithm stage: the stage's name (under which
// its output table is registered for later stages), the name of the
// algorithm factory and the parameters handed to the factory.
//
// Value semantics; all on one allocator.  Thread safety: a plain value.
//
//   tuzxa::AlgorithmConfig stage(allocator);
//   stage.d_name    = "smooth";
//   stage.d_factory = "movingAverage";
//   stage.d_parameters.addProperty()->setName("window");

#include <tuzxa_propertybag.h>

#include <memory_resource>
#include <string>

namespace kyrma {
class Allocator;
}

namespace tuzxa {

class AlgorithmConfig {
  public:
    std::pmr::string d_name;
    std::pmr::string d_factory;
    PropertyBag      d_parameters;

    // Unnamed, no factory, no parameters, on `basicAllocator` (null: the
    // default allocator).
    explicit AlgorithmConfig(kyrma::Allocator *basicAllocator = nullptr);

    // A deep copy of `original` on `basicAllocator`.
    AlgorithmConfig(const AlgorithmConfig &original,
                    kyrma::Allocator      *basicAllocator = nullptr);

    AlgorithmConfig &operator=(const AlgorithmConfig &rhs) = default;

    virtual ~AlgorithmConfig();
};

}  // namespace tuzxa

#endif
