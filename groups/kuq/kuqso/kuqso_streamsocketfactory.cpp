/*
 * Gives the socket factory protocol its out-of-line, empty virtual destructor.
 */
#include <kuqso_streamsocketfactory.h>

kuqso_StreamSocketFactory::~kuqso_StreamSocketFactory()
{
}
