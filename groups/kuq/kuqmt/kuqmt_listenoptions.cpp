/*
 * Gives a new options object the defaults a server listens with until setters change them.
 */
#include <kuqmt_listenoptions.h>

kuqmt_ListenOptions::kuqmt_ListenOptions()
: d_endpoint()
, d_backlog(1)
, d_timeout()
, d_enableRead(true)
, d_allowHalfOpen(false)
, d_socketOptions()
{
}
