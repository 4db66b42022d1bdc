/*
 * Defines the protocol's virtual destructor in one place, outside the header.
 */
#include <moxu_tableinfoprovider.h>

namespace moxu {

TableInfoProvider::~TableInfoProvider() = default;

}  // namespace moxu
