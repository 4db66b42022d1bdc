/*
 * Reads a row's tie-break as 64 bits, giving 0 for a datum of any non-integer type, and replaces
 * property datums using their span's allocator.
 */
#include <tuks_propertyupdater.h>

#include <kemd_datum.h>

namespace tuks {

std::int64_t v2::RowView::tieBreak() const
{
    const kemd::Datum &datum = values[tieBreakPosition];
    switch (datum.type()) {
      case kemd::Datum::e_INTEGER:
        return datum.theInteger();
      case kemd::Datum::e_INTEGER64:
        return datum.theInteger64();
      default:
        return 0;
    }
}

void PropertySpan::setProperty(int index, const kemd::Datum &value) const
{
    // Cloned first, so `value` may be the very datum destroyed next.
    const kemd::Datum copy = kemd::Datum::clone(value, allocator);
    kemd::Datum::destroy(values[index], allocator);
    values[index] = copy;
}

PropertyUpdater::~PropertyUpdater() = default;

}  // namespace tuks
