/*
 * Defines the destructors that implementations' own destructors call, although both classes are
 * abstract.
 */
#include <mejgc_contextnode.h>

namespace mejgc {

ContextNodeConstIterator::~ContextNodeConstIterator() = default;

ContextNode::~ContextNode() = default;

}  // namespace mejgc
