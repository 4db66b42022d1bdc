/*
 * Places a small header and the text's bytes in one allocated block, which the object itself gives
 * back on Dispose.
 */
#include <zu3i_asciiresource.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstring>
#include <new>

namespace zu3i {

bool AsciiResource::isAscii(std::string_view text)
{
    for (char c : text) {
        // Where char is signed, the byte 0x80 reads as -128 and would pass as below 0x80 without
        // the cast.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

AsciiResource *AsciiResource::create(std::string_view  text,
                                     kyrma::Allocator *allocator)
{
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    void *block = a->allocate(sizeof(AsciiResource) + text.size());
    if (!block) {
        throw std::bad_alloc();
    }
    AsciiResource *resource = ::new (block) AsciiResource(text.size(), a);
    if (!text.empty()) {
        std::memcpy(reinterpret_cast<char *>(resource + 1), text.data(),
                    text.size());
    }
    return resource;
}

AsciiResource::~AsciiResource() = default;

void AsciiResource::Dispose()
{
    // The allocator is copied out first, since the member may not be read once the destructor has
    // run.
    kyrma::Allocator *allocator = d_allocator_p;
    this->~AsciiResource();
    allocator->deallocate(this);
}

}  // namespace zu3i
