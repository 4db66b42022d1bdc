/*
 * Defines the virtual destructor out of line; registering and unregistering are left to
 * implementations.
 */
#include <mejp_disposablecontext.h>

namespace mejp {

DisposableContext::~DisposableContext() = default;

}  // namespace mejp
