/*
 * Defines the factory interface's destructor, which runs before that of `Object`.
 */
#include <mejgc_environmentfactory.h>

namespace mejgc {

EnvironmentFactory::~EnvironmentFactory() = default;

}  // namespace mejgc
