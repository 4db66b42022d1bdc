/*
 * Defines the virtual destructor of the server interface, whose other methods are abstract.
 */
#include <tukx_relationalserver.h>

namespace tukx {

RelationalServer::~RelationalServer() = default;

}  // namespace tukx
