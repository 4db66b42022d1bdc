/*
 * Gives the publishing protocol's virtual destructor its single definition.
 */
#include <moqap_publishingcontext.h>

namespace moqap {

PublishingContext::~PublishingContext() = default;

}  // namespace moqap
