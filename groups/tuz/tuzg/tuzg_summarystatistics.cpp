/*
 * Keeps running totals per bucket for columns that standard summaries read, so that sums, extremes
 * and distinct counts can be had without a walk over the rows. `plan` picks the columns and gives
 * each a slot; `initTotals` makes matching totals for a bucket; `rowJoined`, `rowLeft` and
 * `cellsChanged` then add or take away one row's values in its bucket and up through the parents.
 * Each row keeps a copy of what it added, and that copy is what is later subtracted. Where the
 * totals cannot settle an answer, their getters say so instead of giving an approximate one.
 */
#include <tuzg_summarystatistics.h>

#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>
#include <tuzg_bucketdescriptor.h>
#include <tuzg_bucketrow.h>
#include <tuzg_standardsummaryoperation.h>

#include <tukp_table.h>
#include <tukt_datumequalityvisitor.h>
#include <tukt_datumutil.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tuzg {

namespace {

// The sum of `x` in 2^-32 units when `x` is a multiple of 2^-32 below 2^63
// in magnitude, with the class of its finest bit (0: a whole number, 1:
// from 2^-8, 2: from 2^-16, 3: from 2^-32).
bool exactUnits(double x, __int128 *units, int *fineness)
{
    // Zero has no set bit to find below, so it is settled first; -0.0 takes this way too.
    if (x == 0.0) {
        *units    = 0;
        *fineness = 0;
        return true;
    }
    if (!std::isfinite(x)) {
        return false;
    }
    int          exponent = 0;
    const double fraction = std::frexp(x, &exponent);
    // `frexp` leaves the fraction's magnitude at 0.5 or more and below 1, so an exponent of 63
    // means a magnitude below 2^63, which in 2^-32 units stays below 2^95 and fits 128 bits.
    if (exponent > 63) {
        return false;
    }
    // x = mantissa * 2^(exponent - 53), the mantissa a 53-bit integer.
    const std::int64_t mantissa = std::int64_t(std::ldexp(fraction, 53));
    // The exponent of the lowest set bit. For 2.5 the fraction is 0.625 and the exponent 2, the
    // mantissa is 5 * 2^50, and `low` is 2 - 53 + 50 = -1, class 1. For 0.1 it is -55, so 0.1 is
    // refused below.
    const int          low      = exponent - 53
                        + std::countr_zero(std::uint64_t(mantissa < 0 ? -mantissa : mantissa));
    if (low < -32) {
        return false;
    }
    // A right shift loses nothing, as `low` at or above -32 means the bits shifted out are zero.
    // For 2.5 the shift is -19 and the units are 5 * 2^31, which is 2.5 * 2^32.
    const int shift = exponent - 53 + 32;
    *units          = shift >= 0 ? __int128(mantissa) << shift : __int128(mantissa) >> -shift;
    *fineness       = low >= 0 ? 0 : low >= -8 ? 1 : low >= -16 ? 2 : 3;
    return true;
}

// Whether the distinct counts can key `value`: its equality and its hash
// agree, and it equals no value of another type.
bool plainKey(const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_NIL:
      case kemd::Datum::e_INTEGER:
      case kemd::Datum::e_STRING:
      case kemd::Datum::e_DATE:
        return true;
      case kemd::Datum::e_DOUBLE: {
        const double x = value.theDouble();
        return std::isfinite(x) && x != 0.0 && x != std::floor(x);
      }
      default:
        return false;
    }
}

// Datums of these kinds hold their value in their word: copies need no
// blocks.
bool inWord(const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_NIL:
      case kemd::Datum::e_INTEGER:
      case kemd::Datum::e_DOUBLE:
      case kemd::Datum::e_BOOLEAN:
      case kemd::Datum::e_DATE:
        return true;
      default:
        return false;
    }
}

// Makes the row's own copy, a null for a missing value. `drop` uses the same `inWord` test, so the
// two have to agree on which datums own blocks and be given the same allocator.
kemd::Datum keep(const kemd::Datum *value, kyrma::Allocator *allocator)
{
    if (!value) {
        return kemd::Datum::createNull();
    }
    return inWord(*value) ? *value : kemd::Datum::clone(*value, allocator);
}

void drop(const kemd::Datum &value, kyrma::Allocator *allocator)
{
    if (!inWord(value)) {
        kemd::Datum::destroy(value, allocator);
    }
}

// Adds or takes away one holder of `value`. The map counts holders, so its size is the distinct
// count: two rows with "a" leave one entry at 2, and the entry goes when the second leaves. Values
// that cannot be keyed are only tallied in `*odd`, which makes `distinct` give no answer until
// they are gone.
void count(DistinctValues *values, int *odd, const kemd::Datum &value, int sign)
{
    if (!plainKey(value)) {
        *odd += sign;
        return;
    }
    kemd::ManagedDatum key(static_cast<kyrma::Allocator *>(values->get_allocator().resource()));
    key.assign(value);
    if (sign > 0) {
        ++(*values)[std::move(key)];
        return;
    }
    const auto found = values->find(key);
    if (found != values->end() && --found->second == 0) {
        values->erase(found);
    }
}

}  // namespace

__int128 WideSum::value() const
{
    return __int128(d_high) * (__int128(1) << 64) + __int128(d_low);
}

void WideSum::add(__int128 delta)
{
    const __int128 sum = value() + delta;
    d_low              = std::uint64_t(sum);
    d_high             = std::int64_t(sum >> 64);
}

// Strings hash by their text, since equal strings may lie in different blocks; the null, integer
// and date keys that `plainKey` admits go by their word.
std::size_t ColumnTotalsKeyHash::operator()(const kemd::ManagedDatum &value) const
{
    const kemd::Datum &datum = value.datum();
    switch (datum.type()) {
      case kemd::Datum::e_STRING:
        return std::hash<std::string_view>()(datum.theString());
      case kemd::Datum::e_DOUBLE:
        return std::hash<double>()(datum.theDouble());
      default:
        return std::hash<std::uint64_t>()(datum.word());
    }
}

bool ColumnTotalsKeyEqual::operator()(const kemd::ManagedDatum &lhs,
                                      const kemd::ManagedDatum &rhs) const
{
    return lhs.datum().type() == rhs.datum().type()
           && tukt::DatumEqualityVisitor::areEqual(lhs.datum(), rhs.datum());
}

ColumnTotals::ColumnTotals(kyrma::Allocator *allocator)
: d_values(allocator)
, d_ownValues(allocator)
, d_allValues(allocator)
{}

std::optional<double> ColumnTotals::sum() const
{
    if (d_inexact > 0) {
        return std::nullopt;
    }
    // Every partial sum is a multiple of the finest bit and below the sum
    // of the magnitudes: below 2^53 of those bits, it is exact.
    const int finest = d_fine[2] ? -32 : d_fine[1] ? -16 : d_fine[0] ? -8 : 0;
    // 2^53 of the finest bits, written in 2^-32 units: 2^85 for whole numbers, 2^77 once a value
    // needs 2^-8, which is a total of 2^45. The magnitudes are tested and not the net sum, because
    // 2^60 and -2^60 cancel in the end but not on the way.
    if (d_magnitude.value() >= (__int128(1) << (53 + 32 + finest))) {
        return std::nullopt;
    }
    return std::ldexp(double(d_units.value()), -32);
}

// False means undecided; true with an empty `*result` means the bucket has no numbers.
bool ColumnTotals::extreme(bool isMin, std::optional<double> *result) const
{
    if (d_numbers == 0) {
        result->reset();
        return true;
    }
    // The map is empty beside a positive count when the column is tracked for sums but not for
    // extremes.
    if (d_nans > 0 || d_values.empty()) {
        return false;
    }
    const double best = isMin ? d_values.begin()->first : d_values.rbegin()->first;
    if (best != 0.0) {
        *result = best;
        return true;
    }
    // Both zeros share one key, so the map alone has lost the sign. With one kind present the
    // counters give it back; with both, they do not tell which one to return.
    if (d_positiveZeros > 0 && d_negativeZeros > 0) {
        return false;
    }
    *result = d_negativeZeros > 0 ? -0.0 : 0.0;
    return true;
}

std::optional<int> ColumnTotals::distinct(bool all) const
{
    if (all ? d_allOdd > 0 : d_ownOdd > 0) {
        return std::nullopt;
    }
    return int(all ? d_allValues.size() : d_ownValues.size());
}

SummaryStatistics::SummaryStatistics(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_values(8, d_allocator_p)
{}

SummaryStatistics::~SummaryStatistics() = default;

void SummaryStatistics::plan(const std::vector<const BucketDescriptor *> &templates,
                             bool typedExtremes)
{
    d_columns.clear();
    d_slotOfColumn.clear();
    // Cloned values and large slot arrays live in this pool, so no row may still use tracked
    // values from an earlier plan after this.
    d_values.release();
    std::map<int, int> kinds;
    std::vector<int>   overridden;
    bool               hidesRows = false;
    for (const BucketDescriptor *t : templates) {
        hidesRows = hidesRows || t->layoutFlag2();
        const auto *basic = dynamic_cast<const BasicBucketDescriptor *>(t);
        if (!basic) {
            // A template whose overrides are unknown: no column is safe.
            return;
        }
        const std::vector<int> &map = basic->columnToOverride();
        for (int c = 0; c < int(map.size()); ++c) {
            if (map[std::size_t(c)] >= 0) {
                overridden.push_back(c);
            }
        }
        for (int i = 0; i < t->numSummaries(); ++i) {
            const auto *standard = dynamic_cast<const StandardSummaryOperation *>(t->summary(i));
            // Operations have to be resolved before `plan`, since a named one still at -1 is
            // passed over here.
            if (!standard || standard->columnIndex() < 0) {
                continue;
            }
            int kind = 0;
            switch (standard->code()) {
              case StandardSummaryOperation::e_SUM:
              case StandardSummaryOperation::e_AVERAGE:
                kind = e_NUMBERS;
                break;
              case StandardSummaryOperation::e_MIN:
              case StandardSummaryOperation::e_MAX:
                // With typed extremes a date or a string can be the extreme, which the map of
                // doubles cannot hold, so these stay untracked.
                kind = typedExtremes ? 0 : e_NUMBERS | e_EXTREMES;
                break;
              case StandardSummaryOperation::e_COUNT_UNIQUE:
                kind = e_DISTINCT_OWN;
                break;
              case StandardSummaryOperation::e_COUNT_UNIQUE_ALL:
                kind = e_DISTINCT_ALL;
                break;
              default:
                break;
            }
            if (kind) {
                kinds[standard->columnIndex()] |= kind;
            }
        }
    }
    for (const auto &[column, kind] : kinds) {
        // Numbers are read as the template shows them: an overridden
        // column is walked.  Distinct values are read from the base, but
        // not when a template hides own rows (then they are not counted).
        int kept = kind;
        if (std::find(overridden.begin(), overridden.end(), column) != overridden.end()) {
            kept &= ~(e_NUMBERS | e_EXTREMES);
        }
        if (hidesRows) {
            kept &= ~(e_DISTINCT_OWN | e_DISTINCT_ALL);
        }
        if (kept) {
            // Columns without a slot hold -1. Tracking 2 and 5 gives -1, -1, 0, -1, -1, 1; the
            // sorted map hands out slots in column order.
            if (int(d_slotOfColumn.size()) <= column) {
                d_slotOfColumn.resize(std::size_t(column) + 1, -1);
            }
            d_slotOfColumn[std::size_t(column)] = int(d_columns.size());
            d_columns.emplace_back(column, kept);
        }
    }
}

int SummaryStatistics::slotOf(int column) const
{
    return column >= 0 && column < int(d_slotOfColumn.size())
               ? d_slotOfColumn[std::size_t(column)]
               : -1;
}

// Has to follow each `plan` for a bucket that takes rows, because `apply` indexes the totals by
// slot without a range check.
void SummaryStatistics::initTotals(std::pmr::vector<ColumnTotals> *totals,
                                   kyrma::Allocator               *allocator) const
{
    totals->clear();
    totals->reserve(d_columns.size());
    for (std::size_t i = 0; i < d_columns.size(); ++i) {
        totals->emplace_back(allocator);
    }
}

// Adds one value with `sign` 1 or takes it away with -1. The removal has to pass the very value
// that was added, or the counts no longer come back to zero.
void SummaryStatistics::apply(Bucket *bucket, int slot, const kemd::Datum &value, int sign)
{
    const int kind     = kinds(slot);
    bool      isNumber = false;
    bool      exact    = false;
    double    x        = 0.0;
    __int128  units    = 0;
    int       fineness = 0;
    if (!(kind & (e_NUMBERS | e_EXTREMES))) {
    }
    else if (value.type() == kemd::Datum::e_INTEGER) {
        // Integers, the common case, are whole numbers below 2^31.
        isNumber = exact = true;
        x                = value.theInteger();
        units            = __int128(value.theInteger()) << 32;
    }
    else if (const std::optional<double> number = tukt::DatumUtil::asDouble(value)) {
        isNumber = true;
        x        = *number;
        exact    = exactUnits(x, &units, &fineness);
    }
    // Only the row's own bucket counts here; the loop below climbs through the parents, so 10
    // added to a child also reaches the root's totals.
    if (kind & e_DISTINCT_OWN) {
        ColumnTotals &own = bucket->d_totals[std::size_t(slot)];
        count(&own.d_ownValues, &own.d_ownOdd, value, sign);
    }
    for (Bucket *b = bucket; b; b = b->d_parent_p) {
        ColumnTotals &totals = b->d_totals[std::size_t(slot)];
        if (kind & e_DISTINCT_ALL) {
            count(&totals.d_allValues, &totals.d_allOdd, value, sign);
        }
        if (!isNumber) {
            continue;
        }
        totals.d_numbers += sign;
        if (exact) {
            const __int128 magnitude = units < 0 ? -units : units;
            totals.d_units.add(sign > 0 ? units : -units);
            totals.d_magnitude.add(sign > 0 ? magnitude : -magnitude);
            if (fineness > 0) {
                totals.d_fine[fineness - 1] += sign;
            }
        }
        else {
            // Counted, not latched: when the last such value leaves, `sum` can answer again.
            totals.d_inexact += sign;
        }
        if (!(kind & e_EXTREMES)) {
            continue;
        }
        // NaN compares false with everything and would break the order of the map, so it is only
        // counted.
        if (std::isnan(x)) {
            totals.d_nans += sign;
            continue;
        }
        if (x == 0.0) {
            (std::signbit(x) ? totals.d_negativeZeros : totals.d_positiveZeros) += sign;
        }
        const double key = x == 0.0 ? 0.0 : x;
        if (sign > 0) {
            ++totals.d_values[key];
        }
        else {
            const auto found = totals.d_values.find(key);
            if (found != totals.d_values.end() && --found->second == 0) {
                totals.d_values.erase(found);
            }
        }
    }
}

void SummaryStatistics::rowJoined(Bucket *bucket, BucketRow *row)
{
    for (Bucket *b = bucket; b; b = b->d_parent_p) {
        ++b->d_subtreeRows;
    }
    const int slots = numSlots();
    if (slots == 0) {
        return;
    }
    const tukp::Table *table = bucket->sourceTable();
    releaseValues(row);
    static_assert(sizeof(row->d_inlineTracked)
                      == BucketRow::k_INLINE_TRACKED * sizeof(kemd::Datum),
                  "the row's room holds its inline datums");
    row->d_tracked = slots <= BucketRow::k_INLINE_TRACKED
                         ? reinterpret_cast<kemd::Datum *>(row->d_inlineTracked)
                         : static_cast<kemd::Datum *>(d_values.allocate(
                               sizeof(kemd::Datum) * std::size_t(slots)));
    kemd::ManagedDatum scratch(d_allocator_p);
    const int          base = row->baseRow();
    int                held = 0;  // slots holding a value
    try {
        for (int slot = 0; slot < slots; ++slot) {
            const kemd::Datum *value =
                table ? table->valuePtrChecked(&scratch, base, column(slot)) : nullptr;
            new (row->d_tracked + slot) kemd::Datum(keep(value, &d_values));
            // Raised once the copy is in place and before `apply`, so that a throw there leaves
            // the copy to be freed later and not overwritten by a null.
            held = slot + 1;
            apply(bucket, slot, row->d_tracked[slot], 1);
        }
    }
    catch (...) {
        // A copy that could not be made leaves the slots from it on empty,
        // not holding what the room held before, so that the row never
        // takes away or frees what it does not hold.
        for (int slot = held; slot < slots; ++slot) {
            new (row->d_tracked + slot) kemd::Datum(kemd::Datum::createNull());
        }
        throw;
    }
}

// Takes away the copies and not the table's present cells, which may have changed since. The
// bucket and its parents have to be those the row joined, so this comes before any relinking.
void SummaryStatistics::rowLeft(Bucket *bucket, BucketRow *row)
{
    for (Bucket *b = bucket; b; b = b->d_parent_p) {
        --b->d_subtreeRows;
    }
    if (!row->d_tracked) {
        return;
    }
    for (int slot = 0; slot < numSlots(); ++slot) {
        apply(bucket, slot, row->d_tracked[slot], -1);
    }
    releaseValues(row);
}

void SummaryStatistics::releaseValues(BucketRow *row)
{
    if (!row->d_tracked) {
        return;
    }
    for (int slot = 0; slot < numSlots(); ++slot) {
        drop(row->d_tracked[slot], &d_values);
    }
    if (row->d_tracked != reinterpret_cast<kemd::Datum *>(row->d_inlineTracked)) {
        d_values.deallocate(row->d_tracked);
    }
    row->d_tracked = nullptr;
}

void SummaryStatistics::cellsChanged(BucketRow *row, int baseRow, int column, int count)
{
    // While a column change replans, the buckets are detached (their
    // totals gone, new buckets made without any) and every row is counted
    // again at the event's end: the event's own cell writes wait for that.
    Bucket *bucket = row->d_bucket_p;
    if (!bucket || bucket->d_statistics_p != this || !row->d_tracked || count <= 0) {
        return;
    }
    const tukp::Table *table = bucket->sourceTable();
    kemd::ManagedDatum scratch(d_allocator_p);
    for (int slot = 0; slot < numSlots(); ++slot) {
        const int c = this->column(slot);
        if (c < column || c >= column + count) {
            continue;
        }
        const kemd::Datum *value =
            table ? table->valuePtrChecked(&scratch, baseRow, c) : nullptr;
        // The copy first: when it cannot be made, the row still holds the
        // value it added, not a freed one it would take away again.
        const kemd::Datum kept = keep(value, &d_values);
        // The old value is subtracted before its blocks are freed, and the new one is added last,
        // so a change from 5 to 8 moves a sum of 15 to 10 and then to 18.
        apply(bucket, slot, row->d_tracked[slot], -1);
        drop(row->d_tracked[slot], &d_values);
        row->d_tracked[slot] = kept;
        apply(bucket, slot, kept, 1);
    }
}

}  // namespace tuzg
