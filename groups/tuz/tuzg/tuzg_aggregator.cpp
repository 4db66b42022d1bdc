#include <tuzg_aggregator.h>

namespace tuzg {

Aggregator::~Aggregator() = default;

}  // namespace tuzg
