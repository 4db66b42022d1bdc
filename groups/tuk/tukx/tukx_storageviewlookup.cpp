/*
 * Tests for the exact view type and casts down without a check, which `find` allows only after
 * that test has passed.
 */
#include <tukx_storageviewlookup.h>

#include <tukx_storagetabletransformer.h>

namespace tukx {

bool StorageViewLookup::isStorageView(const std::type_info &type)
{
    return type == typeid(StorageTableTransformer);
}

const StorageTableTransformer *StorageViewLookup::overBasicTable(const tukp::Table *table)
{
    const auto *view = static_cast<const StorageTableTransformer *>(table);
    return view->basicBase() ? view : nullptr;
}

}  // namespace tukx
