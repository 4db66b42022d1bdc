/*
 * Defines the negotiator interface's virtual destructor out of line, as defaulted.
 */
#include <moxs_persistentsessionnegotiator.h>

namespace moxs {

PersistentSessionNegotiator::~PersistentSessionNegotiator() = default;

}  // namespace moxs
