#ifndef INCLUDED_MOXST_STATCONTEXTTABLEINFOPROVIDER
#define INCLUDED_MOXST_STATCONTEXTTABLEINFOPROVIDER

// A statistics context tree as a table for `moxu::TableUtil`: one row per
// context (its TOTAL_VALUE values), plus a DIRECT_VALUE row one level deeper
// when it has visible children and an EXPIRED_VALUE row when it keeps
// expired values; then its children's subtrees (sorted by the comparator
// when one is set).  Columns read one value of the row's context through a
// function, or delegate to a custom column such as the default id column
// (the context names indented by depth).  One header level, or two when a
// column group has a name.
//
//   moxst::StatContextTableInfoProvider table(allocator);
//   table.setContext(&root);
//   table.setColumnGroup("");
//   table.addDefaultIdColumn("", 64);
//   table.addIntColumn("Bytes", 0, &moxst::StatValueFunctions::value, {0, 0});
//   root.snapshot(now);
//   table.update();
//   moxu::TableUtil::printTable(std::cout, table);
//
// Rows hold raw context pointers as of the last `update`: call it after
// each snapshot and before any cleanup that may destroy listed contexts.
// Thread safety: everything on the thread that snapshots the tree.

#include <moxst_statcontext.h>
#include <moxst_statvalue.h>

#include <moxu_tableinfoprovider.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace moxst {

// A column that measures and prints its cells itself.
class StatContextTableInfoProviderCustomColumn {
  public:
    virtual ~StatContextTableInfoProviderCustomColumn();

    virtual int width(int level, const StatContext &context, int valueKind) const = 0;

    virtual void print(std::ostream      &stream,
                       int                level,
                       const StatContext &context,
                       int                valueKind) const = 0;
};

// The context's name (or "%lld" of its integer id) for a TOTAL_VALUE row,
// "*direct*" and "*expired*" for the others, indented 2 spaces per level,
// in parentheses when the context is deleted, cut to `maxWidth` (0 or
// less: no limit) and left-adjusted.
class StatContextTableInfoProvider_DefaultIdColumn
: public StatContextTableInfoProviderCustomColumn {
  public:
    explicit StatContextTableInfoProvider_DefaultIdColumn(int maxWidth);

    int  width(int level, const StatContext &context, int valueKind) const override;
    void print(std::ostream      &stream,
               int                level,
               const StatContext &context,
               int                valueKind) const override;

    int maxWidth() const { return d_maxWidth; }

  private:
    // The row's text without indentation or parentheses.
    const std::string &text(const StatContext &context, int valueKind) const;

    mutable std::string d_scratch;
    int                 d_maxWidth;
};

class StatContextTableInfoProvider : public moxu::TableInfoProvider {
  public:
    enum PrintType { INT_VALUE = 0, NS_INTERVAL_VALUE = 1 };

    typedef StatValueFunctions::Location                              Location;
    typedef std::function<std::int64_t(const StatValue &)>            IntFunction;
    typedef std::function<double(const StatValue &)>                 DoubleFunction;
    typedef std::function<bool(const StatContext *, int kind, int level)> Filter;
    typedef std::function<bool(const StatContext *, const StatContext *)> Comparator;
    typedef StatContextTableInfoProviderCustomColumn                  CustomColumn;

    explicit StatContextTableInfoProvider(kyrma::Allocator *allocator = nullptr);
    StatContextTableInfoProvider(const StatContextTableInfoProvider &) = delete;
    StatContextTableInfoProvider &operator=(const StatContextTableInfoProvider &) = delete;
    ~StatContextTableInfoProvider() override;

    // ---- Building (before `update` and printing)

    // The root shown (not owned).
    void setContext(const StatContext *context) { d_context_p = context; }
    const StatContext *context() const { return d_context_p; }

    void setTitle(std::string_view title);

    // Columns added afterwards sit under a new group named `name`.
    void setColumnGroup(std::string_view name);

    // Adds the default id column (made once, later calls reuse it and keep
    // its first maximum width).
    void addDefaultIdColumn(std::string_view name, int maxWidth);

    // `column` is not owned and must outlive the provider.
    void addCustomColumn(std::string_view name, const CustomColumn *column);

    void addIntColumn(std::string_view   name,
                      int                valueIndex,
                      int                printType,
                      const IntFunction &function);
    void addDoubleColumn(std::string_view      name,
                         int                   valueIndex,
                         int                   printType,
                         const DoubleFunction &function);

    // Stock functions, with their locations bound; INT_VALUE.
    void addIntColumn(std::string_view               name,
                      int                            valueIndex,
                      StatValueFunctions::IntFunction function,
                      Location                       first  = {},
                      Location                       second = {});
    void addDoubleColumn(std::string_view                  name,
                         int                               valueIndex,
                         StatValueFunctions::DoubleFunction function,
                         Location                          first  = {},
                         Location                          second = {});

    void setPrecision(int precision) { d_precision = precision; }
    void printIntsWithSeparator(bool value) { d_separators = value; }
    void considerChildrenOfFilteredContexts(bool value) { d_considerChildren = value; }
    void setFilter(const Filter &filter) { d_filter = filter; }
    void setComparator(const Comparator &comparator) { d_comparator = comparator; }

    // Rebuilds the rows from the context.
    void update();

    // ---- Rows as of the last `update`

    struct Row {
        const StatContext *context;
        int                kind;
        int                level;
    };
    const Row &row(int index) const { return d_rows[std::size_t(index)]; }

    // ---- moxu::TableInfoProvider

    int  rowCount() const override;
    int  columnCount(int level) const override;
    bool hasTitle() const override;
    int  headerLevelCount() const override;
    int  cellWidth(int row, int column) const override;
    void printCell(std::ostream &stream, int row, int column, int width) const override;
    int  headerWidth(int level, int column) const override;
    int  parentHeaderIndex(int level, int column) const override;
    void printTitle(std::ostream &stream) const override;
    void printHeader(std::ostream &stream, int level, int column, int width) const override;

  private:
    struct Column {
        int                 group;
        std::string         name;
        int                 valueIndex;
        int                 printType;
        IntFunction         intFunction;
        DoubleFunction      doubleFunction;
        const CustomColumn *custom;
    };

    void addContext(const StatContext *context, int level, bool filteredOut);
    void addColumn(Column column);

    std::unique_ptr<StatContextTableInfoProvider_DefaultIdColumn> d_idColumn;
    const StatContext                                          *d_context_p;
    std::pmr::vector<Row>                                       d_rows;
    std::string                                                 d_title;
    std::vector<std::string>                                    d_groups;
    std::vector<Column>                                         d_columns;
    int                                                         d_precision;
    Filter                                                      d_filter;
    Comparator                                                  d_comparator;
    bool                                                        d_considerChildren;
    bool                                                        d_separators;
    kyrma::Allocator                                           *d_allocator_p;
};

}  // namespace moxst

#endif
