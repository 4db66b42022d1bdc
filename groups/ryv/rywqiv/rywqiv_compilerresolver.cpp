/*
 * Defines the virtual destructor out of line, so derived resolvers share this one.
 */
#include <rywqiv_compilerresolver.h>

namespace rywqiv {

CompilerResolver::~CompilerResolver() = default;

}  // namespace rywqiv
