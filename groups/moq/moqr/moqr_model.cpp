#include <moqr_model.h>

namespace moqr {

Model::~Model() = default;

void Model::reset()
{
    publisher = nullptr;
    modelId   = 0;
    instance  = 0;
    initialValue.store(0);
    name = moxu::Symbol();
    parameters.clear();
    limiterHandle.reset();
    observerObjects[0].reset();
    observerObjects[1].reset();
    extensionObject.reset();
}

}  // namespace moqr
