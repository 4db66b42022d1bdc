/*
 * Turns cell definitions into shared cells, whose bags hold the properties, and a flat list of
 * nodes that say where the changing values come from. Control runs from addCell through buildCell,
 * which recurses into a switch's alternatives, to compileProperties, which recurses into nested
 * lists, and ends in addNode. Slot, switch and logical-row counters run on across cells, so the
 * order of addCell calls decides the numbers given out. createTemplate copies what has gathered so
 * far and may be called again after more cells are added.
 */
#include <tujg_basicrecordtemplatefactory.h>

#include <tukpi_nullinstrumentor.h>
#include <tukt_datumutil.h>

#include <mefma_taggedallocatorutil.h>

#include <kivl_log.h>
#include <kyrma_defaultallocator.h>

#include <cstddef>
#include <cstdio>
#include <memory_resource>

namespace tujg {

KIVL_LOG_SET_CATEGORY("tujg.BasicRecordTemplateFactory");

namespace {

const char k_LOGICAL_ROW_NUMBER_TEXT[] = "__logicalRowNumber";

// The nodes the list first takes room for: as many as stay below the C
// library's large requests (1 KiB), which first merge every small block
// freed before.  Grown one node at a time from none, a template of five
// cells moved its nodes four times and its last growth was such a request.
const std::size_t k_FIRST_NODES = 1000 / sizeof(BasicRecordTemplate__Node);

static_assert(k_FIRST_NODES >= 4, "the first room holds a few cells' nodes");

}  // namespace

// A negative row count becomes zero rows, after which addCell refuses every row. The instrumentor
// starts as the null one, so templates can be handed it without a check.
BasicRecordTemplateFactory::BasicRecordTemplateFactory(
                             int                                     numRows,
                             int                                     namespaceId,
                             kyrma::Allocator                       *allocator,
                             std::shared_ptr<tuzz::LumoEnvironment>  environment)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_environment(std::move(environment))
, d_namespaceId(namespaceId)
, d_rows(std::size_t(std::max(0, numRows)))
, d_nextColumn(std::size_t(std::max(0, numRows)), 0)
, d_instrumentor_p(tukpi::NullInstrumentorUtil::instance())
{}

void BasicRecordTemplateFactory::setInstrumentor(tukp::Instrumentor *instrumentor)
{
    d_instrumentor_p =
        instrumentor ? instrumentor : tukpi::NullInstrumentorUtil::instance();
}

int BasicRecordTemplateFactory::addCell(int row, const RecordTemplateCellDefinition &definition)
{
    if (row < 0 || row >= int(d_rows.size())) {
        KIVL_LOGF_ERROR("cell added to template row %d of %d", row, int(d_rows.size()));
        return -1;
    }
    kyrma::Allocator *tagged =
        mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p, "brt_cellSP");
    auto cell = std::allocate_shared<Cell>(std::pmr::polymorphic_allocator<Cell>(tagged));
    cell->row    = row;
    cell->column = d_nextColumn[std::size_t(row)];
    const int width = buildCell(cell.get(), definition);
    d_rows[std::size_t(row)].push_back(cell);
    d_nextColumn[std::size_t(row)] += width;
    // Counts cells added directly to a row; those inside a switch's alternatives are left out.
    ++d_numCells;
    if (cell->secondary) {
        d_anySecondary = true;
    }
    return 0;
}

// Fills the cell and returns how many columns it takes: 1 for a plain cell, the widest alternative
// for a switch, 0 for a switch without alternatives. The caller must have set row and column, from
// which the places of inner cells are derived.
int BasicRecordTemplateFactory::buildCell(Cell *cell, const RecordTemplateCellDefinition &definition)
{
    cell->typeIndex = definition.typeIndex;
    if (definition.kind != RecordTemplateCellDefinition::e_SWITCH) {
        cell->kind = Cell::e_PLAIN;
        cell->bag  = std::make_shared<tujt::PropertyBag>(d_allocator_p);
        compileProperties(cell, cell->bag.get(), "", definition.properties);
        return 1;
    }
    cell->kind        = Cell::e_SWITCH;
    cell->selector    = definition.selector;
    // Taken before the alternatives are built, so a switch nested in one of them gets a higher
    // index than the switch around it.
    cell->switchIndex = d_numSwitchCells++;
    kyrma::Allocator *tagged =
        mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p, "brt_dynamicCellSP");
    const int base     = d_nextSlot;
    int       maxSlot  = base;
    int       maxWidth = 0;
    for (std::size_t a = 0; a < definition.alternatives.size(); ++a) {
        // Each alternative starts again from the same slot. With base 1 and alternatives needing 2
        // and 3 slots, they take 1-2 and 1-3, maxSlot ends as 4 and the next cell starts there.
        d_nextSlot = base;
        cell->alternatives.emplace_back();
        int width = 0;
        for (const auto &subDefinition : definition.alternatives[a]) {
            auto sub = std::allocate_shared<Cell>(std::pmr::polymorphic_allocator<Cell>(tagged));
            sub->row              = cell->row;
            sub->column           = cell->column + width;
            // A plain pointer back, as the parent's list owns the inner cell; a shared one would
            // make a cycle that is never freed.
            sub->parent           = cell;
            sub->alternativeIndex = int(a);
            width += buildCell(sub.get(), subDefinition);
            if (sub->secondary) {
                cell->secondary = true;
            }
            cell->alternatives.back().push_back(std::move(sub));
        }
        maxSlot  = std::max(maxSlot, d_nextSlot);
        maxWidth = std::max(maxWidth, width);
    }
    // Only one alternative is active per row, so they share slots.
    d_nextSlot = maxSlot;
    return maxWidth;
}

// Gives the node the next slot and ties it to its property. The path is copied here, so setPath
// must have run before. The property is kept by address, so it must stay where it is when more are
// added to its bag.
void BasicRecordTemplateFactory::addNode(Cell *cell, tujt::Property *property, Node node)
{
    node.cell     = cell;
    node.property = property;
    node.path     = property->path();
    node.slot     = d_nextSlot++;
    if (d_nodes.capacity() == 0) {
        d_nodes.reserve(k_FIRST_NODES);
    }
    d_nodes.push_back(std::move(node));
}

// Adds the list's properties to the bag in order and makes the nodes that feed them. The counter
// starts at 0 for each list and advances once per added property, generated ones included: a true
// flag at "0" puts its row number at "1" and the next definition at "2".
void BasicRecordTemplateFactory::compileProperties(
                             Cell                                         *cell,
                             tujt::PropertyBag                            *bag,
                             const std::string                            &parentPath,
                             const RecordTemplatePropertyDefinition::List &list)
{
    typedef RecordTemplatePropertyDefinition Definition;
    int counter = 0;
    for (const Definition &definition : list) {
        if (definition.secondary) {
            cell->secondary = true;
        }
        const std::string path = parentPath + std::to_string(counter++);
        const auto       &wbc  = definition.writeBackColumn;
        const auto       &wbf  = definition.writeBackFormula;

        if (const auto *literal = std::get_if<Definition::Literal>(&definition.value)) {
            const kemd::Datum &value    = literal->value.datum();
            tujt::Property    *property = bag->add(
                tujt::Property(definition.nameIndex, value, wbc, wbf, d_allocator_p));
            property->setPath(path);
            if (definition.nameIndex == k_LOGICAL_ROW_FLAG) {
                // An undetermined truth value counts as false: the flag property stays, but no row
                // is counted and no number added.
                const auto truth = tukt::DatumUtil::truthValue(value);
                if (!truth.undetermined && truth.value) {
                    // Raised before the text is made, so counting from none the first flag gives
                    // "+ 1-1", an offset of 0, and the second "+ 2-1".
                    ++d_numLogicalRows;
                    tujt::Property *number = bag->add(tujt::Property(
                        k_LOGICAL_ROW, kemd::Datum::createInteger(-1), wbc, wbf,
                        d_allocator_p));
                    number->setPath(parentPath + std::to_string(counter++));
                    char text[64];
                    std::snprintf(text, sizeof text, "%s + %d-1", k_LOGICAL_ROW_NUMBER_TEXT,
                                  d_numLogicalRows);
                    Node node;
                    node.kind       = Node::e_EXPRESSION;
                    node.expression = text;
                    addNode(cell, number, std::move(node));
                    d_usesLogicalRowNumber = true;
                }
            }
            else if (definition.nameIndex == k_LOGICAL_ROW_COUNT) {
                if (auto count = tukt::DatumUtil::asInt(value)) {
                    // Replaces the count rather than adding to it, so order matters: after a
                    // literal 5 the next true flag is numbered 6. A value that gives no integer
                    // leaves the count alone.
                    d_numLogicalRows = *count;
                }
            }
        }
        else if (const auto *nested = std::get_if<Definition::Nested>(&definition.value)) {
            tujt::PropertyBag empty(d_allocator_p);
            tujt::Property   *property =
                bag->add(tujt::Property(definition.nameIndex, empty, wbc, wbf));
            property->setPath(path);
            // A null list leaves an empty bag. Otherwise the property's own bag is filled, since
            // nodes keep addresses into it and the local empty one ends with this branch.
            if (*nested) {
                compileProperties(cell, property->bag(), path + "/", **nested);
            }
        }
        else if (const auto *expression =
                     std::get_if<RecordTemplateExpressionDefinition>(&definition.value)) {
            tujt::Property *property = bag->add(tujt::Property(
                definition.nameIndex, kemd::Datum::createNull(), wbc, wbf, d_allocator_p));
            property->setPath(path);
            // A column index given beside a text makes two nodes for one property, the column's
            // first, each with its own slot.
            if (const int *column = std::get_if<int>(&expression->extra)) {
                Node node;
                node.kind   = Node::e_COLUMN;
                node.column = *column;
                addNode(cell, property, std::move(node));
            }
            // The text wins over a string in extra, which is used when the text is empty. With an
            // empty text and no extra the property gets no node.
            if (!expression->text.empty()) {
                Node node;
                node.kind       = Node::e_EXPRESSION;
                node.expression = expression->text;
                addNode(cell, property, std::move(node));
                if (expression->text.find(k_LOGICAL_ROW_NUMBER_TEXT) != std::string::npos) {
                    d_usesLogicalRowNumber = true;
                }
            }
            else if (const std::string *fallback =
                         std::get_if<std::string>(&expression->extra)) {
                Node node;
                node.kind       = Node::e_EXPRESSION;
                node.expression = *fallback;
                addNode(cell, property, std::move(node));
            }
        }
        else if (const auto *binding =
                     std::get_if<Definition::ColumnBinding>(&definition.value)) {
            tujt::Property *property = bag->add(tujt::Property(
                definition.nameIndex, kemd::Datum::createNull(), wbc, wbf, d_allocator_p));
            property->setPath(path);
            Node node;
            if (const int *column = std::get_if<int>(&binding->column)) {
                node.kind   = Node::e_COLUMN;
                node.column = *column;
            }
            else {
                node.kind       = Node::e_COLUMN_NAME;
                node.columnName = std::get<std::string>(binding->column);
            }
            addNode(cell, property, std::move(node));
        }
        else {
            // No value given: a null property without a node.
            tujt::Property *property = bag->add(tujt::Property(
                definition.nameIndex, kemd::Datum::createNull(), wbc, wbf, d_allocator_p));
            property->setPath(path);
        }
    }
}

kyrma::ManagedPtr<RecordTemplate> BasicRecordTemplateFactory::createTemplate()
{
    BasicRecordTemplate::Config config;
    config.environment            = d_environment;
    // Copies the lists of cell pointers, not the cells: templates share cells and bags with each
    // other and the factory, yet a later addCell does not lengthen the rows of an earlier
    // template.
    config.rows                   = d_rows;
    // The copied nodes still point into the shared cells, which the template's own rows keep
    // alive.
    config.nodes                  = d_nodes;
    config.numLogicalRows         = d_numLogicalRows;
    config.numCells               = d_numCells;
    config.numSwitchCells         = d_numSwitchCells;
    config.extraExpressions       = d_extraExpressions;
    config.anySecondary           = d_anySecondary;
    config.usesLogicalRowNumber   = d_usesLogicalRowNumber;
    config.useGetColumnIndexFast  = d_useGetColumnIndexFast;
    config.splitTransactionScopes = d_splitTransactionScopes;
    config.sharesPrograms         = d_sharesPrograms;
    config.namespaceId            = d_namespaceId;
    kyrma::Allocator *allocator =
        mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p, "brt");
    auto result = kyrma::ManagedPtrUtil::make<BasicRecordTemplate>(
        allocator, std::move(config), d_allocator_p);
    result->setInstrumentor(d_instrumentor_p);
    return kyrma::ManagedPtr<RecordTemplate>(std::move(result));
}

}  // namespace tujg
