/*
 * Gives the resolver interface its out-of-line destructor; lookup is left to implementations.
 */
#include <tukp_nametableresolver.h>

namespace tukp {

NameTableResolver::~NameTableResolver() = default;

}  // namespace tukp
