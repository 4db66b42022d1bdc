/*
 * Turns the rows of one stored table into runs of records: selectors pick a template for a row,
 * and the template sets how many records and logical rows that row takes. Table events, and
 * changes of templates or selectors, alter the row states, log record changes in an IndexMap and
 * mark changed records in d_dirtyRecords. reportEvent then makes one record event from the map and
 * the marks and hands it to the translator. The marks must be cleared and sized to d_numRecords
 * before a change begins, and rows after a change in record count must be renumbered before their
 * record numbers are used again.
 */
#include <tujg_recordtemplatetranslatorsection.h>

#include <tujg_recordevent.h>
#include <tujg_recordeventbuilder.h>
#include <tujg_recordtemplatetranslator.h>

#include <tukx_storagetabletransformer.h>
#include <tukxi_indexmap.h>
#include <tukxi_moveformutil.h>
#include <tukxi_permutationutil.h>
#include <tukxi_rowpermutation.h>

#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_table.h>
#include <tukpi_nullinstrumentor.h>
#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>
#include <tukt_tableeventutil.h>

#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kyrma_defaultallocator.h>

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

KIVL_LOG_SET_CATEGORY("tujg.RecordTemplateTranslatorSection");

namespace tujg {

namespace {

// Sets the mask bits of columns [first, first + count), clipped at 512.
void setMaskBits(std::uint32_t *mask, int first, int count)
{
    // The end comes from the unclipped `first`, so a negative start shortens the run instead of
    // moving it: first -2 with count 5 sets columns 0 to 2.
    const int end = std::min(first + count, int(RecordTemplateTranslatorSection::k_MASK_COLUMNS));
    for (int c = std::max(first, 0); c < end; ++c) {
        // Column 0 is the highest bit of word 0. Columns 30 to 33 set 0x00000003 in word 0 and
        // 0xC0000000 in word 1.
        mask[c >> 5] |= 0x80000000u >> (c & 31);
    }
}

}  // namespace

// Has capitals on purpose of the look-up: the keys of d_templates are lower-cased, so a template
// added under this text gets another key. Its address is handed out as a row's name, so it has to
// be one lasting object.
const std::string RecordTemplateTranslatorSection::k_DEFAULT_TEMPLATE_NAME =
    "[DEFAULT TEMPLATE]";

// Both adding and finding a template go through this form of the name, which is what makes names
// match whatever their case. The argument itself is left as it was, since the work is done on a
// copy.
std::string RecordTemplateTranslatorSection::lowerCaseName(std::string_view name)
{
    std::string result(name);
    kemb::StringUtil::toLower(result.data());
    return result;
}

// ------------------------------- RowState ----------------------------------

const std::uint32_t
    RecordTemplateTranslatorSection::RowState::k_SHARED_WORDS[2][k_MASK_WORDS] = {
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
         0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
         0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {}};

// The state's address is the key in d_rowNames, so the entry goes before the block can be lent to
// another row. The caller must already have taken the state off d_readList and its ids out of the
// id map, as both hold bare pointers to it.
void RecordTemplateTranslatorSection::freeRow(RowState *state)
{
    if (d_namesByRow) {
        d_rowNames.erase(state);
    }
    if (state->ownWords) {
        d_maskPool.deallocate(state->ownWords);
    }
    state->~RowState();
    d_rowStatePool.deallocate(state);
}

// Copy on write: a row points at one of the two shared word blocks, all set or all clear, until a
// mark makes its mask differ from both.
std::uint32_t *RecordTemplateTranslatorSection::RowState::ownMask(kemma::Pool *pool)
{
    if (maskWords != e_OWN) {
        // A row can hold a block from an earlier time while its mask is a shared one again; that
        // block is used once more rather than asking the pool for another.
        if (!ownWords) {
            ownWords = static_cast<std::uint32_t *>(pool->allocate());
        }
        // Taken while maskWords still tells which shared block applies. The copy carries over the
        // marks the row had, so the caller only adds to them.
        const std::uint32_t *shared = dirtyColumns();
        std::copy(shared, shared + k_MASK_WORDS, ownWords);
        maskWords = e_OWN;
    }
    return ownWords;
}

// Made on the first look-up, then kept up to date: a load of rows costs
// no entry per record until a record is looked up by its id.
struct RecordTemplateTranslatorSection::RecordRows {
    // From record id to the row holding it. The pointers are bare, so a row's ids must be erased
    // before its state is freed.
    absl::flat_hash_map<std::uint64_t, RowState *> map;
    // While this is false, assignIds and eraseIds leave the map alone; rowOfRecord fills it from
    // all rows in one go and sets it.
    bool                                           built = false;
};

// Columns past the mask's range answer false whatever was marked, because setMaskBits drops them
// as well.
bool RecordTemplateTranslatorSection::RowState::isColumnDirty(int column) const
{
    if (column < 0 || column >= k_MASK_COLUMNS) {
        return false;
    }
    // Column 37, for instance, is word 1 and bit 5 from the top, 0x04000000.
    return (dirtyColumns()[column >> 5] & (0x80000000u >> (column & 31))) != 0;
}

// ------------------------------- section -----------------------------------

RecordTemplateTranslatorSection::RecordTemplateTranslatorSection(
                       kyrma::ManagedPtr<RecordTemplateFactory>  defaultFactory,
                       RecordTemplateTranslator                 *translator,
                       kyrma::Allocator                         *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_translator_p(translator)
, d_instrumentor_p(tukpi::NullInstrumentorUtil::instance())
, d_valueCacheSlots(d_allocator_p)
, d_rowStatePool(sizeof(RowState), kemma::BlockGrowth::e_GEOMETRIC, 256, d_allocator_p)
, d_maskPool(sizeof(std::uint32_t) * k_MASK_WORDS, kemma::BlockGrowth::e_GEOMETRIC, 256,
             d_allocator_p)
, d_recordRows(std::make_unique<RecordRows>())
, d_defaultFactory(std::move(defaultFactory))
, d_dirtyLow(INT_MAX)
{
    // Without a factory there is no default template, and chooseTemplate then gives null for a row
    // that no selector places. makeRow reads the template's counts at once, so such a section
    // needs selectors that name a held template for each row.
    if (d_defaultFactory) {
        d_defaultTemplate = d_defaultFactory->createTemplate();
    }
}

RecordTemplateTranslatorSection::~RecordTemplateTranslatorSection()
{
    // Each row's state goes with its cache, in one pass over the rows; the
    // states' pool gives back its chunks whole as the section ends, so a
    // state is only ended, not handed back block by block (and so are the
    // slots of the caches).  A row's own cache whose template's values
    // never held memory is dropped unread: its slots lie apart from the
    // states, and reading them again was most of the section's end.  The
    // template is asked once a run of rows of it.
    d_valueCacheSlots.willGo();
    // The last template asked and its answer, so that a thousand rows in a run with one template
    // ask it once.
    RecordTemplate *asked     = nullptr;
    bool            holdsNone = false;
    for (RowState *state : d_rows) {
        if (!state) {  // an insert that threw before placing it
            continue;
        }
        RecordTemplate *t = state->template_p;
        if (t) {
            if (t != asked) {
                asked     = t;
                holdsNone = t->cachesHoldNoMemory();
            }
            // The cache is cleared through the template in three cases: the template's values may
            // hold memory, the row uses a cache other than its own, or the slots decline to drop
            // it. The templates are members, so they are still alive here to do it.
            if (!holdsNone || state->valueCache.get() != &state->ownCache
                || !d_valueCacheSlots.drop(&state->ownCache)) {
                t->clearValueCache(state->valueCache);
            }
        }
        state->~RowState();
    }
    // The pointers in d_rows now lead to ended states, so the list is emptied before anything else
    // can walk it.
    d_rows.clear();
    if (d_storage) {
        // The storage keeps a pointer to this section as its observer, which has to go before
        // either of the two ends.
        d_storage->removeObserver(this);
        d_storage.reset();
    }
}

// Gives the transformer that setTable wraps around the caller's table, not that table itself; null
// until setTable has run. Templates and selectors are bound to this same object, so row and column
// numbers agree.
const tukp::Table *RecordTemplateTranslatorSection::storage() const
{
    return d_storage.get();
}

void RecordTemplateTranslatorSection::setInstrumentor(tukp::Instrumentor *instrumentor)
{
    // Null is swapped for the shared null instrumentor, so the event handlers can call through
    // d_instrumentor_p without a test.
    d_instrumentor_p = instrumentor ? instrumentor : tukpi::NullInstrumentorUtil::instance();
    for (auto &entry : d_templates) {
        // A template takes part only if it is also an InstrumentableTable; for others the cast
        // gives null and they are passed over.
        if (auto *table = dynamic_cast<tukp::InstrumentableTable *>(entry.second->get())) {
            table->setInstrumentor(d_instrumentor_p);
        }
    }
    if (auto *table = dynamic_cast<tukp::InstrumentableTable *>(d_defaultTemplate.get())) {
        table->setInstrumentor(d_instrumentor_p);
    }
}

// ---------------------------- templates -----------------------------------

int RecordTemplateTranslatorSection::addTemplate(const std::string                 &name,
                                                 kyrma::ManagedPtr<RecordTemplate>  t)
{
    // A name already held, in whatever case, gives -1 and changes nothing: the template passed in
    // ends with the argument.
    const std::string key = lowerCaseName(name);
    if (d_templates.count(key)) {
        return -1;
    }
    // Bound before any row can choose it, since refreshAllRows below may ask it for counts and
    // selections at once.
    if (d_storage) {
        t->setTable(d_storage.get());
    }
    // Must come before the emplace: it may need to write down each row's name while a template
    // still has a single name, and `t` is empty once moved.
    willHoldTemplate(t.get(), nullptr);
    d_templates.emplace(key, std::make_shared<kyrma::ManagedPtr<RecordTemplate>>(std::move(t)));
    forgetConstantChoice();
    // Rows that fell through to another template may now match the new name, so every row chooses
    // again.
    refreshAllRows();
    return 0;
}

// With an unknown name the result is -1 and *t stays the caller's, as it is moved from only after
// the look-up succeeds. It may have been bound to the storage by then.
int RecordTemplateTranslatorSection::replaceTemplate(
                                      const std::string                 &name,
                                      kyrma::ManagedPtr<RecordTemplate> *t)
{
    if (d_storage) {
        (*t)->setTable(d_storage.get());
    }
    auto it = d_templates.find(lowerCaseName(name));
    if (it == d_templates.end()) {
        return -1;
    }
    // The old template lives until its rows have left it.
    std::shared_ptr<kyrma::ManagedPtr<RecordTemplate>> old = it->second;
    // The old template is passed along so that the entry about to be overwritten does not count as
    // a second holder.
    willHoldTemplate(t->get(), old->get());
    it->second = std::make_shared<kyrma::ManagedPtr<RecordTemplate>>(std::move(*t));
    forgetConstantChoice();
    RecordTemplate *replacement = it->second->get();
    // Selectors are not asked here: the name did not change, so the rows of the old template go
    // straight to the replacement and keep the name they had.
    retemplateRowsOf(old->get(),
                     [replacement](int, const std::string **) { return replacement; },
                     true);
    return 0;
}

int RecordTemplateTranslatorSection::removeTemplate(const std::string &name)
{
    auto it = d_templates.find(lowerCaseName(name));
    if (it == d_templates.end()) {
        return -1;
    }
    std::shared_ptr<kyrma::ManagedPtr<RecordTemplate>> old = it->second;
    // Erased before the rows choose again, so the name can't be found. `old` keeps the template
    // itself alive meanwhile, because each row's caches are still cleared through it.
    d_templates.erase(it);
    forgetConstantChoice();
    retemplateRowsOf(old->get(),
                     [this](int row, const std::string **chosen) {
                         return selectTemplate(row, chosen);
                     },
                     false);
    return 0;
}

int RecordTemplateTranslatorSection::addSelector(
                                  kyrma::ManagedPtr<RecordTemplateSelector> selector)
{
    // Added at the back and asked from the back, so the newest selector has the first say.
    d_selectors.push_back(
        std::make_shared<kyrma::ManagedPtr<RecordTemplateSelector>>(std::move(selector)));
    forgetConstantChoice();
    if (d_storage) {
        (*d_selectors.back())->setTable(d_storage.get());
        // Without this, cell updates in the columns the new selector reads would not make a row
        // choose again.
        refreshSelectorColumns();
    }
    refreshAllRows();
    return 0;
}

// Moves each row of `old` to the template `choose` gives and reports the records as deleted and
// inserted. The caller keeps `old` alive through the call. With `keepName` a row keeps its
// recorded name, otherwise it takes the one `choose` sets.
void RecordTemplateTranslatorSection::retemplateRowsOf(
          const RecordTemplate                                                *old,
          const std::function<RecordTemplate *(int, const std::string **)> &choose,
          bool                                                               keepName)
{
    if (!d_storage) {
        return;
    }
    tukxi::IndexMap map(d_numRecords, d_allocator_p);
    clearDirtyRecords();
    std::vector<RowState *> changed;
    int delta    = 0;
    int smallest = -1;
    for (RowState *state : d_rows) {
        if (state->template_p != old) {
            continue;
        }
        // Names are passed on only where they are kept by row: otherwise
        // the template `t` says its own.
        const std::string *kept   = d_namesByRow ? d_rowNames[state] : nullptr;
        const std::string *name   = kept;
        RecordTemplate    *t      = choose(state->row, &name);
        const int          before = state->numRecords;
        // firstRecord is still the number from before this call, so the growth of earlier rows is
        // added. If rows of one record each become rows of three, row 0 is placed at 0 and row 1
        // at 1 + 2 = 3. This needs the rows in ascending order.
        retemplateRow(&map, state, state->firstRecord + delta, t, keepName ? kept : name);
        delta += int(state->numRecords) - before;
        if (smallest < 0) {
            smallest = state->row;
        }
        changed.push_back(state);
    }
    // retemplateRow leaves the section's total to its callers, as they alone know the sum over all
    // the rows they change.
    d_numRecords += delta;
    if (smallest >= 0) {
        std::vector<RowState *> collected;
        renumberRows(smallest, int(d_rows.size()), &collected);
        for (RowState *state : collected) {
            // The event sent below carries no updates, so the flag is lowered here without marking
            // the row's records.
            state->logicalRowChanged = false;
        }
    }
    // Done after the renumbering, because a template's selections are given the row's final first
    // logical row.
    for (RowState *state : changed) {
        state->template_p->updateSelections(&state->selectionCache, state->row,
                                            state->firstLogicalRow);
    }
    reportEvent(map, false);
}

// Once names are kept by row, each row must have an entry, since the result of the look-up is used
// without a test. willHoldTemplate fills in the existing rows, and makeRow and retemplateRow set
// the name of later ones.
const std::string &
RecordTemplateTranslatorSection::templateName(const RowState &state) const
{
    if (d_namesByRow) {
        return *d_rowNames.find(&state)->second;
    }
    return *nameOfTemplate(state.template_p);
}

// Compares addresses and stops at the first entry. For a template held under two names this can't
// tell which one a row used, hence the names kept by row in that case.
RecordTemplateTranslatorSection::Templates::const_iterator
RecordTemplateTranslatorSection::findNamed(const RecordTemplate *t) const
{
    return std::find_if(d_templates.begin(), d_templates.end(),
                        [t](const auto &entry) { return entry.second->get() == t; });
}

// Lets a holder keep a template alive after it is replaced or removed from d_templates. Null means
// either the default template, which is not shared this way, or a template not held here.
std::shared_ptr<const void>
RecordTemplateTranslatorSection::shareTemplate(const RecordTemplate *t) const
{
    if (t == d_defaultTemplate.get()) {
        return nullptr;
    }
    const auto found = findNamed(t);
    return found == d_templates.end() ? nullptr : found->second;
}

// The pointer leads to the key in d_templates, so it is good only while that entry stays. Null
// when the template is neither the default nor held under a name.
const std::string *
RecordTemplateTranslatorSection::nameOfTemplate(const RecordTemplate *t) const
{
    if (t == d_defaultTemplate.get()) {
        return &k_DEFAULT_TEMPLATE_NAME;
    }
    const auto found = findNamed(t);
    return found == d_templates.end() ? nullptr : &found->first;
}

// Detects a template about to get a second name. Say T is held as "a" and is now added as "b":
// each row's present name is written down first, because the template alone will no longer tell
// it. Names stay by row from then on.
void RecordTemplateTranslatorSection::willHoldTemplate(const RecordTemplate *t,
                                                       const RecordTemplate *replaced)
{
    if (d_namesByRow) {
        return;
    }
    bool held = t == d_defaultTemplate.get();
    for (const auto &entry : d_templates) {
        held = held || (entry.second->get() == t && t != replaced);
    }
    if (!held) {
        return;
    }
    // Until now every template was held once: its rows' names are its.
    for (const RowState *state : d_rows) {
        // An insert in progress can leave a row without a state, which has no name to record.
        if (state) {
            d_rowNames[state] = nameOfTemplate(state->template_p);
        }
    }
    d_namesByRow = true;
}

// ------------------------------- binding ----------------------------------

void RecordTemplateTranslatorSection::bindAll()
{
    // The remembered choice rested on the former columns, so it goes first. Templates and
    // selectors are then given the table again even when the pointer is the same, which is the
    // case after a column event.
    forgetConstantChoice();
    if (d_defaultTemplate) {
        d_defaultTemplate->setTable(d_storage.get());
    }
    for (auto &selector : d_selectors) {
        (*selector)->setTable(d_storage.get());
    }
    for (auto &entry : d_templates) {
        (*entry.second)->setTable(d_storage.get());
    }
}

// Replaces the storage and binds everything to it, then feeds its existing rows in as if they had
// just been inserted.
void RecordTemplateTranslatorSection::setTable(kyrma::ManagedPtr<tukp::Table> table)
{
    // The assignment below ends the former transformer, so the section stops observing it first.
    if (d_storage) {
        d_storage->removeObserver(this);
    }
    d_storage = std::make_unique<tukx::StorageTableTransformer>(d_allocator_p,
                                                                std::move(table));
    forgetConstantChoice();
    if (d_defaultTemplate) {
        d_defaultTemplate->setTable(d_storage.get());
    }
    for (auto &entry : d_templates) {
        (*entry.second)->setTable(d_storage.get());
    }
    d_storage->appendObserver(this);
    for (auto &selector : d_selectors) {
        (*selector)->setTable(d_storage.get());
    }
    refreshSelectorColumns();
    const int numRows = d_storage->numRows();
    if (numRows > 0) {
        // A table that already has 5 rows gives the one range {0, 5}, so a first load takes the
        // same path as a later insert and is reported to the translator the same way.
        const tukt::IndexRange inserted{0, numRows};
        tukt::TableEvent       event;
        event.rowInserts = tukt::Span<tukt::IndexRange>(&inserted, 1);
        processEvent(d_storage.get(), event);
    }
}

// Builds running counts of the columns that selectors read, for prefixDiffers. With columns 1 and
// 3 read out of five, the flags 0 1 0 1 0 become 0 1 1 2 2.
void RecordTemplateTranslatorSection::refreshSelectorColumns()
{
    const int numColumns = d_storage ? d_storage->numColumns() : 0;
    d_selectorColumns.assign(std::size_t(numColumns), 0);
    std::vector<int> read;
    for (auto &selector : d_selectors) {
        read.clear();
        // A selector that can't name its columns adds nothing to the counts, so by itself it makes
        // no cell update trigger a new choice.
        if (0 != (*selector)->columns(&read)) {
            continue;
        }
        for (int column : read) {
            if (column >= 0 && column < numColumns) {
                // Set rather than increased, so a column read by two selectors counts once.
                d_selectorColumns[std::size_t(column)] = 1;
            }
        }
    }
    for (std::size_t i = 1; i < d_selectorColumns.size(); ++i) {
        d_selectorColumns[i] += d_selectorColumns[i - 1];
    }
}

// Remembers the choice when it cannot depend on the row. Whatever changes templates, selectors or
// the table must call forgetConstantChoice, or rows would go on getting the old template.
RecordTemplate *RecordTemplateTranslatorSection::selectAnew(int row, const std::string **name)
{
    bool            constant = false;
    RecordTemplate *chosen   = chooseTemplate(row, name, &constant);
    if (constant) {
        d_constantTemplate = chosen;
        d_constantName     = *name;
    }
    return chosen;
}

// Asks selectors from the newest to the oldest and takes the first whose text names a held
// template. `constant` tells whether every selector asked was constant; older ones that were not
// reached don't matter, as they would not be reached for another row either.
RecordTemplate *RecordTemplateTranslatorSection::chooseTemplate(int                 row,
                                                                const std::string **name,
                                                                bool *constant)
{
    kemd::ManagedDatum value(d_allocator_p);
    *constant = true;
    for (auto it = d_selectors.rbegin(); it != d_selectors.rend(); ++it) {
        const int rc = (**it)->select(&value, row);
        *constant    = *constant && (**it)->isConstant();
        // The constant flag is updated before this test: a varying selector that fails for this
        // row may succeed for another, so its failure must not leave the choice looking constant.
        if (0 != rc || value.datum().type() != kemd::Datum::e_STRING) {
            continue;
        }
        const std::string_view text = value.datum().theString();
        // Most names are already lower case: looked up as they are.
        const bool lower = std::none_of(text.begin(), text.end(), [](char c) {
            return c >= 'A' && c <= 'Z';
        });
        auto found = lower ? d_templates.find(text) : d_templates.find(lowerCaseName(text));
        // A text that names no held template is not final: the next older selector gets its turn.
        if (found != d_templates.end()) {
            *name = &found->first;
            return found->second->get();
        }
    }
    *name = &k_DEFAULT_TEMPLATE_NAME;
    // Reached when no selector names a held template, or when there are none at all; then this
    // choice counts as constant unless a varying selector was asked.
    return d_defaultTemplate.get();
}

// ------------------------------- events -----------------------------------

void RecordTemplateTranslatorSection::setEventPending(const tukp::Table *)
{
    // Announces that an event is coming; the rows stay as they are until processEvent lowers the
    // flag and applies it.
    d_pending = true;
    d_translator_p->markSectionPending(this);
}

void RecordTemplateTranslatorSection::processEvent(const tukp::Table      *,
                                                   const tukt::TableEvent &original)
{
    d_pending = false;
    // Only triple moves are read: a range-encoded event is converted first.
    tukt::TableEventBuilder converted(0, d_allocator_p);
    // The event's lists are spans and own nothing: they view `original` or the storage of
    // `converted`, which is why `converted` is declared outside the branch and lives to the end of
    // the function.
    tukt::TableEvent        event = original;
    if (original.version != 0) {
        tukxi::MoveFormUtil::toTripleForm(original, &converted);
        converted.event(&event);
    }
    d_instrumentor_p->beginEvent("processEvent", event);
    tukp::InstrumentorGuard scope(d_instrumentor_p);
    // Starts from the record count before the event, so it must be made before a handler changes
    // d_numRecords.
    tukxi::IndexMap map(d_numRecords, d_allocator_p);
    clearDirtyRecords();
    handleEvent(&map, event);
    reportEvent(map, true);
}

// The order is part of the meaning: row positions in each list refer to the table as the earlier
// steps left it. Updates come last and use the final row numbers, so they can reach rows inserted
// by the same event.
void RecordTemplateTranslatorSection::handleEvent(tukxi::IndexMap        *map,
                                                  const tukt::TableEvent &event)
{
    const bool columnsChanged = !event.columnDeletes.empty() || !event.columnMoves.empty()
                                || !event.columnInserts.empty();
    if (columnsChanged) {
        d_instrumentor_p->begin("handleColumnEvent");
        tukp::InstrumentorGuard scope(d_instrumentor_p);
        handleColumnEvent(event);
    }
    if (!event.rowDeletes.empty()) {
        d_instrumentor_p->begin("handleRowDeleteEvent");
        tukp::InstrumentorGuard scope(d_instrumentor_p);
        handleRowDeletes(map, event);
    }
    if (!event.rowMoves.empty()) {
        d_instrumentor_p->begin("handleRowMoveEvent");
        tukp::InstrumentorGuard scope(d_instrumentor_p);
        handleRowMoves(map, event);
    }
    if (!event.rowInserts.empty()) {
        d_instrumentor_p->begin("handleRowInsertEvent");
        tukp::InstrumentorGuard scope(d_instrumentor_p);
        handleRowInserts(map, event);
    }
    if (!event.cellUpdates.empty()) {
        d_instrumentor_p->begin("handleCellUpdateEvent");
        tukp::InstrumentorGuard scope(d_instrumentor_p);
        // After a column change the flag makes each updated row choose its template again,
        // whatever column the update names.
        handleCellUpdates(map, event.cellUpdates, columnsChanged);
    }
}

void RecordTemplateTranslatorSection::handleColumnEvent(const tukt::TableEvent &event)
{
    bindAll();
    refreshSelectorColumns();
    // Column numbers may have shifted under every template, so every record is reported as
    // updated.
    setDirtyRecords(0, int(d_dirtyRecords.size()));
    if (event.columnInserts.empty()) {
        return;
    }
    // The list runs from the highest position to the lowest, so its last entry is the leftmost
    // insert.
    const int first = event.columnInserts[event.columnInserts.size() - 1].position;
    if (first >= k_MASK_COLUMNS) {
        return;
    }
    const int end = std::min(d_storage->numColumns(), int(k_MASK_COLUMNS));
    for (RowState *state : d_rows) {
        // Columns right of the first insert all hold other data than before. With an insert at 3
        // into a table now 6 wide, columns 3 to 5 are marked.
        markColumnsDirty(state, first, end - first);
    }
}

void RecordTemplateTranslatorSection::markColumnsDirty(RowState *state, int first, int count)
{
    // A mask set throughout, or bits beyond it, change nothing: the row
    // takes words of its own only when some do.
    const int end = std::min(first + count, int(k_MASK_COLUMNS));
    // For example, first 510 with count 4 still marks 510 and 511, while first 512 returns here
    // and takes no words from the pool.
    if (state->allDirty() || std::max(first, 0) >= end) {
        return;
    }
    setMaskBits(state->ownMask(&d_maskPool), first, count);
}

// Takes the ranges one by one while d_rows shrinks, without renumbering in between. That works
// because the list is descending: with two records per row, deleting row 3 and then row 0 removes
// records 6 and 7, then 0 and 1, and the lower numbers were still right.
void RecordTemplateTranslatorSection::handleRowDeletes(tukxi::IndexMap        *map,
                                                       const tukt::TableEvent &event)
{
    int lastStart = -1;
    for (const tukt::IndexRange &range : event.rowDeletes) {
        const int start = std::max(range.position, 0);
        const int end   = std::min(range.position + range.count, int(d_rows.size()));
        if (end <= start) {
            if (range.count > 0) {
                KIVL_LOGF_WARN("row delete (%d, %d) outside the section's %d rows",
                               range.position, range.count, int(d_rows.size()));
            }
            continue;
        }
        // The records of neighbouring rows are contiguous, so the first and last row give the
        // whole run. Both are read before the states are freed.
        const int first = d_rows[std::size_t(start)]->firstRecord;
        const RowState &last = *d_rows[std::size_t(end - 1)];
        const int n = last.firstRecord + last.numRecords - first;
        bool anyRead = false;
        for (int r = start; r < end; ++r) {
            RowState &state = *d_rows[std::size_t(r)];
            // The translator hears of it while the state, its ids and its caches are still whole.
            d_translator_p->rowGoing(this, &state, true);
            eraseIds(state);
            state.template_p->clearValueCache(state.valueCache);
            state.deleted = true;
            anyRead       = anyRead || state.read;
        }
        if (anyRead) {
            // One sweep for the whole range, by the `deleted` flag. It reads the states, so it has
            // to run before they are freed.
            d_readList.erase(std::remove_if(d_readList.begin(), d_readList.end(),
                                            [](RowState *state) { return state->deleted; }),
                             d_readList.end());
        }
        for (int r = start; r < end; ++r) {
            freeRow(d_rows[std::size_t(r)]);
        }
        d_rows.erase(d_rows.begin() + start, d_rows.begin() + end);
        if (n > 0) {
            map->remove(tukt::IndexRange{first, n});
            d_dirtyRecords.erase(d_dirtyRecords.begin() + first,
                                 d_dirtyRecords.begin() + first + n);
            dirtyShifted();
        }
        d_numRecords -= n;
        lastStart = start;
    }
    // The last range handled has the lowest position, so renumbering from there covers every row
    // that moved up.
    if (lastStart >= 0 && lastStart < int(d_rows.size())) {
        std::vector<RowState *> collected;
        renumberRows(lastStart, int(d_rows.size()), &collected);
        markDirty(collected);
    }
}

void RecordTemplateTranslatorSection::handleRowMoves(tukxi::IndexMap        *map,
                                                     const tukt::TableEvent &event)
{
    if (!event.rowMoves.empty()) {
        d_translator_p->rowsChanging(this);
    }
    const int numRows = int(d_rows.size());
    for (const tukt::IndexMove &move : event.rowMoves) {
        // One move out of range drops the whole list, since the positions of later moves rest on
        // the earlier ones. The check comes before any row is moved, so nothing is left half done.
        if (move.position < 0 || move.count < 0 || move.position + move.count > numRows
            || move.destination < 0 || move.destination > numRows) {
            KIVL_LOGF_WARN("row move (%d, %d, %d) outside the section's %d rows: ignored",
                           move.destination, move.position, move.count, numRows);
            return;
        }
    }
    // The short-lived lists below draw on this arena, so it is declared before them and outlives
    // them all.
    kemma::LocalSequentialAllocator<6 * 1024> arena(d_allocator_p);
    std::pmr::vector<tukt::IndexMove>         storage(&arena);
    tukt::Span<tukt::IndexMove> moves =
        tukxi::PermutationUtil::backwardMoves(event.rowMoves, &storage);
    int from = numRows;
    int to   = 0;
    // After the conversion rows move towards the front, so a move touches everything from its
    // destination to the end of its source. Moving 2 rows from 4 to 1 touches rows 1 to 5: `from`
    // is 1 and `to` is 6.
    for (const tukt::IndexMove &move : moves) {
        from = std::min(from, move.destination);
        to   = std::max(to, move.position + move.count);
    }
    // Both ways give the same order; a list with too much shifting for its size is applied in one
    // pass instead.
    if (tukt::TableEventUtil::exceedsMoveBudget(numRows, moves)) {
        tukxi::PermutationUtil::applyMovesInOnePass(&d_rows, moves, &arena);
    }
    else {
        tukxi::PermutationUtil::applyMoves(&d_rows, moves);
    }
    if (to <= from) {
        return;
    }
    // The records of the touched rows in their new order, by old number.
    int       minOld      = d_numRecords;
    int       maxOld      = 0;
    for (int r = from; r < to; ++r) {
        const RowState &state = *d_rows[std::size_t(r)];
        minOld = std::min(minOld, state.firstRecord);
        maxOld = std::max(maxOld, state.firstRecord + int(state.numRecords));
    }
    std::pmr::vector<int> order(&arena);
    for (int r = from; r < to; ++r) {
        const RowState &state = *d_rows[std::size_t(r)];
        for (int k = 0; k < state.numRecords; ++k) {
            // With rows A, B and C of 2, 1 and 3 records and C moved to the front, the list is 3 4
            // 5 0 1 2.
            order.push_back(state.firstRecord + k - minOld);
        }
    }
    tukxi::RowPermutation permutation(&arena);
    permutation.setMapping(maxOld > minOld ? maxOld - minOld : 0,
                           tukt::Span<int>(order.data(), std::uint32_t(order.size())));
    // Every old record of the block appears again in `order`, so no delete has to be passed on.
    std::pmr::vector<tukt::IndexRange> unused(&arena);
    permutation.addDeletes(&unused);
    std::pmr::vector<tukt::IndexMove> recordMoves(&arena);
    permutation.addMoves(&recordMoves);
    for (const tukt::IndexMove &move : recordMoves) {
        // The permutation counts from the start of the block, while the map counts from the start
        // of the section.
        const tukt::IndexMove shifted = tukt::IndexMove::shifted(move, minOld);
        map->move(shifted);
    }
    for (auto &move : recordMoves) {
        move = tukt::IndexMove::shifted(move, minOld);
    }
    // The marks travel with their records, or an update would be reported at the place a record
    // has left.
    tukxi::PermutationUtil::applyMoves(&d_dirtyRecords,
                                       tukt::Span<tukt::IndexMove>(recordMoves));
    dirtyShifted();
    std::vector<RowState *> collected;
    // Rows outside the touched range keep their numbers, because the block as a whole has as many
    // records and logical rows as before.
    renumberRows(from, to, &collected);
    markDirty(collected);
}

void RecordTemplateTranslatorSection::handleRowInserts(tukxi::IndexMap        *map,
                                                       const tukt::TableEvent &event)
{
    const tukt::Span<tukt::IndexRange> inserts = event.rowInserts;
    if (!inserts.empty()) {
        d_translator_p->rowsChanging(this);
    }
    // Rows after the last one, as a load gives them: numbered as they are
    // made, so that each row's state is written in one pass, not three.
    const int oldRows = int(d_rows.size());
    // The position is clamped first, so an insert beyond the end counts as an append too.
    const bool appended = d_fastPaths && inserts.size() == 1
                          && std::clamp(inserts[0].position, 0, oldRows) == oldRows;
    // Room for the new rows: the ranges in list order (descending), each at
    // its position before the inserts.
    int total = 0;
    // Handling the highest range first keeps the lower positions valid while the tail is pushed
    // back.
    for (const tukt::IndexRange &range : inserts) {
        const int position = std::clamp(range.position, 0, int(d_rows.size()));
        const int count    = std::max(range.count, 0);
        if (d_rows.capacity() < d_rows.size() + std::size_t(count)) {
            // Grows at least twofold, so that many small inserts don't copy the whole list each
            // time.
            d_rows.reserve(std::max(d_rows.capacity() * 2, d_rows.size() + std::size_t(count)));
        }
        const std::size_t old = d_rows.size();
        d_rows.resize(old + std::size_t(count));
        std::move_backward(d_rows.begin() + position, d_rows.begin() + std::ptrdiff_t(old),
                           d_rows.end());
        total += count;
    }
    // Room for a record id per new row at least, so that a load grows the
    // id map once rather than doubling it row by row.
    if (d_recordRows->built) {
        d_recordRows->map.reserve(d_recordRows->map.size() + std::size_t(total));
    }
    d_readList.reserve(d_readList.size() + std::size_t(total));
    // Every new row takes a state now: room for all of them in one chunk,
    // not a run of chunks grown from one state (a section of a few
    // hundred rows asked the heap nine times).
    d_rowStatePool.reserveCapacity(total);
    d_valueCacheSlots.expect(total);
    if (appended) {
        appendRows(map, oldRows, total);
        return;
    }
    // The new rows, the lowest range first, at their final positions.
    std::vector<tukt::IndexRange> placed;
    int                           before = 0;
    KnownCounts                   known;
    // Works from the lowest range up, adding the rows placed so far. With inserts {3, 1} and {1,
    // 2} in 4 rows, the new rows land at 1 and 2, then at 3 + 2 = 5.
    for (std::size_t i = inserts.size(); i-- > 0;) {
        const tukt::IndexRange &range    = inserts[i];
        const int               position = std::clamp(range.position, 0, int(d_rows.size()));
        const int               count    = std::max(range.count, 0);
        const int               start    = position + before;
        placed.push_back(tukt::IndexRange{start, count});
        for (int r = start; r < start + count; ++r) {
            makeRow(r, &known);
        }
        before += count;
    }
    if (placed.empty() || total == 0) {
        return;
    }
    std::vector<RowState *> collected;
    // Needed before the loop below, which gives templates the final logical row and reads the
    // final first record of each range.
    renumberRows(placed.front().position, int(d_rows.size()), &collected);
    for (const tukt::IndexRange &range : placed) {
        if (range.count == 0) {
            continue;
        }
        int records = 0;
        for (int r = range.position; r < range.position + range.count; ++r) {
            RowState &state = *d_rows[std::size_t(r)];
            state.template_p->updateSelections(&state.selectionCache, r,
                                               state.firstLogicalRow);
            records += state.numRecords;
        }
        const int at = d_rows[std::size_t(range.position)]->firstRecord;
        map->insertNew(at, records);
        // The ranges go from low to high and `at` is a final number, so each insertion finds
        // everything below it already in place.
        d_dirtyRecords.insert(d_dirtyRecords.begin() + at, std::size_t(records), 0);
        dirtyShifted();
    }
    // Left to the end: the rows carry final record numbers, which fit d_dirtyRecords only once
    // every new record has its entry.
    markDirty(collected);
}

// Inline in the inserts' loops, which make one row after another.
[[gnu::always_inline]] inline RecordTemplateTranslatorSection::RowState *
RecordTemplateTranslatorSection::makeRow(int r, KnownCounts *known)
{
    // Placed in its row at once, so that the section ends it with the rest
    // whatever throws after.
    RowState *state = new (d_rowStatePool.allocate()) RowState(&d_valueCacheSlots);
    d_rows[std::size_t(r)] = state;
    state->row = r;
    const std::string *name = nullptr;
    state->template_p = selectTemplate(r, &name);
    setTemplateName(state, name);
    // The counts are asked for only when the template differs from the row before, so a load with
    // one template asks once.
    if (state->template_p != known->of) {
        known->of          = state->template_p;
        known->records     = std::uint16_t(state->template_p->numRecords());
        known->logicalRows = std::uint16_t(state->template_p->numLogicalRows());
    }
    state->numRecords     = known->records;
    state->numLogicalRows = known->logicalRows;
    // Needs numRecords set, as the row takes one id for each record.
    assignIds(state);
    // The section's total is raised here, row by row, so the insert paths don't add to it again.
    d_numRecords += state->numRecords;
    // A new row counts as read until the next delivery.
    state->read = true;
    d_readList.push_back(state);
    return state;
}

// A row starts where the one before it ends: after first record 6 with 2 records comes 8. The row
// before must be numbered already; row 0 starts at 0.
void RecordTemplateTranslatorSection::numbersAfterRow(int row, int *record, int *logical) const
{
    *record  = 0;
    *logical = 0;
    if (row > 0) {
        const RowState &previous = *d_rows[std::size_t(row - 1)];
        *record  = previous.firstRecord + previous.numRecords;
        *logical = previous.firstLogicalRow + previous.numLogicalRows;
    }
}

// Makes, numbers and reports rows placed after the last one in a single walk. Existing rows keep
// their numbers, so nothing is renumbered and no old record is marked.
void RecordTemplateTranslatorSection::appendRows(tukxi::IndexMap *map, int first, int count)
{
    // The numbers `renumberRows` gives rows after the last: no row after
    // them moves, and a new row's logical row is no change.
    int record;
    int logical;
    numbersAfterRow(first, &record, &logical);
    const int at  = record;
    const int end = first + count;
    // Whether every new row's template selects nothing (asked once a run
    // of rows of one template), so that the pass of selections below,
    // which would only read every state again, is left out.
    const RecordTemplate *quiet    = nullptr;
    bool                  allQuiet = true;
    KnownCounts           known;
    for (int r = first; r < end; ++r) {
        RowState *state        = makeRow(r, &known);
        state->firstRecord     = record;
        state->firstLogicalRow = logical;
        // renumberRows normally lowers this flag. Left up, it would make the next renumbering miss
        // a change of this row's logical row.
        state->isNew           = false;
        record += state->numRecords;
        logical += state->numLogicalRows;
        // `quiet` starts as null, so the first row's template is asked. One template that selects
        // something settles the matter and ends the asking.
        if (allQuiet && state->template_p != quiet) {
            quiet    = state->template_p;
            allQuiet = quiet->selectsNothing();
        }
    }
    if (count == 0) {
        return;
    }
    // Selections after every row is made, as for any insert (none to make
    // where no new row's template selects anything).
    if (!allQuiet) {
        for (int r = first; r < end; ++r) {
            RowState &state = *d_rows[std::size_t(r)];
            state.template_p->updateSelections(&state.selectionCache, r,
                                               state.firstLogicalRow);
        }
    }
    const int records = record - at;
    map->insertNew(at, records);
    d_dirtyRecords.insert(d_dirtyRecords.begin() + at, std::size_t(records), 0);
    dirtyShifted();
}

// Tells from running counts whether a column range holds a counted column: the count at its last
// column is compared with the count before its first. With 0 1 1 2 2, columns 2 to 3 give 2
// against 1, true; column 2 alone gives 1 against 1, false. An empty list answers true.
template <class VECTOR>
bool RecordTemplateTranslatorSection::prefixDiffers(const VECTOR &counts,
                                                    int           first,
                                                    int           count)
{
    if (counts.empty()) {
        return true;
    }
    // Both indices stop at the last entry, so a range wholly beyond the list compares that entry
    // with itself and answers false. A count below 1 is taken as 1.
    const int last   = std::min(first + std::max(count, 1) - 1, int(counts.size()) - 1);
    const int below  = first > 0 ? counts[std::size_t(std::min(first - 1, int(counts.size()) - 1))] : 0;
    return counts[std::size_t(last)] != below;
}

// Works in two passes: the first gathers for each row what all rectangles together touch, the
// second acts once per row. A row hit by several rectangles is thus retemplated or renewed no more
// than once.
void RecordTemplateTranslatorSection::handleCellUpdates(
                                       tukxi::IndexMap             *map,
                                       tukt::Span<tukt::CellRange>  rectangles,
                                       bool                         columnsChanged)
{
    // Ordered by row, which the second pass needs to carry `delta` forward.
    std::map<int, Flags> entered;
    const int            numRows = int(d_rows.size());
    for (const tukt::CellRange &rectangle : rectangles) {
        const int rowEnd = std::min(rectangle.rowStart + rectangle.rowCount, numRows);
        for (int r = std::max(rectangle.rowStart, 0); r < rowEnd; ++r) {
            RowState &state = *d_rows[std::size_t(r)];
            markColumnsDirty(&state, rectangle.columnStart, rectangle.columnCount);
            auto inserted = entered.emplace(r, Flags());
            Flags &flags = inserted.first->second;
            if (inserted.second) {
                flags.selectorChanged = columnsChanged;
            }
            // A flag once set stays set, so later rectangles on the same row skip the question.
            if (!flags.selectorChanged) {
                flags.selectorChanged = prefixDiffers(d_selectorColumns,
                                                      rectangle.columnStart,
                                                      rectangle.columnCount);
            }
            if (!flags.structureChanged) {
                const std::vector<std::uint16_t> &counts =
                    state.template_p->selectorColumnCounts();
                // Kept apart from the test in prefixDiffers, which answers true for an empty list:
                // a template without selector columns must not count as changed.
                if (int(counts.size()) > rectangle.columnStart) {
                    flags.structureChanged = prefixDiffers(counts, rectangle.columnStart,
                                                           rectangle.columnCount);
                }
            }
            if (!flags.contentChanged) {
                flags.contentChanged = state.template_p->readsColumns(rectangle.columnStart,
                                                                      rectangle.columnCount);
            }
        }
    }
    int delta    = 0;
    int smallest = -1;
    for (const auto &entry : entered) {
        RowState   &state    = *d_rows[std::size_t(entry.first)];
        const Flags &flags   = entry.second;
        const int   position = state.firstRecord + delta;
        if (flags.selectorChanged) {
            const std::string *name = nullptr;
            RecordTemplate    *t    = selectTemplate(state.row, &name);
            setTemplateName(&state, name);
            // The same template may come back under another name; the name was set just above and
            // the records stay.
            if (t != state.template_p) {
                const int before = state.numRecords;
                retemplateRow(map, &state, position, t, name);
                state.template_p->updateSelections(&state.selectionCache, state.row,
                                                   state.firstLogicalRow);
                delta += int(state.numRecords) - before;
                if (smallest < 0) {
                    smallest = state.row;
                }
                // All the row's records were just replaced, so the other two flags have nothing
                // left to add.
                continue;
            }
        }
        // A touched selector column matters only if the row's selections really change. If they
        // don't, the content flag still decides below whether the records are updated.
        if (flags.structureChanged
            && state.template_p->updateSelections(&state.selectionCache, state.row,
                                                  state.firstLogicalRow)) {
            // The record count stays the same here, so `delta` is left alone.
            renewRowRecords(map, &state, position);
        }
        else if (flags.contentChanged) {
            setDirtyRecords(position, state.numRecords);
        }
    }
    d_numRecords += delta;
    if (smallest >= 0) {
        std::vector<RowState *> collected;
        renumberRows(smallest, numRows, &collected);
        markDirty(collected);
    }
}

// ------------------------------ row records --------------------------------

// Inline: every row made takes its ids here.
inline void RecordTemplateTranslatorSection::assignIds(RowState *state)
{
    // Ids are counted per translator, so that no two records of any
    // section ever share one.
    state->firstRecordId = d_translator_p->allocateRecordIds(state->numRecords);
    if (d_recordRows->built) {
        addIds(state);
    }
}

// A row's ids are consecutive: first id 40 with 3 records gives 40, 41 and 42. It can be const
// because the map is reached through a pointer, which lets rowOfRecord fill it on demand.
void RecordTemplateTranslatorSection::addIds(RowState *state) const
{
    for (int k = 0; k < state->numRecords; ++k) {
        d_recordRows->map[state->firstRecordId + std::uint64_t(k)] = state;
    }
}

// The keys are worked out from firstRecordId and numRecords, so this must run before either of
// them changes, or old entries would stay in the map.
void RecordTemplateTranslatorSection::eraseIds(const RowState &state)
{
    if (!d_recordRows->built) {
        return;
    }
    for (int k = 0; k < state.numRecords; ++k) {
        d_recordRows->map.erase(state.firstRecordId + std::uint64_t(k));
    }
}

// Must be called while template_p is still the old template, as that one knows how to clear the
// values.
void RecordTemplateTranslatorSection::releaseCaches(RowState *state)
{
    // The caches' layout is the template's: a new template starts afresh.
    if (state->template_p) {
        state->template_p->clearValueCache(state->valueCache);
    }
    // The row's own cache goes back unsized, lent again in place of any
    // cache put there instead, which is let go as before.
    ValueCacheSlots::unsize(&state->ownCache);
    state->valueCache = ValueCacheSlots::lend(&state->ownCache);
    state->selectionCache.reset();
    state->slotStates.clear();
}

// Swaps a row's template and gives it new records with new ids. `position` is the row's current
// place among the records, which can differ from state->firstRecord while earlier rows have grown.
// The caller adjusts d_numRecords and renumbers the rows after it.
void RecordTemplateTranslatorSection::retemplateRow(tukxi::IndexMap   *map,
                                                    RowState          *state,
                                                    int                position,
                                                    RecordTemplate    *t,
                                                    const std::string *name)
{
    // A reader showing the row's cells lets go of them before its caches
    // go back.
    d_translator_p->rowGoing(this, state, false);
    if (state->numRecords > 0) {
        map->remove(tukt::IndexRange{position, state->numRecords});
        d_dirtyRecords.erase(d_dirtyRecords.begin() + position,
                             d_dirtyRecords.begin() + position + state->numRecords);
    }
    // Compared while numRecords is still the old count. With equal counts the erase and the insert
    // cancel out, the marks of other rows stay at their index, and the known dirty range still
    // holds.
    if (state->numRecords != std::uint16_t(t->numRecords())) {
        dirtyShifted();
    }
    // Ids and caches belong to the old count and the old template, so both go before the fields
    // below are overwritten.
    eraseIds(*state);
    releaseCaches(state);
    state->template_p     = t;
    setTemplateName(state, name);
    state->numRecords     = std::uint16_t(t->numRecords());
    state->numLogicalRows = std::uint16_t(t->numLogicalRows());
    assignIds(state);
    map->insertNew(position, state->numRecords);
    // Entered unmarked, as the map already reports these records as inserted.
    d_dirtyRecords.insert(d_dirtyRecords.begin() + position, state->numRecords, 0);
    state->setAllDirty();
    state->knownColumns.clear();
}

// Used when the template stays but its selections for the row changed. The records are replaced
// one for one, so no other record moves and no renumbering follows.
void RecordTemplateTranslatorSection::renewRowRecords(tukxi::IndexMap *map,
                                                      RowState        *state,
                                                      int              position)
{
    // The row's records go and new ones take their place: a reader showing
    // the row's cells lets go of them, as when the row takes another
    // template (its iterator was started for the choices it had).
    d_translator_p->rowGoing(this, state, false);
    // In this order, since assignIds overwrites the first id that eraseIds works from.
    eraseIds(*state);
    assignIds(state);
    if (state->numRecords > 0) {
        map->remove(tukt::IndexRange{position, state->numRecords});
        map->insertNew(position, state->numRecords);
        std::fill(d_dirtyRecords.begin() + position,
                  d_dirtyRecords.begin() + position + state->numRecords, 0);
    }
    state->setAllDirty();
    state->knownColumns.clear();
}

// Gives the rows in [from, to) their row, record and logical numbers, going on from the row
// before. Rows whose logical row changed, and whose template uses it, are added to `collected` so
// that the caller can mark them or lower their flag.
void RecordTemplateTranslatorSection::renumberRows(int                      from,
                                                   int                      to,
                                                   std::vector<RowState *> *collected)
{
    if (from >= int(d_rows.size())) {
        return;
    }
    int record;
    int logical;
    numbersAfterRow(from, &record, &logical);
    to = std::min(to, int(d_rows.size()));
    for (int r = from; r < to; ++r) {
        RowState &state   = *d_rows[std::size_t(r)];
        state.row         = r;
        state.firstRecord = record;
        // A new row had no logical row before, so getting one is not a change; its records are
        // reported as inserted anyway.
        if (state.isNew) {
            state.isNew = false;
        }
        else if (state.firstLogicalRow != logical
                 && state.template_p->usesLogicalRowNumber()) {
            collected->push_back(&state);
            state.logicalRowChanged = true;
        }
        state.firstLogicalRow = logical;
        record += state.numRecords;
        logical += state.numLogicalRows;
    }
}

// Clips to the records there are and widens [d_dirtyLow, d_dirtyHigh) to take in the marks. After
// marking 3 to 4 and 10 to 11 the range is 3 to 12, so readers still have to test each entry.
void RecordTemplateTranslatorSection::setDirtyRecords(int first, int count)
{
    const int begin = std::max(first, 0);
    const int end   = std::min(first + count, int(d_dirtyRecords.size()));
    if (end <= begin) {
        return;
    }
    std::fill(d_dirtyRecords.begin() + begin, d_dirtyRecords.begin() + end, 1);
    d_dirtyLow  = std::min(d_dirtyLow, begin);
    d_dirtyHigh = std::max(d_dirtyHigh, end);
}

// To be called when entries are inserted, erased or moved: existing marks may now lie anywhere, so
// the range is opened to everything. INT_MAX is cut to the list's size where it is used. With no
// marks the range stays empty.
void RecordTemplateTranslatorSection::dirtyShifted()
{
    if (d_dirtyLow < d_dirtyHigh) {
        d_dirtyLow  = 0;
        d_dirtyHigh = INT_MAX;
    }
}

// A list of the wrong size is rebuilt; otherwise just the range that can hold marks is wiped, so a
// small change in a large section costs little.
void RecordTemplateTranslatorSection::clearDirtyRecords()
{
    if (int(d_dirtyRecords.size()) != d_numRecords) {
        d_dirtyRecords.assign(std::size_t(d_numRecords), 0);
    }
    else if (d_dirtyLow < d_dirtyHigh) {
        const int end = std::min(d_dirtyHigh, int(d_dirtyRecords.size()));
        std::fill(d_dirtyRecords.begin() + d_dirtyLow, d_dirtyRecords.begin() + end, 0);
    }
    // Low above high means empty, and lets setDirtyRecords use plain min and max for the first
    // mark too.
    d_dirtyLow  = INT_MAX;
    d_dirtyHigh = 0;
}

// Expects rows already renumbered and d_dirtyRecords at its new size, as it goes by each row's
// firstRecord.
void RecordTemplateTranslatorSection::markDirty(const std::vector<RowState *> &rows)
{
    for (RowState *state : rows) {
        setDirtyRecords(state->firstRecord, state->numRecords);
        state->logicalRowChanged = false;
    }
}

void RecordTemplateTranslatorSection::refreshAllRows()
{
    if (!d_storage) {
        return;
    }
    tukxi::IndexMap map(d_numRecords, d_allocator_p);
    clearDirtyRecords();
    // Column 0 merely serves to reach every row; it is the `true` below that makes each of them
    // choose its template again.
    const tukt::CellRange everyRow{0, int(d_rows.size()), 0, 1};
    if (!d_rows.empty()) {
        handleCellUpdates(&map, tukt::Span<tukt::CellRange>(&everyRow, 1), true);
    }
    reportEvent(map, true);
}

// Builds the record event from the map and the marks and sends it. Without moves and updates,
// marks are dropped unreported.
void RecordTemplateTranslatorSection::reportEvent(const tukxi::IndexMap &map,
                                                  bool withMovesAndUpdates)
{
    RecordEventBuilder   builder(d_allocator_p);
    tukxi::RowPermutation permutation(d_allocator_p);
    permutation.setMappingFromRanges(map);
    permutation.addDeletes(&builder.deletes);
    if (withMovesAndUpdates) {
        permutation.addMoves(&builder.moves);
    }
    permutation.addInserts(&builder.inserts);
    if (withMovesAndUpdates && d_dirtyLow < d_dirtyHigh) {
        const int n = std::min(d_dirtyHigh, int(d_dirtyRecords.size()));
        // Joins neighbouring marks into ranges: 0 1 1 0 1 gives {1, 2} and {4, 1}.
        for (int i = d_dirtyLow; i < n;) {
            if (!d_dirtyRecords[std::size_t(i)]) {
                ++i;
                continue;
            }
            int j = i;
            while (j < n && d_dirtyRecords[std::size_t(j)]) {
                ++j;
            }
            builder.updates.push_back(tukt::IndexRange{i, j - i});
            i = j;
        }
        // An inserted record is new to the reader in any case, so an update of it would be
        // superfluous.
        tukt::TableEventUtil::removeInsertedPositions(
            &builder.updates, tukt::Span<tukt::IndexRange>(builder.inserts));
    }
    // The marks are spent before the translator is called, so a change begun from within that call
    // doesn't report them again.
    clearDirtyRecords();
    d_translator_p->processSectionEvent(this, builder.event());
}

// The first call walks all rows to build the map; later ones are a single look-up. Gives null for
// an id that no row here holds, such as one whose row was deleted or renewed.
RecordTemplateTranslatorSection::RowState *
RecordTemplateTranslatorSection::rowOfRecord(std::uint64_t recordId) const
{
    if (!d_recordRows->built) {
        d_recordRows->map.reserve(std::size_t(d_numRecords));
        for (RowState *state : d_rows) {
            if (state) {  // null only while an insert places its rows
                addIds(state);
            }
        }
        d_recordRows->built = true;
    }
    auto it = d_recordRows->map.find(recordId);
    return it == d_recordRows->map.end() ? nullptr : it->second;
}

// Finds the first row that ends after `record`, or -1 if none does. Rows are in record order, so
// those ending before it form the front part of d_rows. A row without records ends where it starts
// and is passed over. `from` is just a hint and may be wrong.
int RecordTemplateTranslatorSection::searchRowOfRecord(int record, int from) const
{
    const auto endsBefore = [record](const RowState *state) {
        return state->firstRecord + state->numRecords <= record;
    };
    // A forward walk finds its row among the next few: no search then.
    enum { k_SCAN = 4 };
    const int size = int(d_rows.size());
    int       r    = std::clamp(from, 0, size);
    // The hint holds only if the row before it ends before the record; otherwise the answer may
    // lie further front.
    if (r > 0 && !endsBefore(d_rows[std::size_t(r - 1)])) {
        r = 0;  // the hint is past the row (the rows changed under the walk)
    }
    for (const int stop = std::min(r + int(k_SCAN), size); r < stop; ++r) {
        if (!endsBefore(d_rows[std::size_t(r)])) {
            return r;
        }
    }
    // A reader jumping to a record (an update's) finds its row where the
    // record's share of the records says when the rows hold as many
    // records each (one, mostly): that row, checked, before any search.
    if (r < size && d_numRecords > 0) {
        // With 500 rows and 1000 records, record 501 gives row 250, which holds 500 and 501 if
        // each row has two. The product is taken in long long because it can exceed an int.
        const int guess = int(std::min<long long>((long long)record * size / d_numRecords,
                                                  size - 1));
        // Whether row `row` is there and ends before the record or not.
        const auto placed = [this, &endsBefore](int row, bool before) {
            const RowState *state = d_rows[std::size_t(row)];
            return state && endsBefore(state) == before;
        };
        // The guess counts only if it is the first row not ending before the record, which the row
        // in front of it confirms. A wrong guess costs two looks and falls through to the search.
        if (guess >= 0 && placed(guess, false) && (guess == 0 || placed(guess - 1, true))) {
            return guess;
        }
    }
    // Rows before `r` are known to end too early, so the halving search starts there.
    auto it = std::partition_point(d_rows.begin() + r, d_rows.end(), endsBefore);
    return it == d_rows.end() ? -1 : int(it - d_rows.begin());
}

// Touches just the rows on the read list, so the cost follows what was read and not the size of
// the section. A row comes off the list and loses its flag together, keeping the two in step.
void RecordTemplateTranslatorSection::clearReadSlotStates()
{
    for (RowState *state : d_readList) {
        std::fill(state->slotStates.begin(), state->slotStates.end(), 0);
        state->read = false;
    }
    d_readList.clear();
}

// Goes by the same list but leaves it filled, so it has to run before clearReadSlotStates; after
// that the list is empty and the masks would stay set.
void RecordTemplateTranslatorSection::clearReadDirtyMasks()
{
    for (RowState *state : d_readList) {
        state->clearDirty();
    }
}

}  // namespace tujg
