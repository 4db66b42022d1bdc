/*
 * Anchors the interface's virtual table here through its one out-of-line virtual member.
 */
#include <ryhqiv_arrayvariable.h>

namespace ryhqiv {

ArrayVariable::~ArrayVariable() = default;

}  // namespace ryhqiv
