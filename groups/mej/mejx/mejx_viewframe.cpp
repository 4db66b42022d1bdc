/*
 * Brackets the work of script table views: recording frames around construction and member calls,
 * transaction checks on base tables, dependency counts, and shared conversions and error texts. A
 * view sets up its recording first, because the frames read level and session from the view
 * itself. The construction frame writes the leading arguments and the view adds its own through
 * the same frame. Bases are checked before the view's table is set and counted as dependencies
 * afterwards.
 */
#include <mejx_viewframe.h>

#include <mejpi_tablepartialimp.h>

#include <mejgc_model.h>
#include <mejgc_table.h>

#include <nyqt_functiontype.h>

#include <tucp_argumentwriter.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zukp_scriptobject.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_sharedptrutil.h>

#include <string>

namespace mejx {
namespace {

// The level at which `mejpi::CallFrame` writes arguments for every
// recorded call: 3 behaves as 2 when the arguments are always wanted.
int argumentLevel(int level)
{
    // Other levels pass through unchanged, so 4 stays 4, at which the tests expect no construction
    // record.
    return level == 3 ? 2 : level;
}

}  // namespace

// Delegates to the list form. A null `base` gives an empty list, so the record then has no
// "baseId" at all rather than a zero.
ViewConstructionFrame::ViewConstructionFrame(
                                        const mejpi::TablePartialImp &view,
                                        const char                   *typeName,
                                        const mejgc::Table           *base)
: ViewConstructionFrame(view, typeName,
                        base ? std::initializer_list<Argument>{
                                   Argument::integer("baseId", base->nodeId())}
                             : std::initializer_list<Argument>{})
{
}

ViewConstructionFrame::ViewConstructionFrame(
                                const mejpi::TablePartialImp    &view,
                                const char                      *typeName,
                                std::initializer_list<Argument>  beforeName)
: d_frame(argumentLevel(view.recordingLevel()), view.debugSession(),
          view.nodeId(), typeName, nyqt::FunctionType::e_CONSTRUCTOR,
          view.allocator())
{
    // Null when the arguments are not recorded, and then nothing below is written.
    if (tukp::InstrumentorArguments *arguments = d_frame.arguments()) {
        tucp::ArgumentWriter *writer = arguments->writer();
        // A view without a model is recorded with 0 as its "modelId".
        writer->writeInt("modelId", view.model() ? view.model()->nodeId() : 0);
        for (const Argument &argument : beforeName) {
            if (argument.d_isText) {
                writer->writeString(argument.d_name, argument.d_text);
            }
            else {
                writer->writeInt(argument.d_name, argument.d_integer);
            }
        }
        // Written last here, so whatever the class adds through `arguments()` follows the name.
        writer->writeString("name", view.name());
    }
}

// The frame is returned by value and the record lasts as long as the caller keeps it, so a member
// must hold it in a local variable for its whole body.
mejpi::CallFrame ViewFrame::call(const mejpi::TablePartialImp &view,
                                 const char                   *label,
                                 Recording                     recording)
{
    // Standard recording hands level 3 on as it is, which gives the bare label. Full recording
    // turns it into 2, so the same call is then recorded with its arguments.
    const int level = recording == e_FULL
                          ? argumentLevel(view.recordingLevel())
                          : view.recordingLevel();
    return mejpi::CallFrame(level, view.debugSession(), view.nodeId(), label,
                            nyqt::FunctionType::e_FUNCTION, view.allocator());
}

void ViewFrame::checkBases(const mejpi::TablePartialImp               &view,
                           std::initializer_list<const mejgc::Table *> bases)
{
    // Null entries are skipped, so a view can pass an optional base without testing it first.
    for (const mejgc::Table *base : bases) {
        if (base) {
            view.checkNotInTransaction(*base);
        }
    }
}

void ViewFrame::checkNotInTransaction(
                        const mejpi::TablePartialImp               &view,
                        std::initializer_list<const mejgc::Table *> tables)
{
    view.checkNotInTransaction();
    checkBases(view, tables);
}

// Entries are not made unique: a base listed twice is counted twice and needs two
// `removeDependency` calls before its link goes.
void ViewFrame::addBases(mejpi::TablePartialImp                *view,
                         std::initializer_list<mejgc::Table *> bases)
{
    for (mejgc::Table *base : bases) {
        if (base) {
            view->addDependency(base);
        }
    }
}

void ViewFrame::setBoundsError(kemd::ManagedDatum *result,
                               std::string_view    prefix,
                               std::int64_t        index,
                               std::int64_t        count,
                               bool                blankBeforeBounds)
{
    // Only scratch space for the text, which must outlive the `setUnspecifiedError` call at the
    // end.
    kemma::LocalSequentialAllocator<512> arena(result->allocator());
    std::pmr::string                     text(&arena);
    text.append(prefix);
    text.append(std::to_string(index));
    text.append(" is out of bounds.");
    if (blankBeforeBounds) {
        text.push_back(' ');
    }
    // The range is half open: a count of 3 prints "[0, 3)", so 2 is the last valid index.
    text.append("Bounds are:  [0, ");
    text.append(std::to_string(count));
    text.append(").");
    zuku::CallUtil::setUnspecifiedError(result, text);
}

mejgc::Table *ViewFrame::readTable(kemd::ManagedDatum *result,
                                   const kemd::Datum  &value)
{
    zukp::ScriptObject *object = zuku::DatumUtil::isScriptObject(value)
                                     ? zuku::DatumUtil::scriptObject(value)
                                     : nullptr;
    mejgc::Table       *table  = object ? dynamic_cast<mejgc::Table *>(
                                       object->hostedObject())
                                        : nullptr;
    // Reached both for a value that is no script object and for one that hosts something other
    // than a table. On null the caller only has to return, since `*result` already holds the
    // error.
    if (!table) {
        static constexpr meft::ObjectPath k_ROOT("<root>");
        zuku::CallUtil::setTypeError(result, "mejgc::Table", value, &k_ROOT);
    }
    return table;
}

kyrma::ManagedPtr<tukp::Table> ViewFrame::baseTable(mejgc::Table     *base,
                                                   kyrma::Allocator *allocator)
{
    // Without a base the result is an empty managed pointer, which the worksheet passes on to its
    // transformer as it is.
    return base ? kyrma::SharedPtrUtil::toManaged(base->table(), allocator)
                : kyrma::ManagedPtr<tukp::Table>();
}

void ViewFrame::writeResult(mejpi::CallFrame *frame, int value)
{
    // Has to run while the frame is still open. A member that throws before this call leaves a
    // record without "value".
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        const kemd::Datum datum = kemd::Datum::createInteger(value);
        arguments->writeDatum("value", datum);
    }
}

}  // namespace mejx
