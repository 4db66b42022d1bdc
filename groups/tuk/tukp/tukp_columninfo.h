#ifndef INCLUDED_TUKP_COLUMNINFO
#define INCLUDED_TUKP_COLUMNINFO

// One column's description: its name (which need not be unique and may be
// empty) and its type.  Columns inserted without a description have an
// empty name and the type UNKNOWN.
//
// Value semantics; the name lives in the allocator given at construction.
// Thread safety: a plain value.
//
//   const tukp::ColumnInfo price("price", tukp::ColumnType::e_DOUBLE, allocator);
//   table->insertCols(0, &price, 1);

#include <tukp_columntype.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace tukp {

class ColumnInfo {
  public:
    std::pmr::string name;
    ColumnType       type = ColumnType::e_UNKNOWN;

    // Unnamed, UNKNOWN, on `basicAllocator` (null: the default allocator).
    explicit ColumnInfo(kyrma::Allocator *basicAllocator = nullptr);

    // `columnName` of `columnType`.
    ColumnInfo(std::string_view  columnName,
               ColumnType        columnType,
               kyrma::Allocator *basicAllocator = nullptr);

    // A copy of `original` on `basicAllocator`.
    ColumnInfo(const ColumnInfo &original,
               kyrma::Allocator *basicAllocator = nullptr);

    ColumnInfo &operator=(const ColumnInfo &rhs) = default;

    friend bool operator==(const ColumnInfo &, const ColumnInfo &) = default;
};

}  // namespace tukp

#endif
