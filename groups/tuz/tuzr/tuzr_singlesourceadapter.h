#ifndef INCLUDED_TUZR_SINGLESOURCEADAPTER
#define INCLUDED_TUZR_SINGLESOURCEADAPTER

// A name of a record expression set handed to a worksheet formula as a
// single source: each `value` evaluates the name's value function on a
// local sequential allocator, tells every listener it changed, then gives
// the value in the worksheet's form.  An adapter made without a value
// function answers nil.  The destructor tells every listener the source is
// gone.
//
// Thread safety: one thread, the set's.
//
//   tuzr::SingleSourceAdapter adapter(getter, &environment, allocator);
//   ryhzx::Value value;
//   adapter.value(&value);

#include <ryhqiv_singlesource.h>
#include <rywqiv_variable.h>

#include <jatx_functionrecord.h>

#include <memory_resource>
#include <set>

namespace kyrma {
class Allocator;
}
namespace tuzz {
class LumoEnvironment;
}

namespace tuzr {

class SingleSourceAdapter : public rywqiv::Variable, public ryhqiv::SingleSource {
  public:
    // `environment` (may be null) is borrowed.
    SingleSourceAdapter(const jatx::VariableGetter &valueFunction,
                        tuzz::LumoEnvironment      *environment,
                        kyrma::Allocator           *basicAllocator = nullptr);
    SingleSourceAdapter(const SingleSourceAdapter &)            = delete;
    SingleSourceAdapter &operator=(const SingleSourceAdapter &) = delete;
    ~SingleSourceAdapter() override;

    void value(ryhzx::Value *result) override;
    void addListener(ryhqiv::SingleSource_ChangeListener *listener) override;
    void removeListener(ryhqiv::SingleSource_ChangeListener *listener) override;

  private:
    jatx::VariableGetter                                   d_function;
    tuzz::LumoEnvironment                                 *d_environment_p;
    std::pmr::set<ryhqiv::SingleSource_ChangeListener *>   d_listeners;
    kyrma::Allocator                                      *d_allocator_p;
};

}  // namespace tuzr

#endif
