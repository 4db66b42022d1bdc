/*
 * Gives the abstract channel protocol its empty out-of-line virtual destructor.
 */
#include <kuqmt_asyncchannel.h>

kuqmt_AsyncChannel::~kuqmt_AsyncChannel()
{
}
