/*
 * Settles the two steps behind `find()`: an exact match on the view's type, then a lookup of its
 * base.
 */
#include <tukx_storagebaselookup.h>

#include <tukx_storagetabletransformer.h>

#include <tukb_basictable.h>

namespace tukx {

bool StorageBaseLookup::isStorage(const std::type_info &type)
{
    return type == typeid(StorageTableTransformer);
}

const tukb::BasicTable *StorageBaseLookup::baseOf(const tukp::Table *storage,
                                                  std::int64_t     **viewReads)
{
    // `find()` calls this only once the type test has passed, so the cast is unchecked.
    const auto *view = static_cast<const StorageTableTransformer *>(storage);
    const tukp::Table *base = d_bases.find(view->base());
    if (!base) {
        return nullptr;
    }
    *viewReads = view->readCounter();
    return static_cast<const tukb::BasicTable *>(base);
}

}  // namespace tukx
