/*
 * Turns a tree of stat contexts into the cells of a printable table. `update` walks the tree once
 * and flattens it into rows of context, value kind and level; the width and print calls then
 * answer for one cell by row and column index. Content comes from a custom column, an integer
 * function or a double function, tried in that order, and `cellWidth` and `printCell` take the
 * same branches, so a change to one usually needs the other. Rows hold plain context pointers and
 * values are read when a cell is asked for, so call `update` again after contexts are destroyed
 * and before using any row.
 */
#include <moxst_statcontexttableinfoprovider.h>

#include <moxst_statvalueprinter.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <streambuf>

namespace moxst {
namespace {

// A stable bottom-up merge sort that stays inside its range whatever the
// comparator answers: comparators written in scripts need not be
// consistent orderings, and the insertion steps of `std::stable_sort` run
// off the front of the range when they are not.
template <class TYPE, class LESS>
void stableSort(std::pmr::vector<TYPE> *items, LESS less)
{
    const std::size_t n = items->size();
    if (n < 2) {
        return;
    }
    // A copy rather than an empty vector, because the merges write into existing elements. It uses
    // the same allocator, which swapping polymorphic-allocator vectors requires.
    std::pmr::vector<TYPE> merged(*items, items->get_allocator());
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t low = 0; low < n; low += 2 * width) {
            // Clamping handles lengths that are not a power of two: with n = 5 and width = 2, the
            // run at low = 4 gets middle = high = 5 and is merged with an empty range, which
            // simply copies it.
            const std::size_t middle = std::min(low + width, n);
            const std::size_t high   = std::min(low + 2 * width, n);
            // Each step takes one element from either run, so every element is written once
            // whatever `less` answers. On ties the left run wins, which keeps the sort stable.
            std::merge(items->begin() + low, items->begin() + middle,
                       items->begin() + middle, items->begin() + high,
                       merged.begin() + low, less);
        }
        // The merged runs become the input of the next pass, and the old input becomes its scratch
        // space.
        items->swap(merged);
    }
}

// The two extreme values mark "no value" in integer columns: `cellWidth` and `printCell` both
// treat them as "N/A".
const std::int64_t k_TABLE_MAX = std::numeric_limits<std::int64_t>::max();
const std::int64_t k_TABLE_MIN = std::numeric_limits<std::int64_t>::min();

// A stream over a fixed buffer, so a cell is formatted without the heap
// and then written in one operation (and so padded to the field width).
class FixedBuf : public std::streambuf {
  public:
    // Sets the whole array as the put area. `overflow` is not overridden, so output past the 128th
    // character is refused instead of written beyond the array.
    FixedBuf() { setp(d_buffer, d_buffer + sizeof d_buffer); }
    // Refers into the buffer, so it is good only while the buffer lives and nothing more is
    // written to it.
    std::string_view view() const { return std::string_view(pbase(), std::size_t(pptr() - pbase())); }

  private:
    char d_buffer[128];
};

// Writes `text` right-adjusted in the stream's field width, its flags
// restored afterwards.
void writeRight(std::ostream &stream, std::string_view text)
{
    const std::ios_base::fmtflags flags = stream.flags();
    stream.setf(std::ios_base::right, std::ios_base::adjustfield);
    stream << text;
    stream.flags(flags);
}

// Formats through a stream of its own, so the flags, precision and field width of the destination
// stream neither affect the text nor change.
void formatDouble(FixedBuf *buffer, double value, int precision)
{
    std::ostream out(buffer);
    out.setf(std::ios_base::fixed, std::ios_base::floatfield);
    out.precision(precision);
    out << value;
}

}  // namespace

// ---------------------------------------------------------------------------
// StatContextTableInfoProviderCustomColumn

StatContextTableInfoProviderCustomColumn::~StatContextTableInfoProviderCustomColumn() = default;

// ---------------------------------------------------------------------------
// StatContextTableInfoProvider_DefaultIdColumn

StatContextTableInfoProvider_DefaultIdColumn::StatContextTableInfoProvider_DefaultIdColumn(
                                                                           int maxWidth)
: d_maxWidth(maxWidth)
{
}

// Returns a reference to a scratch string that the next `text` or `print` on this column
// overwrites; copy it to keep it. The sharing also means one column object must not be used from
// two threads at once.
const std::string &StatContextTableInfoProvider_DefaultIdColumn::text(
                                     const StatContext &context, int valueKind) const
{
    switch (valueKind) {
      case StatContext::e_TOTAL_VALUE:
        if (context.hasName()) {
            d_scratch.assign(context.name());
        }
        else {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%lld",
                          static_cast<long long>(context.integerId()));
            d_scratch.assign(buffer);
        }
        break;
      case StatContext::e_DIRECT_VALUE:
        d_scratch.assign("*direct*");
        break;
      case StatContext::e_EXPIRED_VALUE:
        d_scratch.assign("*expired*");
        break;
      // Active children totals end up here too, but `addContext` makes no rows of that kind.
      default:
        d_scratch.assign("!UNKNOWN!");
        break;
    }
    return d_scratch;
}

// Must agree with what `print` writes. A deleted row "abc" at level 2 takes 3 characters, 4 of
// indent and 2 for the parentheses: 9.
int StatContextTableInfoProvider_DefaultIdColumn::width(int                level,
                                                        const StatContext &context,
                                                        int valueKind) const
{
    int result = int(text(context, valueKind).size()) + 2 * level;
    if (context.isDeleted()) {
        result += 2;
    }
    // A limit of 0 or less means no limit.
    if (d_maxWidth > 0 && result > d_maxWidth) {
        result = d_maxWidth;
    }
    return result;
}

void StatContextTableInfoProvider_DefaultIdColumn::print(std::ostream      &stream,
                                                         int                level,
                                                         const StatContext &context,
                                                         int valueKind) const
{
    const bool        deleted = context.isDeleted();
    // A copy is needed: `text` returns `d_scratch` itself, which the next line overwrites with the
    // indent.
    const std::string name    = text(context, valueKind);
    d_scratch.assign(std::size_t(std::max(level, 0)) * 2, ' ');
    if (deleted) {
        d_scratch += '(';
    }
    d_scratch += name;
    if (deleted) {
        d_scratch += ')';
    }
    // The cut applies to the finished text, indent and parentheses included: with a limit of 6,
    // "(abcdef)" prints as "(abcde".
    if (d_maxWidth > 0 && int(d_scratch.size()) > d_maxWidth) {
        d_scratch.resize(std::size_t(d_maxWidth));
    }
    const std::ios_base::fmtflags flags = stream.flags();
    // Names are padded on the right so that the indent stays visible, unlike numbers, which are
    // right-adjusted.
    stream.setf(std::ios_base::left, std::ios_base::adjustfield);
    stream << d_scratch;
    stream.flags(flags);
}

// ---------------------------------------------------------------------------
// StatContextTableInfoProvider

StatContextTableInfoProvider::StatContextTableInfoProvider(kyrma::Allocator *allocator)
: d_context_p(nullptr)
, d_rows(kyrma::DefaultAllocator::orDefault(allocator))
, d_precision(2)
, d_considerChildren(false)
, d_separators(true)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
}

StatContextTableInfoProvider::~StatContextTableInfoProvider() = default;

void StatContextTableInfoProvider::setTitle(std::string_view title)
{
    d_title.assign(title);
}

// Starts a group that the columns added from now on belong to, until the next call; call it before
// adding them.
void StatContextTableInfoProvider::setColumnGroup(std::string_view name)
{
    d_groups.emplace_back(name);
}

void StatContextTableInfoProvider::addColumn(Column column)
{
    // The index of the latest group, or -1 when none was set. It replaces the 0 that the callers
    // below put in as a placeholder.
    column.group = int(d_groups.size()) - 1;
    d_columns.push_back(std::move(column));
}

void StatContextTableInfoProvider::addDefaultIdColumn(std::string_view name, int maxWidth)
{
    // One column object serves every default id column, so the width limit given in the first call
    // holds for later ones as well.
    if (!d_idColumn) {
        d_idColumn = std::make_unique<StatContextTableInfoProvider_DefaultIdColumn>(maxWidth);
    }
    addCustomColumn(name, d_idColumn.get());
}

// Only the pointer is stored, so `column` must stay alive as long as the table is used. The value
// index and print type are fillers, since a custom column is asked before either is looked at.
void StatContextTableInfoProvider::addCustomColumn(std::string_view    name,
                                                   const CustomColumn *column)
{
    addColumn(Column{0, std::string(name), 0, INT_VALUE, {}, {}, column});
}

void StatContextTableInfoProvider::addIntColumn(std::string_view   name,
                                                int                valueIndex,
                                                int                printType,
                                                const IntFunction &function)
{
    addColumn(Column{0, std::string(name), valueIndex, printType, function, {}, nullptr});
}

void StatContextTableInfoProvider::addDoubleColumn(std::string_view      name,
                                                   int                   valueIndex,
                                                   int                   printType,
                                                   const DoubleFunction &function)
{
    addColumn(Column{0, std::string(name), valueIndex, printType, {}, function, nullptr});
}

void StatContextTableInfoProvider::addIntColumn(std::string_view                name,
                                                int                             valueIndex,
                                                StatValueFunctions::IntFunction function,
                                                Location                        first,
                                                Location                        second)
{
    // The locations are captured by value and applied at each read, so the cell follows the
    // current history without a new `update`.
    addIntColumn(name, valueIndex, INT_VALUE, [function, first, second](const StatValue &v) {
        return function(v, first, second);
    });
}

void StatContextTableInfoProvider::addDoubleColumn(std::string_view                   name,
                                                   int                                valueIndex,
                                                   StatValueFunctions::DoubleFunction function,
                                                   Location                           first,
                                                   Location                           second)
{
    // The print type has no effect on a double column; `INT_VALUE` only fills the field.
    addDoubleColumn(name, valueIndex, INT_VALUE,
                    [function, first, second](const StatValue &v) {
                        return function(v, first, second);
                    });
}

void StatContextTableInfoProvider::update()
{
    // Cleared before the context is tested, so a provider without a context ends up with no rows
    // instead of stale ones.
    d_rows.clear();
    if (!d_context_p) {
        return;
    }
    // The root has no parent to ask the filter on its behalf, so that happens here; for deeper
    // contexts `addContext` does it.
    const bool filteredOut =
        d_filter && !d_filter(d_context_p, StatContext::e_TOTAL_VALUE, 0);
    addContext(d_context_p, 0, filteredOut);
}

// Adds the rows of one context and then, recursively, those of its subcontexts: total first, then
// direct and expired, then the children. `filteredOut` is the filter's verdict on the total row,
// already found by the caller.
void StatContextTableInfoProvider::addContext(const StatContext *context,
                                              int                level,
                                              bool               filteredOut)
{
    if (!filteredOut) {
        d_rows.push_back(Row{context, StatContext::e_TOTAL_VALUE, level});
    }
    else if (!d_considerChildren) {
        return;
    }

    // Keeps the verdict beside the child, so the filter runs once per child for the total row
    // although the answer is used twice: for `anyVisible` and in the recursion.
    struct Child {
        const StatContext *context;
        bool               filteredOut;
    };
    // Declared before the vector that uses it, so it is destroyed after it. There is one such
    // buffer for every level of recursion.
    kemma::LocalSequentialAllocator<5120> buffer(d_allocator_p);
    std::pmr::vector<Child>               children(&buffer);
    bool                                  anyVisible = false;
    auto collect = [&](StatContext &child) {
        const bool out = d_filter && !d_filter(&child, StatContext::e_TOTAL_VALUE, level + 1);
        anyVisible     = anyVisible || !out;
        children.push_back(Child{&child, out});
    };
    context->forEachSubcontext(collect);
    // Deleted contexts are listed until `cleanup` destroys them. They come after the live ones,
    // and the stable sort keeps that order where the comparator sees a tie.
    context->forEachDeletedSubcontext(collect);

    // The direct row separates the context's own share from its children's, so it appears only
    // when at least one child passes the filter. The filter gets the context's level, while the
    // row is indented one deeper.
    if (!filteredOut && anyVisible &&
        !(d_filter && !d_filter(context, StatContext::e_DIRECT_VALUE, level))) {
        d_rows.push_back(Row{context, StatContext::e_DIRECT_VALUE, level + 1});
    }
    // The test for expired values comes first because `cellWidth` and `printCell` read that vector
    // through the row without testing for it.
    if (!filteredOut && context->hasExpiredValues() &&
        !(d_filter && !d_filter(context, StatContext::e_EXPIRED_VALUE, level))) {
        d_rows.push_back(Row{context, StatContext::e_EXPIRED_VALUE, level + 1});
    }
    if (d_comparator) {
        stableSort(&children, [this](const Child &a, const Child &b) {
            return d_comparator(a.context, b.context);
        });
    }
    for (const Child &child : children) {
        addContext(child.context, level + 1, child.filteredOut);
    }
}

int StatContextTableInfoProvider::rowCount() const
{
    return int(d_rows.size());
}

// Level 0 is the row of column names; any other level is the row of groups.
int StatContextTableInfoProvider::columnCount(int level) const
{
    return level == 0 ? int(d_columns.size()) : int(d_groups.size());
}

bool StatContextTableInfoProvider::hasTitle() const
{
    return !d_title.empty();
}

// Groups with empty names do not count: if all of them are empty, the group row is left out.
int StatContextTableInfoProvider::headerLevelCount() const
{
    for (const std::string &group : d_groups) {
        if (!group.empty()) {
            return 2;
        }
    }
    return 1;
}

int StatContextTableInfoProvider::cellWidth(int rowIndex, int columnIndex) const
{
    const Row    &r = d_rows[std::size_t(rowIndex)];
    const Column &c = d_columns[std::size_t(columnIndex)];
    if (c.custom) {
        return c.custom->width(r.level, *r.context, r.kind);
    }
    const StatValue &v = r.context->value(r.kind, c.valueIndex);
    if (c.intFunction) {
        const std::int64_t x = c.intFunction(v);
        // 3 is the length of "N/A", which `printCell` writes for these values.
        if (x == k_TABLE_MAX || x == k_TABLE_MIN) {
            return 3;
        }
        if (c.printType == NS_INTERVAL_VALUE) {
            return StatValuePrinter::printedTimeIntervalLength(x, d_precision);
        }
        return d_separators ? StatValuePrinter::printedLengthWithSeparators(x)
                            : StatValuePrinter::printedLength(x);
    }
    if (c.doubleFunction) {
        const double x = c.doubleFunction(v);
        // NaN, infinities and values beyond 64 bits take the width of their
        // text: their integer part has no 64-bit form.
        if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) {
            FixedBuf buffer;
            formatDouble(&buffer, x, d_precision);
            return int(buffer.view().size());
        }
        // Integer part, decimal point and decimals: 12.5 with precision 2 prints as "12.50", which
        // is 2 + 2 + 1 = 5.
        return StatValuePrinter::printedLength(static_cast<std::int64_t>(x)) + d_precision + 1;
    }
    // Reached only when the column was added with an empty function; `printCell` writes nothing
    // for such a column.
    return 100;
}

void StatContextTableInfoProvider::printCell(std::ostream &stream,
                                             int           rowIndex,
                                             int           columnIndex,
                                             int) const
{
    const Row    &r = d_rows[std::size_t(rowIndex)];
    const Column &c = d_columns[std::size_t(columnIndex)];
    if (c.custom) {
        c.custom->print(stream, r.level, *r.context, r.kind);
        return;
    }
    // For a total row of a context that keeps no totals, this read falls back to the direct value.
    const StatValue &v = r.context->value(r.kind, c.valueIndex);
    FixedBuf         buffer;
    if (c.intFunction) {
        const std::int64_t x = c.intFunction(v);
        if (x == k_TABLE_MAX || x == k_TABLE_MIN) {
            writeRight(stream, "N/A");
            return;
        }
        // Formatted into the buffer first, because a field width applies only to the next
        // insertion and the cell must be padded as one piece.
        std::ostream out(&buffer);
        if (c.printType == NS_INTERVAL_VALUE) {
            StatValuePrinter::printTimeInterval(out, x, d_precision);
        }
        else if (d_separators) {
            StatValuePrinter::printWithSeparators(out, x);
        }
        else {
            out << x;
        }
        writeRight(stream, buffer.view());
    }
    else if (c.doubleFunction) {
        formatDouble(&buffer, c.doubleFunction(v), d_precision);
        writeRight(stream, buffer.view());
    }
}

int StatContextTableInfoProvider::headerWidth(int level, int column) const
{
    return level == 0 ? int(d_columns[std::size_t(column)].name.size())
                      : int(d_groups[std::size_t(column)].size());
}

int StatContextTableInfoProvider::parentHeaderIndex(int, int column) const
{
    // -1 for a column added before any group was set, so test the result before using it as a
    // group index.
    return d_columns[std::size_t(column)].group;
}

void StatContextTableInfoProvider::printTitle(std::ostream &stream) const
{
    StatValuePrinter::printCentred(stream, d_title);
}

void StatContextTableInfoProvider::printHeader(std::ostream &stream,
                                               int           level,
                                               int           column,
                                               int) const
{
    // `column` counts columns at level 0 and groups at the other level, matching `columnCount` and
    // `headerWidth`.
    StatValuePrinter::printCentred(stream, level == 0 ? d_columns[std::size_t(column)].name
                                                      : d_groups[std::size_t(column)]);
}

}  // namespace moxst
