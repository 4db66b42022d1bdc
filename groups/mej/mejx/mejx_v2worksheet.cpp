/*
 * Stacks a formula-column transformer on a plain row table and offers the pair to scripts as one
 * writable sheet. Reads go to the transformer, while the inherited editing members write to the
 * row table beneath it; the column methods here go straight to the transformer. Both tables are
 * reached through raw pointers that are set in the constructor and cleared in releaseTable, so the
 * methods that use them test for null first. Errors go to the call context where a method receives
 * one; setColumnFormula and appendColumn have none.
 */
#include <mejx_v2worksheet.h>

#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <tuzw_worksheetviewtabletransformer.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukp_instrumentorarguments.h>

#include <tucp_argumentwriter.h>

#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kemma_sequentialallocator.h>
#include <kivl_log.h>
#include <kyrma_managedptr.h>

#include <string>

namespace mejx {
namespace v2 {
namespace {

KIVL_LOG_SET_CATEGORY("mejx.v2.Worksheet");

// The highest type number insertColumn accepts: 9 passes and 10 is refused.
constexpr unsigned k_MAX_COLUMN_TYPE = 9;
constexpr char     k_NOT_IMPLEMENTED[] = "function not yet implemented";

}  // namespace

Worksheet::Worksheet(zukp::Engine     *engine,
                     mejgc::Context   *context,
                     mejgc::Model     *model,
                     std::string_view  name,
                     kyrma::Allocator *basicAllocator)
: MutableTablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_basic_p(nullptr)
, d_view_p(nullptr)
{
    initRecording();
    ViewConstructionFrame frame(*this, k_TYPE_NAME);
    kyrma::Allocator *allocator = this->allocator();
    kyrma::ManagedPtr<tukb::BasicTable> basic =
        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(allocator, allocator);
    // Both raw pointers are taken before their owners are moved away. The transformer then owns
    // the row table, and the view owns the transformer, so the two tables are released together.
    d_basic_p = basic.get();
    kyrma::ManagedPtr<tuzw::WorksheetViewTableTransformer> view =
        kyrma::ManagedPtrUtil::make<tuzw::WorksheetViewTableTransformer>(
            allocator, kyrma::ManagedPtr<tukp::Table>(std::move(basic)), allocator);
    d_view_p = view.get();
    // Reads see the transformer; the editing members write to the rows.
    TablePartialImp::setTable(kyrma::ManagedPtr<tukp::Table>(std::move(view)));
    // Without this the editing members would not reach the row table, since the table installed
    // above is the transformer.
    setEditingTarget(d_basic_p);
}

Worksheet::~Worksheet() = default;

void Worksheet::blueprint(zukt::Blueprint *blueprint)
{
    typedef Worksheet            W;
    typedef mejpi::TableAdapters Adapters;
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
    // These follow registerScriptMethods because insertColumn, moveColumn, moveColumns and
    // removeColumns replace editing members registered there under the same names.
    blueprint->addMethod("setColumnFormula", Adapters::bindMethod(&W::setColumnFormula));
    blueprint->addMethod("appendColumn", Adapters::bindMethod(&W::appendColumn));
    blueprint->addMethod("insertColumn", Adapters::bindMethod(&W::insertColumn));
    blueprint->addMethod("moveColumn", Adapters::bindMethod(&W::moveColumn));
    blueprint->addMethod("moveColumns", Adapters::bindMethod(&W::moveColumns));
    blueprint->addMethod("removeColumns", Adapters::bindMethod(&W::removeColumns));
}

void Worksheet::setColumnFormula(int column, std::string_view formula)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setColumnFormula");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("column", column);
        arguments->writer()->writeString("formula", formula);
    }
    checkNotInTransaction();
    // A released sheet ignores the call silently, as there is no context to carry an error.
    if (!d_view_p) {
        return;
    }
    // The column must already exist: with 2 columns, 0 and 1 are accepted, while 2 and -1 are
    // logged and dropped.
    if (column < 0 || column >= d_view_p->numColumns()) {
        // No error channel: the call is dropped before the transformer.
        KIVL_LOGF_WARN("Worksheet2 '%.*s': setColumnFormula column %d ignored, "
                       "%d columns",
                       int(name().size()), name().data(), column,
                       d_view_p->numColumns());
        return;
    }
    d_view_p->setColumnFormula(column, formula);
}

void Worksheet::appendColumn(std::string_view columnName, std::string_view formula)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "appendColumn");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeString("columnName", columnName);
        arguments->writer()->writeString("formula", formula);
    }
    checkNotInTransaction();
    if (d_view_p) {
        d_view_p->appendColumn(columnName, formula);
    }
}

// Checks run in a fixed order: released sheet, column bounds, then type. The first failure sets
// the error and leaves the columns unchanged. The arguments are recorded before the checks, so a
// refused insert is recorded too.
void Worksheet::insertColumn(zukt::CallContext *context,
                             int                column,
                             std::string_view   name,
                             int                type)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "insertColumn");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("column", column);
        arguments->writer()->writeString("name", name);
        arguments->writer()->writeInt("type", type);
    }
    if (!d_view_p) {
        context->setDisposedError();
        return;
    }
    const int columns = d_view_p->numColumns();
    // Unlike in setColumnFormula, the column count itself is allowed and means the end: with 2
    // columns, 0 to 2 are accepted.
    if (column < 0 || column > columns) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "'column' is out of bounds!  column === " +
                              std::to_string(column) + ", this.numColumns === " +
                              std::to_string(columns));
        return;
    }
    // The cast lets one comparison cover both ends: -1 becomes the largest unsigned value and
    // fails just as 10 does.
    if (unsigned(type) > k_MAX_COLUMN_TYPE) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "type (" + std::to_string(type) +
                              ") is not a valid column type!");
        return;
    }
    kemma::LocalSequentialAllocator<2048> buffer(allocator());
    // The type is cast only after the range check above. The column info takes its memory from
    // `buffer`, which is declared first and so is destroyed after it.
    const tukp::ColumnInfo info(name, tukp::ColumnType(type), &buffer);
    d_view_p->insertColumns(column, &info, 1);
}

// This and the next two methods open no call frame, so a refused call leaves nothing in the
// record. They replace inherited members that would otherwise edit the row table, which does not
// hold the sheet's columns.
void Worksheet::moveColumn(zukt::CallContext *context, int, int)
{
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, k_NOT_IMPLEMENTED);
}

void Worksheet::moveColumns(zukt::CallContext *context, int, int, int)
{
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, k_NOT_IMPLEMENTED);
}

void Worksheet::removeColumns(zukt::CallContext *context, int, int)
{
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, k_NOT_IMPLEMENTED);
}

void Worksheet::releaseTable()
{
    // The pointers and the editing target are dropped before the base class releases the tables,
    // so nothing here still refers to them afterwards.
    d_basic_p = nullptr;
    d_view_p  = nullptr;
    setEditingTarget(nullptr);
    MutableTablePartialImp::releaseTable();
}

}  // namespace v2
}  // namespace mejx
