/*
 * Gives the provider interface's virtual destructor its one out-of-line definition.
 */
#include <vusm_webtoolkitprovider.h>

namespace vusm {

WebToolkitProvider::~WebToolkitProvider() = default;

}  // namespace vusm
