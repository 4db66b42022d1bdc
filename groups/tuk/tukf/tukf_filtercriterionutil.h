#ifndef INCLUDED_TUKF_FILTERCRITERIONUTIL
#define INCLUDED_TUKF_FILTERCRITERIONUTIL

// The pieces the filter criteria share: hashing with the criteria's seeded
// SpookyHash, the hash bytes and configuration datums of operands, and the
// operations of the combinations (or, and) over their children.
//
// Hash bytes of an operand (every integer little-endian): empty, nothing;
// a constant, the datum (`tukt::DatumHashUtil`); a column by index, the
// index as 4 bytes; by name, the name's bytes then its length as 4 bytes;
// a reference to no column, the 4 bytes of -1.
//
// Thread safety: functions of their arguments.
//
//   kyrh::SpookyHasher hasher = tukf::FilterCriterionUtil::hasher();
//   tukf::FilterCriterionUtil::hashAppendOperand(hasher, operand);
//   return tukf::FilterCriterionUtil::finish(hasher);

#include <kemd_datum.h>
#include <kyrh_spookyhasher.h>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace kemd {
class DatumMapBuilder;
class ManagedDatum;
}

namespace kyrma {
class Allocator;
}

namespace tukp {
class ColumnOrValue;
class Table;
struct RowRef;
}

namespace tukf {

class FilterCriterion;

struct FilterCriterionUtil {
    typedef std::pmr::vector<std::shared_ptr<FilterCriterion>> Criteria;

    // A hasher seeded with 1 and 2.
    static kyrh::SpookyHasher hasher() { return kyrh::SpookyHasher(1, 2); }

    // The low 32 bits of the first word of `hasher`'s hash.
    static std::uint32_t finish(const kyrh::SpookyHasher &hasher);

    // Appends `value` as 4 little-endian bytes.
    static void appendInt(kyrh::SpookyHasher &hasher, std::int32_t value);

    // Appends the bytes of `operand` (see above).
    static void hashAppendOperand(kyrh::SpookyHasher         &hasher,
                                  const tukp::ColumnOrValue &operand);

    // Appends `value`, made with `builder`'s allocator, under `key` (a
    // literal); `value` is destroyed when the append fails.
    static void pushOwned(kemd::DatumMapBuilder *builder,
                          std::string_view       key,
                          const kemd::Datum     &value);

    // The configuration map of `operand`, made with `allocator`:
    // {"columnId": index} or {"columnId": name} for a column, {"value":
    // a copy of the constant} for a constant, {} otherwise.
    static kemd::Datum operandDatum(const tukp::ColumnOrValue &operand,
                                    kyrma::Allocator          *allocator);

    // A copy of `text` as a STRING datum of `allocator`.
    static kemd::Datum string(std::string_view text, kyrma::Allocator *allocator);

    // Resolves `operand`'s column, if it has one, against `table`.
    static void bindOperand(tukp::ColumnOrValue *operand, const tukp::Table &table);

    // Appends the resolved index of `operand`'s column, if it has a
    // resolved one, to `columns`.
    static void appendOperandColumn(const tukp::ColumnOrValue &operand,
                                    std::pmr::vector<int>     *columns);

    // The combinations' operations over their children, in order.
    static void bindAll(const Criteria &criteria, const tukp::Table &table);
    static void appendAll(const Criteria &criteria, std::pmr::vector<int> *columns);
    static bool allEqual(const Criteria &lhs, const Criteria &rhs);

    // The hash of a combination: the `tag` bytes (its terminating zero
    // included by the caller), then each child's hash as 4 bytes.
    static std::uint32_t hashCombination(std::string_view tag,
                                         const Criteria  &criteria);

    // {"type": `type`, "criteria": [the children's datums]} into `*result`.
    static void combinationToDatum(kemd::ManagedDatum *result,
                                   std::string_view    type,
                                   const Criteria     &criteria);

    // Clones every child of `from` with `allocator` into `*to`.
    static void cloneAll(Criteria         *to,
                         const Criteria   &from,
                         kyrma::Allocator *allocator);
};

}  // namespace tukf

#endif
