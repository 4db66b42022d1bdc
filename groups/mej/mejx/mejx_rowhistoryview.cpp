/*
 * Exposes a row-history table to scripts: calls are checked here and passed on to a transformer
 * that keeps the snapshots, or to a snapshot row that supplies their values. The constructor wraps
 * the base table in the transformer and gives it a share of the snapshot row. Script-facing
 * members open a call frame first, write their arguments if these are recorded, check for a
 * transaction, and touch state last. Triggers are built completely before they are handed over, so
 * a refused one leaves the list as it was. Errors travel in the managed result and become script
 * errors in the bindings.
 */
#include <mejx_rowhistoryview.h>

#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <mejgc_environmentfactory.h>

#include <tuzx_expressionhistorycondition.h>
#include <tuzx_expressionhistorysnapshotrow.h>
#include <tuzz_lumoenvironment.h>

#include <tukx_columnchangehistorycondition.h>
#include <tukx_rowhistorytabletransformer.h>

#include <tukp_instrumentorarguments.h>
#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <ryhqiv_neighborhood.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <climits>

namespace mejx {
namespace {

typedef mejpi::TableAdapters Adapters;

constexpr char k_APPEND_TRIGGER_USAGE[] =
    "appendTrigger(<String> expr | <Array> columns, <Integer> triggerMode";

// The error is made with the allocator of `*result`, because the result adopts it and later frees
// it.
void setCodedError(kemd::ManagedDatum *result, int code, std::string_view text)
{
    result->adopt(kemd::Datum::createError(code, text, result->allocator()));
}

// "appendTrigger" needs the argument count, which the generic adapters do
// not pass on.
zukt::NativeFunction appendTriggerFunction()
{
    return [](zukp::ScriptObject   *self,
              zukt::CallContext    *context,
              const zukt::CallArgs &arguments) {
        RowHistoryView *view = Adapters::resolveThis<RowHistoryView>(context, self);
        if (!view) {
            return kemd::Datum::createNull();
        }
        kemd::ManagedDatum result(context->allocator());
        view->appendTrigger(&result, arguments.data(), arguments.count());
        // An error datum is moved out of band: it is copied into the call context and null is
        // returned, while `result` frees the original. On success `release` passes ownership of
        // the value to the caller instead.
        if (result.datum().type() == kemd::Datum::e_ERROR) {
            context->copyError(result.datum().theError());
            return kemd::Datum::createNull();
        }
        return result.release();
    };
}

// A property setter over a bound one-argument member.
zukt::Blueprint::Setter setterOf(zukt::NativeFunction method)
{
    // The value becomes a one-element argument list, so an assignment goes through the same
    // binding as a method call, errors included. An assignment has no use for what the method
    // returns, so that datum is destroyed with the call's allocator; otherwise it would leak.
    return [method](zukp::ScriptObject *self,
                    zukt::CallContext  *context,
                    const kemd::Datum  &value) {
        const kemd::Datum result = method(self, context, zukt::CallArgs(&value, 1));
        kemd::Datum::destroy(result, context->allocator());
    };
}

void writeHistoryInt(mejpi::CallFrame *frame, const char *name, int value)
{
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writer()->writeInt(name, value);
    }
}

void writeHistoryBool(mejpi::CallFrame *frame, const char *name, bool value)
{
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writer()->writeBool(name, value);
    }
}

}  // namespace

RowHistoryView::RowHistoryView(zukp::Engine              *engine,
                               mejgc::Context            *context,
                               mejgc::Model              *model,
                               std::string_view           name,
                               mejgc::Table              *base,
                               mejgc::EnvironmentFactory *environments,
                               kyrma::Allocator          *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_history_p(nullptr)
, d_environments_p(environments)
{
    initRecording();
    ViewConstructionFrame frame(*this, k_TYPE_NAME, base);
    kyrma::Allocator *allocator = this->allocator();
    // The lambda hands the transformer over in an owning pointer, so `d_history_p` is a plain
    // alias for reaching the members that are particular to this kind of table. `releaseTable` has
    // to clear it.
    d_history_p = ViewFrame::setSingleBaseTable(
        this, base, [&](kyrma::ManagedPtr<tukp::Table> baseTable) {
            return kyrma::ManagedPtrUtil::make<tukx::RowHistoryTableTransformer>(
                allocator, allocator, std::move(baseTable));
        });
    kyrma::ManagedPtr<tuzz::LumoEnvironment> environment =
        d_environments_p ? d_environments_p->createEnvironment(allocator)
                         : kyrma::ManagedPtr<tuzz::LumoEnvironment>();
    // Read while `environment` still holds its object, since the next statement moves from it.
    // Without a factory the row gets id 0 and an empty environment pointer.
    const int id = environment ? int(environment->neighborhood().rootNamespaceId()) : 0;
    d_snapshotRow = kyrma::SharedPtrUtil::toShared(
        kyrma::ManagedPtrUtil::make<tuzx::ExpressionHistorySnapshotRow>(
            allocator, id, allocator, std::move(environment)),
        allocator);
    // The transformer gets a second share of the same row, not a row of its own. This is how
    // `addSnapshotExpression` and `setDefaultRowType`, which act on `d_snapshotRow`, affect the
    // snapshots the transformer takes next.
    d_history_p->setSnapshotRow(kyrma::SharedPtrUtil::toManaged(
        std::shared_ptr<tukx::HistorySnapshotRow>(d_snapshotRow), allocator));
}

RowHistoryView::~RowHistoryView()
{
    d_snapshotRow.reset();
}

void RowHistoryView::blueprint(zukt::Blueprint *blueprint)
{
    typedef RowHistoryView V;
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
    blueprint->addMethod("appendTrigger", appendTriggerFunction());
    blueprint->addMethod("clearTriggers", Adapters::bindMethod(&V::clearTriggers));
    blueprint->addMethod("clearHistory", Adapters::bindMethod(&V::clearHistory));
    blueprint->addMethod("appendExpressionTrigger",
                         Adapters::bindMethod(&V::appendExpressionTrigger));
    blueprint->addMethod("addSnapshotExpression",
                         Adapters::bindMethod(&V::addSnapshotExpression));
    blueprint->addMethod("clearSnapshotExpressions",
                         Adapters::bindMethod(&V::clearSnapshotExpressions));
    blueprint->addMethod("setDefaultRowType", Adapters::bindMethod(&V::setDefaultRowType));
    blueprint->addAccessorProperty("maxRowSnapshots",
                                   Adapters::bindGetter(&V::getMaxRowSnapshots),
                                   setterOf(Adapters::bindMethod(&V::setMaxRowSnapshots)));
    blueprint->addAccessorProperty("recording", Adapters::bindGetter(&V::getRecording),
                                   setterOf(Adapters::bindMethod(&V::setRecording)));
    blueprint->addAccessorProperty(
        "showOnlyHistoryRows", Adapters::bindGetter(&V::getShowOnlyHistoryRows),
        setterOf(Adapters::bindMethod(&V::setShowOnlyHistoryRows)));
}

// One argument is an expression and goes on to `appendExpressionTrigger`; two are a column array
// and a mode. The checks run in the order count, types, array length, mode range, elements, and
// the first failure decides the error. For `(['price', 'qty'], 1)` the length read leaves 2 in
// `*result`, and that 2 is what the script gets back.
const kemd::Datum &RowHistoryView::appendTrigger(kemd::ManagedDatum *result,
                                                 const kemd::Datum  *arguments,
                                                 int                 count)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "appendTrigger");
    if (tukp::InstrumentorArguments *recorded = frame.arguments()) {
        kemd::DatumArrayBuilder list(count, result->allocator());
        for (int i = 0; i < count; ++i) {
            // The list takes over its elements, so each argument passes through a managed datum of
            // its own and is released into it. `all` then owns the committed array and frees it
            // once it is written.
            kemd::ManagedDatum copy(result->allocator());
            copy.assign(arguments[i]);
            const kemd::Datum element = copy.release();
            list.append(&element, 1);
        }
        kemd::ManagedDatum all(result->allocator());
        all.adopt(list.commit());
        recorded->writeDatum("arguments", all.datum());
    }
    checkNotInTransaction();
    result->adopt(kemd::Datum::createNull());
    if (count < 1 || count > 2) {
        setCodedError(result, zukt::ErrorCode::e_INVALID_ARG_COUNT, k_APPEND_TRIGGER_USAGE);
        return result->datum();
    }
    if (count == 1) {
        return appendExpressionTrigger(result, arguments[0]);
    }
    const kemd::Datum &columns = arguments[0];
    const kemd::Datum &mode    = arguments[1];
    if (!zuku::DatumUtil::isScriptObject(columns) ||
        zuku::DatumUtil::scriptObject(columns)->kind() != zukp::ScriptObject::e_ARRAY) {
        zuku::CallUtil::setTypeError(result, "1: <Array> columns", columns);
        return result->datum();
    }
    if (mode.type() != kemd::Datum::e_INTEGER) {
        zuku::CallUtil::setTypeError(result, "2: <Integer> triggerMode", mode);
        return result->datum();
    }
    zukp::ScriptObject *array = zuku::DatumUtil::scriptObject(columns);
    array->numberOfElements(result);
    if (result->datum().type() != kemd::Datum::e_INTEGER) {
        return result->datum();  // the read's error (or what it gave)
    }
    const int elements = result->datum().theInteger();
    // As unsigned, -1 becomes 4294967295, so one comparison refuses negative modes as well as 2
    // and above. Mode 0 fires on any update of a listed column, mode 1 only when the value
    // changed.
    if (unsigned(mode.theInteger()) > 1u) {
        zuku::CallUtil::setUnspecifiedError(result, "triggerMode is not a valid value");
        return result->datum();
    }
    // Owned locally until the loop is done. An early return destroys it, so with `['price', 5]`
    // the good name is discarded along with the bad one and the transformer sees nothing. An empty
    // array skips the loop and adds a condition without columns.
    kyrma::ManagedPtr<tukx::ColumnChangeHistoryCondition> condition =
        kyrma::ManagedPtrUtil::make<tukx::ColumnChangeHistoryCondition>(allocator(),
                                                                        allocator());
    condition->triggerMode = mode.theInteger();
    for (int i = 0; i < elements; ++i) {
        kemd::ManagedDatum element(result->allocator());
        array->getElement(i, &element);
        // A failed read keeps its own error; tested after the string check, it would be reported
        // as a wrong name type.
        if (element.datum().type() == kemd::Datum::e_ERROR) {
            result->assign(element.datum());
            return result->datum();
        }
        if (element.datum().type() != kemd::Datum::e_STRING) {
            // Undefined too: a failure must not read as success.
            setCodedError(result, zukt::ErrorCode::e_UNEXPECTED_TYPE,
                          "trigger column name must be a <String>");
            return result->datum();
        }
        condition->addColumn(element.datum().theString());
    }
    d_history_p->addCondition(kyrma::ManagedPtr<tukx::HistoryCondition>(std::move(condition)));
    return result->datum();
}

// Asks the factory for a new environment on each call, so expression triggers do not share the one
// made for the snapshot row. Without a factory the condition gets id 0 and no environment. The
// caller has to make sure that `d_history_p` is set.
void RowHistoryView::addExpressionCondition(std::string_view text)
{
    kyrma::Allocator *allocator = this->allocator();
    std::shared_ptr<tuzz::LumoEnvironment> environment;
    if (d_environments_p) {
        environment = kyrma::SharedPtrUtil::toShared(
            d_environments_p->createEnvironment(allocator), allocator);
    }
    const int id = environment ? int(environment->neighborhood().rootNamespaceId()) : 0;
    d_history_p->addCondition(kyrma::ManagedPtr<tukx::HistoryCondition>(
        kyrma::ManagedPtrUtil::make<tuzx::ExpressionHistoryCondition>(
            allocator, text, id, allocator, std::move(environment))));
}

// Serves the script method of this name and the one-argument form of `appendTrigger`, which is why
// `appendTrigger(7)` fails with the text below. In that form two call frames are open, one inside
// the other.
const kemd::Datum &RowHistoryView::appendExpressionTrigger(kemd::ManagedDatum *result,
                                                           const kemd::Datum  &expression)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "appendExpressionTrigger");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writeDatum("expression", expression);
    }
    checkNotInTransaction();
    if (expression.type() != kemd::Datum::e_STRING) {
        setCodedError(result, zukt::ErrorCode::e_UNEXPECTED_TYPE,
                      "'expr' must be a <String>!");
        return result->datum();
    }
    if (d_history_p) {
        addExpressionCondition(expression.theString());
    }
    result->adopt(kemd::Datum::createNull());
    return result->datum();
}

// Snapshots already taken stay in the view; removing those is the work of `clearHistory`.
void RowHistoryView::clearTriggers()
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "clearTriggers");
    checkNotInTransaction();
    d_history_p->clearConditions();
}

void RowHistoryView::clearHistory()
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "clearHistory");
    checkNotInTransaction();
    d_history_p->clearHistory();
}

// Existing snapshots keep their values. With `price * 100` added, an update to 8 gives a snapshot
// of 800, while an older snapshot of 1 stays 1.
void RowHistoryView::addSnapshotExpression(std::string_view column,
                                           std::string_view expression)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "addSnapshotExpression");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeString("column", column);
        arguments->writer()->writeString("expression", expression);
    }
    checkNotInTransaction();
    d_snapshotRow->addSnapshotExpression(column, expression);
}

void RowHistoryView::clearSnapshotExpressions()
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "clearSnapshotExpressions");
    checkNotInTransaction();
    d_snapshotRow->clearSnapshotExpressions();
}

// With 0 a snapshot holds the row after the update, with 1 the row before it: a price going from 1
// to 7 under 1 reads `1,7`. Other values, negatives included, fail the unsigned comparison and
// leave the setting alone.
const kemd::Datum &RowHistoryView::setDefaultRowType(kemd::ManagedDatum *result, int value)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setDefaultRowType");
    writeHistoryInt(&frame, "value", value);
    checkNotInTransaction();
    if (unsigned(value) > 1u) {
        zuku::CallUtil::setUnspecifiedError(result, "recordRowType is not a valid value");
        return result->datum();
    }
    d_snapshotRow->setDefaultRowType(value);
    result->adopt(kemd::Datum::createNull());
    return result->datum();
}

int RowHistoryView::getMaxRowSnapshots() const
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "getMaxRowSnapshots");
    checkNotInTransaction();
    return d_history_p->maxRowSnapshots();
}

// Zero is allowed and keeps no snapshots; a negative value returns before the transformer is
// touched, so the old limit stands. A lower limit also trims what is already held: with 1,
// `1,800,8,2` becomes `800,8,2`.
void RowHistoryView::setMaxRowSnapshots(kemd::ManagedDatum *result, int max)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setMaxRowSnapshots");
    writeHistoryInt(&frame, "max", max);
    checkNotInTransaction();
    if (max < 0) {
        zuku::CallUtil::setUnspecifiedError(result, "'maxSnapshots' must be >= 0!");
        return;
    }
    d_history_p->setMaxRowSnapshots(max);
}

bool RowHistoryView::getRecording() const
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "getRecording");
    checkNotInTransaction();
    return d_history_p->recording;
}

// Switching the flag off stops new snapshots and leaves those already taken on show.
void RowHistoryView::setRecording(bool value)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setRecording");
    writeHistoryBool(&frame, "value", value);
    checkNotInTransaction();
    d_history_p->recording = value;
}

bool RowHistoryView::getShowOnlyHistoryRows() const
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "getShowOnlyHistoryRows");
    checkNotInTransaction();
    return d_history_p->showOnlyHistoryRows();
}

void RowHistoryView::setShowOnlyHistoryRows(bool value)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setShowOnlyHistoryRows");
    writeHistoryBool(&frame, "value", value);
    checkNotInTransaction();
    d_history_p->setShowOnlyHistoryRows(value);
}

void RowHistoryView::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    // `d_environments_p` is a raw pointer, so naming its script object here is what keeps the
    // factory from being collected while `addExpressionCondition` may still call it.
    appendScriptObject(references, d_environments_p);
    TablePartialImp::getReferences(references);
}

void RowHistoryView::releaseTable()
{
    // The aliases are cleared before the base class releases the table, so none of them is left
    // pointing at a destroyed transformer.
    d_history_p = nullptr;
    d_snapshotRow.reset();
    d_environments_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
