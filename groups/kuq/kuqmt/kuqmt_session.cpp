/*
 * Defines the protocol's virtual destructor, which has nothing of its own to release.
 */
#include <kuqmt_session.h>

kuqmt_Session::~kuqmt_Session()
{
}
