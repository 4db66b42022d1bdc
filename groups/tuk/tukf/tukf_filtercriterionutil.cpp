/*
 * Gives the filter criteria one shared way to hash, bind, compare, copy and describe themselves. A
 * hash starts from hasher(), takes bytes through the append functions and ends in finish(); the
 * order of the bytes shapes the result, so no step may change its place. Datums are built bottom
 * up with a single allocator: values enter a map through pushOwned(), and commit() yields the
 * finished datum. The functions over Criteria walk the children in order and call the matching
 * virtual method on each. Nothing is kept between calls.
 */
#include <tukf_filtercriterionutil.h>

#include <tukf_filtercriterion.h>

#include <tukp_columnid.h>
#include <tukp_columnorvalue.h>
#include <tukp_rowref.h>

#include <tukt_datumhashutil.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_sharedptrutil.h>

namespace tukf {

std::uint32_t FilterCriterionUtil::finish(const kyrh::SpookyHasher &hasher)
{
    // finalize() fills two 64-bit words. The cast keeps the low half of the first, so
    // 0x1122334455667788 gives 0x55667788.
    std::uint64_t first = 0, second = 0;
    hasher.finalize(&first, &second);
    return std::uint32_t(first);
}

void FilterCriterionUtil::appendInt(kyrh::SpookyHasher &hasher,
                                    std::int32_t        value)
{
    // Shifting an unsigned copy gives the same bytes whatever the byte order of the machine: 258
    // becomes 02 01 00 00, and -1 becomes FF FF FF FF.
    const std::uint32_t bits     = std::uint32_t(value);
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
        static_cast<unsigned char>(bits >> 16),
        static_cast<unsigned char>(bits >> 24)};
    hasher.append(bytes, 4);
}

void FilterCriterionUtil::hashAppendOperand(kyrh::SpookyHasher         &hasher,
                                            const tukp::ColumnOrValue &operand)
{
    switch (operand.kind()) {
      case tukp::ColumnOrValue::e_VALUE:
        tukt::DatumHashUtil::hashAppend(hasher, *operand.constant());
        return;
      case tukp::ColumnOrValue::e_COLUMN: {
        const tukp::ColumnId &column = *operand.column();
        switch (column.kind()) {
          case tukp::ColumnId::e_INDEX:
            appendInt(hasher, column.index());
            return;
          case tukp::ColumnId::e_NAME:
            hasher.append(column.name().data(), column.name().size());
            // The length marks where the name ends. Columns "ab" and "c" feed ab, 2, c, 1, while
            // "a" and "bc" feed a, 1, bc, 2; without the lengths both pairs would feed the same
            // bytes.
            appendInt(hasher, std::int32_t(column.name().size()));
            return;
          default:
            appendInt(hasher, -1);
            return;
        }
      }
      default:
        return;
    }
}

void FilterCriterionUtil::pushOwned(kemd::DatumMapBuilder *builder,
                                    std::string_view       key,
                                    const kemd::Datum     &value)
{
    try {
        builder->pushBack(key, value);
    }
    catch (...) {
        // No one else owns the value until pushBack() succeeds, so it is freed here before the
        // exception goes on to the caller.
        kemd::Datum::destroy(value, builder->allocator());
        throw;
    }
}

void FilterCriterionUtil::bindOperand(tukp::ColumnOrValue *operand, const tukp::Table &table)
{
    if (tukp::ColumnId *column = operand->column()) {
        column->resolve(table);
    }
}

void FilterCriterionUtil::appendOperandColumn(const tukp::ColumnOrValue &operand,
                                              std::pmr::vector<int>     *columns)
{
    const tukp::ColumnId *column = operand.column();
    // A constant has no column and an unresolved column has a negative index; neither adds
    // anything. Duplicates are kept.
    if (column && column->resolvedIndex() >= 0) {
        columns->push_back(column->resolvedIndex());
    }
}

kemd::Datum FilterCriterionUtil::operandDatum(const tukp::ColumnOrValue &operand,
                                              kyrma::Allocator          *allocator)
{
    kemd::DatumMapBuilder map(1, allocator);
    if (operand.kind() == tukp::ColumnOrValue::e_VALUE) {
        pushOwned(&map, "value", kemd::Datum::clone(*operand.constant(), allocator));
    }
    else if (const tukp::ColumnId *column = operand.column()) {
        if (column->kind() == tukp::ColumnId::e_INDEX) {
            map.pushBack("columnId", kemd::Datum::createInteger(column->index()));
        }
        else if (column->kind() == tukp::ColumnId::e_NAME) {
            pushOwned(&map, "columnId", string(column->name(), allocator));
        }
    }
    return map.commit();
}

kemd::Datum FilterCriterionUtil::string(std::string_view  text,
                                        kyrma::Allocator *allocator)
{
    return kemd::Datum::copyString(text, allocator);
}

void FilterCriterionUtil::bindAll(const Criteria &criteria,
                                  const tukp::Table &table)
{
    for (const std::shared_ptr<FilterCriterion> &criterion : criteria) {
        criterion->bind(table);
    }
}

void FilterCriterionUtil::appendAll(const Criteria        &criteria,
                                    std::pmr::vector<int> *columns)
{
    for (const std::shared_ptr<FilterCriterion> &criterion : criteria) {
        criterion->appendDependentColumns(columns);
    }
}

bool FilterCriterionUtil::allEqual(const Criteria &lhs, const Criteria &rhs)
{
    // Comparing the sizes first keeps rhs[i] in range below. Children are then matched by
    // position, so the same children in another order are unequal.
    if (lhs.size() != rhs.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lhs.size(); ++i) {
        if (!lhs[i]->isEqual(*rhs[i])) {
            return false;
        }
    }
    return true;
}

std::uint32_t FilterCriterionUtil::hashCombination(std::string_view tag,
                                                   const Criteria  &criteria)
{
    kyrh::SpookyHasher state = hasher();
    state.append(tag.data(), tag.size());
    for (const std::shared_ptr<FilterCriterion> &criterion : criteria) {
        // With the tag "OR" and its zero, and child hashes 11 and 22, the hasher sees 4F 52 00, 0B
        // 00 00 00, 16 00 00 00.
        appendInt(state, std::int32_t(criterion->hash()));
    }
    return finish(state);
}

void FilterCriterionUtil::combinationToDatum(kemd::ManagedDatum *result,
                                             std::string_view    type,
                                             const Criteria     &criteria)
{
    kyrma::Allocator       *allocator = result->allocator();
    kemd::DatumArrayBuilder children(int(criteria.size()), allocator);
    for (const std::shared_ptr<FilterCriterion> &criterion : criteria) {
        kemd::ManagedDatum child(allocator);
        criterion->toDatum(&child);
        const kemd::Datum value = child.datum();
        children.append(&value, 1);
        // The child gives up its datum only after append() has succeeded. Released earlier, the
        // datum would leak if append() threw; not released, it would be destroyed while the array
        // still refers to it.
        child.release();
    }
    kemd::DatumMapBuilder map(2, allocator);
    pushOwned(&map, "type", string(type, allocator));
    pushOwned(&map, "criteria", children.commit());
    result->adopt(map.commit());
}

void FilterCriterionUtil::cloneAll(Criteria         *to,
                                   const Criteria   &from,
                                   kyrma::Allocator *allocator)
{
    to->reserve(from.size());
    for (const std::shared_ptr<FilterCriterion> &criterion : from) {
        // Clones are added behind whatever *to already holds. If a clone throws, those made before
        // it stay in *to.
        to->push_back(kyrma::SharedPtrUtil::toShared(
            criterion->clone(allocator), allocator));
    }
}

}  // namespace tukf
