#ifndef INCLUDED_MEJGC_ENVIRONMENTFACTORY
#define INCLUDED_MEJGC_ENVIRONMENTFACTORY

// The maker of a model's expression environment, named by the script when
// it creates the model.
//
// The order of the virtual operations is binding: after those of
// `mejgc::Object`, `createEnvironment`.
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<tuzz::LumoEnvironment> env =
//                                   factory->createEnvironment(allocator);

#include <mejgc_object.h>

#include <kyrma_managedptr.h>

namespace kyrma {
class Allocator;
}
namespace tuzz {
class LumoEnvironment;
}

namespace mejgc {

class EnvironmentFactory : public Object {
  public:
    ~EnvironmentFactory() override;

    // A new environment allocated from `allocator`.
    virtual kyrma::ManagedPtr<tuzz::LumoEnvironment> createEnvironment(
                                              kyrma::Allocator *allocator) = 0;
};

}  // namespace mejgc

#endif
