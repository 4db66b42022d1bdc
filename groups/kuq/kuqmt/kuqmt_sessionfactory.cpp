/*
 * Supplies an empty destructor and a default shared-channel `allocate` that forwards the raw
 * pointer, passing on no ownership.
 */
#include <kuqmt_sessionfactory.h>

kuqmt_SessionFactory::~kuqmt_SessionFactory()
{
}

void kuqmt_SessionFactory::allocate(
                          const std::shared_ptr<kuqmt_AsyncChannel> &channel,
                          const Callback                            &callback)
{
    allocate(channel.get(), callback);
}
