/*
 * Anchors the interface's virtual destructor in this one translation unit.
 */
#include <larwyb_commsession.h>

namespace larwyb {

CommSession::~CommSession() = default;

}  // namespace larwyb
