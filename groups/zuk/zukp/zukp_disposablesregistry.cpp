/*
 * Gives the abstract registry its out-of-line destructor, which disposes nothing.
 */
#include <zukp_disposablesregistry.h>

namespace zukp {

DisposablesRegistry::~DisposablesRegistry() = default;

}  // namespace zukp
