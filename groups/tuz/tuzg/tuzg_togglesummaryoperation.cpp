/*
 * Reads a bucket's collapse state as a boolean, and maps a value written to the same cell to an
 * action code without touching any bucket itself.
 */
#include <tuzg_togglesummaryoperation.h>

#include <tuzg_bucket.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

namespace tuzg {

void ToggleSummaryOperation::evaluate(kemd::ManagedDatum *result, Bucket *bucket)
{
    // Only the collapsed bit counts: a bucket with nothing but e_COLLAPSED_BY_REQUEST set reads
    // false.
    result->assign(kemd::Datum::createBoolean((bucket->d_collapse & Bucket::e_COLLAPSED) != 0));
}

int ToggleSummaryOperation::writeAction(const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_BOOLEAN:
        return value.theBoolean() ? e_COLLAPSE : e_EXPAND;
      case kemd::Datum::e_INTEGER:
        return value.theInteger() != 0 ? e_COLLAPSE : e_EXPAND;
      case kemd::Datum::e_INTEGER64:
        return value.theInteger64() != 0 ? e_COLLAPSE : e_EXPAND;
      case kemd::Datum::e_DOUBLE:
        // A NaN compares unequal to 0.0 and collapses.
        return value.theDouble() != 0.0 ? e_COLLAPSE : e_EXPAND;
      default:
        return e_STORE;
    }
}

}  // namespace tuzg
