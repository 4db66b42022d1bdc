#ifndef INCLUDED_TUKP_COLUMNID
#define INCLUDED_TUKP_COLUMNID

// A column named the way configuration names it, by name or by index (or
// not at all), together with the index it was last resolved to against a
// table.  Filter and sort criteria, the key column of an indexed table and
// the unique view keep their columns this way and resolve them again
// whenever the table's columns change.
//
// Value semantics: copies keep the resolved index; equality compares the
// references only (by name: same bytes; by index: same index), never the
// resolved indexes, so a reference by name and one by index are never
// equal.  The name lives in the allocator given at construction.  Thread
// safety: a plain value.
//
//   tukp::ColumnId key("id", allocator);
//   key.resolve(table);
//   if (key.resolvedIndex() >= 0) { use(key.resolvedIndex()); }

#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace tukp {

class Table;

class ColumnId {
  public:
    enum Kind { e_NONE = 0, e_NAME = 1, e_INDEX = 2 };

    // No column (kind e_NONE), on `basicAllocator` (null: the default
    // allocator).  Every constructor leaves the reference unresolved (-1).
    explicit ColumnId(kyrma::Allocator *basicAllocator = nullptr);

    // The column named `name`.
    explicit ColumnId(std::string_view  name,
                      kyrma::Allocator *basicAllocator = nullptr);

    // The column of index `index`.
    explicit ColumnId(int index, kyrma::Allocator *basicAllocator = nullptr);

    // The kind, reference and resolved index of `original`.
    ColumnId(const ColumnId &original,
             kyrma::Allocator *basicAllocator = nullptr);

    ColumnId &operator=(const ColumnId &rhs);

    int              kind() const { return d_kind; }
    std::string_view name() const { return d_name; }  // kind e_NAME
    int              index() const { return d_index; }  // kind e_INDEX

    // The index found by the last `resolve`, -1 when unresolved.
    int resolvedIndex() const { return d_resolvedIndex; }

    // Finds the column in `table`: by name the smallest index of a column
    // of that name, by index the index when it is below `numColumns`;
    // -1 otherwise (and for kind e_NONE).
    void resolve(const Table &table);

    kyrma::Allocator *allocator() const { return d_allocator_p; }

    friend bool operator==(const ColumnId &lhs, const ColumnId &rhs);

  private:
    std::pmr::string  d_name;
    int               d_index;
    int               d_kind;
    kyrma::Allocator *d_allocator_p;
    int               d_resolvedIndex;
};

}  // namespace tukp

#endif
