/*
 * Defines the virtual destructor out of line, giving the vtable one home.
 */
#include <kuqso_streamsocket.h>

kuqso_StreamSocket::~kuqso_StreamSocket()
{
}
