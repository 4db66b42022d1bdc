/*
 * Builds a counted text from two blocks, the copied bytes and the record that points to them, and
 * frees both again. `createString` answers an empty text with the shared static record; other
 * texts go to `makeRepresentation` with the allocator's owner word, which is why a text does not
 * need the store that made it.
 */
#include <ryhzx_stringstore.h>

#include <ryhzx_worksheetsharedrep.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace ryhzx {
ryhzx::WorksheetSharedRep *RuntimeStringStore::makeRepresentation(
                                          kyrma::Allocator *bytesAllocator,
                                          kyrma::Allocator *recordAllocator,
                                          std::uintptr_t    owner,
                                          const char       *data,
                                          std::size_t       length)
{
    // The length ends up in a 32-bit signed field, and callers must have dealt with the empty text
    // before.
    KYRS_ASSERT(0 < length && length <= std::size_t(INT32_MAX));
    char *bytes = static_cast<char *>(bytesAllocator->allocate(length + 1));
    if (!bytes) {
        throw std::bad_alloc();
    }
    std::memcpy(bytes, data, length);
    bytes[length] = '\0';
    void *record = nullptr;
    // Until the record exists nothing else refers to the bytes, so both failure paths below hand
    // them back first.
    try {
        record = recordAllocator->allocate(sizeof(ryhzx::WorksheetSharedRep));
    }
    catch (...) {
        bytesAllocator->deallocate(bytes);
        throw;
    }
    if (!record) {
        bytesAllocator->deallocate(bytes);
        throw std::bad_alloc();
    }
    // The count starts at 0, so the first `acquire` makes it 1.
    return ::new (record) ryhzx::WorksheetSharedRep{0, owner, bytes,
                                                     std::int32_t(length)};
}

AllocatorStringStore::AllocatorStringStore(kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
}

ryhzx::WorksheetSharedRep *AllocatorStringStore::createString(
                                                          const char *data,
                                                          std::size_t length)
{
    if (length == 0) {
        return ryhzx::WorksheetSharedRep::empty();
    }
    return makeRepresentation(d_allocator_p, d_allocator_p,
                              ryhzx::WorksheetSharedRep::ownerWord(d_allocator_p),
                              data, length);
}

ryhzx::WorksheetSharedRep *AllocatorStringStore::createString(
                                                             const char *text)
{
    return createString(text, std::strlen(text));
}

void AllocatorStringStore::releaseString(ryhzx::WorksheetSharedRep *rep)
{
    // The bytes go first because their address is read from the record.
    d_allocator_p->deallocate(const_cast<char *>(rep->d_data_p));
    d_allocator_p->deallocate(rep);
}

}  // namespace ryhzx
