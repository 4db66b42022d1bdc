/*
 * Holds one datum for a join index and destroys it with the key only when the key cloned it.
 */
#include <tukx_joinkey.h>

#include <tukt_datumorderingvisitor.h>

#include <kyrma_defaultallocator.h>

namespace tukx {

JoinKey::JoinKey()
: d_allocator_p(nullptr)
, d_value(kemd::Datum::createNull())
, d_empty(true)
, d_owned(false)
{
}

// The allocator member is declared before the value, so the clone already uses the resolved one.
JoinKey::JoinKey(const kemd::Datum &value, kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_value(kemd::Datum::clone(value, d_allocator_p))
, d_empty(false)
, d_owned(true)
{
}

JoinKey::JoinKey(JoinKey &&original) noexcept
: d_allocator_p(original.d_allocator_p)
, d_value(original.d_value)
, d_empty(original.d_empty)
, d_owned(original.d_owned)
{
    // Leaves a single owner, so the clone is destroyed once.
    original.d_owned = false;
}

JoinKey::~JoinKey()
{
    if (d_owned) {
        kemd::Datum::destroy(d_value, d_allocator_p);
    }
}

JoinKey JoinKey::referring(const kemd::Datum &value)
{
    JoinKey key;
    key.d_value = value;
    key.d_empty = false;
    return key;
}

}  // namespace tukx
