#include <mejgc_model.h>

namespace mejgc {

Model::~Model() = default;

}  // namespace mejgc
