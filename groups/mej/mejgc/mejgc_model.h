#ifndef INCLUDED_MEJGC_MODEL
#define INCLUDED_MEJGC_MODEL

// A data model of the data layer as its tables, triggers and worksheets see
// it: the options it was made with and the expression environment in which
// they build their formulas.
//
// The order of the virtual operations is binding: after those of
// `mejgc::Object`, `options`, `environment`.
//
// Thread safety: the script thread.
//
//   if (!model->options().immediateCompute) { refuse(); }
//   std::shared_ptr<tuzz::LumoEnvironment> env = model->environment();

#include <mejgc_object.h>

#include <memory>

namespace mejt {
struct ModelOptions;
}
namespace tuzz {
class LumoEnvironment;
}

namespace mejgc {

class Model : public Object {
  public:
    ~Model() override;

    // The options given at construction.
    virtual const mejt::ModelOptions &options() const = 0;

    // The model's environment (empty once the model is disposed).
    virtual std::shared_ptr<tuzz::LumoEnvironment> environment() const = 0;
};

}  // namespace mejgc

#endif
