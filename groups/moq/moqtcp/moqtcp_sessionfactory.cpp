/*
 * Defines the session factory interface's virtual destructor out of line.
 */
#include <moqtcp_sessionfactory.h>

namespace moqtcp {

SessionFactory::~SessionFactory() = default;

}  // namespace moqtcp
