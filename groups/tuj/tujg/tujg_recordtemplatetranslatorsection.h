#ifndef INCLUDED_TUJG_RECORDTEMPLATETRANSLATORSECTION
#define INCLUDED_TUJG_RECORDTEMPLATETRANSLATORSECTION

// One section of a record template translator: a materialised copy of one
// base table whose rows are rendered as records.  Every row gets a
// template (the first of its selectors, last added first, naming one of
// the section's templates, else the default) and as many records as that
// template has; every record a 64-bit id that is never handed out again.
// Each table event of the copy becomes one record event in section-relative
// record numbers, handed to the translator:
// - column changes rebind everything and count every record as updated;
// - row deletes, moves and inserts follow the rows, renumbering the records
//   of later rows (rows whose logical row number changed count as updated);
// - cell updates set the rows' dirty-column masks (the first 512 columns),
//   reselect rows whose selector columns changed (a new choice: its old
//   records deleted, the new ones inserted), and mark the records of rows
//   whose template reads a changed column as updated.
// Range-encoded moves of the copy are turned into triples first.
//
// Thread safety: none; the script thread of its base table.

#include <tujg_recordtemplate.h>
#include <tujg_recordtemplatefactory.h>
#include <tujg_recordtemplateselector.h>
#include <tujg_valuecacheslots.h>

#include <tukp_instrumentabletable.h>
#include <tukp_tableobserver.h>

#include <tukt_cellrange.h>
#include <tukt_span.h>

#include <kemma_pool.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tukp {
class Instrumentor;
class Table;
}

namespace tukx {
class StorageTableTransformer;
}

namespace tukxi {
class IndexMap;
}

namespace tujg {

class RecordTemplateTranslator;

class RecordTemplateTranslatorSection : public tukp::TableObserver,
                                        public tukp::InstrumentableTable {
  public:
    enum { k_MASK_WORDS = 16, k_MASK_COLUMNS = 512 };

    static const std::string k_DEFAULT_TEMPLATE_NAME;  // "[DEFAULT TEMPLATE]"

    // `name` with every ASCII capital lower-cased: how names are keyed.
    static std::string lowerCaseName(std::string_view name);

    // What a reader of the row asks first comes first.  The dirty mask is
    // shared words while every column is set or every one clear, as a row
    // is made and after every delivery, and the row's own words (from the
    // section's pool of masks, kept once taken) while only some are.
    // A section holds one state a row, streamed through at every pass over
    // its rows: the members are packed (no padding but at the counts'
    // end) and the mask says which words it is in a byte, rather than a
    // pointer beside `ownWords`, and the template's name is the section's
    // to say (`templateName`), so that a state takes 144 bytes.
    struct RowState {
        int                                             row = 0;
        bool                                            isNew = true;
        bool                                            logicalRowChanged = false;
        bool                                            read    = false;  // in the read list
        bool                                            deleted = false;
        // Its name, the one it was chosen under: `templateName`.
        RecordTemplate                                 *template_p = nullptr;
        int                                             firstRecord = 0;
        int                                             firstLogicalRow = 0;
        std::uint16_t                                   numRecords = 0;
        std::uint16_t                                   numLogicalRows = 0;
        // Which words the mask is (see `dirtyColumns`): one of the two
        // shared, or `ownWords`.
        enum MaskWords : std::uint8_t { e_ALL_SET, e_ALL_CLEAR, e_OWN };
        MaskWords                                       maskWords = e_ALL_SET;
        // The row's own cache (`ownCache`), lent: its template sizes it at
        // the row's first evaluation, and its slots come from the section.
        std::shared_ptr<RecordTemplate::ValueCache>     valueCache;
        std::shared_ptr<RecordTemplate::SelectionCache> selectionCache;
        std::uint64_t                                   firstRecordId = 0;
        ColumnSet                                       knownColumns;
        RecordTemplate::SlotStates                      slotStates;

        explicit RowState(ValueCacheSlots *slots)
        : valueCache(ValueCacheSlots::lend(&ownCache))
        , ownCache(slots)
        {}
        RowState(const RowState &)            = delete;
        RowState &operator=(const RowState &) = delete;

        // The mask's `k_MASK_WORDS` words, valid until it next changes.
        const std::uint32_t *dirtyColumns() const
        {
            return maskWords == e_OWN ? ownWords : k_SHARED_WORDS[maskWords];
        }

        void setAllDirty() { maskWords = e_ALL_SET; }
        // Whether the row's mask is the shared words of every column set
        // (false for own words, whatever they hold).
        bool allDirty() const { return maskWords == e_ALL_SET; }
        void clearDirty() { maskWords = e_ALL_CLEAR; }
        bool isColumnDirty(int column) const;

        // The row's own words of the mask, holding what it reads now, to
        // set bits in: taken from `pool` the first time.
        std::uint32_t *ownMask(kemma::Pool *pool);

        // The shared words, by `MaskWords`: every bit set, and none.
        static const std::uint32_t k_SHARED_WORDS[2][k_MASK_WORDS];

        std::uint32_t       *ownWords = nullptr;  // of the pool of masks, or null
        RecordTemplate::ValueCache ownCache;              // lent as `valueCache`
    };

    // The rows' states, in row order: the section's own, each from its
    // pool of row states (a row of the list is one word, as every pass
    // over the rows reads the list too).  Null only while an insert
    // places its rows.
    typedef std::vector<RowState *> Rows;

    // Takes `defaultFactory` and makes the default template from it.
    RecordTemplateTranslatorSection(
                       kyrma::ManagedPtr<RecordTemplateFactory>  defaultFactory,
                       RecordTemplateTranslator                 *translator,
                       kyrma::Allocator *basicAllocator = nullptr);

    RecordTemplateTranslatorSection(const RecordTemplateTranslatorSection &) = delete;
    RecordTemplateTranslatorSection &operator=(
                                   const RecordTemplateTranslatorSection &) = delete;

    ~RecordTemplateTranslatorSection() override;

    // 0, or -1 (the template stays with the caller for a conflict) when
    // `name` (any letter case) is present (add) or absent (replace,
    // remove).
    int addTemplate(const std::string &name, kyrma::ManagedPtr<RecordTemplate> t);
    int replaceTemplate(const std::string &name, kyrma::ManagedPtr<RecordTemplate> *t);
    int removeTemplate(const std::string &name);

    int addSelector(kyrma::ManagedPtr<RecordTemplateSelector> selector);

    // Copies `table` (taken over) and reports its rows as inserted records.
    void setTable(kyrma::ManagedPtr<tukp::Table> table);

    void setUseGetColumnIndexFast(bool flag) { d_useGetColumnIndexFast = flag; }

    // Whether rows inserted after the last are numbered as they are made
    // (the default) or by the general insert's passes: the same states,
    // calls and events either way.
    void setFastPaths(bool flag) { d_fastPaths = flag; }

    void setInstrumentor(tukp::Instrumentor *instrumentor) override;

    void setEventPending(const tukp::Table *table) override;
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;
    bool isEventPending() const override { return d_pending; }

    // The template for `row` of the copy and, in `*name`, the name it was
    // chosen under.
    // Inline for a kept choice, as a section's rows are made one after
    // another.
    RecordTemplate *selectTemplate(int row, const std::string **name)
    {
        if (d_constantTemplate) {
            *name = d_constantName;
            return d_constantTemplate;
        }
        return selectAnew(row, name);
    }

    // The name the template of `state`, a row of this section, was chosen
    // under: its key (lower case) or `k_DEFAULT_TEMPLATE_NAME`.
    const std::string &templateName(const RowState &state) const;

    // A share in `t`, a template of this section held under a name, which
    // keeps it alive though it is replaced or removed meanwhile (null for
    // the default template, which lives as long as the section, and for
    // one not held): for a reader whose iterator of `t` outlasts a call
    // into the section.
    std::shared_ptr<const void> shareTemplate(const RecordTemplate *t) const;

    // Reselects every row and reports the changes.
    void refreshAllRows();

    // What the cursors and the translator's deliveries use.
    const Rows &rows() const { return d_rows; }
    Rows       &rows() { return d_rows; }
    int         numRecords() const { return d_numRecords; }
    // The rows read since the last delivery began (new rows count as read).
    // Inline: a reader enters every row it shows.
    void markRowRead(int row)
    {
        RowState &state = *d_rows[std::size_t(row)];
        if (!state.read) {
            state.read = true;
            d_readList.push_back(&state);
        }
    }
    bool isRowRead(int row) const { return d_rows[std::size_t(row)]->read; }
    const tukp::Table *storage() const;

    // The row holding the record with id `recordId`, or null.
    RowState *rowOfRecord(std::uint64_t recordId) const;

    // The index of the first row whose records do not end at or before
    // section record `record`, or -1 when there is none.  `from` is a hint
    // (a reader walking forward passes the last row it found): the rows
    // from it on are tried first, all of them when it is past the answer.
    int rowIndexOfRecord(int record, int from = 0) const
    {
        // Inline for the row after the hint holding the record, as a
        // forward walk finds it row after row: the rows' records are
        // numbered on from row to row, so every row before it ends at or
        // before the record.
        const std::size_t next = std::size_t(from) + 1;
        if (next < d_rows.size()) {
            const RowState *state = d_rows[next];
            if (state && state->firstRecord <= record
                && record - state->firstRecord < int(state->numRecords)) {
                return int(next);
            }
        }
        return searchRowOfRecord(record, from);
    }

    // The delivery steps: clears the slot states of the rows read, then
    // the read marks; clears the dirty masks of the rows read.
    void clearReadSlotStates();
    void clearReadDirtyMasks();

  private:
    struct Flags {
        bool selectorChanged  = false;
        bool structureChanged = false;
        bool contentChanged   = false;
    };

    typedef std::map<std::string,
                     std::shared_ptr<kyrma::ManagedPtr<RecordTemplate>>,
                     std::less<>>
        Templates;

    // `rowIndexOfRecord` past its inline test.
    int searchRowOfRecord(int record, int from) const;

    void bindAll();
    void refreshSelectorColumns();
    // `selectTemplate`'s walk of the selectors; `*constant` says whether
    // every selector it asked is constant.
    RecordTemplate *chooseTemplate(int row, const std::string **name, bool *constant);
    // `selectTemplate` with no kept choice: chosen, and kept where every
    // selector asked is constant.
    RecordTemplate *selectAnew(int row, const std::string **name);
    // The first entry holding `t` under a name, else `d_templates.end()`.
    Templates::const_iterator findNamed(const RecordTemplate *t) const;
    // The name `t` is held under (the default's for the default), or null
    // where it is not held; the first, where it is held under two.
    const std::string *nameOfTemplate(const RecordTemplate *t) const;
    // Keeps `name` as the name `state`'s template was chosen under: where
    // no template is held twice, the template says it, and nothing is kept.
    // Inline: every row made is named.
    void setTemplateName(const RowState *state, const std::string *name)
    {
        if (d_namesByRow) {
            d_rowNames[state] = name;
        }
    }
    // Before `t` is held under a name (in place of `replaced`'s template,
    // or null): where some other name or the default holds it already,
    // names are kept by row from now on, the rows' names taken first.
    void willHoldTemplate(const RecordTemplate *t, const RecordTemplate *replaced);
    // Forgets the kept choice: the templates, the selectors or their
    // binding change.
    void forgetConstantChoice() { d_constantTemplate = nullptr; }
    template <class VECTOR>
    static bool prefixDiffers(const VECTOR &counts, int first, int count);

    void handleEvent(tukxi::IndexMap *map, const tukt::TableEvent &event);
    void handleColumnEvent(const tukt::TableEvent &event);
    // Sets the mask bits of columns [first, first + count) of `state`
    // (clipped at `k_MASK_COLUMNS`).
    void markColumnsDirty(RowState *state, int first, int count);
    void handleRowDeletes(tukxi::IndexMap *map, const tukt::TableEvent &event);
    void handleRowMoves(tukxi::IndexMap *map, const tukt::TableEvent &event);
    void handleRowInserts(tukxi::IndexMap *map, const tukt::TableEvent &event);
    // The record and logical-row counts of the template last asked, kept
    // for the rows of one insert: a run of rows of one template asks them
    // once.
    struct KnownCounts {
        const RecordTemplate *of          = nullptr;
        std::uint16_t         records     = 0;
        std::uint16_t         logicalRows = 0;
    };
    // A new row's state at `r` (its slot empty), chosen, counted and read;
    // its template's counts taken from `*known` when it is the one asked
    // last, else asked and kept there.
    RowState *makeRow(int r, KnownCounts *known);
    // `handleRowInserts` of `count` rows after the last `first` ones.
    void appendRows(tukxi::IndexMap *map, int first, int count);
    // The first record and logical row of the row at `row`, as the rows
    // before it number them.
    void numbersAfterRow(int row, int *record, int *logical) const;
    void handleCellUpdates(tukxi::IndexMap                *map,
                           tukt::Span<tukt::CellRange>     rectangles,
                           bool                            columnsChanged);

    // Gives `state` template `t` and new record ids; the records at
    // `position` leave `*map` and the new ones enter as new positions.
    void retemplateRow(tukxi::IndexMap   *map,
                       RowState          *state,
                       int                position,
                       RecordTemplate    *t,
                       const std::string *name);
    void renewRowRecords(tukxi::IndexMap *map, RowState *state, int position);
    void assignIds(RowState *state);
    // Enters the ids of `state` in the id map (made by a const look-up).
    void addIds(RowState *state) const;
    void eraseIds(const RowState &state);
    void releaseCaches(RowState *state);
    // Ends `state` and gives it, and its own mask words, back to the pools.
    void freeRow(RowState *state);

    // Re-templates the rows whose template is `old` by `choose`, reports
    // the deletes and inserts.
    void retemplateRowsOf(const RecordTemplate *old,
                          const std::function<RecordTemplate *(int row,
                                                               const std::string **)>
                              &choose,
                          bool keepName);

    void renumberRows(int from, int to, std::vector<RowState *> *collected);
    void markDirty(const std::vector<RowState *> &rows);
    void setDirtyRecords(int first, int count);

    // The dirty-record bits are all clear between events; a span bounds
    // the set ones, so that an event costs what it changed, not the
    // section's size.  `dirtyShifted` widens the span after bits moved.
    void clearDirtyRecords();
    void dirtyShifted();

    void reportEvent(const tukxi::IndexMap &map, bool withMovesAndUpdates);

    kyrma::Allocator                                     *d_allocator_p;
    RecordTemplateTranslator                             *d_translator_p;
    tukp::Instrumentor                                   *d_instrumentor_p;
    ValueCacheSlots                                       d_valueCacheSlots;  // before the rows
    kemma::Pool                                           d_rowStatePool;  // before the rows
    kemma::Pool                                           d_maskPool;      // the rows' own masks
    Rows                                                  d_rows;
    struct RecordRows;  // the record ids' rows, a flat hash map
    std::unique_ptr<RecordRows>                           d_recordRows;
    Templates                                             d_templates;
    std::vector<std::shared_ptr<kyrma::ManagedPtr<RecordTemplateSelector>>> d_selectors;
    kyrma::ManagedPtr<RecordTemplateFactory>              d_defaultFactory;
    kyrma::ManagedPtr<RecordTemplate>                     d_defaultTemplate;
    std::vector<int>                                      d_selectorColumns;
    // The choice of every row while the selectors asked are constant
    // (null: none kept), and its name.
    RecordTemplate                                       *d_constantTemplate = nullptr;
    const std::string                                    *d_constantName     = nullptr;
    // Whether some template has been held under two names (or a name and
    // the default's place), so that a row's template no longer says the
    // name it was chosen under: then every row's is kept here.
    bool                                                  d_namesByRow = false;
    std::unordered_map<const RowState *, const std::string *> d_rowNames;
    int                                                   d_numRecords   = 0;
    std::vector<char>                                     d_dirtyRecords;
    int                                                   d_dirtyLow;
    int                                                   d_dirtyHigh = 0;
    std::vector<RowState *>                               d_readList;
    bool                                                  d_pending = false;
    bool                                                  d_useGetColumnIndexFast = false;
    bool                                                  d_fastPaths = true;
    std::unique_ptr<tukx::StorageTableTransformer>        d_storage;
};

}  // namespace tujg

#endif
