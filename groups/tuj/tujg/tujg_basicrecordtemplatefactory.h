#ifndef INCLUDED_TUJG_BASICRECORDTEMPLATEFACTORY
#define INCLUDED_TUJG_BASICRECORDTEMPLATEFACTORY

// Compiles a template definition, cell by cell, into a tree of shared
// cells and dynamic nodes once, then stamps out templates that share the
// cells and copy the rest.  Property paths ("0", "2/0") name each
// property's place in its cell; a true logical-row flag (name 80) adds a
// logical-row number property (name 110) fed by "__logicalRowNumber + k-1",
// and a literal logical-row count (name 147) sets the count.
//
// Thread safety: none; the script thread.
//
//   tujg::BasicRecordTemplateFactory factory(1, namespaceId, nullptr, env);
//   factory.addCell(0, cellDefinition);
//   kyrma::ManagedPtr<tujg::RecordTemplate> t = factory.createTemplate();

#include <tujg_basicrecordtemplate.h>
#include <tujg_recordtemplatecelldefinition.h>
#include <tujg_recordtemplatefactory.h>

#include <tukp_instrumentabletable.h>

#include <memory>
#include <vector>

namespace tujg {

class BasicRecordTemplateFactory : public RecordTemplateFactory,
                                   public tukp::InstrumentableTable {
  public:
    // Fixed property names the templates give meaning to.
    enum {
        k_CELL_ID           = 79,
        k_LOGICAL_ROW_FLAG  = 80,
        k_LOGICAL_ROW       = 110,
        k_LOGICAL_ROW_COUNT = 147
    };

    BasicRecordTemplateFactory(int                                     numRows,
                               int                                     namespaceId,
                               kyrma::Allocator                       *allocator,
                               std::shared_ptr<tuzz::LumoEnvironment>  environment);

    void setUseGetColumnIndexFast(bool flag) { d_useGetColumnIndexFast = flag; }

    // The data-model context's split-transaction-scopes choice, handed to
    // the templates made afterwards.
    void setSplitTransactionScopes(bool flag) { d_splitTransactionScopes = flag; }

    // Whether the templates made afterwards share their expressions'
    // programs through the process's cache whatever the factory's
    // allocator is (`jatw::ExpressionSet::setSharesPrograms`): for a
    // factory on a pool of its owner's.
    void setSharesPrograms(bool flag) { d_sharesPrograms = flag; }

    // Compiles `definition` and appends it to template row `row`; 0, or -1
    // (nothing changed, logged) when the row is out of range.
    int addCell(int row, const RecordTemplateCellDefinition &definition);

    kyrma::ManagedPtr<RecordTemplate> createTemplate() override;

    void setInstrumentor(tukp::Instrumentor *instrumentor) override;

    // What tests and readers look at.
    const BasicRecordTemplate::Rows &rows() const { return d_rows; }
    const std::vector<BasicRecordTemplate__Node> &nodes() const { return d_nodes; }
    int  numLogicalRows() const { return d_numLogicalRows; }
    int  numCells() const { return d_numCells; }
    int  numSwitchCells() const { return d_numSwitchCells; }
    int  nextSlot() const { return d_nextSlot; }
    bool anySecondary() const { return d_anySecondary; }
    bool usesLogicalRowNumber() const { return d_usesLogicalRowNumber; }
    const std::vector<int> &nextColumn() const { return d_nextColumn; }

  private:
    typedef BasicRecordTemplate__Cell Cell;
    typedef BasicRecordTemplate__Node Node;

    int  buildCell(Cell *cell, const RecordTemplateCellDefinition &definition);
    void compileProperties(Cell                                         *cell,
                           tujt::PropertyBag                            *bag,
                           const std::string                            &parentPath,
                           const RecordTemplatePropertyDefinition::List &list);
    void addNode(Cell *cell, tujt::Property *property, Node node);

    kyrma::Allocator                      *d_allocator_p;
    std::shared_ptr<tuzz::LumoEnvironment> d_environment;
    int                                    d_namespaceId;
    BasicRecordTemplate::Rows              d_rows;
    std::vector<Node>                      d_nodes;
    std::vector<int>                       d_nextColumn;
    int                                    d_numCells       = 0;
    int                                    d_nextSlot       = 0;
    int                                    d_numSwitchCells = 0;
    int                                    d_numLogicalRows = 0;
    BasicRecordTemplate::ExtraExpressions  d_extraExpressions;
    bool                                   d_anySecondary          = false;
    bool                                   d_usesLogicalRowNumber  = false;
    bool                                   d_useGetColumnIndexFast = false;
    bool                                   d_splitTransactionScopes = false;
    bool                                   d_sharesPrograms = false;
    tukp::Instrumentor                    *d_instrumentor_p;
};

}  // namespace tujg

#endif
