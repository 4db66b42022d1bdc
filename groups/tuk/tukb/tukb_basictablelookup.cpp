/*
 * Keeps `BasicTable`'s full definition out of the header, which needs only `tukp::Table`.
 */
#include <tukb_basictablelookup.h>

#include <tukb_basictable.h>

namespace tukb {

bool BasicTableLookup::isBasicTable(const std::type_info &type)
{
    return type == typeid(BasicTable);
}

}  // namespace tukb
