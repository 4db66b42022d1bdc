#ifndef INCLUDED_TUJG_TESTRECORDTEMPLATE
#define INCLUDED_TUJG_TESTRECORDTEMPLATE

// A record template for tests of what drives templates (sections,
// translators, cursors): a fixed number of records and logical rows, the
// columns its content and its switch cells read, and one cell per record
// (type `typeIndex`, template row k, column 0, a bag holding the value of
// the first content column).  The cell iterator honours the changed-only
// flag through the dirty-column mask and the known columns; calls are
// counted so that tests can see what was asked.
//
// Thread safety: none; tests only.
//
//   tujg::TestRecordTemplateFactory factory({2, 0, {1}});
//   kyrma::ManagedPtr<tujg::RecordTemplate> t = factory.createTemplate();

#include <tujg_recordtemplate.h>
#include <tujg_recordtemplatefactory.h>

#include <tujt_propertybag.h>

#include <memory>
#include <vector>

namespace tujg {

struct TestRecordTemplateConfig {
    int              numRecords     = 1;
    int              numLogicalRows = 0;
    std::vector<int> contentColumns;   // what `readsColumns` answers from
    std::vector<int> switchColumns;    // give the selector column counts
    bool             usesLogicalRow = false;
    int              typeIndex      = 1;
    int              numTypes       = 1;  // types the type iterator lists
    bool             matchesFilter  = true;
};

class TestRecordTemplate : public RecordTemplate {
  public:
    struct Counters {
        int updateSelections = 0;
        int clearValueCache  = 0;
        int setTable         = 0;
    };

    TestRecordTemplate(const TestRecordTemplateConfig &config,
                       std::shared_ptr<Counters>       counters);

    void setTable(const tukp::Table *table) override;
    const std::vector<int>           &secondaryColumns() const override;
    const std::vector<std::uint16_t> &secondaryColumnCounts() const override;
    void clearValueCache(const std::shared_ptr<ValueCache> &cache) override;
    void applyEdits(int, int, int, const Edits &) override {}
    bool updateSelections(std::shared_ptr<SelectionCache> *cache,
                          int                              row,
                          int                              logicalRow) override;
    int  numRecords() const override { return d_config.numRecords; }
    int  numLogicalRows() const override { return d_config.numLogicalRows; }
    void initRecord(int *numRecords, RecordTemplateCellSink *, int, int,
                    std::shared_ptr<ValueCache> *, const std::shared_ptr<SelectionCache> &,
                    int, bool, bool) override;
    void updateCells(int *numRecords, RecordTemplateCellSink *, int, int,
                     const std::uint32_t *, int, std::shared_ptr<ValueCache> *,
                     const std::shared_ptr<SelectionCache> &, int, bool, bool) override;
    void invalidateColumn(int, const std::shared_ptr<ValueCache> &,
                          const std::shared_ptr<SelectionCache> &) override {}
    kyrma::ManagedPtr<RecordTemplateIterator> createIterator(
                          int                                    firstRecord,
                          int                                    endRecord,
                          int                                    row,
                          const std::uint32_t                   *mask,
                          int                                    maskWords,
                          std::shared_ptr<ValueCache>           *valueCache,
                          const std::shared_ptr<SelectionCache> &selectionCache,
                          SlotStates                            *slotStates,
                          const ColumnSet                       &knownColumns,
                          int                                    logicalRow,
                          const CellFilter                      &filter,
                          const std::string                     &filterKey,
                          bool                                   onlyChanged,
                          kyrma::Allocator                      *allocator) override;
    kyrma::ManagedPtr<RecordTemplateTypeIterator> createTypeIterator(
                                          kyrma::Allocator *allocator) override;
    bool reservedQuery(int) const override { return false; }
    const std::vector<std::uint16_t> &selectorColumnCounts() const override;
    bool hasMatchingCell(const CellFilter &filter,
                         const std::shared_ptr<SelectionCache> &) override;
    bool readsColumns(int first, int count) const override;
    bool usesLogicalRowNumber() const override { return d_config.usesLogicalRow; }

    // The logical row of the last iterator made.
    int lastLogicalRow() const { return d_lastLogicalRow; }

  private:
    TestRecordTemplateConfig   d_config;
    std::shared_ptr<Counters>  d_counters;
    const tukp::Table         *d_table_p = nullptr;
    std::vector<int>           d_noColumns;
    std::vector<std::uint16_t> d_noCounts;
    std::vector<std::uint16_t> d_selectorCounts;
    int                        d_lastLogicalRow = -1;
};

class TestRecordTemplateFactory : public RecordTemplateFactory {
  public:
    explicit TestRecordTemplateFactory(const TestRecordTemplateConfig &config);

    kyrma::ManagedPtr<RecordTemplate> createTemplate() override;

    // Counts shared by every template made.
    const TestRecordTemplate::Counters &counters() const { return *d_counters; }

  private:
    TestRecordTemplateConfig                       d_config;
    std::shared_ptr<TestRecordTemplate::Counters>  d_counters;
};

}  // namespace tujg

#endif
