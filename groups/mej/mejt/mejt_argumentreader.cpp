#include <mejt_argumentreader.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <new>

namespace mejt {

zuku::Reader ArgumentReader::read(int                index,
                                  const kemd::Datum &argument,
                                  kyrma::Allocator  *allocator)
{
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    // The reader, its paths and the errors it raises live on the call's
    // allocator (the call's arena): an error names a path made by the
    // reader, so nothing of it may live on a shorter-lived buffer.
    void *block = allocator->allocate(sizeof(meft::ObjectPath));
    if (!block) {
        throw std::bad_alloc();
    }
    const meft::ObjectPath *path = ::new (block)
                     meft::ObjectPath(index, meft::ObjectPath::argumentsRoot());
    return zuku::Reader(allocator, argument, path);
}

}  // namespace mejt
