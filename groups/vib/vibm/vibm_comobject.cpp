#include <vibm_comobject.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

namespace {

std::shared_ptr<kyrma::Allocator> orDefault(std::shared_ptr<kyrma::Allocator> allocator)
{
    if (allocator) {
        return allocator;
    }
    // Aliasing an empty pointer: no shared representation, never released.
    return std::shared_ptr<kyrma::Allocator>(std::shared_ptr<kyrma::Allocator>(),
                                             kyrma::DefaultAllocator::instance());
}

}  // close unnamed namespace

namespace vibm {

ComObjectData::ComObjectData(std::shared_ptr<kyrma::Allocator> allocator)
: d_allocator(orDefault(std::move(allocator)))
, d_refCount(0)
{
}

ComObjectData::~ComObjectData() = default;

ULONG ComObjectData::AddRef()
{
    return ULONG(++d_refCount);
}

ULONG ComObjectData::Release()
{
    const int count = --d_refCount;
    if (count != 0) {
        return ULONG(count);
    }
    // The allocator must outlive the destructors, which drop the object's
    // own reference to it.
    std::shared_ptr<kyrma::Allocator> allocator = d_allocator;
    void *complete = dynamic_cast<void *>(this);
    if (!complete) {
        kyrs::Assert::invokeViolationHandler("complete object of a COM object",
                                             __FILE_NAME__, __LINE__);
        return 0;
    }
    this->~ComObjectData();
    allocator->deallocate(complete);
    return 0;
}

std::shared_ptr<kyrma::Allocator> ComObjectUtil::unowned(kyrma::Allocator *allocator)
{
    return std::shared_ptr<kyrma::Allocator>(
        kyrma::DefaultAllocator::orDefault(allocator), [](kyrma::Allocator *) {});
}

}  // namespace vibm
