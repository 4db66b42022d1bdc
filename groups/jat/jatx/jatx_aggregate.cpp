/*
 * Dispatches on a value's effective type to find its aggregate, and serves lookups and listings of
 * a MAP through a map reference rebuilt on each call.
 */
#include <jatx_aggregate.h>

#include <jatx_value.h>
#include <jatx_valueutil.h>

namespace jatx {

Aggregate::~Aggregate() = default;

// For a MAP the result points into `*storage`, so it lasts only as long as that object and until
// the next MAP is put there. For an aggregate value `*storage` stays untouched.
const Aggregate *Aggregate::of(const kemd::Datum                &value,
                               std::optional<DatumMapAggregate> *storage)
{
    switch (ValueUtil::effectiveType(value)) {
      case Value::e_AGGREGATE:
        return static_cast<const Aggregate *>(value.theUdt().data());
      case kemd::Datum::e_MAP:
        return &storage->emplace(value.theMap());
      default:
        return nullptr;
    }
}

kemd::DatumMapRef DatumMapAggregate::map() const
{
    return kemd::DatumMapRef(d_entries_p, d_size, d_sorted, d_ownsKeys);
}

void DatumMapAggregate::get(kemd::Datum     *result,
                            std::string_view key,
                            kyrma::Allocator *) const
{
    // `find` gives null for an absent key, which becomes the error value here.
    const kemd::Datum *found = map().find(key);
    *result = found ? *found : ValueUtil::makeError(Value::e_NA);
}

void DatumMapAggregate::entries(Entries *entries, kyrma::Allocator *) const
{
    entries->clear();
    entries->reserve(std::size_t(d_size));
    for (const kemd::DatumMapEntry &entry : map()) {
        entries->push_back(AggregateEntry{entry.key(), entry.value()});
    }
}

int DatumMapAggregate::size() const
{
    return d_size;
}

}  // namespace jatx
