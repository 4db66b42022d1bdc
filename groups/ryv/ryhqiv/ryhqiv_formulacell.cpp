/*
 * Takes a worksheet cell from its formula text to its value. Reads enter through `value`,
 * `previousValue` or `compute`: the first one compiles the text, with `Compiler` answering for
 * names and subscripts from the cell's own row and column, and a read that finds the cell dirty
 * evaluates it. Changes arrive the other way: `markDirty` sets the flag and tells the worksheet,
 * but computes nothing itself. The dirty flag and the pair of current and previous values join the
 * two paths. Column and worksheet must outlive the cell, since its destructor still calls them.
 */
#include <ryhqiv_formulacell.h>

#include <ryhqiv_abstractcolumn.h>
#include <ryhqiv_abstractrow.h>
#include <ryhqiv_abstractworksheet.h>
#include <ryhqiv_arrayconnector.h>
#include <ryhqiv_arraysource.h>
#include <ryhqiv_castcache.h>
#include <ryhqiv_formulaparser.h>
#include <ryhqiv_neighborhood.h>

#include <ryhzx_globalgraph.h>
#include <ryhzx_runtime.h>
#include <ryhzx_sharedpoolallocator.h>

#include <ryhzx_error.h>

#include <kemb_stringutil.h>
#include <kemma_localsequentialallocator.h>
#include <kemma_pool.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

#include <cstring>
#include <new>

namespace ryhqiv {
namespace {

// Whether `expression` is the bare, unqualified name row.
bool isBareRowName(const syntax::ExpressionPtr &expression)
{
    if (!expression) {
        return false;
    }
    const auto *variable = std::get_if<syntax::Variable>(&expression->data);
    if (!variable || !variable->relative || !variable->nameSpace.empty()) {
        return false;
    }
    const std::string_view id = variable->id.view();
    // The length test refuses longer names such as `rows`, while `ROW` and `Row` pass.
    return id.size() == 3 && kemb::StringUtil::areEqualCaseless("row", id);
}

const char k_FORMULA_CELL_SOURCE[] = "groups/ryv/ryhqiv/ryhqiv_formulacell";

void logCompileError(const ryhzee::CompiledExpression &node)
{
    KIVL_LOG_SET_CATEGORY("FormulaCell.CompileExpressionError");
    // Only a node that is itself a value is printed, and the stream is built only once DEBUG is
    // known to be enabled at this call site.
    if (node.kind() == ryhzee::CompiledExpression::e_VALUE
        && kivl_Log::isCallSiteEnabled(&KIVL_LOG_HOLDER, KIVL_LOG_NAME,
                                       kivl_Severity::e_DEBUG)) {
        kivl_LogStream(KIVL_LOG_HOLDER.category(), k_FORMULA_CELL_SOURCE, __LINE__,
                       kivl_Severity::e_DEBUG)
                .stream()
            << node.value();
    }
}

void logEvalError(const ryhzx::Value &value)
{
    KIVL_LOG_SET_CATEGORY("FormulaCell.EvalError");
    if (kivl_Log::isCallSiteEnabled(&KIVL_LOG_HOLDER, KIVL_LOG_NAME,
                                    kivl_Severity::e_DEBUG)) {
        kivl_LogStream(KIVL_LOG_HOLDER.category(), k_FORMULA_CELL_SOURCE, __LINE__,
                       kivl_Severity::e_DEBUG)
                .stream()
            << value;
    }
}

}  // namespace

// FormulaCell::Compiler

int FormulaCell::Compiler::override(ryhzee::CompiledExpression *output,
                                    CompileError               *,
                                    const syntax::Expression   &expression,
                                    const CompileEnvironment   &environment,
                                    bool                        inPrevious)
{
    // A result of 0 leaves `output` untouched; 1 means it was filled. The offset is tested before
    // the left side is resolved, so an ordinary subscript costs no source lookup.
    const auto *subscript = std::get_if<syntax::Subscript>(&expression.data);
    if (!subscript || !d_cell_p->d_row_p || !isBareRowName(subscript->offset)
        || !subscript->lhs) {
        return 0;
    }
    auto *source = CastCache::cast<ArraySource>(
        d_cell_p->d_column_p->resolveSource(*subscript->lhs));
    if (!source) {
        return 0;
    }
    Neighborhood *runtime = environment.runtime;
    // The row's index is read here, once per compilation, not at each evaluation.
    compileStickyConnection(
        output,
        source,
        d_cell_p->d_row_p->index(),
        runtime->allocatorStore(),
        runtime->allocatorFor("ArraySourceConnection::compileStickyConnection"),
        environment.owner,
        inPrevious);
    return 1;
}

rywqiv::Variable *FormulaCell::Compiler::resolveName(std::string_view name)
{
    // A cell without a row lets the name fall through to the worksheet. Joining the row's set
    // happens during compilation, so a cell that was never read is not in it yet.
    if (name.size() == 3 && kemb::StringUtil::areEqualCaseless("row", name)
        && d_cell_p->d_row_p) {
        d_cell_p->d_row_p->addCell(d_cell_p);
        return d_cell_p->d_row_p->rowVariable();
    }
    return d_cell_p->worksheet()->resolveName(d_cell_p->d_column_p->index(),
                                              name);
}

rywqiv::Variable *FormulaCell::Compiler::resolveColumn(const syntax::Variable &,
                                                       std::uint32_t column)
{
    return d_cell_p->worksheet()->resolveColumn(column);
}

// FormulaCell

FormulaCell::FormulaCell(AbstractRow *row, AbstractColumn *column, const char *text)
: d_text_p(nullptr)
, d_textSize(std::strlen(text) + 1)
, d_weak_p(nullptr)
, d_row_p(row)
, d_column_p(column)
, d_dirty(true)
{
    // The size counts the terminating zero: `A1 * 2` takes 7 bytes, and `text` gives back 6
    // characters. The allocator is picked by this size, so the destructor must ask for it with the
    // same number.
    kyrma::Allocator *allocator = worksheet()->runtime()->dataAllocator(d_textSize);
    d_text_p = static_cast<char *>(allocator->allocate(d_textSize));
    std::memcpy(d_text_p, text, d_textSize);
}

FormulaCell::~FormulaCell()
{
    AbstractWorksheet *sheet = worksheet();
    sheet->cellDestroyed(this);
    if (d_row_p) {
        // Called whether or not the formula used the row name, so `removeCell` has to accept a
        // cell that never joined.
        d_row_p->removeCell(this);
    }
    Neighborhood *runtime = sheet->runtime();
    runtime->globalGraph()->remove(this);
    // Others may still share the tombstone. Clearing it makes them see null instead of a dead
    // cell; destroying the box then drops only this cell's share.
    if (d_weak_p) {
        (*d_weak_p)->clear();
        d_weak_p->~Tombstone();
        sheet->tombstoneAllocator()->deallocate(d_weak_p);
    }
    d_evaluator.reset();
    runtime->dataAllocator(d_textSize)->deallocate(d_text_p);
    d_previous.reset();
    d_current.reset();
}

AbstractWorksheet *FormulaCell::worksheet() const
{
    return d_column_p->worksheet();
}

void FormulaCell::dispose(AbstractWorksheet *worksheet)
{
    kemma::Pool *pool = worksheet->formulaCellPool();
    // The destructor is called by hand because the cell was built by placement new in pool memory.
    // That memory must have come from this worksheet's formula cell pool, and no member may be
    // touched after this line.
    this->~FormulaCell();
    pool->deallocate(this);
}

const ryhzx::Value *FormulaCell::value(kyrma::Allocator *allocator, bool previous)
{
    // Needed for the previous value too, since evaluating is what moves the old value there: a
    // cell holding 11 whose formula now gives 31 answers 11 as previous. The pointer leads into
    // the cell, so a later evaluation changes what it shows.
    compute(allocator);
    return previous ? &d_previous : &d_current;
}

void FormulaCell::text(std::string *result) const
{
    result->assign(d_text_p, d_textSize - 1);
}

void FormulaCell::compile(kyrma::Allocator *)
{
    AbstractWorksheet *sheet   = worksheet();
    Neighborhood      *runtime = sheet->runtime();
    // The compilation's temporaries from a scratch of its own: compiles
    // nest (a cell read while another compiles or evaluates), and the
    // reader's scratch must not grow with each level.
    kemma::LocalSequentialAllocator<2048> scratch(runtime->runtimeAllocator());
    kyrma::Allocator                     *allocator = &scratch;
    syntax::Expression tree(allocator);
    syntax::parseFormula(&tree, d_text_p, runtime, allocator);

    // Passed twice below because `Compiler` is both the overrider and the name resolver. It lives
    // only for this call.
    Compiler                   hooks(this);
    const CompileEnvironment   environment{runtime,
                                           &runtime->namespaces(),
                                           sheet->namespaceId(),
                                           this,
                                           &hooks,
                                           &hooks,
                                           nullptr,
                                           allocator};
    CompileError               error(runtime->errorAllocator());
    ryhzee::CompiledExpression node(allocator);
    // A failure still ends in an evaluator, one built from the error node, so `isCompiled` becomes
    // true and later evaluations do not compile again.
    if (!FormulaCompiler::compile(&node, &error, environment, tree, false)) {
        FormulaCompiler::makeErrorNode(error, &node);
        logCompileError(node);
        sheet->compileFailed(this);
    }
    d_evaluator = ryhzee::EvaluationMachine::makeEvaluator(node, runtime, allocator);
    tree.reset();
}

const ryhzx::Value &FormulaCell::compute(kyrma::Allocator *allocator)
{
    // A clean cell answers without a frame: the computation and its
    // handler of a throw lie apart.
    if (!d_dirty) {
        return d_current;
    }
    return computeDirty(allocator);
}

[[gnu::noinline]] const ryhzx::Value &FormulaCell::computeDirty(kyrma::Allocator *allocator)
{
    // Cleared before any work, so a formula that reads its own cell gets `d_current` back at once
    // instead of recursing. If an input marks the cell during the evaluation, the flag is set
    // again and stays set, as nothing below clears it.
    d_dirty      = false;
    bool swapped = false;
    try {
        if (!d_evaluator) {
            compile(allocator);
        }
        // The last value becomes the previous one without a copy, and the evaluator can read it
        // through the context. From current 11 and previous nil, the swap gives previous 11, and
        // the call then writes 31 over the nil.
        std::swap(d_current, d_previous);
        swapped               = true;
        Neighborhood *runtime = worksheet()->runtime();
        // When the guard reports true, the evaluator is not called, and the cell ends clean with
        // what the guard left in `d_current`.
        if (!runtime->guardStack(&d_current, "value()", __builtin_frame_address(0))) {
            const ryhzx::CallContext context{
                true, runtime, nullptr, 0, &d_previous, allocator};
            if (!d_evaluator->call(&d_current, context)) {
                logEvalError(d_current);
            }
        }
    }
    catch (...) {
        // A computation that throws (no memory) leaves the cell as it was
        // before it was asked, dirty, its value before in place: the next
        // read computes it again.  Left clean, it kept a value never
        // computed, and one whose compilation failed, with no inputs
        // recorded, was never marked again.  Nobody is told: the change
        // that made it dirty was told already.
        if (swapped) {
            std::swap(d_current, d_previous);
        }
        d_dirty = true;
        throw;
    }
    return d_current;
}

void FormulaCell::markDirty()
{
    // Several changes between two reads are told once; the next read arms the cell again.
    if (d_dirty) {
        return;
    }
    // Set before the worksheet is told, so a change that comes back round to this cell stops at
    // the test above. The value passed along is the last one computed, and a cell without a row
    // reports row 0.
    d_dirty = true;
    worksheet()->formulaCellDirty(d_row_p ? d_row_p->index() : 0,
                                  d_column_p->index(),
                                  d_current);
}

ryhzx::Value FormulaCell::value(kyrma::Allocator *allocator)
{
    return compute(allocator);
}

ryhzx::Value FormulaCell::previousValue(kyrma::Allocator *allocator)
{
    compute(allocator);
    return d_previous;
}

std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>>
FormulaCell::weakReference()
{
    // Made on first request, so a cell nobody refers to weakly pays for one pointer. The box comes
    // from the worksheet's tombstone allocator, where the destructor returns it.
    if (!d_weak_p) {
        AbstractWorksheet *sheet = worksheet();
        void *box = sheet->tombstoneAllocator()->allocate(sizeof(Tombstone));
        d_weak_p  = new (box) Tombstone(
            ryhzx::SharedPoolAllocatorUtil::allocateShared<
                ryhzx::WeakReferenceTombstone<ryhzx::Global>>(
                sheet->runtime()->allocatorStore(),
                "tombstone",
                static_cast<ryhzx::Global *>(this)));
    }
    return *d_weak_p;
}

// ColumnFormulaCell

void ColumnFormulaCell::markDirty()
{
    // No dirty flag is kept here, so each call reaches the worksheet, repeated ones included.
    d_column_p->worksheet()->columnCellDirty(d_row_p ? d_row_p->index() : 0,
                                             d_column_p->index());
}

}  // namespace ryhqiv
