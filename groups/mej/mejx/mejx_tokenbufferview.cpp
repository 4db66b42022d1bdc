/*
 * Wraps one base table in a token-gated transformer and lets scripts steer the gate. The
 * constructor builds the transformer and keeps a raw pointer to it; each script method opens a
 * call frame, runs the transaction check and then works through that pointer. The three buffering
 * methods also go through checkService, so they touch the gate only when both the service and the
 * transformer are present. releaseTable clears both pointers, and has to leave the token provider
 * while the transformer still exists.
 */
#include <mejx_tokenbufferview.h>

#include <mejx_tokenbuffertabletransformer.h>
#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <mejp_tokenproviderservice.h>

#include <tukp_instrumentorarguments.h>

#include <tucp_argumentwriter.h>

#include <zuku_callutil.h>

#include <zukt_blueprint.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <string>

namespace mejx {

TokenBufferView::TokenBufferView(zukp::Engine               *engine,
                                 mejgc::Context             *context,
                                 mejgc::Model               *model,
                                 std::string_view            name,
                                 mejgc::Table               *base,
                                 int                         tokenCapacity,
                                 mejp::TokenProviderService *tokens,
                                 kyrma::Allocator           *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_gate_p(nullptr)
, d_tokens_p(tokens)
{
    initRecording();
    ViewConstructionFrame frame(*this, k_TYPE_NAME, base);
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("tokenCapacity", tokenCapacity);
    }
    // The lambda captures constructor arguments by reference, so it has to run before the
    // constructor returns. It hands the base table on to the transformer, and what comes back is
    // only a raw pointer for the gate calls below.
    d_gate_p = ViewFrame::setSingleBaseTable(
        this, base, [&](kyrma::ManagedPtr<tukp::Table> baseTable) {
            // The `this->` is needed: the local variable hides the member function of the same
            // name.
            kyrma::Allocator *allocator = this->allocator();
            return kyrma::ManagedPtrUtil::make<TokenBufferTableTransformer>(
                allocator, tokenCapacity, allocator, std::move(baseTable));
        });
}

TokenBufferView::~TokenBufferView() = default;

void TokenBufferView::blueprint(zukt::Blueprint *blueprint)
{
    using Adapters = mejpi::TableAdapters;
    registerScriptMethods(blueprint);
    blueprint->setName(k_CLASS_NAME);
    blueprint->addMethod("enableBuffering",
                         Adapters::bindMethod(&TokenBufferView::enableBuffering));
    blueprint->addMethod("disableBuffering",
                         Adapters::bindMethod(&TokenBufferView::disableBuffering));
    blueprint->addMethod("enableIntervalBuffering",
                         Adapters::bindMethod(
                             &TokenBufferView::enableIntervalBuffering));
    blueprint->addAccessorProperty(
        "buffering", Adapters::bindGetter(&TokenBufferView::getBuffering));
}

bool TokenBufferView::checkService(kemd::ManagedDatum *result) const
{
    // A view made without a service stops here on every buffering call, so its gate is not
    // switched on by scripts and changes keep passing.
    if (!d_tokens_p) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "initialized in deprecated mode");
        return false;
    }
    return d_gate_p != nullptr;
}

void TokenBufferView::enableBuffering(kemd::ManagedDatum *result)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "enableBuffering");
    ViewFrame::checkNotInTransaction(*this);
    if (checkService(result)) {
        d_gate_p->enableGate();
    }
}

void TokenBufferView::disableBuffering(kemd::ManagedDatum *result)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "disableBuffering");
    ViewFrame::checkNotInTransaction(*this);
    if (checkService(result)) {
        d_gate_p->clearTokenProvider();
    }
}

void TokenBufferView::enableIntervalBuffering(kemd::ManagedDatum *result,
                                              int                 interval)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "enableIntervalBuffering");
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        // Written before any check, so a refused interval such as 0 still appears in the record.
        arguments->writer()->writeInt("interval", interval);
    }
    ViewFrame::checkNotInTransaction(*this);
    if (!checkService(result)) {
        return;
    }
    if (interval < 1) {
        // A provider of such an interval would tick without pause.
        zuku::CallUtil::setUnspecifiedError(
            result, "interval (" + std::to_string(interval) + ") must be >= 1!");
        // Returning here leaves the present gate and provider as they were, and the service is not
        // asked for a provider.
        return;
    }
    d_gate_p->setTokenProvider(d_tokens_p->tokenProvider(interval));
}

bool TokenBufferView::getBuffering()
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "getBuffering");
    ViewFrame::checkNotInTransaction(*this);
    // True means that the next change would wait, not merely that the gate is on: with the gate on
    // and 1 token in hand the answer is false. A null gate also gives false, without an error.
    return d_gate_p && d_gate_p->isGateOn() && d_gate_p->tokens() == 0;
}

void TokenBufferView::releaseTable()
{
    d_tokens_p = nullptr;
    if (d_gate_p) {
        // This has to come before the pointer is cleared and the base class releases the table,
        // because the call goes through the transformer itself.
        d_gate_p->leaveTokenProvider();
    }
    d_gate_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
