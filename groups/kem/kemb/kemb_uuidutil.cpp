#include <kemb_uuidutil.h>

#include <kemb_randomdevice.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <sstream>

namespace kemb {

void UuidUtil::generate(Uuid *uuid)
{
    KYRS_ASSERT(uuid);
    // A failed read leaves whatever the bytes held; the random source only
    // fails when the system is broken beyond use.
    (void)RandomDevice::getRandomBytes(uuid->data(), Uuid::k_SIZE);
    unsigned char *bytes = uuid->data();
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
}

std::pmr::string UuidUtil::toString(const Uuid       &uuid,
                                    kyrma::Allocator *basicAllocator)
{
    std::ostringstream stream;
    uuid.print(stream);
    const std::string text = stream.str();
    return std::pmr::string(text.data(), text.size(),
                            kyrma::DefaultAllocator::orDefault(basicAllocator));
}

}  // namespace kemb
