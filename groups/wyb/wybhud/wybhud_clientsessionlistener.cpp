/*
 * Defines the listener's virtual destructor out of line, in one translation unit.
 */
#include <wybhud_clientsessionlistener.h>

namespace wybhud {

ClientSessionListener::~ClientSessionListener() = default;

}  // namespace wybhud
