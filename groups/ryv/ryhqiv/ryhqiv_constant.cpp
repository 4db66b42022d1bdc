/*
 * Clears the held value before the members themselves are destroyed.
 */
#include <ryhqiv_constant.h>

namespace ryhqiv {

Constant::~Constant()
{
    d_value.reset();
}

}  // namespace ryhqiv
