#ifndef INCLUDED_TUKP_COLUMNNAMEMAP
#define INCLUDED_TUKP_COLUMNNAMEMAP

// The column-name lookup of the views that keep their own column names: a
// hash map from name to column index.  Names may repeat in a table; the
// map keeps the index it was given first for a name, so a caller that adds
// the columns in ascending order finds the smallest index, as
// `tukp::Table::columnIndex` requires.  A lookup takes the name as a
// string view and allocates nothing.
//
// Thread safety: none; one thread at a time.
//
//   tukp::ColumnNameMap names(allocator);
//   names.add("price", 2);
//   int column = names.find("price");   // 2; -1 for an unknown name

#include <cstddef>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kyrma {
class Allocator;
}

namespace tukp {

class ColumnNameMap {
    struct Hash {
        typedef void is_transparent;
        std::size_t operator()(std::string_view name) const
        {
            return std::hash<std::string_view>()(name);
        }
    };
    typedef std::pmr::unordered_map<std::pmr::string, int, Hash,
                                    std::equal_to<>>
        Names;

  public:
    // Empty, on `basicAllocator` (null: the default allocator).
    explicit ColumnNameMap(kyrma::Allocator *basicAllocator = nullptr);

    // Maps `name` to `column` unless the name is mapped already; returns
    // whether it was added.
    bool add(std::string_view name, int column);

    // The index stored for `name`, -1 when the name is absent.
    int find(std::string_view name) const;

    void clear() { d_names.clear(); }

    std::size_t size() const { return d_names.size(); }

  private:
    Names d_names;
};

}  // namespace tukp

#endif
