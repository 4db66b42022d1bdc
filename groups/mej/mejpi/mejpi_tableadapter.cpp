/*
 * Wraps a table built elsewhere for script use: the constructor passes the identity to the base
 * class, records the construction and only then hands over the table, while calls, events and
 * teardown are the base class's work.
 */
#include <mejpi_tableadapter.h>

#include <mejgc_model.h>

#include <tukp_instrumentorarguments.h>
#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <nyqt_functiontype.h>

#include <optional>

namespace mejpi {

TableAdapter::TableAdapter(zukp::Engine                  *engine,
                           mejgc::Context                *context,
                           mejgc::Model                  *model,
                           kyrma::ManagedPtr<tukp::Table> table,
                           std::string_view               name,
                           kyrma::Allocator              *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
{
    initRecording();
    // The frame lives to the end of the constructor, so setTable() runs inside the recorded call.
    CallFrame frame = recordCall(k_TYPE_NAME,
                                 nyqt::FunctionType::e_CONSTRUCTOR);
    if (frame.isRecording()) {
        // The construction's arguments are written at both levels.
        tukp::InstrumentorArguments arguments(debugSession().get(),
                                              Base::allocator());
        // Written in a nested scope, so `arguments` is gone before the frame closes: the log shows
        // "release" ahead of "end call".
        arguments.writer()->writeInt("modelId", model ? model->nodeId() : -1);
        arguments.writer()->writeString("name", std::string_view(name));
    }
    setTable(std::move(table));
}

TableAdapter::~TableAdapter() = default;

void TableAdapter::registerScriptMethods(zukt::Blueprint *blueprint)
{
    TablePartialImp::registerScriptMethods(blueprint);
}

}  // namespace mejpi
