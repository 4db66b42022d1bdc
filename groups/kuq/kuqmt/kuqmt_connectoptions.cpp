/*
 * Sets the connect defaults; empty initialisers leave the server and optionals unset.
 */
#include <kuqmt_connectoptions.h>

kuqmt_ConnectOptions::kuqmt_ConnectOptions()
: d_serverEndpoint()
, d_numAttempts(1)
, d_interval()
, d_enableRead(true)
, d_allowHalfOpen(false)
, d_resolutionMode(0)
, d_socketOptions()
, d_localAddress()
, d_socket_p(nullptr)
{
}
