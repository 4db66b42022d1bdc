#include <moqip_subscriber2.h>

namespace moqip {

Subscriber2::~Subscriber2() = default;

void Subscriber2::onResolveResponse(kyrma::ManagedPtr<const moqit::ResolveResponse>)
{
}

const std::shared_ptr<void> &Subscriber2::subscriberHandle() const
{
    return emptyHandle();
}

Publisher2 *Subscriber2::publisher() const
{
    return nullptr;
}

const std::shared_ptr<void> &Subscriber2::emptyHandle()
{
    static const std::shared_ptr<void> empty;
    return empty;
}

}  // namespace moqip
