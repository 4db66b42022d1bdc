#include <moqip_publisher2.h>

namespace moqip {

Publisher2::~Publisher2() = default;

std::int32_t Publisher2::sessionId() const
{
    return -1;
}

const std::shared_ptr<void> &Publisher2::publisherHandle() const
{
    return emptyHandle();
}

Subscriber2 *Publisher2::subscriber() const
{
    return nullptr;
}

const std::shared_ptr<void> &Publisher2::emptyHandle()
{
    static const std::shared_ptr<void> empty;
    return empty;
}

}  // namespace moqip
