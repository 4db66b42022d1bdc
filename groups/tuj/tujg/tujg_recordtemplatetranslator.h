#ifndef INCLUDED_TUJG_RECORDTEMPLATETRANSLATOR
#define INCLUDED_TUJG_RECORDTEMPLATETRANSLATOR

// Several live tables as one sectioned list of records.  Each section
// renders one base table; the records of all sections are numbered
// consecutively, section 0 first.  Named template factories (names without
// letter case) are shared by all sections.  When the sections have reported
// a base change (a base feeding several sections: after the last one that
// was announced), their record events are merged into one event for the
// single listener; inside a transaction the events are folded and handed
// over at `endTransaction`.  Property names of the templates are
// registered here (ids chosen by the caller).
//
// Thread safety: none; the script thread.
//
//   tujg::RecordTemplateTranslator translator;
//   translator.setEventListener(&listener);
//   translator.addTemplate("Big", &factory);
//   translator.insertSection(0, std::move(defaultFactory), {}, std::move(table));

#include <tujg_recordeventbuilder.h>
#include <tujg_recordeventcollector.h>
#include <tujg_recordtemplatefactory.h>
#include <tujg_recordtemplateselector.h>

#include <tukp_instrumentabletable.h>

#include <kemma_managedallocator.h>
#include <kemma_multipool.h>
#include <kemma_sequentialallocator.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tukp {
class Table;
}

namespace tujg {

class EventListener;
class RecordCellCursor;
class RecordTemplateTranslatorSection;
struct RecordEvent;

class RecordTemplateTranslator : public tukp::InstrumentableTable {
  public:
    struct SectionEntry {
        RecordTemplateTranslatorSection *section   = nullptr;  // owned
        int                              rowOffset = 0;
        int                              id        = 0;
        bool                             pending   = false;
        RecordEventBuilder               accumulated;

        explicit SectionEntry(kyrma::Allocator *allocator)
        : accumulated(allocator)
        {}
    };

    typedef std::vector<kyrma::ManagedPtr<RecordTemplateSelector>> Selectors;

    explicit RecordTemplateTranslator(kyrma::Allocator *basicAllocator = nullptr);

    RecordTemplateTranslator(const RecordTemplateTranslator &)            = delete;
    RecordTemplateTranslator &operator=(const RecordTemplateTranslator &) = delete;

    ~RecordTemplateTranslator() override;

    // 0, or -1 with nothing changed (a conflicting factory stays with the
    // caller).
    int  addTemplate(const std::string &name, kyrma::ManagedPtr<RecordTemplateFactory> *factory);
    int  replaceTemplate(const std::string                        &name,
                         kyrma::ManagedPtr<RecordTemplateFactory> *factory);
    int  removeTemplate(const std::string &name);
    bool hasTemplate(const std::string &name) const;

    // A section at `index` (0 .. numSections(); -1 with nothing done, and
    // logged, outside) over `table`; its rows are reported as inserted.
    // A cell cursor walking the records walks it only when it lies after
    // the cursor's place.
    int insertSection(int                                       index,
                      kyrma::ManagedPtr<RecordTemplateFactory>  defaultFactory,
                      Selectors                                 selectors,
                      kyrma::ManagedPtr<tukp::Table>            table);

    // Removes section `index` and reports one delete range (also of count
    // 0); -1 (logged) when there is no such section.  The cell cursors
    // walking the records let go of it first.
    int removeSection(int index);

    int numSections() const { return int(d_sections.size()); }
    int numRows() const { return d_numRows; }

    void beginTransaction();
    void endTransaction();
    bool isTransactionActive() const { return d_transactionActive; }

    void setEventListener(EventListener *listener) { d_listener_p = listener; }
    EventListener *eventListener() const { return d_listener_p; }

    void setInstrumentor(tukp::Instrumentor *instrumentor) override;

    void setUseGetColumnIndexFast(bool flag) { d_useGetColumnIndexFast = flag; }

    // The data-model context's split-transaction-scopes choice: separate
    // "endTransaction" scopes instead of one "transaction" scope.
    void setSplitTransactionScopes(bool flag) { d_splitTransactionScopes = flag; }

    // Property names: the first mapping of a name or an id stays.
    void registerPropertyName(std::string_view name, int id);
    std::pair<int, bool>              propertyId(std::string_view name) const;
    std::pair<std::string_view, bool> propertyName(int id) const;

    // The sections' reports.
    // `state`, a row of `section` (by address), is about to go
    // (`removed`), to take another template or to have its records made
    // anew: a cell cursor showing its cells lets go of it first.
    void rowGoing(const RecordTemplateTranslatorSection *section,
                  const void                            *state,
                  bool                                   removed) const
    {
        if (d_cursors) {
            tellRowGoing(section, state, removed);
        }
    }
    // `section` is about to delete, move or insert rows: the cell cursors
    // walking it note what they have still to come.
    void rowsChanging(const RecordTemplateTranslatorSection *section) const
    {
        if (d_cursors) {
            tellRowsChanging(section);
        }
    }
    void markSectionPending(const RecordTemplateTranslatorSection *section);
    void processSectionEvent(const RecordTemplateTranslatorSection *section,
                             const RecordEvent                     &event);

    // Hands out `count` consecutive record ids and returns the first: one
    // 64-bit counter for all sections, never reused.
    std::uint64_t allocateRecordIds(int count)
    {
        const std::uint64_t first = d_nextRecordId;
        d_nextRecordId += std::uint64_t(count > 0 ? count : 0);
        return first;
    }

    // What the cursors read.
    const std::vector<SectionEntry *> &sections() const { return d_sections; }

    // The pool the sections take their memory from, for the factories an
    // owner hands to `addTemplate`, `replaceTemplate` and `insertSection`
    // (and so their templates, expression sets and handles): their blocks
    // come back to it instead of the heap, and a source's set-up makes a few
    // chunks instead of a hundred small requests.  What is made from it
    // must go before the translator does; not thread-safe, as the rest.
    kyrma::Allocator *setupAllocator() { return &d_pool; }

    // The blocks of that pool handed out and not given back: the pool keeps
    // its chunks until the translator goes, so this, not the memory it
    // holds, tells whether what was made from it has gone again.
    std::int64_t numSetupBlocksInUse() const { return d_pool.numBlocksInUse(); }

  private:
    friend class RecordCellCursor;

    // A multipool allocator that counts its blocks in use (a
    // `kemma::MultipoolAllocator` with the count beside its pools: one
    // call a request, as there).
    class CountedPool : public kemma::ManagedAllocator {
      public:
        CountedPool(int               numPools,
                    size_type         maxChunkSize,
                    kyrma::Allocator *chunkAllocator,
                    kyrma::Allocator *basicAllocator);

        void *allocate(size_type size) override;
        void  deallocate(void *address) override;
        void  release() override;

        std::int64_t numBlocksInUse() const { return d_numBlocksInUse; }

      private:
        kemma::Multipool d_multipool;
        std::int64_t     d_numBlocksInUse = 0;
    };

    struct TemplateEntry {
        std::shared_ptr<kyrma::ManagedPtr<RecordTemplateFactory>> factory;
        int                                                       id = 0;
    };

    SectionEntry *entryOf(const RecordTemplateTranslatorSection *section) const;
    // A section reporting again before the combine (another section's
    // event still on the way): its reports folded into one, in their
    // order, so that the listener sees each change once.
    void          foldSectionEvent(SectionEntry *entry, const RecordEvent &event);
    void          combineSectionEvents(RecordEventBuilder *builder);
    void          beginDelivery();
    void          endDelivery();
    void          deliver(const RecordEvent &event);

    // The cell cursors walking the records now: a reader's callback may
    // remove or insert sections, renumber them or drop templates while one
    // walks, and each keeps its place: it lets go of a section before the
    // section goes, counts the sections before it and takes its section's
    // new offset, and finds the records still to come of its own section
    // again when that section's records change.
    void attachCursor(RecordCellCursor *cursor) const;
    void detachCursor(RecordCellCursor *cursor) const;
    // Tells the cursors that templates went (their kept answers go), and
    // that the sections' offsets changed.
    void forgetTemplates() const;
    void renumberCursors() const;
    void tellRowsChanging(const RecordTemplateTranslatorSection *section) const;
    void tellRowGoing(const RecordTemplateTranslatorSection *section,
                      const void                            *state,
                      bool                                   removed) const;

    kyrma::Allocator                    *d_allocator_p;
    kemma::SequentialAllocator           d_chunks;  // the pool's chunks
    CountedPool                          d_pool;  // before all it serves: goes last
    std::map<std::string, TemplateEntry> d_templates;
    std::vector<SectionEntry *>          d_sections;
    tukp::Instrumentor                  *d_instrumentor_p;
    int                                  d_nextTemplateId = 1;
    int                                  d_nextSectionId  = 1;
    int                                  d_numRows        = 0;
    std::uint64_t                        d_nextRecordId   = 0;
    EventListener                       *d_listener_p     = nullptr;
    // On the pool, as the names they point at: a source registers a dozen
    // names and two sections as it is set up, and their nodes were as many
    // small heap requests, each freed apart as it went.
    std::pmr::map<int, RecordTemplateTranslatorSection *> d_sectionsById;
    std::pmr::unordered_map<int, std::string_view>        d_namesById;
    std::pmr::map<std::string_view, int>                  d_idsByName;
    bool                                 d_transactionActive      = false;
    bool                                 d_useGetColumnIndexFast  = false;
    bool                                 d_splitTransactionScopes = false;
    RecordEventCollector                 d_transactionEvents;
    mutable RecordCellCursor            *d_cursors = nullptr;  // a list through the cursors
};

}  // namespace tujg

#endif
