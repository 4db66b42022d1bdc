#include <ryhqiv_worksheet.h>

#include <ryhqiv_formulacell.h>
#include <ryhqiv_formulaparser.h>
#include <ryhqiv_neighborhood.h>
#include <ryhqiv_worksheetcell.h>
#include <ryhqiv_worksheetcolumn.h>
#include <ryhqiv_worksheetrow.h>

#include <ryhzx_allocatorstore.h>
#include <ryhzx_runtime.h>
#include <ryhzx_sharedpoolallocator.h>
#include <ryhzx_valuetodatumutil.h>
#include <ryhzx_worksheetsharedrep.h>

#include <ryhzx_error.h>

#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <sstream>
#include <typeinfo>

namespace ryhqiv {
namespace {

// Calls `tell`, keeping what it throws in `*failure`: a structure change
// tells every reader, and keeps its rows and columns consistent, when one
// reader's telling throws; the first exception goes on at its end.
template <class TELL>
void tellKeeping(NotificationFailure *failure, TELL tell)
{
    try {
        tell();
    }
    catch (...) {
        failure->keep();
    }
}

KIVL_LOG_SET_CATEGORY("WORKSHEET.EvalError");

constexpr std::uintptr_t k_TAG_MASK = 3;
constexpr std::uintptr_t k_WRITTEN  = CellMatrix::k_WRITTEN;

enum SlotTag { e_CELL = 0, e_STATIC = 1, e_BLOCK = 2, e_STALE_BLOCK = 3 };

int tagOf(std::uintptr_t slot) { return int(slot & k_TAG_MASK); }

// Every pointer a slot holds is aligned to 8: the written bit is no part
// of it either.
template <class TYPE>
TYPE *pointerOf(std::uintptr_t slot)
{
    return reinterpret_cast<TYPE *>(slot & ~(k_TAG_MASK | k_WRITTEN));
}

template <class TYPE>
std::uintptr_t slotOf(TYPE *pointer, int tag)
{
    return reinterpret_cast<std::uintptr_t>(pointer) | std::uintptr_t(tag);
}

// Whether a slot of the `count` at `slots` is neither empty nor a block:
// one whose tag has no 2 and that is not 0.  Shifts and masks only, so that
// the loop over a whole column runs on vectors.
bool findsOtherThanBlocks(const std::uintptr_t *slots, std::uint32_t count)
{
    constexpr int  k_TOP = int(sizeof(std::uintptr_t)) * 8 - 1;
    std::uintptr_t other = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uintptr_t slot = slots[i];
        // (slot | -slot) has its top bit set exactly when slot is not 0.
        other |= (~slot >> 1) & ((slot | (0 - slot)) >> k_TOP);
    }
    return other & 1;
}

// From this size a column's slots or store go on huge pages.
constexpr std::size_t k_HUGE_ARRAY = std::size_t(512) << 10;

// Where the stack stands now, for the stack test of a read that calls
// nothing on its way: the stack pointer itself where it can be read, so
// that such a read keeps no frame pointer for the test.
[[gnu::always_inline]] inline const void *stackAddress()
{
#if defined(__x86_64__)
    const void *address;
    asm("mov %%rsp, %0" : "=r"(address));
    return address;
#else
    return __builtin_frame_address(0);
#endif
}

bool isNamed(std::string_view name, const char *word, std::size_t length)
{
    return name.size() == length && kemb::StringUtil::areEqualCaseless(word, name);
}

}  // namespace

// A block written from its batch made a plain stale block again (the number
// it holds for its previous value is never read then).
inline void Worksheet::unwriteStaleBlock(Slot *slot)
{
    if (CellMatrix::isWritten(*slot)) {
        *slot &= ~k_WRITTEN;
    }
}

// Protocols

WorksheetResolutionOverride::~WorksheetResolutionOverride() = default;

Worksheet_Listener::~Worksheet_Listener() = default;

// CellMatrix

CellMatrix::CellMatrix(kyrma::Allocator *allocator)
: d_rowPool(sizeof(RowRecord), ryhzx::AllocatorStore::tagged(allocator, "d_rowPool"))
, d_columnPool(sizeof(ColumnRecord),
               ryhzx::AllocatorStore::tagged(allocator, "d_columnPool"))
, d_rows(ryhzx::AllocatorStore::tagged(allocator, "d_rows"))
, d_columns(ryhzx::AllocatorStore::tagged(allocator, "d_columns"))
, d_slotMemory(k_HUGE_ARRAY, ryhzx::AllocatorStore::tagged(allocator, "d_cells"))
, d_valueMemory(k_HUGE_ARRAY, ryhzx::AllocatorStore::tagged(allocator, "d_values"))
, d_slots(&d_slotMemory)
, d_values(&d_valueMemory)
, d_allocator_p(allocator)
{
}

CellMatrix::~CellMatrix()
{
    removeRows(0, rowCount());
    removeColumns(0, columnCount());
}

void CellMatrix::makeStore(std::uint32_t column)
{
    forgetHotColumn();
    d_values[column].resize(d_rows.size());
}

void CellMatrix::fillHotColumn(std::uint32_t column)
{
    std::pmr::vector<ValuePair> &store = d_values[column];
    d_hot.index  = column;
    d_hot.record = d_columns[column];
    d_hot.object = d_hot.record->column.get();
    d_hot.slots  = d_slots[column].data();
    d_hot.store  = store.empty() ? nullptr : store.data();
}

template <class EDIT>
void CellMatrix::editRows(std::size_t from, std::size_t to, const EDIT &edit)
{
    forgetHotColumn();
    for (std::size_t c = 0; c < d_slots.size(); ++c) {
        std::pmr::vector<Slot> &slots = d_slots[c];
        edit(slots);
        std::pmr::vector<ValuePair> &store = d_values[c];
        if (store.empty()) {
            continue;
        }
        // Addresses compared as numbers: the old memory may be gone.
        const auto first = reinterpret_cast<std::uintptr_t>(store.data());
        const auto end   = first + store.size() * sizeof(ValuePair);
        edit(store);
        const bool   moved = reinterpret_cast<std::uintptr_t>(store.data()) != first;
        const std::size_t last = moved ? slots.size() : std::min(to, slots.size());
        for (std::size_t r = moved ? 0 : from; r < last; ++r) {
            // A block moved to another row is stale, or up to date, as it
            // was: a number its batch wrote in is for the row it left.
            const Slot slot = slots[r];
            const Slot at   = slot & ~(k_TAG_MASK | k_WRITTEN);
            if ((slot & 2) && at >= first && at < end) {
                slots[r] = reinterpret_cast<Slot>(store[r].data()) | (slot & 3);
            }
        }
    }
}

// The new rows' value pairs are copies of a nil pair, whose payload is
// copied as it is and never read: taken for a read by the warning.
// (GCC's warning only: other compilers do not know it.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void CellMatrix::insertRows(std::uint32_t index, std::uint32_t count)
{
    std::pmr::vector<RowRecord *> made(d_allocator_p);
    made.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        void *block = d_rowPool.allocate();
        made.push_back(new (block) RowRecord{nullptr, index + i});
    }
    d_rows.insert(d_rows.begin() + index, made.begin(), made.end());
    for (std::size_t i = index + count; i < d_rows.size(); ++i) {
        d_rows[i]->index = std::uint32_t(i);
    }
    editRows(index, d_rows.size(), [index, count](auto &column) {
        column.insert(column.begin() + index, count, {});
    });
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void CellMatrix::insertColumns(std::uint32_t index, std::uint32_t count)
{
    forgetHotColumn();
    std::pmr::vector<ColumnRecord *> made(d_allocator_p);
    for (std::uint32_t i = 0; i < count; ++i) {
        void *block = d_columnPool.allocate();
        made.push_back(new (block) ColumnRecord{nullptr, index + i});
    }
    d_columns.insert(d_columns.begin() + index, made.begin(), made.end());
    d_slots.insert(d_slots.begin() + index, count,
                   std::pmr::vector<Slot>(d_rows.size(), 0, d_slots.get_allocator()));
    d_values.insert(d_values.begin() + index, count,
                    std::pmr::vector<ValuePair>(d_values.get_allocator()));
    for (std::size_t i = index + count; i < d_columns.size(); ++i) {
        d_columns[i]->index = std::uint32_t(i);
    }
}

void CellMatrix::removeRows(std::uint32_t index, std::uint32_t count)
{
    for (std::uint32_t i = index; i < index + count; ++i) {
        RowRecord *record = d_rows[i];
        record->~RowRecord();
        d_rowPool.deallocate(record);
    }
    d_rows.erase(d_rows.begin() + index, d_rows.begin() + index + count);
    for (std::size_t i = index; i < d_rows.size(); ++i) {
        d_rows[i]->index = std::uint32_t(i);
    }
    editRows(index, d_rows.size(), [index, count](auto &column) {
        column.erase(column.begin() + index, column.begin() + index + count);
    });
}

void CellMatrix::removeColumns(std::uint32_t index, std::uint32_t count)
{
    forgetHotColumn();
    d_slots.erase(d_slots.begin() + index, d_slots.begin() + index + count);
    d_values.erase(d_values.begin() + index, d_values.begin() + index + count);
    for (std::uint32_t i = index; i < index + count; ++i) {
        ColumnRecord *record = d_columns[i];
        record->~ColumnRecord();
        d_columnPool.deallocate(record);
    }
    d_columns.erase(d_columns.begin() + index, d_columns.begin() + index + count);
    for (std::size_t i = index; i < d_columns.size(); ++i) {
        d_columns[i]->index = std::uint32_t(i);
    }
}

void CellMatrix::rotateRows(std::uint32_t first, std::uint32_t middle, std::uint32_t end)
{
    std::rotate(d_rows.begin() + first, d_rows.begin() + middle, d_rows.begin() + end);
    for (std::uint32_t i = first; i < end; ++i) {
        d_rows[i]->index = i;
    }
    editRows(first, end, [first, middle, end](auto &column) {
        std::rotate(column.begin() + first, column.begin() + middle, column.begin() + end);
    });
}

void CellMatrix::rotateColumns(std::uint32_t first,
                               std::uint32_t middle,
                               std::uint32_t end)
{
    forgetHotColumn();
    std::rotate(d_slots.begin() + first, d_slots.begin() + middle, d_slots.begin() + end);
    std::rotate(d_values.begin() + first, d_values.begin() + middle,
                d_values.begin() + end);
    std::rotate(d_columns.begin() + first, d_columns.begin() + middle,
                d_columns.begin() + end);
    for (std::uint32_t i = first; i < end; ++i) {
        d_columns[i]->index = i;
    }
}

// Worksheet::DimensionFunction

bool Worksheet::DimensionFunction::evaluate(kemd::ManagedDatum *result,
                                            const kemd::Datum  *,
                                            std::size_t)
{
    const std::uint32_t count =
        d_rows ? d_worksheet_p->rowCount() : d_worksheet_p->columnCount();
    result->adopt(kemd::Datum::createDouble(double(count)));
    return true;
}

// Worksheet

bool Worksheet::CaselessLess::operator()(const std::pmr::string &lhs,
                                         const std::pmr::string &rhs) const
{
    return kemb::StringUtil::lowerCaseCmpCString(lhs.c_str(), rhs.c_str()) < 0;
}

Worksheet::Worksheet(Neighborhood          *runtime,
                     rywqiv::Namespace::Id  namespaceId,
                     std::uint32_t          rows,
                     std::uint32_t          columns,
                     Worksheet_Listener    *listener)
: d_runtime_p(runtime)
, d_namespaceId(namespaceId)
, d_allocator_p(runtime->runtimeAllocator())
, d_matrix(ryhzx::AllocatorStore::tagged(d_allocator_p, "cellmatrix"))
, d_aliases(ryhzx::AllocatorStore::tagged(d_allocator_p, "wsAliases"))
, d_uncompiled(ryhzx::AllocatorStore::tagged(d_allocator_p, "uncompiledCell"))
, d_staticCellPool(sizeof(StaticCellWithPrev),
                   ryhzx::AllocatorStore::tagged(d_allocator_p, "staticprvCells"))
, d_formulaCellPool(sizeof(FormulaCell),
                    ryhzx::AllocatorStore::tagged(d_allocator_p, "formulaCells"))
, d_staticValuePool(sizeof(ryhzx::Value),
                    ryhzx::AllocatorStore::tagged(d_allocator_p, "staticCellValues"))
, d_tombstoneAllocator_p(runtime->allocatorStore()->namedPool(
      typeid(std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>>).name()))
, d_changes(ryhzx::AllocatorStore::tagged(d_allocator_p, "wsChangeBuff"))
, d_listener_p(listener)
, d_outer_p(nullptr)
, d_rowsVariable(this, true, ryhzx::AllocatorStore::tagged(d_allocator_p, "wsRowsFun"))
, d_colsVariable(this, false, ryhzx::AllocatorStore::tagged(d_allocator_p, "wsColsFun"))
{
    d_uncompiled.max_load_factor(1.0f);
    d_zero.setNumber(0);
    d_one.setNumber(1);
    d_emptyText.setText(ryhzx::WorksheetSharedRep::empty());
    insertRows(0, rows);
    insertColumns(0, columns);
}

Worksheet::~Worksheet()
{
    d_listener_p = nullptr;
    if (rowCount()) {
        removeRows(0, rowCount());
    }
    if (columnCount()) {
        removeColumns(0, columnCount());
    }
}

// Cells

void Worksheet::setCellText(std::uint32_t row, std::uint32_t column, const char *text)
{
    if (std::strlen(text) < 20) {
        kemma::LocalSequentialAllocator<1024> local(d_allocator_p);
        syntax::Expression tree(&local);
        syntax::parseFormula(&tree, text, d_runtime_p, &local);
        if (const auto *literal = std::get_if<syntax::Value>(&tree.data)) {
            const ryhzx::Value value = literal->value;
            tree.reset();
            setCellValue(row, column, value);
            return;
        }
        tree.reset();
    }
    void *block       = d_formulaCellPool.allocate();
    FormulaCell *cell = nullptr;
    try {
        cell = new (block) FormulaCell(d_matrix.row(row).row.get(),
                                       worksheetColumn(column), text);
    }
    catch (...) {
        d_formulaCellPool.deallocate(block);
        throw;
    }
    setCell(slotOf(static_cast<WorksheetCell *>(cell), e_CELL), row, column);
}

void Worksheet::setCellValue(std::uint32_t       row,
                             std::uint32_t       column,
                             const ryhzx::Value &value)
{
    const Slot    old      = d_matrix.slot(row, column);
    ryhzx::Value *existing = old && tagOf(old) == e_STATIC
                                 ? pointerOf<ryhzx::Value>(old)
                                 : nullptr;
    if (existing && *existing == value && existing->kind() == value.kind()) {
        return;
    }
    if (value.isNil()) {
        setCell(0, row, column);
        return;
    }
    for (ryhzx::Value *shared : {&d_zero, &d_one, &d_emptyText}) {
        if (shared->kind() == value.kind() && *shared == value) {
            setCell(slotOf(shared, e_STATIC), row, column);
            return;
        }
    }
    if (existing && !isSharedConstant(existing)) {
        releaseValue(existing);
        *existing = value;
        worksheetColumn(column)->valuesChanged(row, 1);
        return;
    }
    void         *block  = d_staticValuePool.allocate();
    ryhzx::Value *stored = new (block) ryhzx::Value(value);
    setCell(slotOf(stored, e_STATIC), row, column);
}

void Worksheet::clearCell(std::uint32_t row, std::uint32_t column)
{
    setCell(0, row, column);
}

void Worksheet::releaseValue(ryhzx::Value *value)
{
    if (!value->isError()) {
        value->reset();
        return;
    }
    // Error records may hold error values that hold records in turn: walk
    // the chain with a stack of our own, so that a long chain cannot
    // exhaust the thread's stack.
    typedef std::shared_ptr<ryhzx::Error::Frames> Frames;
    kemma::LocalSequentialAllocator<16384> local(d_allocator_p);
    std::pmr::vector<Frames>               pending(&local);
    if (Frames frames = value->error().frames()) {
        pending.push_back(std::move(frames));
    }
    value->reset();
    while (!pending.empty()) {
        Frames frames = std::move(pending.back());
        pending.pop_back();
        if (frames.use_count() == 1) {
            for (ryhzx::Error::StackFrame &frame : *frames) {
                for (ryhzx::Value &argument : frame.arguments) {
                    if (argument.isError() && argument.error().frames()) {
                        pending.push_back(argument.error().frames());
                    }
                    argument.reset();
                }
            }
        }
    }
}

void Worksheet::releaseCell(Slot slot, std::uint32_t row, std::uint32_t column)
{
    if (!slot) {
        return;
    }
    switch (tagOf(slot)) {
      case e_STATIC: {
        ryhzx::Value *value = pointerOf<ryhzx::Value>(slot);
        if (!isSharedConstant(value)) {
            releaseValue(value);
            value->~Value();
            d_staticValuePool.deallocate(value);
        }
      } break;
      case e_BLOCK:
      case e_STALE_BLOCK:
        releaseColumnBlock(pointerOf<ryhzx::Value>(slot), row, column);
        break;
      default:
        pointerOf<WorksheetCell>(slot)->dispose(this);
        break;
    }
}

void Worksheet::releaseCells(std::uint32_t firstRow,
                             std::uint32_t rowCount,
                             std::uint32_t firstColumn,
                             std::uint32_t columnCount)
{
    if (columnCount == 1) {
        releaseColumnCells(firstColumn, firstRow, rowCount);
        return;
    }
    for (std::uint32_t r = firstRow; r < firstRow + rowCount; ++r) {
        for (std::uint32_t c = firstColumn; c < firstColumn + columnCount; ++c) {
            Slot &slot = d_matrix.slot(r, c);
            const Slot old = slot;
            slot = 0;
            releaseCell(old, r, c);
        }
    }
}

void Worksheet::releaseColumnCells(std::uint32_t column,
                                   std::uint32_t firstRow,
                                   std::uint32_t rowCount)
{
    // A formula set again gives back every block of its column: the column's
    // formula found once, not per cell.
    const bool plain = !worksheetColumn(column)->formula().extended();
    // A store of numbers only is not visited: its pairs own nothing.
    bool owns = d_matrix.storeMayOwn(column);
    if (firstRow == 0 && rowCount == d_matrix.rowCount()) {
        d_matrix.setStoreMayOwn(column, false);   // every block goes
    }
    if (plain && !owns && rowCount > 0) {
        // Blocks of numbers only: the slots cleared at once, unless another
        // kind of cell is among them.
        Slot *const slots = &d_matrix.slot(firstRow, column);
        if (!findsOtherThanBlocks(slots, rowCount)) {
            std::fill(slots, slots + rowCount, Slot(0));
            return;
        }
    }
    const std::uint32_t end = firstRow + rowCount;
    std::uint32_t       r   = firstRow;
    while (r < end) {
        // The column's slots found once, again only after another kind of
        // cell was given back (its release may reach the matrix).
        Slot *slots = &d_matrix.slot(r, column);
        for (; r < end; ++slots) {
            const Slot old = *slots;
            *slots         = 0;
            const int tag  = tagOf(old);
            if (!old || ((tag == e_BLOCK || tag == e_STALE_BLOCK) && plain)) {
                if (old && owns) {
                    releasePlainBlock(pointerOf<ryhzx::Value>(old));
                }
                ++r;
                continue;
            }
            releaseCell(old, r++, column);
            owns = owns || d_matrix.storeMayOwn(column);
            break;
        }
    }
}

void Worksheet::setCell(Slot slot, std::uint32_t row, std::uint32_t column)
{
    Slot &stored = d_matrix.slot(row, column);
    const Slot old = stored;
    stored = 0;
    releaseCell(old, row, column);
    d_matrix.slot(row, column) = slot;
    worksheetColumn(column)->valuesChanged(row, 1);
}

void Worksheet::setColumnFormula(std::uint32_t column, const char *text)
{
    const std::string copy(text);   // `text` may be the column's own
    releaseCells(0, rowCount(), column, 1);
    worksheetColumn(column)->setFormula(copy);
}

void Worksheet::setColumnName(std::uint32_t column, const char *name)
{
    WorksheetColumn *target = worksheetColumn(column);
    std::pmr::string key(name, d_aliases.get_allocator());
    d_aliases[key] = target;
    target->setName(name);
}

int Worksheet::removeAlias(std::string_view name)
{
    const std::pmr::string key(name, d_aliases.get_allocator());
    return d_aliases.erase(key) ? 1 : 0;
}

void Worksheet::dropColumnAliases(const WorksheetColumn *column)
{
    // Earlier names of a removed column would point at nothing.
    for (auto it = d_aliases.begin(); it != d_aliases.end();) {
        it = it->second == column ? d_aliases.erase(it) : std::next(it);
    }
}

void Worksheet::cellText(std::string *result, std::uint32_t row, std::uint32_t column)
{
    const Slot slot = d_matrix.slot(row, column);
    if (!slot) {
        const std::string &formula = worksheetColumn(column)->formulaText();
        *result = formula.empty() ? std::string("?") : formula;
        return;
    }
    switch (tagOf(slot)) {
      case e_STATIC: {
        std::ostringstream stream;
        stream << *pointerOf<ryhzx::Value>(slot);
        *result = stream.str();
      } break;
      case e_CELL:
        pointerOf<WorksheetCell>(slot)->text(result);
        break;
      default:
        *result = worksheetColumn(column)->formulaText();
        break;
    }
}

[[gnu::always_inline]] inline ryhzx::Value *Worksheet::makePlainBlock(std::uint32_t row,
                                                                      std::uint32_t column)
{
    // The pair owns nothing: nils made over it, nothing released or read;
    // the previous only once the store may hold another (a store less per
    // first read of a column formula's cell).  The current's nil made last:
    // a caller's write of it then replaces it, no store made for the nil.
    // The column's slots, store and record through the hot column: a pass
    // of first reads makes one block per row.
    const CellMatrix::HotColumn *hot = &d_matrix.hotColumn(column);
    if (!hot->store) {
        d_matrix.storedPair(row, column);   // makes the store, forgets the hot column
        hot = &d_matrix.hotColumn(column);
    }
    return makePlainBlockIn(*hot, row);
}

[[gnu::always_inline]] inline ryhzx::Value *
Worksheet::makePlainBlockIn(const CellMatrix::HotColumn &hot, std::uint32_t row)
{
    ryhzx::Value *block = hot.store[row].data();
    hot.slots[row]      = slotOf(block, e_BLOCK);
    if (hot.record->storePreviousSet) {
        new (&block[1]) ryhzx::Value();
    }
    new (&block[0]) ryhzx::Value();
    return block;
}

inline const ryhzx::Value &Worksheet::emptyCellValue(kyrma::Allocator *allocator,
                                                    bool              scratch,
                                                    std::uint32_t     row,
                                                    std::uint32_t     column,
                                                    bool              previous)
{
    WorksheetColumn *target = worksheetColumn(column);
    target->ensureCompiled(allocator);
    if (const ryhzx::Value *constant = target->formula().constant()) {
        return previous ? d_nil : *constant;
    }
    if (!target->formula().compiled()) {
        return d_nil;
    }
    ryhzx::Value *block = makeColumnBlock(allocator, scratch, target, row, column);
    return block[previous ? 1 : 0];
}

inline ryhzx::Value *Worksheet::makeColumnBlock(kyrma::Allocator *allocator,
                                                bool              scratch,
                                                WorksheetColumn  *target,
                                                std::uint32_t     row,
                                                std::uint32_t     column)
{
    ColumnFormula &formula = target->formula();
    ryhzx::Value  *block   = nullptr;
    if (formula.extended()) {
        block                      = makeExtendedBlock(target, row);
        d_matrix.slot(row, column) = slotOf(block, e_BLOCK);
    }
    else {
        block = makePlainBlock(row, column);
    }
    computeColumnBlock(allocator, scratch, formula, block, row, column, true);
    return block;
}

inline void Worksheet::computeColumnBlock(kyrma::Allocator *allocator,
                                          bool              scratch,
                                          ColumnFormula    &formula,
                                          ryhzx::Value     *block,
                                          std::uint32_t     row,
                                          std::uint32_t     column,
                                          bool              fresh,
                                          bool              asked)
{
    if (!fresh) {   // a fresh block's two values are nil: nothing to swap
        d_matrix.setStorePreviousSet(column);
        // By hand: the moves stay inline, not a call per recomputed cell.
        ryhzx::Value held(std::move(block[0]));
        block[0] = std::move(block[1]);
        block[1] = std::move(held);
    }
    if (d_runtime_p->guardStack(&block[0], "computeColumnFormulaCell()",
                                __builtin_frame_address(0))) {
        d_matrix.setStoreMayOwn(column, true);   // the error
        return;
    }
    try {
        // A row run ahead is taken without a scratch.
        if (!asked && formula.parameterCount() == 1
            && formula.evaluateAhead(&block[0], row)) {
            return;
        }
        evaluateColumnBlockAndLog(allocator, scratch, formula, block, row);
    }
    catch (...) {
        failedColumnBlock(block, row, column, fresh);
        throw;
    }
    if (!block[0].isNil() && block[0].kind() != ryhzx::Value::e_NUMBER) {
        d_matrix.setStoreMayOwn(column, true);
    }
}

[[gnu::noinline]] void Worksheet::failedColumnBlock(ryhzx::Value *block,
                                                   std::uint32_t row,
                                                   std::uint32_t column,
                                                   bool          fresh)
{
    // The block is computed again at its next read, as a stale block is,
    // its value before back in place and what the evaluation had made so
    // far dropped: left up to date, it kept that (a text it had read, say),
    // and in a store not marked as owning, the text's memory was lost with
    // the store.
    if (!fresh) {
        std::swap(block[0], block[1]);
    }
    block[fresh ? 0 : 1].reset();
    d_matrix.slot(row, column) = slotOf(block, e_STALE_BLOCK);
}

const kemd::Datum *Worksheet::emptyCellDatum(kemd::ManagedDatum *result,
                                             std::uint32_t       row,
                                             std::uint32_t       column)
{
    // A plain column formula's cell of the hot column whose row was run
    // ahead from one source, its store made: its block made here, rows run
    // ahead from several sources apart, any other cell out of line (the
    // full way takes a row run ahead the same way).  No call is made on
    // this way but the last, a jump, and the stack test reads the stack
    // pointer: it keeps no frame.  (Rows are run ahead only for a compiled
    // program whose blocks are plain: a constant, uncompiled or extended
    // formula has none, so the formula is not asked which.)
    const CellMatrix::HotColumn &hot = d_matrix.currentHotColumn();
    if (column != hot.index || !hot.store) {
        return cellDatumImp(result, row, column);
    }
    ColumnFormula &formula = hot.object->formula();
    if (!formula.aheadOfOneSource()) {
        return emptyCellDatumOfMany(result, row, column);
    }
    double number = 0;
    if (d_runtime_p->isStackExhausted(stackAddress()) || !formula.takeAheadOfOne(&number, row)) {
        return cellDatumImp(result, row, column);
    }
    return takenAheadDatum(result, hot, row, number);
}

const kemd::Datum *Worksheet::emptyCellDatumOfMany(kemd::ManagedDatum *result,
                                                   std::uint32_t       row,
                                                   std::uint32_t       column)
{
    const CellMatrix::HotColumn &hot    = d_matrix.currentHotColumn();
    double                       number = 0;
    if (d_runtime_p->isStackExhausted(stackAddress())
        || !hot.object->formula().takeAhead(&number, row)) {
        return cellDatumImp(result, row, column);
    }
    return takenAheadDatum(result, hot, row, number);
}

[[gnu::always_inline]] inline const kemd::Datum *
Worksheet::takenAheadDatum(kemd::ManagedDatum          *result,
                           const CellMatrix::HotColumn &hot,
                           std::uint32_t                row,
                           double                       number)
{
    makePlainBlockIn(hot, row)[0].setNumber(number);
    if (result->datum().pointer()) {
        return adoptNumber(result, number);
    }
    result->adopt(kemd::Datum::createDouble(number));   // nothing owned: two words
    return &result->datum();
}

const kemd::Datum *Worksheet::adoptNumber(kemd::ManagedDatum *result, double number)
{
    result->adopt(kemd::Datum::createDouble(number));
    return &result->datum();
}

const kemd::Datum *Worksheet::cellDatumImp(kemd::ManagedDatum *result,
                                           std::uint32_t       row,
                                           std::uint32_t       column)
{
    // Read in place: the conversion changes no cell.
    Slot &slot = d_matrix.slot(row, column);
    if (!slot) {
        ryhzx::ValueToDatumUtil::toDatum(
            emptyCellValue(result->allocator(), true, row, column, false), result, false);
        return &result->datum();
    }
    if (tagOf(slot) == e_STALE_BLOCK) {
        // A plain block of the hot column: from the batch when its formula
        // keeps one, else by the formula's kernel, its number adopted
        // without a value made for it.
        const CellMatrix::HotColumn &hot = d_matrix.currentHotColumn();
        if (column == hot.index
            && (hot.object->formula().mayTakeBatch()
                    ? takeBatchedCell(result, &slot, row, column)
                          || takeAloneCell<true>(result, &slot, row, column)
                    : takeAloneCell<false>(result, &slot, row, column))) {
            return &result->datum();
        }
    }
    if (tagOf(slot) == e_CELL) {
        return evaluatedCellDatum(result, row, column);
    }
    const ryhzx::Value &value = cellValueImp(result->allocator(), true, row, column, false);
    ryhzx::ValueToDatumUtil::toDatum(value, result, false);
    return &result->datum();
}

const kemd::Datum *Worksheet::evaluatedCellDatum(kemd::ManagedDatum *result,
                                                 std::uint32_t       row,
                                                 std::uint32_t       column)
{
    // Its scratch made at once.  (A stale block's evaluation makes its
    // own, and only when its kernel hands over.)
    kemma::LocalSequentialAllocator<1024> local(result->allocator());
    ryhzx::ValueToDatumUtil::toDatum(cellValueImp(&local, false, row, column, false), result,
                                     false);
    return &result->datum();
}

[[gnu::always_inline]] inline void Worksheet::keepTakenNumber(kemd::ManagedDatum *result,
                                                              ryhzx::Value       *block,
                                                              std::uint32_t       column,
                                                              double              number)
{
    d_matrix.setStorePreviousSet(column);
    // The current becomes the previous, spelled as a release and a move
    // made in place: the assignment, as large as both, goes out of line
    // in the read that inlines this.
    block[1].reset();
    shiftInNumber(result, block, number);
}

[[gnu::always_inline]] inline void Worksheet::shiftInNumber(kemd::ManagedDatum *result,
                                                            ryhzx::Value       *block,
                                                            double              number)
{
    new (&block[1]) ryhzx::Value(std::move(block[0]));
    block[0].setNumber(number);
    if (result->datum().pointer()) {
        adoptNumber(result, number);
    }
    else {
        result->adopt(kemd::Datum::createDouble(number));   // nothing owned: two words
    }
}

[[gnu::always_inline]] inline ryhzx::Value *Worksheet::plainBlockAt(
    const CellMatrix::HotColumn &hot,
    Slot                         slot,
    std::uint32_t                row)
{
    // The pointer given is the one made from the row, not the slot's: the
    // block's loads need not wait for the slot's, which a read at a row far
    // from the last finds far away too.
    ryhzx::Value *const block = hot.store ? hot.store[row].data() : nullptr;
    return block && pointerOf<ryhzx::Value>(slot) == block ? block : nullptr;
}

[[gnu::always_inline]] inline bool Worksheet::takeWrittenCell(kemd::ManagedDatum *result,
                                                               Slot               *slot,
                                                               std::uint32_t       row)
{
    // The number its batch wrote in, while the batch is as its sources
    // were read: taken as `takeBatchedCell` takes a batch's number (the
    // same stack test, the same counts).  Otherwise the block is stale as
    // any other.
    const CellMatrix::HotColumn &hot    = d_matrix.currentHotColumn();
    ColumnKernel                &kernel = hot.object->formula().kernel();
    if (d_runtime_p->isStackExhausted(__builtin_frame_address(0)) || !kernel.batchValid()) {
        *slot &= ~k_WRITTEN;
        return false;
    }
    // The previous value's place holds a number, and the column's store
    // is known to hold previous values: nothing to release or to note.
    // The block is the row's pair of the store, as the batch wrote it:
    // its number's load is made from the row, so that it need not wait
    // for the slot's (a row far from the last finds both far away).  The
    // slot's own pointer, should it differ, is the block still.
    // (The empty statement keeps the compiler from taking the equal
    // pointers for one another, which would bring the wait back.)
    ryhzx::Value *block = hot.store ? hot.store[row].data() : nullptr;
    if (pointerOf<ryhzx::Value>(*slot) != block) [[unlikely]] {
        block = pointerOf<ryhzx::Value>(*slot);
    }
    else {
        asm("" : "+r"(block));
    }
    const double number = block[1].number();
    kernel.takeWritten(row);
    *slot = slotOf(block, e_BLOCK);
    shiftInNumber(result, block, number);
    return true;
}

const kemd::Datum *Worksheet::writtenCellDatum(kemd::ManagedDatum *result,
                                               std::uint32_t       row,
                                               std::uint32_t       column)
{
    // The usual take (the hot column's block at its row's pair holding a
    // number, a batch of one source, a result that owns nothing) needs no
    // call and no register a callee keeps: all is checked before anything
    // changes, and any other take is the whole read's, entered with a jump.
    const CellMatrix::HotColumn &hot = d_matrix.currentHotColumn();
    if (column != hot.index || !hot.store) [[unlikely]] {
        return writtenCellDatumAll(result, row, column);
    }
    ColumnKernel &kernel = hot.object->formula().kernel();
    Slot *const   slot   = hot.slots + row;
    ryhzx::Value *block  = hot.store[row].data();
    if (d_runtime_p->isStackExhausted(__builtin_frame_address(0)) || !kernel.batchOfOneValid()
        || pointerOf<ryhzx::Value>(*slot) != block || block[0].kind() != ryhzx::Value::e_NUMBER
        || result->datum().pointer()) [[unlikely]] {
        return writtenCellDatumAll(result, row, column);
    }
    // The number is loaded through the row's pair, not the slot (see
    // `takeWrittenCell`).  Both values are numbers: the current one becomes
    // the previous as its move would leave it (all its bytes), then the
    // batch's number is the current; neither holds anything to release.
    asm("" : "+r"(block));
    const double number = block[1].number();
    std::memcpy(static_cast<void *>(&block[1]), &block[0], sizeof(ryhzx::Value));
    std::memcpy(static_cast<void *>(&block[0]), &number, sizeof number);
    kernel.takeWrittenOfOne(row);
    *slot = slotOf(block, e_BLOCK);
    // The result owns nothing, nor does a number: only its word changes.
    result->replaceWord(kemd::Datum::createDouble(number).word());
    return &result->datum();
}

const kemd::Datum *Worksheet::writtenCellDatumAll(kemd::ManagedDatum *result,
                                                  std::uint32_t       row,
                                                  std::uint32_t       column)
{
    // Its batch was made for the hot column: another column's written
    // block is read as a stale one.
    const CellMatrix::HotColumn &hot = d_matrix.currentHotColumn();
    if (column != hot.index || !takeWrittenCell(result, hot.slots + row, row)) {
        return cellDatumImp(result, row, column);
    }
    return &result->datum();
}

inline bool Worksheet::takeBatchedCell(kemd::ManagedDatum *result,
                                       Slot               *slot,
                                       std::uint32_t       row,
                                       std::uint32_t       column)
{
    // No scratch, no value made: a cell of a batch is a number.  The stack
    // test is that of `computeColumnBlock`, and so is the outcome of its
    // swap of the values: the current becomes the previous, the previous
    // goes.
    const CellMatrix::HotColumn &hot    = d_matrix.currentHotColumn();
    ryhzx::Value                *block  = plainBlockAt(hot, *slot, row);
    if (!block || d_runtime_p->isStackExhausted(__builtin_frame_address(0))) {
        return false;
    }
    ColumnKernel &kernel = hot.object->formula().kernel();
    if (kernel.batchWritten() != 0 && !kernel.batchValid()) {
        unwriteBatchCells(hot, kernel);
    }
    // A batch is written into its cells when their slots and pairs, touched
    // by the writes and again by the reads, stay near in between: a larger
    // one is searched by each read instead, each cell touched once.
    constexpr std::uint32_t k_MOST_WRITTEN = 1024;
    double                  number         = 0;
    switch (kernel.takeOrMakeBatch(&number, row, k_MOST_WRITTEN)) {
      case ColumnKernel::e_TAKEN:
        break;
      case ColumnKernel::e_MADE:
        writeBatchCells(hot, kernel, column);
        if (!CellMatrix::isWritten(*slot)) {
            return false;
        }
        number = block[1].number();
        kernel.takeWritten(row);
        break;
      default:
        return false;
    }
    *slot = slotOf(block, e_BLOCK);
    keepTakenNumber(result, block, column, number);
    return true;
}

void Worksheet::writeBatchCells(const CellMatrix::HotColumn &hot,
                                ColumnKernel                &kernel,
                                std::uint32_t                column)
{
    // Each stale block at its own row's pair takes its row's number as
    // its previous value's place, where its read finds it: the block keeps
    // its current value (what is stored for it until it is read) and its
    // state, stale, to everything but that read.  The rows lie anywhere:
    // each row's slot and pair are asked of the memory a few rows ahead.
    constexpr std::uint32_t k_DISTANCE = 8;
    const std::uint32_t     count      = kernel.batchCount();
    const std::uint32_t    *rows       = kernel.batchRows();
    const double           *values     = kernel.batchValues();
    const std::uint8_t     *done       = kernel.batchDone();
    const std::uint32_t     rowCount   = d_matrix.rowCount();
    Slot *const             slots      = hot.slots;
    CellMatrix::ValuePair *const store = hot.store;
    std::uint32_t           written    = 0;
    d_matrix.setStorePreviousSet(column);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i + k_DISTANCE < count && rows[i + k_DISTANCE] < rowCount) {
            __builtin_prefetch(slots + rows[i + k_DISTANCE], 1);
            __builtin_prefetch(store + rows[i + k_DISTANCE], 1);
        }
        const std::uint32_t row = rows[i];
        if (!done[i] || row >= rowCount) {
            continue;
        }
        ryhzx::Value *block = store[row].data();
        Slot         &slot  = slots[row];
        if (slot != slotOf(block, e_STALE_BLOCK)) {
            continue;   // not stale, another kind of cell, or written already
        }
        block[1].setNumber(values[i]);
        slot |= k_WRITTEN;
        ++written;
    }
    kernel.addWritten(written);
}

void Worksheet::unwriteBatchCells(const CellMatrix::HotColumn &hot, ColumnKernel &kernel)
{
    // Every written block of the column is one of the batch's rows (one
    // moved to another row is written no more): each left is stale again.
    const std::uint32_t  count    = kernel.batchRowCount();
    const std::uint32_t *rows     = kernel.batchRows();
    const std::uint32_t  rowCount = d_matrix.rowCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (rows[i] < rowCount) {
            unwriteStaleBlock(&hot.slots[rows[i]]);
        }
    }
    kernel.forgetWritten();
}

void Worksheet::computeAskedBlock(kemd::ManagedDatum *result,
                                  ColumnFormula      &formula,
                                  ryhzx::Value       *block,
                                  std::uint32_t       row,
                                  std::uint32_t       column)
{
    computeColumnBlock(result->allocator(), true, formula, block, row, column, false, true);
    ryhzx::ValueToDatumUtil::toDatum(block[0], result, false);
}

template <bool MAY_BATCH>
[[gnu::always_inline]] inline bool Worksheet::takeAloneCell(kemd::ManagedDatum *result,
                              Slot               *slot,
                              std::uint32_t       row,
                              std::uint32_t       column)
{
    // The stack test is that of `takeBatchedCell`.  The kernel is asked
    // before the block's values move, as `computeColumnBlock` asks it after:
    // its answer reads the sources only.  Without one, the block is
    // computed the way `cellValueImp` computes it, the kernel not asked
    // again.
    const CellMatrix::HotColumn &hot   = d_matrix.currentHotColumn();
    ryhzx::Value                *block = plainBlockAt(hot, *slot, row);
    if (!block || d_runtime_p->isStackExhausted(__builtin_frame_address(0))) {
        return false;
    }
    ColumnFormula &formula = hot.object->formula();
    double         number  = 0;
    *slot                  = slotOf(block, e_BLOCK);
    const bool taken = MAY_BATCH ? formula.numberAhead(&number, row)
                                 : formula.numberAheadUnbatched(&number, row);
    if (!taken) {
        computeAskedBlock(result, formula, block, row, column);
        return true;
    }
    keepTakenNumber(result, block, column, number);
    return true;
}

const ryhzx::Value &Worksheet::storedCellValue(std::uint32_t row, std::uint32_t column)
{
    const Slot slot = d_matrix.slot(row, column);
    if (!slot) {
        WorksheetColumn *target = worksheetColumn(column);
        target->ensureCompiled(d_allocator_p);
        const ryhzx::Value *constant = target->formula().constant();
        return constant ? *constant : d_nil;
    }
    if (tagOf(slot) == e_CELL) {
        return *pointerOf<WorksheetCell>(slot)->storedValue();
    }
    return *pointerOf<ryhzx::Value>(slot);
}

const ryhzx::Value &Worksheet::cellValue(kyrma::Allocator *allocator,
                                         std::uint32_t     row,
                                         std::uint32_t     column,
                                         bool              previous)
{
    return cellValueImp(allocator, false, row, column, previous);
}

const ryhzx::Value &Worksheet::cellValueImp(kyrma::Allocator *allocator,
                                            bool              scratch,
                                            std::uint32_t     row,
                                            std::uint32_t     column,
                                            bool              previous)
{
    Slot &slot = d_matrix.slot(row, column);
    if (!slot) {
        return emptyCellValue(allocator, scratch, row, column, previous);
    }
    switch (tagOf(slot)) {
      case e_STATIC:
        return previous ? d_nil : *pointerOf<ryhzx::Value>(slot);
      case e_STALE_BLOCK: {
        ryhzx::Value *block = pointerOf<ryhzx::Value>(slot);
        slot = slotOf(block, e_BLOCK);
        computeColumnBlock(allocator, scratch, worksheetColumn(column)->formula(), block,
                           row, column, false);
        return block[previous ? 1 : 0];
      }
      case e_BLOCK:
        return pointerOf<ryhzx::Value>(slot)[previous ? 1 : 0];
      default:
        return *pointerOf<WorksheetCell>(slot)->value(allocator, previous);
    }
}

ryhzx::Value *Worksheet::makeExtendedBlock(WorksheetColumn *target, std::uint32_t row)
{
    ColumnFormula &formula   = target->formula();
    WorksheetRow  *rowObject = d_matrix.row(row).row.get();
    void          *memory    = formula.extendedPool()->allocate();
    ryhzx::Value  *block     = static_cast<ryhzx::Value *>(memory);
    for (std::size_t i = 0; i < formula.blockValueCount(); ++i) {
        new (&block[i]) ryhzx::Value();
    }
    auto *cell = new (static_cast<char *>(memory) + formula.cellOffset())
        ColumnFormulaCell(rowObject, target);
    if (formula.parameterCount() > 1) {
        formula.makeCellArguments(block + 2, cell);
    }
    if (formula.usesRow()) {
        rowObject->addCell(cell);
    }
    return block;
}

void Worksheet::evaluateColumnBlockAndLog(kyrma::Allocator *allocator,
                                          bool              scratch,
                                          ColumnFormula    &formula,
                                          ryhzx::Value     *block,
                                          std::uint32_t     row)
{
    const bool ok = scratch ? evaluateColumnBlockInScratch(allocator, formula, block, row)
                            : evaluateColumnBlock(allocator, formula, block, row);
    if (!ok && kivl_Log::isCallSiteEnabled(&KIVL_LOG_HOLDER, KIVL_LOG_NAME,
                                          kivl_Severity::e_DEBUG)) {
        kivl_LogStream(KIVL_LOG_HOLDER.category(), "groups/ryv/ryhqiv/ryhqiv_worksheet",
                       886, kivl_Severity::e_DEBUG)
                .stream()
            << block[0];
    }
}

bool Worksheet::evaluateColumnBlock(kyrma::Allocator *allocator,
                                    ColumnFormula    &formula,
                                    ryhzx::Value     *block,
                                    std::uint32_t     row)
{
    const std::size_t parameters = formula.parameterCount();
    if (parameters == 1) {
        ryhzx::Value rowNumber;
        rowNumber.setNumber(double(row));
        const ryhzx::CallContext context{
            true, d_runtime_p, &rowNumber, 1, &block[1], allocator};
        return formula.evaluate(&block[0], context);
    }
    block[2].setNumber(double(row));
    const ryhzx::CallContext context{
        true, d_runtime_p, block + 2, unsigned(parameters), &block[1], allocator};
    return formula.evaluate(&block[0], context);
}

bool Worksheet::evaluateColumnBlockInScratch(kyrma::Allocator *backing,
                                             ColumnFormula    &formula,
                                             ryhzx::Value     *block,
                                             std::uint32_t     row)
{
    kemma::LocalSequentialAllocator<1024> local(backing);
    return evaluateColumnBlock(&local, formula, block, row);
}

void Worksheet::releaseColumnBlock(ryhzx::Value *block,
                                   std::uint32_t row,
                                   std::uint32_t column)
{
    WorksheetColumn *target  = worksheetColumn(column);
    ColumnFormula   &formula = target->formula();
    if (formula.extended()) {
        auto *cell = reinterpret_cast<ColumnFormulaCell *>(
            reinterpret_cast<char *>(block) + formula.cellOffset());
        if (formula.usesRow()) {
            d_matrix.row(row).row->removeCell(cell);
        }
        cell->~ColumnFormulaCell();
        for (std::size_t i = 0; i < formula.blockValueCount(); ++i) {
            block[i].~Value();
        }
        formula.extendedPool()->deallocate(block);
        return;
    }
    releasePlainBlock(block);
}

bool Worksheet::markColumnCellStale(std::uint32_t row, std::uint32_t column)
{
    return markCellStale(row, column);
}

[[gnu::always_inline]] inline bool Worksheet::markSlotStale(Slot *slot)
{
    if (!*slot || tagOf(*slot) != e_BLOCK) {
        unwriteStaleBlock(slot);
        return false;
    }
    ryhzx::Value *block = pointerOf<ryhzx::Value>(*slot);
    *slot               = slotOf(block, e_STALE_BLOCK);
    // The block is recomputed at its next read: asked of the memory now,
    // it is near when many cells marked together are read in turn.  A pair
    // of the store may straddle two lines: both are asked for.
    __builtin_prefetch(block, 1);
    __builtin_prefetch(reinterpret_cast<const char *>(block + 2) - 1, 1);
    return true;
}

[[gnu::always_inline]] inline bool Worksheet::markCellStale(std::uint32_t row,
                                                            std::uint32_t column)
{
    if (!markSlotStale(&d_matrix.slot(row, column))) {
        return false;
    }
    // A cell listed for the owner is appended here: no call a marked cell.
    if (d_changedCellList_p && d_listener_p && !d_changes.isOpen()) {
        listChangedCell(row, column);
        return true;
    }
    cellChanged(row, column);
    return true;
}

[[gnu::always_inline]] inline bool Worksheet::marksListedOnly(
    const WorksheetColumn &column) const
{
    return d_changedCellList_p && d_listener_p && !d_changes.isOpen()
           && !column.hasListeners();
}

bool Worksheet::changesReachListOnly(const ColumnSourceConnection &connection) const
{
    if (!connection.tracks()) {
        return true;
    }
    const WorksheetColumn *column = connection.column();
    return column->worksheet() == static_cast<const AbstractWorksheet *>(this)
           && column->runMarker() == &Worksheet::markColumnRuns && marksListedOnly(*column);
}

std::size_t Worksheet::markListedRuns(WorksheetColumn       *column,
                                      const ArraySourceRows *rows,
                                      std::size_t            count,
                                      ArraySourceListeners  *list)
{
    // The lists only grow here: what the loop reads of the worksheet, the
    // column and `list` holds throughout, `runTold` of each run included.
    // The list is made a cell a run longer first (the usual run is one
    // row), and the loop writes the cells marked through pointers kept in
    // registers: no store of the list's end a cell, and a test of room
    // against a register.  The list is cut to the cells marked after the
    // loop; they are then noted stale for the next batch, from the list, in
    // the order listed.  A list that cannot grow keeps the cells listed so
    // far: the others are marked all the same (a cell left up to date would
    // keep its old value for good), and the failure goes on once every run
    // is marked.
    const std::uint32_t                    index    = column->index();
    Slot *const                            slots    = d_matrix.columnSlots(index);
    const std::uint64_t                    rowCount = this->rowCount();
    ColumnFormula                         &formula  = column->formula();
    std::pmr::vector<std::uint64_t>       &listed   = *d_changedCellList_p;
    const std::uint64_t                    high     = std::uint64_t(index) << 32;
    std::uint32_t                         *sizes    = nullptr;
    const std::pmr::vector<std::uint64_t> *measured = nullptr;
    bool                                   goOn     = true;
    if (list) {
        goOn = list->listenersAsBegun();
        if (const ArraySourceRowsTold *after = list->runsAfter()) {
            sizes    = after->sizes + list->runsFirst();
            measured = after->measured;
        }
    }
    // A telling that does not go on ends after its first run: the runs
    // told are known before the loop, and the loop (one for each way the
    // runs are heard) tests neither.
    const std::size_t told        = goOn ? count : std::min<std::size_t>(count, 1);
    const std::size_t listedFirst = listed.size();
    std::size_t       marked      = 0;
    try {
        listed.resize(listedFirst + told);
        std::uint64_t *data = listed.data();
        std::uint64_t *out  = data + listedFirst;
        std::uint64_t *room = data + listed.size();
        // A run's size is told as the list's size when it is the list
        // measured (as the cells are written), else as that of the other
        // list, which nothing here changes.
        const bool        ownList   = measured == &listed;
        const std::size_t otherSize = measured && !ownList ? measured->size() : 0;
        const auto        mark = [&](std::uint64_t row) __attribute__((always_inline)) {
            if (markSlotStale(slots + row)) {
                if (out == room) [[unlikely]] {
                    const std::size_t at = std::size_t(out - data);
                    data                 = growListedCells(&listed);
                    out                  = data + at;
                    room                 = data + listed.size();
                }
                *out++ = high | row;
            }
        };
        const auto markRuns = [&](auto measuring) __attribute__((always_inline)) {
            for (std::size_t i = 0; i < told; ++i) {
                const std::uint64_t first = rows[i].first;
                const std::uint64_t end =
                    std::min<std::uint64_t>(first + rows[i].count, rowCount);
                if (end == first + 1) {
                    mark(first);   // the usual run of scattered writes: no loop to enter
                }
                else {
                    for (std::uint64_t row = first; row < end; ++row) {
                        mark(row);
                    }
                }
                if constexpr (decltype(measuring)::value) {
                    sizes[i] = std::uint32_t(ownList ? std::size_t(out - data) : otherSize);
                }
            }
        };
        if (sizes) {
            markRuns(std::true_type());
        }
        else {
            markRuns(std::false_type());
        }
        marked = std::size_t(out - data) - listedFirst;
    }
    catch (...) {
        // A growth fails only when the list is full (the first one, to the
        // runs' count, as it was): it holds the cells marked so far.
        return markRunsUnlisted(column, rows, told, list, listedFirst,
                                listed.size() - listedFirst);
    }
    listed.resize(listedFirst + marked);
    formula.kernel().noteStaleOfCells(listed.data() + listedFirst, marked);
    return told;
}

std::uint64_t *Worksheet::growListedCells(std::pmr::vector<std::uint64_t> *listed)
{
    listed->resize(std::max<std::size_t>(64, 2 * listed->size()));
    return listed->data();
}

std::size_t Worksheet::markRunsUnlisted(WorksheetColumn       *column,
                                        const ArraySourceRows *rows,
                                        std::size_t            told,
                                        ArraySourceListeners  *list,
                                        std::size_t            listedFirst,
                                        std::size_t            marked)
{
    NotificationFailure failure;
    failure.keep();
    // Every cell of the runs marked, those marked already again: a mark
    // leaves a stale cell as it is, so the marks are the set the rows give.
    Slot *const         slots    = d_matrix.columnSlots(column->index());
    const std::uint64_t rowCount = this->rowCount();
    for (std::size_t i = 0; i < told; ++i) {
        const std::uint64_t end =
            std::min<std::uint64_t>(std::uint64_t(rows[i].first) + rows[i].count, rowCount);
        for (std::uint64_t row = rows[i].first; row < end; ++row) {
            markSlotStale(slots + row);
        }
    }
    std::pmr::vector<std::uint64_t> &listed = *d_changedCellList_p;
    listed.resize(listedFirst + marked);
    column->formula().kernel().noteStaleOfCells(listed.data() + listedFirst, marked);
    if (list) {
        list->keepFailure(failure);
    }
    else {
        failure.throwIfAny();
    }
    return told;
}

void Worksheet::growChangedCellList()
{
    d_changedCellList_p->reserve(std::max<std::size_t>(64, 2 * d_changedCellList_p->size()));
}

std::size_t Worksheet::markRunsInTurn(WorksheetColumn       *column,
                                      const ArraySourceRows *rows,
                                      std::size_t            count,
                                      ArraySourceListeners  *list)
{
    // A cell whose telling throws is passed on to its readers all the
    // same, and the other cells are marked: a reader left out would stay
    // stale for good (a later change finds the cell stale and stops).  The
    // first exception goes on once all are marked, through the list when
    // it tells the runs together.
    NotificationFailure failure;
    std::size_t         told = count;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t end = std::min<std::uint64_t>(
            std::uint64_t(rows[i].first) + rows[i].count, rowCount());
        for (std::uint64_t row = rows[i].first; row < end; ++row) {
            bool marked = true;   // a throw comes once the cell is marked
            try {
                marked = markCellStale(std::uint32_t(row), column->index());
            }
            catch (...) {
                failure.keep();
            }
            if (marked) {
                try {
                    column->cellMarkedStale(std::uint32_t(row));
                }
                catch (...) {
                    failure.keep();
                }
            }
        }
        if (list && !list->runTold(i)) {
            told = i + 1;
            break;
        }
    }
    if (list) {
        list->keepFailure(failure);
    }
    else {
        failure.throwIfAny();
    }
    return told;
}

std::size_t Worksheet::markCellGrowing(WorksheetColumn *column,
                                       std::uint32_t    row,
                                       std::uint32_t    index)
{
    if (markSlotStale(&d_matrix.slot(row, index))) {
        listChangedCell(row, index);
        column->formula().noteStale(row);
    }
    return 1;
}

std::size_t Worksheet::markColumnRuns(AbstractWorksheet     *worksheet,
                                      WorksheetColumn       *column,
                                      const ArraySourceRows *rows,
                                      std::size_t            count,
                                      ArraySourceListeners  *list)
{
    // The column's own loop, without its calls per row through the
    // worksheet's virtuals: the marking is inline in either loop.  Only a
    // choice here, so that a write of one cell pays no frame for it.
    Worksheet &self = static_cast<Worksheet &>(*worksheet);
    if ((!list || !list->runToldCallsOut()) && self.marksListedOnly(*column)) {
        if (!list && count == 1 && rows[0].count == 1) {
            // One cell written alone, told to nobody: marked here, with no
            // frame while the changed-cell list has room (the row noted
            // stale by the last call).
            const std::uint32_t row   = rows[0].first;
            const std::uint32_t index = column->index();
            if (row >= self.rowCount()) {
                return 1;
            }
            std::pmr::vector<std::uint64_t> &listed = *self.d_changedCellList_p;
            if (listed.size() == listed.capacity()) {
                return self.markCellGrowing(column, row, index);
            }
            if (!markSlotStale(&self.d_matrix.slot(row, index))) {
                return 1;
            }
            self.listChangedCellInRoom(row, index);
            return column->formula().kernel().noteStaleOfOneCell(row);
        }
        return self.markListedRuns(column, rows, count, list);
    }
    return self.markRunsInTurn(column, rows, count, list);
}

void Worksheet::formulaCellDirty(std::uint32_t row, std::uint32_t column,
                                 const ryhzx::Value &)
{
    try {
        cellChanged(row, column);
    }
    catch (...) {
        // The cell's readers are told all the same: left out, they stayed
        // stale for good (a later change finds this cell dirty and stops
        // here).  The owner's exception goes on.
        try {
            worksheetColumn(column)->cellChanged(row);
        }
        catch (...) {
        }
        throw;
    }
    worksheetColumn(column)->cellChanged(row);
}

int Worksheet::columnCellDirty(std::uint32_t row, std::uint32_t column)
{
    Slot &slot = d_matrix.slot(row, column);
    const int tag = tagOf(slot);
    if (slot && tag == e_BLOCK) {
        slot = slotOf(pointerOf<ryhzx::Value>(slot), e_STALE_BLOCK);
        formulaCellDirty(row, column, d_nil);
    }
    unwriteStaleBlock(&slot);
    return tag;
}

// Names

rywqiv::Variable *Worksheet::column(std::uint32_t index)
{
    return index < columnCount() ? worksheetColumn(index) : nullptr;
}

rywqiv::Variable *Worksheet::column(std::string_view name)
{
    return resolveName(name);
}

rywqiv::Variable *Worksheet::resolveName(std::uint32_t column, std::string_view name)
{
    if (d_outer_p) {
        if (rywqiv::Variable *found = d_outer_p->resolveName(column, name)) {
            return found;
        }
    }
    else if (isNamed(name, "col", 3) && column < columnCount()) {
        return worksheetColumn(column)->columnVariable();
    }
    return resolveName(name);
}

rywqiv::Variable *Worksheet::resolveColumn(std::uint32_t column)
{
    if (d_outer_p) {
        if (rywqiv::Variable *found = d_outer_p->resolveColumn(column)) {
            return found;
        }
    }
    return column < columnCount() ? worksheetColumn(column) : nullptr;
}

rywqiv::Variable *Worksheet::resolveName(std::string_view name)
{
    if (d_outer_p) {
        if (rywqiv::Variable *found = d_outer_p->resolveName(name)) {
            return found;
        }
    }
    if (isNamed(name, "rows", 4)) {
        return &d_rowsVariable;
    }
    if (isNamed(name, "cols", 4)) {
        return &d_colsVariable;
    }
    const std::pmr::string key(name, d_aliases.get_allocator());
    const auto found = d_aliases.find(key);
    return found == d_aliases.end() ? nullptr : found->second;
}

// Structure

void Worksheet::cellChanged(std::uint32_t row, std::uint32_t column)
{
    if (!d_listener_p) {
        return;
    }
    const ChangeRectangle rectangle{std::int32_t(row), 1, std::int32_t(column), 1};
    if (!d_changes.isOpen()) {
        if (d_changedCellList_p) {
            listChangedCell(row, column);
            return;
        }
        d_listener_p->worksheetChanged(this, &rectangle, 1);
        return;
    }
    d_changes.add(rectangle);
}

void Worksheet::openBatch()
{
    if (d_listener_p) {
        d_changes.open();
    }
}

void Worksheet::flushChanges()
{
    if (!d_listener_p || !d_changes.isOpen()) {
        return;
    }
    kemma::LocalSequentialAllocator<2048> local(d_allocator_p);
    std::pmr::vector<ChangeRectangle>     rectangles(&local);
    d_changes.take(&rectangles);
    d_changes.close();
    d_listener_p->worksheetChanged(this, rectangles.data(), rectangles.size());
}

void Worksheet::makeRowObjects(std::uint32_t index, std::uint32_t count)
{
    for (std::uint32_t i = index; i < index + count; ++i) {
        CellMatrix::RowRecord &record = d_matrix.row(i);
        record.row = ryhzx::SharedPoolAllocatorUtil::allocateShared<WorksheetRow>(
            d_runtime_p->allocatorStore(), nullptr, &record.index, d_allocator_p);
    }
}

void Worksheet::makeColumnObjects(std::uint32_t index, std::uint32_t count)
{
    d_matrix.forgetHotColumn();
    for (std::uint32_t i = index; i < index + count; ++i) {
        CellMatrix::ColumnRecord &record = d_matrix.column(i);
        record.column = ryhzx::SharedPoolAllocatorUtil::allocateShared<WorksheetColumn>(
            d_runtime_p->allocatorStore(), nullptr,
            static_cast<AbstractWorksheet *>(this), &record.index, d_allocator_p);
        record.column->setRunMarker(&Worksheet::markColumnRuns);
    }
}

void Worksheet::insertRows(std::uint32_t index, std::uint32_t count)
{
    d_matrix.insertRows(index, count);
    makeRowObjects(index, count);
    NotificationFailure failure;
    for (std::uint32_t i = index + count; i < rowCount(); ++i) {
        tellKeeping(&failure, [&] { worksheetRow(i)->renumbered(); });
    }
    for (std::uint32_t c = 0; c < columnCount(); ++c) {
        tellKeeping(&failure, [&] { worksheetColumn(c)->rowsInserted(index, count); });
    }
    tellKeeping(&failure, [&] { d_rowsVariable.notifyChanged(); });
    failure.throwIfAny();
}

void Worksheet::insertColumns(std::uint32_t index, std::uint32_t count)
{
    d_matrix.insertColumns(index, count);
    makeColumnObjects(index, count);
    NotificationFailure failure;
    for (std::uint32_t i = index + count; i < columnCount(); ++i) {
        tellKeeping(&failure, [&] { worksheetColumn(i)->notifyChanged(); });
    }
    tellKeeping(&failure, [&] { d_colsVariable.notifyChanged(); });
    failure.throwIfAny();
}

void Worksheet::removeRows(std::uint32_t index, std::uint32_t count)
{
    const std::pair<std::uint32_t, std::uint32_t> range(index, count);
    removeRowRanges(&range, 1);
}

void Worksheet::removeRowRanges(const std::pair<std::uint32_t, std::uint32_t> *ranges,
                                std::size_t                                     count)
{
    openBatch();
    for (std::size_t i = 0; i < count; ++i) {
        releaseCells(ranges[i].first, ranges[i].second, 0, columnCount());
        if (d_listener_p) {
            d_changes.rowsRemoved(ranges[i].first, ranges[i].second);
        }
    }
    // Descending ranges: removing each leaves the positions of the next.
    for (std::size_t i = 0; i < count; ++i) {
        d_matrix.removeRows(ranges[i].first, ranges[i].second);
    }
    const std::uint32_t lowest = ranges[count - 1].first;
    NotificationFailure failure;
    for (std::uint32_t r = lowest; r < rowCount(); ++r) {
        tellKeeping(&failure, [&] { worksheetRow(r)->renumbered(); });
    }
    for (std::size_t i = 0; i < count; ++i) {
        for (std::uint32_t c = 0; c < columnCount(); ++c) {
            tellKeeping(&failure, [&] {
                worksheetColumn(c)->rowsRemoved(ranges[i].first, ranges[i].second);
            });
        }
    }
    tellKeeping(&failure, [&] { d_rowsVariable.notifyChanged(); });
    flushChanges();
    failure.throwIfAny();
}

void Worksheet::removeColumns(std::uint32_t index, std::uint32_t count)
{
    openBatch();
    releaseCells(0, rowCount(), index, count);
    for (std::uint32_t c = index; c < index + count; ++c) {
        WorksheetColumn *target = worksheetColumn(c);
        target->detach();
        dropColumnAliases(target);
    }
    d_matrix.forgetHotColumn();
    for (std::uint32_t c = index; c < index + count; ++c) {
        d_matrix.column(c).column.reset();
    }
    d_matrix.removeColumns(index, count);
    if (d_listener_p) {
        d_changes.columnsRemoved(index, count);
    }
    NotificationFailure failure;
    for (std::uint32_t c = index; c < columnCount(); ++c) {
        tellKeeping(&failure, [&] { worksheetColumn(c)->notifyChanged(); });
    }
    tellKeeping(&failure, [&] { d_colsVariable.notifyChanged(); });
    flushChanges();
    failure.throwIfAny();
}

void Worksheet::moveRows(std::uint32_t source, std::uint32_t destination, std::uint32_t count)
{
    std::uint32_t first = 0;
    std::uint32_t end   = 0;
    std::uint32_t to    = 0;   // where the block starts after the move
    if (destination < source) {
        first = destination;
        end   = source + count;
        to    = destination;
        d_matrix.rotateRows(destination, source, source + count);
    }
    else {
        end = destination;
        if (destination < source + count) {
            end += count;
        }
        first = source;
        to    = end - count;
        d_matrix.rotateRows(source, source + count, end);
    }
    NotificationFailure failure;
    for (std::uint32_t r = first; r < end; ++r) {
        tellKeeping(&failure, [&] { worksheetRow(r)->renumbered(); });
    }
    for (std::uint32_t c = 0; c < columnCount(); ++c) {
        tellKeeping(&failure, [&] {
            worksheetColumn(c)->rowsMoved(source, count, to, first, end - first);
        });
    }
    failure.throwIfAny();
}

void Worksheet::moveColumns(std::uint32_t source,
                            std::uint32_t destination,
                            std::uint32_t count)
{
    std::uint32_t first = 0;
    std::uint32_t end   = 0;
    if (destination < source) {
        first = destination;
        end   = source + count;
        d_matrix.rotateColumns(destination, source, source + count);
    }
    else {
        end = destination;
        if (destination < source + count) {
            end += count;
        }
        first = source;
        d_matrix.rotateColumns(source, source + count, end);
    }
    NotificationFailure failure;
    for (std::uint32_t c = first; c < end; ++c) {
        tellKeeping(&failure, [&] { worksheetColumn(c)->notifyChanged(); });
    }
    failure.throwIfAny();
}

void Worksheet::recompileFailed()
{
    kemma::LocalSequentialAllocator<2048> local(d_allocator_p);
    WorksheetChangeBuffer                 changes(&local);
    changes.open();
    for (std::uint32_t c = 0; c < columnCount(); ++c) {
        WorksheetColumn *target = worksheetColumn(c);
        if (target->formula().isBroken()) {
            setColumnFormula(c, target->formulaText().c_str());
            changes.add({0, std::int32_t(rowCount()), std::int32_t(c), 1});
        }
    }
    const std::vector<FormulaCell *> failed(d_uncompiled.begin(), d_uncompiled.end());
    d_uncompiled.clear();
    for (FormulaCell *cell : failed) {
        const std::uint32_t row    = cell->row()->index();
        const std::uint32_t column = cell->column()->index();
        const std::string   text(cell->formula());
        setCellText(row, column, text.c_str());
        changes.add({std::int32_t(row), 1, std::int32_t(column), 1});
    }
    if (d_listener_p) {
        std::pmr::vector<ChangeRectangle> rectangles(&local);
        changes.take(&rectangles);
        d_listener_p->worksheetChanged(this, rectangles.data(), rectangles.size());
    }
    changes.close();
}

}  // namespace ryhqiv
