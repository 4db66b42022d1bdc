#include <sqep_brokermsgtype.h>

#include <kyrma_defaultallocator.h>

#include <cstring>
#include <ostream>

namespace sqep_brokermsg {

TypeUtil::allocator_type TypeUtil::allocator(kyrma::Allocator *basicAllocator)
{
    return allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator));
}

const kofber::MemberInfo *TypeUtil::lookup(const kofber::MemberInfo *table,
                                           int                       count,
                                           int                       id)
{
    for (int i = 0; i < count; ++i) {
        if (table[i].id == id) {
            return &table[i];
        }
    }
    return nullptr;
}

const kofber::MemberInfo *TypeUtil::lookup(const kofber::MemberInfo *table,
                                           int                       count,
                                           const char               *name,
                                           int nameLength)
{
    for (int i = 0; i < count; ++i) {
        if (table[i].nameLength == nameLength
            && 0 == std::memcmp(table[i].name, name, std::size_t(nameLength))) {
            return &table[i];
        }
    }
    return nullptr;
}

const char *TypeUtil::enumeratorName(const kofber::MemberInfo *table,
                                     int                       count,
                                     int                       value)
{
    const kofber::MemberInfo *info = lookup(table, count, value);
    return info ? info->name : nullptr;
}

std::ostream &TypeUtil::printEnumerator(std::ostream &stream, const char *name)
{
    return stream << (name ? name : "(* UNKNOWN *)");
}

}  // namespace sqep_brokermsg
