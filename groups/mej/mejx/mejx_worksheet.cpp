/*
 * Implements a script table whose own columns and named variables are computed from formulas,
 * optionally placed behind the columns of a base table. The worksheet keeps a raw pointer to a
 * transformer that belongs to an environment entry, and the entry lives as long as the installed
 * table, whose deleter destroys it. Script calls open a recording frame, write their arguments,
 * check the transaction state and the coordinates, and only then reach the transformer. Base
 * columns come first and are closed to formulas and structural edits, so most checks rest on the
 * number of base columns. After `releaseTable` the pointer is null, and the methods treat the
 * table as empty.
 */
#include <mejx_worksheet.h>

#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <mejgc_model.h>
#include <mejt_modeloptions.h>

#include <tuzw_worksheettabletransformer.h>
#include <tuzz_lumoenvironment.h>

#include <ryhqiv_neighborhood.h>
#include <rywqiv_namespace.h>

#include <tukp_instrumentorarguments.h>
#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zuku_callutil.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>
#include <kyrma_managedptr.h>

#include <map>
#include <string>
#include <vector>

namespace mejx {
namespace {

KIVL_LOG_SET_CATEGORY("mejx.Worksheet");

typedef mejpi::TableAdapters Adapters;

// This helper and the two after it do nothing when the frame has no arguments, so callers can use
// them at any recording level without a test of their own.
void sheetWriteInt(mejpi::CallFrame *frame, const char *name, int value)
{
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writer()->writeInt(name, value);
    }
}

void sheetWriteText(mejpi::CallFrame *frame, const char *name, std::string_view value)
{
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writer()->writeString(name, value);
    }
}

void sheetWriteBool(mejpi::CallFrame *frame, const char *name, bool value)
{
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writer()->writeBool(name, value);
    }
}

void sheetSetText(kemd::ManagedDatum *result, std::string_view text)
{
    // The text is copied with the result's allocator, so it may come from a local string. An empty
    // text is still passed on as a string and not turned into null.
    result->adopt(kemd::Datum::copyString(text.data(), int(text.size()),
                                          result->allocator()));
}

// The formula texts reach the engine as C strings.
std::string sheetText(std::string_view text)
{
    // A string view need not end in a null character, hence the copy. Callers take `c_str()` of
    // the temporary inside the call expression, which keeps it alive until the engine call
    // returns; the pointer must not be stored.
    return std::string(text);
}

// Destroys an environment entry made from `allocator` (the deleter of the
// worksheet's underlying table).
void destroySheetEntry(void *object, void *allocator)
{
    // Gets both pointers untyped from the managed pointer's deleter. `allocator` must be the one
    // the entry was made from, as the memory goes back to it after the destructor has run.
    WorksheetEnvironmentEntry *entry = static_cast<WorksheetEnvironmentEntry *>(object);
    kyrma::Allocator          *from  = static_cast<kyrma::Allocator *>(allocator);
    entry->~WorksheetEnvironmentEntry();
    from->deallocate(entry);
}

}  // namespace

// ---------------------------------------------------------------------------
//                          WorksheetEnvironmentEntry
// ---------------------------------------------------------------------------

WorksheetEnvironmentEntry::WorksheetEnvironmentEntry(
                         std::shared_ptr<tuzz::LumoEnvironment> environment,
                         std::string_view                       name,
                         kyrma::ManagedPtr<tukp::Table>         base,
                         kyrma::Allocator                      *allocator)
: d_allocator_p(allocator)
, d_environment(environment
                    ? std::move(environment)
                    : std::make_shared<tuzz::LumoEnvironment>(
                          tuzz::LumoEnvironment::Config()))
, d_name(name, allocator)
, d_position_p(nullptr)
, d_listed(false)
, d_registered(false)
{
    // By now the environment is never null: without one from the caller, the entry has made its
    // own with a default configuration.
    ryhqiv::Neighborhood &neighborhood = d_environment->neighborhood();
    // Made before anything is registered, because the namespace and the environment are both given
    // its address. It takes over `base`, which is empty for a worksheet without a base table.
    d_transformer = kyrma::ManagedPtrUtil::make<tuzw::WorksheetTableTransformer>(
        allocator, &neighborhood, neighborhood.rootNamespaceId(), 0, false,
        allocator, std::move(base));
    // A worksheet with an empty name skips the namespace but is still added to the environment's
    // computables below.
    if (!d_name.empty()) {
        // A taken name leaves the worksheet unregistered, without error.
        d_registered = neighborhood.namespaces().addVariable(
            neighborhood.rootNamespaceId(), d_name,
            static_cast<rywqiv::Variable *>(d_transformer.get()));
        if (!d_registered) {
            KIVL_LOGF_INFO("worksheet name '%s' is taken; not registered",
                           d_name.c_str());
        }
    }
    // The returned position is the handle for taking the transformer out again, so it has to be
    // kept until the destructor.
    d_position_p = d_environment->addComputable(d_transformer.get());
    d_listed     = true;
}

WorksheetEnvironmentEntry::~WorksheetEnvironmentEntry()
{
    // Undoes the constructor. Removal goes by name alone, so the flag matters: if two worksheets
    // named "a" share an environment, the second is not registered, and destroying it must leave
    // the first one's entry in place.
    if (d_registered) {
        // Only our own registration: the name may belong to another object.
        ryhqiv::Neighborhood &neighborhood = d_environment->neighborhood();
        neighborhood.namespaces().removeVariable(neighborhood.rootNamespaceId(),
                                                 d_name);
        d_registered = false;
    }
    if (d_listed) {
        d_environment->removeComputable(d_position_p);
        d_listed = false;
    }
    // Comes last, after the namespace and the environment have let go of the transformer's
    // address; otherwise they would briefly refer to a destroyed object.
    d_transformer.reset();
}

// ---------------------------------------------------------------------------
//                                  Worksheet
// ---------------------------------------------------------------------------

Worksheet::Worksheet(zukp::Engine     *engine,
                     mejgc::Context   *context,
                     mejgc::Model     *model,
                     std::string_view  name,
                     mejgc::Table     *base,
                     kyrma::Allocator *basicAllocator)
: MutableTablePartialImp(engine, context, model, name,
                         base ? k_BASE_TYPE_NAME : k_CLASS_NAME, basicAllocator)
, d_transformer_p(nullptr)
, d_variableNames(allocator())
{
    // Has to precede the frame, which reads the level and session that this call sets up.
    initRecording();
    ViewConstructionFrame frame(*this, base ? k_BASE_TYPE_NAME : k_CLASS_NAME, base);
    if (base) {
        ViewFrame::checkBases(*this, {base});
    }
    kyrma::Allocator *allocator = this->allocator();
    // Null without a model. The entry then creates an environment for this worksheet alone, so
    // formulas there do not share names with other tables.
    std::shared_ptr<tuzz::LumoEnvironment> environment =
        model ? model->environment() : nullptr;
    kyrma::ManagedPtr<WorksheetEnvironmentEntry> entry =
        kyrma::ManagedPtrUtil::make<WorksheetEnvironmentEntry>(
            allocator, std::move(environment), name,
            ViewFrame::baseTable(base, allocator), allocator);
    // Read while `entry` still owns the object, since the managed pointer is empty after the
    // release below.
    d_transformer_p = entry->transformer();
    // Gives up the managed pointer's ownership. From here the deleter passed to `setTable` is what
    // destroys the entry.
    WorksheetEnvironmentEntry *owner = entry.release().first;
    // The pointer refers to the transformer but its deleter gets the entry. Dropping the table
    // therefore runs the entry's destructor, which unregisters the transformer before destroying
    // it.
    setTable(kyrma::ManagedPtr<tukp::MutableTable>(
        d_transformer_p,
        kyrma::ManagedPtrDeleter(owner, allocator, &destroySheetEntry)));
    if (base) {
        ViewFrame::addBases(this, {base});
    }
}

// Nothing is deleted here: `d_transformer_p` does not own its target, which goes with the entry
// when the installed table is dropped.
Worksheet::~Worksheet() = default;

void Worksheet::blueprint(zukt::Blueprint *blueprint)
{
    typedef Worksheet W;
    // Must stay ahead of the four structural edits, which are added again under the same script
    // names. In the other order the unguarded versions would be the ones added last.
    registerScriptMethods(blueprint);
    // The structural edits replace the plain ones of writable tables.
    blueprint->addMethod("insertColumn", Adapters::bindMethod(&W::guardedInsertColumn));
    blueprint->addMethod("moveColumn", Adapters::bindMethod(&W::guardedMoveColumn));
    blueprint->addMethod("moveColumns", Adapters::bindMethod(&W::guardedMoveColumns));
    blueprint->addMethod("removeColumns", Adapters::bindMethod(&W::guardedRemoveColumns));
    // One script class name serves both forms. `k_BASE_TYPE_NAME` is used only at construction,
    // for a worksheet over a base.
    blueprint->setName(k_CLASS_NAME);
    blueprint->addMethod("setCellFormula", Adapters::bindMethod(&W::setCellFormula));
    blueprint->addMethod("clearCell", Adapters::bindMethod(&W::clearCell));
    blueprint->addMethod("setColumnFormula", Adapters::bindMethod(&W::setColumnFormula));
    blueprint->addMethod("setVariable", Adapters::bindMethod(&W::setVariable));
    blueprint->addMethod("getVariableValue", Adapters::bindMethod(&W::getVariableValue));
    blueprint->addMethod("getVariables", Adapters::bindMethod(&W::getVariables));
    blueprint->addMethod("isWorksheetColumn", Adapters::bindMethod(&W::isWorksheetColumn));
    blueprint->addMethod("getColumnFormula", Adapters::bindMethod(&W::getColumnFormula));
    blueprint->addMethod("getCellFormula", Adapters::bindMethod(&W::getCellFormula));
    blueprint->addMethod("forceCompute", Adapters::bindMethod(&W::forceCompute));
    blueprint->addMethod("setColumnImmediateCompute",
                         Adapters::bindMethod(&W::setColumnImmediateCompute));
}

// Binary search that relies on the base columns being one unbroken run from 0. With 5 columns of
// which 2 are base, column 2 is tested first and is not one, so `high` becomes 2; column 1 is one,
// so `low` becomes 2 and the answer is 2.
int Worksheet::numBaseColumns() const
{
    if (!d_transformer_p) {
        return 0;
    }
    // Base columns come first: the first column that is not one.
    int low  = 0;
    int high = d_transformer_p->numColumns();
    // Every column below `low` is a base column and none from `high` on is, so the two meet at the
    // count. With no base columns that is 0.
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (d_transformer_p->isBaseColumn(middle)) {
            low = middle + 1;
        }
        else {
            high = middle;
        }
    }
    return low;
}

std::string Worksheet::cellCheck(int row, int column) const
{
    // A released table counts as 0 by 0, so each coordinate fails here and callers never go on to
    // a null transformer.
    const int rows    = d_transformer_p ? d_transformer_p->numRows() : 0;
    const int columns = d_transformer_p ? d_transformer_p->numColumns() : 0;
    if (row < 0 || row >= rows || column < 0 || column >= columns) {
        return "coordinate (" + std::to_string(row) + ", " + std::to_string(column) +
               ") is out of bounds!   this.numRows === " + std::to_string(rows) +
               " and  this.numColumns === " + std::to_string(columns);
    }
    // Inside the table the column must also be a worksheet column. With 2 base columns, cell (0,
    // 1) passes the bounds and is refused here. An empty string means that the cell can be used.
    return worksheetColumnCheck(column);
}

// On false the error is already in `*result` and the caller has to return at once. The answer
// depends on the coordinates only; the transaction check does not feed into it.
bool Worksheet::checkCell(kemd::ManagedDatum *result, int row, int column)
{
    checkNotInTransaction();
    const std::string failure = cellCheck(row, column);
    if (!failure.empty()) {
        zuku::CallUtil::setUnspecifiedError(result, failure);
        return false;
    }
    return true;
}

std::string Worksheet::worksheetColumnCheck(int column) const
{
    // Out-of-range columns and a released table get the same text as a base column, since all of
    // them fail this test.
    if (inWorksheetColumns(column)) {
        return std::string();
    }
    return "'column', " + std::to_string(column) + " is not a worksheet column!";
}

bool Worksheet::inWorksheetColumns(int column) const
{
    // The null test comes first because the last operand uses the pointer. The range is half open:
    // with 2 base columns out of 5, columns 2, 3 and 4 qualify.
    return d_transformer_p && column >= numBaseColumns() &&
           column < d_transformer_p->numColumns();
}

void Worksheet::setCellFormula(kemd::ManagedDatum *result,
                               int                 row,
                               int                 column,
                               std::string_view    formula)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setCellFormula");
    // Arguments are written before the checks, so the record of a refused call still shows what
    // was asked for.
    sheetWriteInt(&frame, "row", row);
    sheetWriteInt(&frame, "column", column);
    sheetWriteText(&frame, "formula", formula);
    if (!checkCell(result, row, column)) {
        return;
    }
    d_transformer_p->setCellFormula(row, column, sheetText(formula).c_str());
}

void Worksheet::clearCell(kemd::ManagedDatum *result, int row, int column)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "clearCell");
    sheetWriteInt(&frame, "row", row);
    sheetWriteInt(&frame, "column", column);
    if (!checkCell(result, row, column)) {
        return;
    }
    d_transformer_p->clearCell(row, column);
}

void Worksheet::setColumnFormula(kemd::ManagedDatum *result,
                                 int                 column,
                                 std::string_view    formula)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setColumnFormula");
    sheetWriteInt(&frame, "column", column);
    sheetWriteText(&frame, "formula", formula);
    checkNotInTransaction();
    // No row is involved, so only the column is checked. Success also implies that the transformer
    // is there.
    const std::string failure = worksheetColumnCheck(column);
    if (!failure.empty()) {
        zuku::CallUtil::setUnspecifiedError(result, failure);
        return;
    }
    d_transformer_p->setColumnFormula(column, sheetText(formula).c_str());
}

void Worksheet::setVariable(std::string_view name, std::string_view formula)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setVariable");
    sheetWriteText(&frame, "name", name);
    sheetWriteText(&frame, "formula", formula);
    checkNotInTransaction();
    // This method has no result to put an error in, so on a released table it returns without a
    // message and without remembering the name.
    if (!d_transformer_p) {
        return;
    }
    d_transformer_p->setCellVariable(name, sheetText(formula).c_str());
    // Lets `getVariableValue` recognize the name. Setting a known variable again changes its
    // formula and adds no second name.
    d_variableNames.emplace(name);
}

const kemd::Datum &Worksheet::getVariableValue(kemd::ManagedDatum *result,
                                               std::string_view    name)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "getVariableValue");
    sheetWriteText(&frame, "name", name);
    checkNotInTransaction();
    // The lookup needs a key of the stored string type, so the view is copied first.
    const std::pmr::string key(name, d_variableNames.get_allocator());
    // Only names given to `setVariable` on this worksheet are accepted, and `releaseTable` forgets
    // them. The transformer is not asked about any other name.
    if (!d_transformer_p || d_variableNames.find(key) == d_variableNames.end()) {
        zuku::CallUtil::setUnspecifiedError(
            result, "variable name, '" + std::string(name) + "' does not exist");
        return result->datum();
    }
    // A known variable for which the transformer gives no value yields a cleared result and not an
    // error.
    if (!d_transformer_p->getVariableValue(result, name)) {
        result->clear();
    }
    return result->datum();
}

const kemd::Datum &Worksheet::getVariables(kemd::ManagedDatum *result)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "getVariables");
    checkNotInTransaction();
    std::map<std::string, std::string> variables;
    if (d_transformer_p) {
        // The list comes from the transformer and not from `d_variableNames`, which holds names
        // without their formulas. A released table gives an empty map.
        d_transformer_p->getVariables(&variables);
    }
    kemd::DatumMapOwningKeysBuilder builder(0, 0, result->allocator());
    for (const auto &[name, text] : variables) {
        // Copied with the result's allocator because `variables` is gone when the method returns,
        // while the committed map is kept by `result`.
        builder.pushBack(name, kemd::Datum::copyString(text, result->allocator()));
    }
    result->adopt(builder.sortAndCommit());
    return result->datum();
}

bool Worksheet::isWorksheetColumn(int column)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "isWorksheetColumn");
    sheetWriteInt(&frame, "column", column);
    checkNotInTransaction();
    // A column outside the table is answered with false and is not an error, unlike in the formula
    // methods.
    return inWorksheetColumns(column);
}

// Tells three cases apart. With 5 columns of which 2 are base, column 5 is an error, column 1
// gives null because it is a base column, and column 3 gives its formula, or null if the text is
// empty.
const kemd::Datum &Worksheet::getColumnFormula(kemd::ManagedDatum *result, int column)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "getColumnFormula");
    sheetWriteInt(&frame, "column", column);
    checkNotInTransaction();
    const int columns = d_transformer_p ? d_transformer_p->numColumns() : 0;
    if (column < 0 || column >= columns) {
        zuku::CallUtil::setUnspecifiedError(
            result, "column " + std::to_string(column) +
                        " is out of bounds!   this.numColumns === " +
                        std::to_string(columns));
        return result->datum();
    }
    std::string text;
    if (inWorksheetColumns(column)) {
        d_transformer_p->getColumnFormula(&text, column);
    }
    if (text.empty()) {
        result->adopt(kemd::Datum::createNull());
    }
    else {
        sheetSetText(result, text);
    }
    return result->datum();
}

const kemd::Datum &Worksheet::getCellFormula(kemd::ManagedDatum *result,
                                             int                 row,
                                             int                 column)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "getCellFormula");
    sheetWriteInt(&frame, "row", row);
    sheetWriteInt(&frame, "column", column);
    // Stricter than `getColumnFormula`: a cell in a base column is an error here, and that error
    // is what the returned datum holds.
    if (!checkCell(result, row, column)) {
        return result->datum();
    }
    std::string text;
    d_transformer_p->getCellFormula(&text, row, column);
    // An empty text is returned as an empty string, where `getColumnFormula` would return null.
    sheetSetText(result, text);
    return result->datum();
}

void Worksheet::forceCompute()
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "forceCompute");
    checkNotInTransaction();
    // The local shared pointer keeps the environment alive while `compute` uses its error sink. It
    // is taken from the model, so a worksheet without a model computes nothing here, even though
    // its entry made its own environment.
    std::shared_ptr<tuzz::LumoEnvironment> environment =
        model() ? model()->environment() : nullptr;
    if (!environment || !d_transformer_p) {
        return;  // a released model computes nothing
    }
    d_transformer_p->compute(environment->errorSink());
}

// Reports through the call context, as it has no result datum. The model's option is tested before
// the column, so without that option a wrong column gets the option's message.
void Worksheet::setColumnImmediateCompute(zukt::CallContext *context,
                                          int                column,
                                          bool               immediateCompute)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setColumnImmediateCompute");
    sheetWriteInt(&frame, "column", column);
    sheetWriteBool(&frame, "immediateCompute", immediateCompute);
    checkNotInTransaction();
    if (!model() || !model()->options().immediateCompute) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "`hasImmediateCompute` wasn'tspecified at create time of "
                          "thistable's model");
        return;
    }
    const std::string failure = worksheetColumnCheck(column);
    if (!failure.empty()) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, failure);
        return;
    }
    d_transformer_p->setColumnImmediateCompute(column, immediateCompute);
}

// Common end of the guarded edits. They open no frame before calling it, so a refused edit is
// recorded here under its script name, without arguments.
void Worksheet::refuseEdit(kemd::ManagedDatum *result,
                           const char         *label,
                           const std::string  &text)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, label);
    // The precision is passed along because `name()` is given as a size and a pointer, with no
    // terminating null character assumed.
    KIVL_LOGF_WARN("worksheet '%.*s': %s refused on base columns",
                   int(name().size()), name().data(), label);
    zuku::CallUtil::setUnspecifiedError(result, text);
}

void Worksheet::guardedInsertColumn(kemd::ManagedDatum *result,
                                    int                 column,
                                    std::string_view    name,
                                    int                 type)
{
    const int base = numBaseColumns();
    // Refuses only positions in front of a base column. With 2 base columns, 0 and 1 are refused,
    // while 2 is the first worksheet position and is passed on. Negative and too large values are
    // left to `insertColumn`. When the test holds, `base` is above 0, so the transformer is not
    // null.
    if (column >= 0 && column < base) {
        refuseEdit(result, "insertColumn",
                   "'column' is out of bounds!  column === " + std::to_string(column) +
                       ", this.numColumns === " +
                       std::to_string(d_transformer_p->numColumns()));
        return;
    }
    insertColumn(result, column, name, type);
}

void Worksheet::guardedMoveColumn(kemd::ManagedDatum *result,
                                  int                 column,
                                  int                 destination)
{
    const int base = numBaseColumns();
    // Either end is enough to refuse: moving a base column away or placing a column among them
    // would break the unbroken run that `numBaseColumns` searches.
    if ((column >= 0 && column < base) || (destination >= 0 && destination < base)) {
        refuseEdit(result, "moveColumn",
                   "'column'/'destination' is out of bounds!  column == " +
                       std::to_string(column) + ", destination == " +
                       std::to_string(destination) + ", this.numColumns === " +
                       std::to_string(d_transformer_p->numColumns()));
        return;
    }
    moveColumn(result, column, destination);
}

void Worksheet::guardedMoveColumns(kemd::ManagedDatum *result,
                                   int                 destination,
                                   int                 source,
                                   int                 count)
{
    const int base = numBaseColumns();
    // Testing the first column is enough for a source that is not negative: base columns all come
    // first, so a range starting behind them cannot reach one. A count of zero or less is passed
    // on to `moveColumns`.
    if (count > 0 && ((source >= 0 && source < base) ||
                      (destination >= 0 && destination < base))) {
        refuseEdit(result, "moveColumns",
                   "'source'/'destination' is out of bounds!  destination == " +
                       std::to_string(destination) + ", source == " +
                       std::to_string(source) + ", count == " + std::to_string(count) +
                       ", this.numColumns === " +
                       std::to_string(d_transformer_p->numColumns()));
        return;
    }
    moveColumns(result, destination, source, count);
}

void Worksheet::guardedRemoveColumns(kemd::ManagedDatum *result, int column, int count)
{
    const int base = numBaseColumns();
    // A range that starts in the base columns is refused as a whole. With 2 base columns, removing
    // 3 from column 1 removes nothing, although columns 2 and 3 could go.
    if (count > 0 && column >= 0 && column < base) {
        refuseEdit(result, "removeColumns",
                   "'column'/'count' is out of bounds!  column === " +
                       std::to_string(column) + ", count === " + std::to_string(count) +
                       ", this.numColumns === " +
                       std::to_string(d_transformer_p->numColumns()));
        return;
    }
    removeColumns(result, column, count);
}

void Worksheet::appendStatistics(kemd::DatumMapOwningKeysBuilder *map) const
{
    // The general statistics go in first and are all that a released table reports.
    MutableTablePartialImp::appendStatistics(map);
    if (!d_transformer_p) {
        return;
    }
    kyrma::Allocator *allocator = map->allocator();
    const int         columns   = d_transformer_p->numColumns();
    const int         base      = numBaseColumns();
    kemd::DatumArrayBuilder computes(columns, allocator);
    kemd::DatumArrayBuilder emits(columns, allocator);
    kemd::DatumArrayBuilder times(columns, allocator);
    for (int column = 0; column < columns; ++column) {
        // Base columns keep null in all three arrays, so that the array index is always the column
        // number.
        kemd::Datum compute = kemd::Datum::createNull();
        kemd::Datum emit    = kemd::Datum::createNull();
        kemd::Datum time    = kemd::Datum::createNull();
        if (column >= base) {
            compute = kemd::Datum::createDouble(d_transformer_p->columnComputes(column));
            emit    = kemd::Datum::createDouble(d_transformer_p->columnEmits(column));
            // Scaled down by 1e9: a stored 2500000000 is reported as 2.5.
            time    = kemd::Datum::createDouble(
                double(d_transformer_p->columnComputeTime(column)) / 1e9);
        }
        computes.append(&compute, 1);
        emits.append(&emit, 1);
        times.append(&time, 1);
    }
    // The arrays were built with the map's allocator, as the map keeps them after this method
    // returns.
    map->pushBack("numColumnComputes", computes.commit());
    map->pushBack("numColumnEmits", emits.commit());
    map->pushBack("columnComputeTime", times.commit());
}

void Worksheet::releaseTable()
{
    // Cleared before the base class lets the table go, because the table's deleter can destroy the
    // transformer. Later calls then find null and see a table without rows or columns.
    d_transformer_p = nullptr;
    d_variableNames.clear();
    MutableTablePartialImp::releaseTable();
}

}  // namespace mejx
