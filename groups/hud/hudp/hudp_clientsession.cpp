/*
 * Defines the virtual destructor that lets sessions be destroyed through the base class.
 */
#include <hudp_clientsession.h>

namespace hudp {

ClientSession::~ClientSession() = default;

}  // namespace hudp
