/*
 * Turns a `CompiledExpression` into a callable evaluator and runs it. `generateEvaluator` measures
 * the expression, takes one region for the evaluator and its blocks, and has `Generator` fill it
 * with `EvalNode`s in which slot ids have become (depth, slot) pairs. `ZelvmEvaluator::run` then
 * takes one of three ways: it copies a constant root, runs the flat `Program` over a stack of
 * values, or walks the tree with `evaluate` and a `FrameStack`. The scopes that `Generator` opens
 * and the frames that the walk pushes must match, because a depth counts parent links between
 * frames. A false return means failure, which callers pass on until an `evaluateCatch` takes it.
 */
#include <ryhzee_evaluationmachine.h>

#include <ryhzx_allocatorstore.h>
#include <ryhzee_compiledexpression.h>
#include <ryhzx_runtime.h>

#include <ryhzx_error.h>
#include <ryhzx_functiontable.h>
#include <ryhzx_numericconditions.h>
#include <ryhzx_value.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <new>
#include <utility>
#include <vector>

namespace ryhzee {
namespace {

using ryhzx::CallContext;
using ryhzx::Value;

const char k_NOT_BOOLEAN[] = "argument must be covertible to a boolean";
const char k_ESCAPED[]     = "lambda escaped its evaluation";

// Evaluation nodes: a kind and its payload block.  A node without payload
// (kind 0, null) only exists while a tree is being made.
enum EvalKind : std::uint32_t {
    // Zero is also the kind of a default-made `EvalNode`, so an empty node is told from a constant
    // by its null payload and not by its kind.
    e_CONSTANT = 0,
    e_LOCAL    = 1,
    e_LAMBDA   = 2,
    e_CALL     = 3,
    e_IF       = 4,
    e_LET      = 5,
    e_LETREC   = 6,
    e_THROW    = 7,
    e_CATCH    = 8,
    e_ARITH    = 9
};

// The arithmetic handlers that an arithmetic node computes inline when
// both operands are numbers (anything else goes to the handler itself).
enum ArithOp : std::uint8_t { e_ADD = 0, e_SUBTRACT = 1, e_MULTIPLY = 2, e_DIVIDE = 3 };

// How a call finds its function: a handler in a `NativeBlock`, a shared function in a
// `ForeignBlock`, or a node in a `ComputedBlock` that is evaluated on each call. `e_CURRENT` has
// no block and yields the previous value of the call context.
enum CalleeKind : std::uint8_t {
    e_NATIVE   = 0,
    e_FOREIGN  = 1,
    e_COMPUTED = 2,
    e_CURRENT  = 3
};

// The payload is untyped and `kind` alone says which block it points to, so the two must be set
// together, as `attach` does. Copying a node copies the pointer, not the block;
// `NodeBlocks::destroy` may therefore run on one of the copies only.
struct EvalNode {
    std::uint32_t kind    = e_CONSTANT;
    void         *payload = nullptr;
};

struct ConstantBlock {
    Value value;
};

// `depth` is the number of parent links to follow from the current frame, `slot` the index in the
// frame reached. With a scope {5} and inside it {7, 8}, id 8 is (0, 1) and id 5 is (1, 0).
struct LocalBlock {
    std::uint32_t depth = 0;
    std::uint32_t slot  = 0;
};

struct LambdaBlock {
    std::uint32_t parameterCount = 0;
    EvalNode      body;
};

// Starts as `e_CURRENT` without a block, so a call whose callee was not reached because an
// allocation threw has nothing for `destroyCallee` to free.
struct Callee {
    std::uint8_t kind  = e_CURRENT;   // no block
    void        *block = nullptr;
};

struct NativeBlock {
    ryhzx::Prim function = nullptr;
};

// Shares ownership, so the function lives at least as long as the tree. Blocks like this one are
// the reason why destructors must run although the arena frees the memory in one go.
struct ForeignBlock {
    std::shared_ptr<ryhzx::ForeignFunction> function;
};

struct ComputedBlock {
    EvalNode node;
};

struct CallBlock {
    Callee        callee;
    EvalNode     *arguments = nullptr;
    std::uint32_t count     = 0;
};

struct IfBlock {
    EvalNode condition;
    EvalNode then;
    EvalNode otherwise;
};

// The let's bindings, or the letrec's definitions (one body each).
struct LetBlock {
    // For a let these are the value expressions, evaluated in the outer frame before the body; for
    // a letrec they are function bodies, which run when their function is called.
    EvalNode     *bindings = nullptr;
    std::uint32_t count    = 0;
    EvalNode      body;
};

struct ThrowBlock {
    EvalNode expression;
};

struct CatchBlock {
    EvalNode body;
    EvalNode handler;
};

// A call of "plus", "minus", "multiply" or "divide" with two arguments.
struct ArithBlock {
    ArithOp     op       = e_ADD;
    ryhzx::Prim function = nullptr;
    EvalNode    operands[2];
};

                        // --------------
                        // node blocks
                        // --------------

constexpr std::size_t roundUp(std::size_t size) { return (size + 7) & ~std::size_t(7); }

// The memory of one evaluator's tree: blocks cut one after the other from
// one region, so that a formula's nodes share a few cache lines instead of
// lying in separate pools; should the region run out, blocks of their own
// from the runtime's data allocator, chained for release.
class NodeArena {
  public:
    NodeArena(ryhzx::Runtime *runtime, char *begin, char *end) noexcept
    : d_runtime_p(runtime)
    , d_cursor_p(begin)
    , d_end_p(end)
    {
    }

    void *allocate(std::size_t size)
    {
        // Rounding each size up to a multiple of 8 keeps the next block at a multiple of 8 from
        // the first: 12 bytes take 16, and 16 stay 16.
        size = roundUp(size);
        // Comparing with the bytes left forms no pointer past the region. A block that does not
        // fit leaves the cursor where it is, so a smaller one may still be cut from the region
        // later.
        if (std::size_t(d_end_p - d_cursor_p) >= size) {
            void *block = d_cursor_p;
            d_cursor_p += size;
            return block;
        }
        return allocateOverflow(size);
    }

    // Frees the blocks of their own (the region belongs to the caller).
    void releaseOverflow() noexcept
    {
        // The destructors of the blocks must have run before this, since parts of the tree may lie
        // in this memory. `next` is read before the memory that holds it is given back.
        while (d_overflow_p) {
            Overflow *next = d_overflow_p->next;
            d_runtime_p->dataAllocator(d_overflow_p->size)->deallocate(d_overflow_p);
            d_overflow_p = next;
        }
    }

  private:
    // The header in front of each overflow block. `size` is the total with the header, because the
    // allocator is looked up by size and must be looked up with the same size again at release.
    struct Overflow {
        Overflow   *next;
        std::size_t size;
    };

    void *allocateOverflow(std::size_t size)
    {
        const std::size_t total = sizeof(Overflow) + size;
        void *memory = d_runtime_p->dataAllocator(total)->allocate(total);
        if (!memory) {
            throw std::bad_alloc();
        }
        // The header joins the front of the chain once its memory exists, so a failed allocation
        // leaves the chain as it was. The caller gets the bytes just behind the header.
        d_overflow_p = ::new (memory) Overflow{d_overflow_p, total};
        return d_overflow_p + 1;
    }

    // These are plain pointers, so a copy of the arena stands for the same blocks.
    // `ZelvmEvaluator` takes a copy over at the end of generation, and from then on only that copy
    // may call `releaseOverflow`.
    ryhzx::Runtime *d_runtime_p;
    char     *d_cursor_p;
    char     *d_end_p;
    Overflow *d_overflow_p = nullptr;
};

// Payload blocks and node arrays from an arena: made by construction,
// taken down by their destructors (the arena's owner frees the memory).
class NodeBlocks {
  public:
    explicit NodeBlocks(NodeArena *arena) : d_arena_p(arena) {}

    // The block is constructed with its defaults, so its child nodes start empty and the tree can
    // be destroyed at any point of the generation.
    template <class BLOCK>
    BLOCK *make()
    {
        return ::new (d_arena_p->allocate(sizeof(BLOCK))) BLOCK();
    }

    // Runs the destructor and gives no memory back. `BLOCK` must be the type the block was made
    // with, as nothing in the pointer can tell.
    template <class BLOCK>
    void free(void *block)
    {
        static_cast<BLOCK *>(block)->~BLOCK();
    }

    EvalNode *makeArray(std::uint32_t count)
    {
        // No children means no block; the null pointer goes with a count of 0 and is not read.
        if (count == 0) {
            return nullptr;
        }
        return ::new (d_arena_p->allocate(count * sizeof(EvalNode))) EvalNode[count];
    }

    // `EvalNode` has a trivial destructor and the memory is the arena's, so nothing is left to do
    // once `destroy` has gone through the elements.
    void freeArray(EvalNode *, std::uint32_t) {}

    // Takes down `node`'s payload and everything under it.
    void destroy(EvalNode *node);

  private:
    void destroyCallee(Callee *callee);

    NodeArena *d_arena_p;
};

// A computed callee keeps its node inside its block, so the tree under that node is destroyed
// before the block.
void NodeBlocks::destroyCallee(Callee *callee)
{
    switch (callee->kind) {
      case e_NATIVE:
        free<NativeBlock>(callee->block);
        break;
      case e_FOREIGN:
        free<ForeignBlock>(callee->block);
        break;
      case e_COMPUTED:
        destroy(&static_cast<ComputedBlock *>(callee->block)->node);
        free<ComputedBlock>(callee->block);
        break;
      default:
        break;
    }
}

// Works depth first: the children lie in the parent's block or are reached through it, so they go
// before the block's destructor runs. The recursion is as deep as the tree. Nodes with a null
// payload are skipped, which lets this take down a tree that generation left half made.
void NodeBlocks::destroy(EvalNode *node)
{
    void *payload = node->payload;
    if (!payload) {
        return;
    }
    // Cleared first, so that a second call on the same node does nothing.
    node->payload = nullptr;
    switch (node->kind) {
      case e_CONSTANT:
        static_cast<ConstantBlock *>(payload)->value.reset();
        free<ConstantBlock>(payload);
        break;
      case e_LOCAL:
        free<LocalBlock>(payload);
        break;
      case e_LAMBDA:
        destroy(&static_cast<LambdaBlock *>(payload)->body);
        free<LambdaBlock>(payload);
        break;
      case e_CALL: {
        CallBlock *call = static_cast<CallBlock *>(payload);
        destroyCallee(&call->callee);
        for (std::uint32_t i = 0; i < call->count; ++i) {
            destroy(&call->arguments[i]);
        }
        freeArray(call->arguments, call->count);
        free<CallBlock>(payload);
      } break;
      case e_IF: {
        IfBlock *block = static_cast<IfBlock *>(payload);
        destroy(&block->condition);
        destroy(&block->then);
        destroy(&block->otherwise);
        free<IfBlock>(payload);
      } break;
      case e_LET:
      case e_LETREC: {
        LetBlock *let = static_cast<LetBlock *>(payload);
        for (std::uint32_t i = 0; i < let->count; ++i) {
            destroy(&let->bindings[i]);
        }
        freeArray(let->bindings, let->count);
        destroy(&let->body);
        free<LetBlock>(payload);
      } break;
      case e_THROW:
        destroy(&static_cast<ThrowBlock *>(payload)->expression);
        free<ThrowBlock>(payload);
        break;
      case e_CATCH: {
        CatchBlock *block = static_cast<CatchBlock *>(payload);
        destroy(&block->body);
        destroy(&block->handler);
        free<CatchBlock>(payload);
      } break;
      case e_ARITH: {
        ArithBlock *block = static_cast<ArithBlock *>(payload);
        destroy(&block->operands[0]);
        destroy(&block->operands[1]);
        free<ArithBlock>(payload);
      } break;
      default:
        break;
    }
}

                        // ---------------
                        // code generation
                        // ---------------

// Makes evaluation nodes from a compiled expression.  Each block is hung
// into its parent as soon as it exists, its children empty, so that a
// tree left half made by an allocation failure is destroyed whole.
class Generator {
  public:
    // `scratch` serves the scope tables only; blocks go to the arena. `d_blocks` starts without
    // one, so `setArena` must be called before `generate`.
    Generator(kyrma::Allocator *scratch)
    : d_blocks(nullptr)
    , d_ids(scratch)
    , d_scopeStarts(scratch)
    {
    }

    // Maps `count` slot ids, in order, to the slots 0, 1, ... of a new
    // innermost scope.
    void pushScope(const std::int32_t *ids, std::size_t count)
    {
        // The scopes lie back to back in `d_ids`, with the start of each in `d_scopeStarts`.
        // Pushing {5} and then {7, 8} gives the ids {5, 7, 8} and the starts {0, 1}.
        d_scopeStarts.push_back(d_ids.size());
        d_ids.insert(d_ids.end(), ids, ids + count);
    }

    void popScope()
    {
        // Cutting the ids back to the innermost start drops that scope's ids and no others. The
        // start has to be read here before it is popped.
        d_ids.resize(d_scopeStarts.back());
        d_scopeStarts.pop_back();
    }

    // The bytes the blocks of `expression`'s tree take (at least), with
    // room for its flat program when `steps`.
    static std::size_t measure(const CompiledExpression &expression, bool steps);

    // Where the blocks of the trees generated from now on go.
    void setArena(NodeArena *arena) { d_blocks = NodeBlocks(arena); }

    // Makes the tree of `expression` in `*out`, which must be empty. When an allocation throws,
    // `*out` may hold part of a tree, and whoever owns the root has to destroy it.
    void generate(const CompiledExpression &expression, EvalNode *out);

  private:
    // Whether `call` becomes an arithmetic node.
    static bool isArithmetic(const CompiledCall &call, ArithOp *op);

    // Keeps the open scopes in step with the nesting of the expression: the scope is popped at the
    // end of the C++ block, also when `generate` throws inside it.
    class Scope {
      public:
        Scope(Generator *generator, const CompiledExpression::SlotIds &ids)
        : d_generator_p(generator)
        {
            generator->pushScope(ids.data(), ids.size());
        }
        Scope(Generator *generator, std::int32_t id) : d_generator_p(generator)
        {
            // `pushScope` copies the id, so the address of the parameter need not outlive the
            // call.
            generator->pushScope(&id, 1);
        }
        Scope(const Scope &)            = delete;
        Scope &operator=(const Scope &) = delete;
        ~Scope() { d_generator_p->popScope(); }

      private:
        Generator *d_generator_p;
    };

    template <class BLOCK>
    BLOCK *attach(EvalNode *out, EvalKind kind)
    {
        // The block is made before the node is touched: if `make` throws, the node keeps its null
        // payload and `destroy` skips it.
        BLOCK *block = d_blocks.make<BLOCK>();
        out->kind    = kind;
        out->payload = block;
        return block;
    }

    void constant(EvalNode *out, const Value &value)
    {
        attach<ConstantBlock>(out, e_CONSTANT)->value = value;
    }

    // The (depth, slot) of `id`, innermost scope first; false when no
    // scope maps it.
    bool lookup(std::int32_t id, std::uint32_t *depth, std::uint32_t *slot) const;

    void generateCallee(const CompiledExpression &callee, Callee *out);

    // An arithmetic node for `call` when it calls one of the arithmetic
    // handlers with two arguments; false otherwise.
    bool generateArithmetic(const CompiledCall &call, EvalNode *out);

    // `count` empty nodes hung into `*array` and `*arrayCount`.
    EvalNode *makeChildren(EvalNode **array, std::uint32_t *arrayCount,
                           std::size_t count)
    {
        *array      = d_blocks.makeArray(std::uint32_t(count));
        *arrayCount = std::uint32_t(count);
        // The count was set after the array. Had `makeArray` thrown, the count would still be 0
        // and `destroy` would visit no child.
        return *array;
    }

    NodeBlocks                     d_blocks;
    std::pmr::vector<std::int32_t> d_ids;
    std::pmr::vector<std::size_t>  d_scopeStarts;
};

bool Generator::lookup(std::int32_t   id,
                       std::uint32_t *depth,
                       std::uint32_t *slot) const
{
    // Searches from the innermost scope outwards, so an inner id hides the same id further out;
    // within one scope the lowest slot wins. With the ids {5, 7, 8} and starts {0, 1}, id 8 is
    // found in scope 1 at depth 2 - 1 - 1 = 0 and slot 2 - 1 = 1, and id 5 in scope 0 at depth 2 -
    // 1 - 0 = 1 and slot 0.
    std::size_t end = d_ids.size();
    for (std::size_t scope = d_scopeStarts.size(); scope-- > 0;) {
        const std::size_t start = d_scopeStarts[scope];
        for (std::size_t i = start; i < end; ++i) {
            if (d_ids[i] == id) {
                *depth = std::uint32_t(d_scopeStarts.size() - 1 - scope);
                *slot  = std::uint32_t(i - start);
                return true;
            }
        }
        // The start of this scope is the end of the one outside it.
        end = start;
    }
    return false;
}

void Generator::generateCallee(const CompiledExpression &callee, Callee *out)
{
    if (callee.holdsValueOfKind(Value::e_PRIMITIVE)) {
        const ryhzx::Prim function = callee.value().primitive();
        // The handler of this entry is not called by the evaluator. `evaluateCall` answers the
        // call from `context.previous`, so no block is needed.
        if (function
            == ryhzx::FunctionTable::entry(ryhzx::FunctionTable::e_CURRENT)
                   .handler) {
            out->kind = e_CURRENT;
            return;
        }
        // The kind is set after the block exists; until then the callee reads as `e_CURRENT` and
        // there is nothing to free.
        NativeBlock *block = d_blocks.make<NativeBlock>();
        block->function    = function;
        out->block         = block;
        out->kind          = e_NATIVE;
        return;
    }
    if (callee.holdsValueOfKind(Value::e_FOREIGN_FUNCTION)) {
        ForeignBlock *block = d_blocks.make<ForeignBlock>();
        block->function     = callee.value().foreignFunction();
        out->block          = block;
        out->kind           = e_FOREIGN;
        return;
    }
    // Whatever else stands as the callee, such as a lambda or a slot, becomes a node of its own.
    // The block is hung into the callee before its tree is generated, so that a failure further
    // down still frees it.
    ComputedBlock *block = d_blocks.make<ComputedBlock>();
    out->block           = block;
    out->kind            = e_COMPUTED;
    generate(callee, &block->node);
}

// Recognises the operators by the address of their handler and by exactly two arguments; a call of
// the minus handler with one argument stays an ordinary call. `measure` and `generateArithmetic`
// both ask here, so the bytes reserved agree with the blocks made. `*op` is set only when the
// result is true.
bool Generator::isArithmetic(const CompiledCall &call, ArithOp *op)
{
    if (call.arguments.size() != 2
        || !call.callee.holdsValueOfKind(Value::e_PRIMITIVE)) {
        return false;
    }
    static const struct {
        unsigned id;
        ArithOp  op;
    } k_OPERATIONS[] = {{ryhzx::FunctionTable::e_PLUS, e_ADD},
                        {ryhzx::FunctionTable::e_MINUS, e_SUBTRACT},
                        {ryhzx::FunctionTable::e_MULTIPLY, e_MULTIPLY},
                        {ryhzx::FunctionTable::e_DIVIDE, e_DIVIDE}};
    const ryhzx::Prim function = call.callee.value().primitive();
    for (const auto &operation : k_OPERATIONS) {
        if (ryhzx::FunctionTable::entry(operation.id).handler == function) {
            *op = operation.op;
            return true;
        }
    }
    return false;
}

bool Generator::generateArithmetic(const CompiledCall &call, EvalNode *out)
{
    ArithOp op;
    if (!isArithmetic(call, &op)) {
        return false;
    }
    // The handler's address goes into the node itself, so an arithmetic call has neither a callee
    // block nor an argument array.
    ArithBlock *block = attach<ArithBlock>(out, e_ARITH);
    block->op         = op;
    block->function   = call.callee.value().primitive();
    generate(call.arguments[0], &block->operands[0]);
    generate(call.arguments[1], &block->operands[1]);
    return true;
}

// The bytes of one step of a flat program (below); the measure of a tree
// leaves room for its program, should it be flat, in the same region.
constexpr std::size_t k_STEP_BYTES = 16;

// Follows `generate` case by case: a kind that makes a new block there must be counted here.
// Counting too little is no error, since the arena falls back on separate blocks, but the tree
// then no longer lies in one piece. No scopes are tracked, so a slot counts the larger of the two
// blocks it may become.
std::size_t Generator::measure(const CompiledExpression &expression, bool steps)
{
    const std::size_t step = steps ? k_STEP_BYTES : 0;
    const auto nodes = [](std::size_t count) { return roundUp(count * sizeof(EvalNode)); };
    switch (expression.kind()) {
      case CompiledExpression::e_SLOT:
        // A slot no scope maps becomes a constant.
        return roundUp(std::max(sizeof(LocalBlock), sizeof(ConstantBlock)))
               + step;
      case CompiledExpression::e_LAMBDA:
        return roundUp(sizeof(LambdaBlock)) + measure(expression.lambda().body, steps);
      case CompiledExpression::e_CALL: {
        const CompiledCall &call = expression.call();
        ArithOp             op;
        // An arithmetic node takes only one of the two, so the room for steps is an upper bound.
        std::size_t         size = 2 * step;   // a call's reserve and call
        if (isArithmetic(call, &op)) {
            size += roundUp(sizeof(ArithBlock));
        }
        else {
            size += roundUp(sizeof(CallBlock)) + nodes(call.arguments.size())
                   + roundUp(std::max({sizeof(NativeBlock), sizeof(ForeignBlock),
                                       sizeof(ComputedBlock)}));
            // A native or foreign callee is covered by the block counted above; a computed one has
            // a tree in addition.
            if (!call.callee.holdsValueOfKind(Value::e_PRIMITIVE)
                && !call.callee.holdsValueOfKind(Value::e_FOREIGN_FUNCTION)) {
                size += measure(call.callee, steps);
            }
        }
        for (const CompiledExpression &argument : call.arguments) {
            size += measure(argument, steps);
        }
        return size;
      }
      case CompiledExpression::e_IF: {
        const CompiledIf &conditional = expression.conditional();
        return roundUp(sizeof(IfBlock)) + measure(conditional.condition, steps)
               + measure(conditional.then, steps) + measure(conditional.otherwise, steps);
      }
      case CompiledExpression::e_CATCH:
        return roundUp(sizeof(CatchBlock)) + measure(expression.catchNode().body, steps)
               + measure(expression.catchNode().handler, steps);
      case CompiledExpression::e_THROW:
        return roundUp(sizeof(ThrowBlock)) + measure(expression.throwNode().expression, steps);
      case CompiledExpression::e_LET: {
        const CompiledLet &let  = expression.let();
        std::size_t        size = roundUp(sizeof(LetBlock)) + nodes(let.values.size())
                           + measure(let.body, steps);
        for (const CompiledExpression &value : let.values) {
            size += measure(value, steps);
        }
        return size;
      }
      case CompiledExpression::e_LETREC: {
        const CompiledLetrec &letrec = expression.letrec();
        std::size_t           size   = roundUp(sizeof(LetBlock))
                           + nodes(letrec.definitions.size()) + measure(letrec.body, steps);
        // Only the bodies are counted, because a letrec keeps its definitions as plain body nodes
        // without a `LambdaBlock` for each.
        for (const CompiledLambda &definition : letrec.definitions) {
            size += measure(definition.body, steps);
        }
        return size;
      }
      default:   // a value, or an unknown kind: a constant
        return roundUp(sizeof(ConstantBlock)) + step;
    }
}

// Attaches the block of the expression's kind to `*out` first, then fills its children. A scope is
// opened wherever the evaluation will push a frame: for a lambda's body, a catch handler, a let's
// body, and a letrec's definitions and body. A scope without its frame, or a frame without its
// scope, would shift the depth of the locals that refer further out.
void Generator::generate(const CompiledExpression &expression, EvalNode *out)
{
    switch (expression.kind()) {
      case CompiledExpression::e_VALUE:
        constant(out, expression.value());
        return;
      case CompiledExpression::e_SLOT: {
        std::uint32_t depth, slot;
        if (!lookup(expression.slot(), &depth, &slot)) {
            // No compiler makes this: an error without details.
            Value error;
            error.setError(ryhzx::Error());
            constant(out, error);
            return;
        }
        LocalBlock *block = attach<LocalBlock>(out, e_LOCAL);
        block->depth      = depth;
        block->slot       = slot;
      } return;
      case CompiledExpression::e_LAMBDA: {
        const CompiledLambda &lambda = expression.lambda();
        LambdaBlock          *block  = attach<LambdaBlock>(out, e_LAMBDA);
        block->parameterCount        = std::uint32_t(lambda.parameters.size());
        // The parameters take the slots 0, 1, ... in the order of the call's arguments, which are
        // the values of the frame that `Lambda::call` pushes.
        const Scope parameters(this, lambda.parameters);
        generate(lambda.body, &block->body);
      } return;
      case CompiledExpression::e_CALL: {
        const CompiledCall &call = expression.call();
        if (generateArithmetic(call, out)) {
            return;
        }
        CallBlock *block = attach<CallBlock>(out, e_CALL);
        generateCallee(call.callee, &block->callee);
        EvalNode *arguments = makeChildren(&block->arguments, &block->count,
                                           call.arguments.size());
        for (std::size_t i = 0; i < call.arguments.size(); ++i) {
            generate(call.arguments[i], &arguments[i]);
        }
      } return;
      case CompiledExpression::e_IF: {
        const CompiledIf &conditional = expression.conditional();
        IfBlock          *block       = attach<IfBlock>(out, e_IF);
        generate(conditional.condition, &block->condition);
        generate(conditional.then, &block->then);
        generate(conditional.otherwise, &block->otherwise);
      } return;
      case CompiledExpression::e_CATCH: {
        const CompiledCatch &handler = expression.catchNode();
        CatchBlock          *block   = attach<CatchBlock>(out, e_CATCH);
        generate(handler.body, &block->body);
        // Opened after the body is generated: the body runs in the outer frame, and only the
        // handler sees the failure, at slot 0 of a frame of its own.
        const Scope failure(this, handler.variable);
        generate(handler.handler, &block->handler);
      } return;
      case CompiledExpression::e_THROW:
        generate(expression.throwNode().expression,
                 &attach<ThrowBlock>(out, e_THROW)->expression);
        return;
      case CompiledExpression::e_LET: {
        const CompiledLet &let   = expression.let();
        LetBlock          *block = attach<LetBlock>(out, e_LET);
        EvalNode *values = makeChildren(&block->bindings, &block->count,
                                        let.values.size());
        for (std::size_t i = 0; i < let.values.size(); ++i) {
            generate(let.values[i], &values[i]);
        }
        // Opened after the values, which therefore resolve in the outer scope and cannot see the
        // let's own names. For let 4 = 2 in slot 4, the slot in the body becomes (0, 0).
        const Scope bound(this, let.slots);
        generate(let.body, &block->body);
      } return;
      case CompiledExpression::e_LETREC: {
        const CompiledLetrec &letrec = expression.letrec();
        LetBlock             *block  = attach<LetBlock>(out, e_LETREC);
        // The definitions see one another and themselves.
        const Scope functions(this, letrec.slots);
        EvalNode   *bodies = makeChildren(&block->bindings, &block->count,
                                          letrec.definitions.size());
        for (std::size_t i = 0; i < letrec.definitions.size(); ++i) {
            const CompiledLambda &definition = letrec.definitions[i];
            // Inside a definition its parameters are at depth 0 and the letrec's functions at
            // depth 1. That matches the run, where the frame of the call has the letrec's frame as
            // its parent.
            const Scope           parameters(this, definition.parameters);
            generate(definition.body, &bodies[i]);
        }
        generate(letrec.body, &block->body);
      } return;
      default:
        // An empty node becomes a nil constant, so a part that was left empty in the compiled form
        // still evaluates.
        constant(out, Value());
        return;
    }
}

                        // ----------
                        // evaluation
                        // ----------

struct EvalFrame {
    // Borrowed, not copied: the values are the caller's arguments or those of a `TemporaryValues`,
    // and must outlive the frame.
    const Value  *values;
    std::uint32_t count;
    // The frame of the enclosing scope, which need not be the one just below in the stack. In let
    // f = (a lambda) in f(1), the call's arguments are frame 0, the let is frame 1, and the
    // lambda's arguments are frame 2 with parent 0, because the lambda was made in frame 0.
    std::int32_t  parent;   // -1 for the first frame
};

// The frames of one call: the first few inside the object, so that a walk
// that binds little (most formulas bind nothing) takes no memory for them;
// deeper nesting moves them to blocks of the call's allocator, doubling.
// Frames are reached by index, never by address, so a move is harmless.
class FrameStack {
  public:
    explicit FrameStack(kyrma::Allocator *allocator) noexcept
    : d_allocator_p(allocator)
    , d_frames_p(d_inline)
    {
    }
    // A copy would point at the inline array of the other object.
    FrameStack(const FrameStack &)            = delete;
    FrameStack &operator=(const FrameStack &) = delete;
    ~FrameStack()
    {
        if (d_frames_p != d_inline) {
            d_allocator_p->deallocate(d_frames_p);
        }
    }

    void push_back(const EvalFrame &frame)
    {
        // Growing moves the frames, so a reference from `operator[]` holds only until the next
        // push.
        if (d_size == d_capacity) {
            grow();
        }
        d_frames_p[d_size++] = frame;
    }
    // Only the size goes down; a larger block stays in use until the stack is destroyed, so later
    // pushes need no new memory.
    void pop_back() { --d_size; }

    std::size_t      size() const { return d_size; }
    const EvalFrame &operator[](std::size_t i) const { return d_frames_p[i]; }

  private:
    static constexpr std::uint32_t k_INLINE = 8;

    void grow();

    kyrma::Allocator *d_allocator_p;
    EvalFrame        *d_frames_p;
    std::uint32_t     d_size     = 0;
    std::uint32_t     d_capacity = k_INLINE;
    EvalFrame         d_inline[k_INLINE];
};

// Goes from 8 frames to 16, 32 and so on. The new block is taken before anything changes, so the
// stack is still whole when that fails. The old frames are given back only when they were a block
// and not the inline array.
void FrameStack::grow()
{
    const std::uint32_t capacity = d_capacity * 2;
    void               *block    = d_allocator_p->allocate(capacity * sizeof(EvalFrame));
    if (!block) {
        throw std::bad_alloc();
    }
    EvalFrame *frames = static_cast<EvalFrame *>(block);
    std::copy(d_frames_p, d_frames_p + d_size, frames);
    if (d_frames_p != d_inline) {
        d_allocator_p->deallocate(d_frames_p);
    }
    d_frames_p = frames;
    d_capacity = capacity;
}

// What every node evaluation of one call shares.
struct EvalState {
    // The stack of the run that began the evaluation. A `Lambda` called during the run pushes onto
    // the same one, which is what makes its stored frame index meaningful.
    FrameStack       *frames;
    kyrma::Allocator *allocator;        // temporaries of the call
    kyrma::Allocator *errorAllocator;
    ryhzx::Runtime   *runtime;
};

// Evaluates `node` into `*out`. `frame` is the index in `state.frames` of the innermost scope that
// the node's locals refer to. True means a value, false a failure that ends the nodes around it up
// to the next catch.
bool evaluate(const EvalNode    &node,
              Value             *out,
              EvalState         &state,
              std::int32_t       frame,
              const CallContext &context);

// `count` nil values, destroyed at the end of the scope: a few on the
// stack, more from `allocator` (given back then: a no-op for the call's
// sequential allocator).
class TemporaryValues {
  public:
    TemporaryValues(kyrma::Allocator *allocator, std::uint32_t count)
    : d_allocator_p(allocator)
    , d_values_p(reinterpret_cast<Value *>(d_inline))
    , d_count(count)
    {
        // Up to four values lie in the object itself, five or more in a block. The destructor
        // decides by the same comparison whether there is a block to give back, so the two tests
        // must stay alike.
        if (count > k_INLINE) {
            void *block = allocator->allocate(count * sizeof(Value));
            if (!block) {
                throw std::bad_alloc();
            }
            d_values_p = static_cast<Value *>(block);
        }
        // The storage is raw up to here. Exactly `d_count` values are constructed, and the
        // destructor takes down as many.
        for (std::uint32_t i = 0; i < count; ++i) {
            ::new (d_values_p + i) Value();
        }
    }
    TemporaryValues(const TemporaryValues &)            = delete;
    TemporaryValues &operator=(const TemporaryValues &) = delete;

    ~TemporaryValues()
    {
        for (std::uint32_t i = 0; i < d_count; ++i) {
            d_values_p[i].~Value();
        }
        if (d_count > k_INLINE) {
            d_allocator_p->deallocate(d_values_p);
        }
    }

    // Null when there are no values, so a function called without arguments gets a null pointer
    // and a count of 0.
    Value       *data() const { return d_count ? d_values_p : nullptr; }
    // A const object fixes which values there are, not what they hold: callers keep it const and
    // still write through this reference.
    Value       &operator[](std::uint32_t i) const { return d_values_p[i]; }
    std::uint32_t size() const { return d_count; }

  private:
    static constexpr std::uint32_t k_INLINE = 4;

    kyrma::Allocator *d_allocator_p;
    Value            *d_values_p;
    std::uint32_t     d_count;
    alignas(Value) unsigned char d_inline[k_INLINE * sizeof(Value)];
};

// A frame pushed for the scope of the object.
class PushedFrame {
  public:
    // Tying the pop to the scope keeps pushes and pops in reverse order, also on an early return
    // or an exception. Declare it after the `TemporaryValues` that its frame points to, so that
    // the frame goes before its values.
    PushedFrame(FrameStack *frames, const EvalFrame &frame) : d_frames_p(frames)
    {
        frames->push_back(frame);
        d_index = std::int32_t(frames->size() - 1);
    }
    PushedFrame(const PushedFrame &)            = delete;
    PushedFrame &operator=(const PushedFrame &) = delete;
    ~PushedFrame() { d_frames_p->pop_back(); }

    std::int32_t index() const { return d_index; }

  private:
    FrameStack  *d_frames_p;
    std::int32_t d_index;
};

// The function value of a lambda node: its body runs in a frame of the
// call's arguments whose parent is the frame it was made in.
class Lambda final : public ryhzx::ForeignFunction {
  public:
    // The lambda owns neither its body nor its frames: the body lies in the evaluator's tree, the
    // frames belong to the running call. It can therefore be called only until
    // `ZelvmEvaluator::run` returns, and `run` checks its result for such a lambda.
    Lambda(const EvalNode *body, FrameStack *frames, std::int32_t frame,
           ryhzx::Runtime *runtime) noexcept
    : d_body_p(body)
    , d_frames_p(frames)
    , d_frame(frame)
    , d_runtime_p(runtime)
    {
    }

    // Sets the body and the frame of a letrec's function.
    void bind(const EvalNode *body, std::int32_t frame)
    {
        d_body_p = body;
        d_frame  = frame;
    }

    bool call(Value *result, const CallContext &context) override;

    // Tells which run made the lambda, since each walk has a stack of its own.
    const FrameStack *frames() const { return d_frames_p; }

  private:
    const EvalNode *d_body_p;
    FrameStack     *d_frames_p;
    std::int32_t    d_frame;
    ryhzx::Runtime *d_runtime_p;
};

std::shared_ptr<Lambda> makeLambda(const EvalState &state,
                                   const EvalNode  *body,
                                   std::int32_t     frame)
{
    // The function and its reference count come from the call's allocator, so the last reference
    // has to go before the scratch memory of the run does.
    return std::allocate_shared<Lambda>(
        std::pmr::polymorphic_allocator<Lambda>(state.allocator), body,
        state.frames, frame, state.runtime);
}

bool Lambda::call(Value *result, const CallContext &context)
{
    // A letrec's functions can call themselves without limit, so each call of a lambda asks the
    // runtime about the machine stack first. When the guard returns true, the call ends as a
    // failure.
    ryhzx::Runtime *runtime = context.runtime ? context.runtime : d_runtime_p;
    if (runtime->guardStack(result, "lambda", __builtin_frame_address(0))) {
        return false;
    }
    // A letrec's function has no body until `bind` has set it; without one the call gives nil.
    if (!d_body_p) {
        result->reset();
        return true;
    }
    // The frames are those of the run that made the lambda, whereas the allocator and, when it
    // names one, the runtime come from this call's context.
    EvalState state{d_frames_p,
                    kyrma::DefaultAllocator::orDefault(context.allocator),
                    runtime->errorAllocator(), runtime};
    // The parent is the frame the lambda was made in and not the caller's, so the body sees the
    // names around its definition. Too few arguments need no check here: a slot beyond the count
    // reads as nil.
    const PushedFrame arguments(d_frames_p, {context.arguments, context.count,
                                             d_frame});
    return evaluate(*d_body_p, result, state, arguments.index(), context);
}

bool callForeign(ryhzx::ForeignFunction *function,
                 Value                  *out,
                 const EvalState        &state,
                 const TemporaryValues  &arguments,
                 const CallContext      &context)
{
    // `details` and `previous` pass through from the caller, while the arguments and the allocator
    // are those of this evaluation. A lambda reached this way thus takes its temporaries from the
    // same allocator as the node that calls it.
    const CallContext inner{context.details,  state.runtime,
                            arguments.data(), arguments.size(),
                            context.previous, state.allocator};
    return function->call(out, inner);
}

[[gnu::noinline]] void evaluateLocal(const LocalBlock  &local,
                                     Value             *out,
                                     const EvalState   &state,
                                     std::int32_t       frame)
{
    // Follows `depth` parent links from `frame`. A chain that ends early at -1, or a slot beyond
    // the count of the frame reached, gives nil instead of a read outside the frame.
    const FrameStack &frames = *state.frames;
    std::int32_t      at     = frame;
    for (std::uint32_t d = 0; d < local.depth && at >= 0; ++d) {
        at = frames[std::size_t(at)].parent;
    }
    if (at >= 0 && local.slot < frames[std::size_t(at)].count) {
        *out = frames[std::size_t(at)].values[local.slot];
    }
    else {
        out->reset();   // a parameter the call gave no argument for
    }
}

// A local read: the innermost frame in place, outer ones by the walk.
inline void readLocal(const LocalBlock &local,
                      Value            *out,
                      const EvalState  &state,
                      std::int32_t      frame)
{
    // Copies directly when the slot lies in the innermost frame. A slot beyond its count falls
    // through to `evaluateLocal`, which gives the nil.
    if (local.depth == 0 && frame >= 0) {
        const EvalFrame &own = (*state.frames)[std::size_t(frame)];
        if (local.slot < own.count) {
            *out = own.values[local.slot];
            return;
        }
    }
    evaluateLocal(local, out, state, frame);
}

// An argument: constants and locals read here, the rest evaluated.
inline bool evaluateOperand(const EvalNode    &node,
                            Value             *out,
                            EvalState         &state,
                            std::int32_t       frame,
                            const CallContext &context)
{
    // Reads the two simplest kinds without another call of `evaluate`. These cases must do the
    // same as the ones there, or a node would mean something else as an argument than elsewhere.
    switch (node.kind) {
      case e_CONSTANT:
        *out = static_cast<const ConstantBlock *>(node.payload)->value;
        return true;
      case e_LOCAL:
        readLocal(*static_cast<const LocalBlock *>(node.payload), out, state, frame);
        return true;
      default:
        return evaluate(node, out, state, frame, context);
    }
}

[[gnu::noinline]] bool evaluateCall(const CallBlock   &call,
                                    Value             *out,
                                    EvalState         &state,
                                    std::int32_t       frame,
                                    const CallContext &context)
{
    // The arguments are evaluated in order and before the callee is looked at. The first failure
    // ends the call: its value moves to `*out`, and the arguments after it are not evaluated.
    const TemporaryValues arguments(state.allocator, call.count);
    for (std::uint32_t i = 0; i < call.count; ++i) {
        if (!evaluateOperand(call.arguments[i], &arguments[i], state, frame, context)) {
            *out = std::move(arguments[i]);
            return false;
        }
    }
    switch (call.callee.kind) {
      case e_NATIVE:
        // Handlers return 0 for success, so the result is compared to get the bool used here.
        return 0 == static_cast<const NativeBlock *>(call.callee.block)
                        ->function(out, "", context.details, arguments.data(),
                                   call.count, state.runtime, state.allocator);
      case e_FOREIGN:
        return callForeign(
            static_cast<const ForeignBlock *>(call.callee.block)->function.get(),
            out, state, arguments, context);
      case e_COMPUTED: {
        // Kept in a local for the length of the call: it may hold the only reference to a lambda
        // that the callee expression has just made.
        Value function;
        if (!evaluate(static_cast<const ComputedBlock *>(call.callee.block)->node,
                      &function, state, frame, context)
            || function.kind() != Value::e_FOREIGN_FUNCTION) {
            return false;
        }
        return callForeign(function.foreignFunction().get(), out, state,
                           arguments, context);
      }
      default:   // current: the value before this evaluation
        if (context.previous) {
            *out = *context.previous;
        }
        else {
            out->reset();
        }
        return true;
    }
}

// The IEEE result of the arithmetic node `block` on two numbers into
// `*result`; false when the handler must decide (not two numbers, or a
// division by zero).
inline bool computeNumbers(const ArithBlock &block,
                           const Value      &leftValue,
                           const Value      &rightValue,
                           double           *result)
{
    if (leftValue.kind() != Value::e_NUMBER || rightValue.kind() != Value::e_NUMBER) {
        return false;
    }
    return EvaluationMachine::arithmetic(block.op, leftValue.number(), rightValue.number(),
                                         result);
}

// What the arithmetic handlers give for two numbers: the IEEE result, and
// the handler's own error for a division by zero.
[[gnu::noinline]] bool evaluateArithmetic(const ArithBlock  &block,
                                          Value             *out,
                                          EvalState         &state,
                                          std::int32_t       frame,
                                          const CallContext &context)
{
    // Constants are read where they are (they have no effects, so the
    // order of evaluation stays).
    Value        operands[2];
    // Where each operand lies: a constant inside the tree, any other operand in `operands`.
    const Value *in[2];
    for (int i = 0; i < 2; ++i) {
        const EvalNode &node = block.operands[i];
        if (node.kind == e_CONSTANT) {
            in[i] = &static_cast<const ConstantBlock *>(node.payload)->value;
            continue;
        }
        if (!evaluateOperand(node, &operands[i], state, frame, context)) {
            *out = std::move(operands[i]);
            return false;
        }
        in[i] = &operands[i];
    }
    double number;
    if (computeNumbers(block, *in[0], *in[1], &number)) {
        out->setNumber(number);
        return true;
    }
    // The handler takes its arguments side by side, so constants that were read in place are
    // copied in now. For 6 / 0 with two constants, `computeNumbers` returns false, both pointers
    // differ from `operands`, and both values are copied before the handler makes its error.
    for (int i = 0; i < 2; ++i) {
        if (in[i] != &operands[i]) {
            operands[i] = *in[i];
        }
    }
    return 0 == block.function(out, "", context.details, operands, 2, state.runtime,
                               state.allocator);
}

// Chooses a branch by `*condition`: true for then; false when the value
// cannot choose, with the failure value in `*condition`.
bool chooseBranch(Value *condition, bool *then, const EvalState &state)
{
    if (condition->kind() == Value::e_LOGICAL) {
        *then = condition->logical();
        return true;
    }
    // With the setting off, a value that is not logical cannot choose and stays as it is: a
    // condition of 1 makes the if fail with that 1 as the failure value.
    if (!EvaluationMachine::numericConditions(*state.runtime)) {
        return false;
    }
    // 0 chooses otherwise; 0.5 and -2 choose then.
    if (condition->kind() == Value::e_NUMBER) {
        *then = condition->number() != 0;   // NaN too
        return true;
    }
    // An error keeps its content, and any other value, such as a text, is first replaced by a new
    // error. Either way the frame with the message is added on top.
    if (!condition->isError()) {
        ryhzx::ErrorUtil::makeError(condition, state.errorAllocator, false, "", "");
    }
    ryhzx::ErrorUtil::addFrame(state.errorAllocator, condition, true, "",
                               k_NOT_BOOLEAN);
    return false;
}

// The rarer nodes out of line, so that the frame of `evaluate` stays
// small for the constants, locals, calls and arithmetic that most
// formulas are made of.
[[gnu::noinline]] bool evaluateLet(const LetBlock    &let,
                                   Value             *out,
                                   EvalState         &state,
                                   std::int32_t       frame,
                                   const CallContext &context)
{
    // The values are evaluated against `frame`, before the let's own frame exists, just as
    // `generate` opens the scope after them.
    const TemporaryValues values(state.allocator, let.count);
    for (std::uint32_t i = 0; i < let.count; ++i) {
        if (!evaluate(let.bindings[i], &values[i], state, frame, context)) {
            *out = std::move(values[i]);
            return false;
        }
    }
    // The frame borrows `values`, so it is declared after them and popped before they are
    // destroyed.
    const PushedFrame bound(state.frames, {values.data(), let.count, frame});
    return evaluate(let.body, out, state, bound.index(), context);
}

[[gnu::noinline]] bool evaluateLetrec(const LetBlock    &letrec,
                                      Value             *out,
                                      EvalState         &state,
                                      std::int32_t       frame,
                                      const CallContext &context)
{
    // The functions are made without body or frame at first, since the index of the frame that
    // holds them is known only once it is pushed; `bind` then sets both. They reach one another
    // through that index and not through shared pointers, so they form no ownership cycle and can
    // be released with `functions`.
    const TemporaryValues functions(state.allocator, letrec.count);
    for (std::uint32_t i = 0; i < letrec.count; ++i) {
        functions[i].setForeignFunction(makeLambda(state, nullptr, -1));
    }
    const PushedFrame bound(state.frames, {functions.data(), letrec.count, frame});
    for (std::uint32_t i = 0; i < letrec.count; ++i) {
        // The cast holds because the loop above has put a `Lambda` into each of the values.
        static_cast<Lambda *>(functions[i].foreignFunction().get())
            ->bind(&letrec.bindings[i], bound.index());
    }
    return evaluate(letrec.body, out, state, bound.index(), context);
}

[[gnu::noinline]] bool evaluateCatch(const CatchBlock  &block,
                                     Value             *out,
                                     EvalState         &state,
                                     std::int32_t       frame,
                                     const CallContext &context)
{
    // The body runs with `details` off. The handler gets the caller's context unchanged, so its
    // own failures follow the caller's setting.
    CallContext quiet = context;
    quiet.details     = false;
    if (evaluate(block.body, out, state, frame, quiet)) {
        return true;
    }
    // Copied out of `*out`, because the handler writes its result there while it may still read
    // the failure through slot 0.
    const TemporaryValues failure(state.allocator, 1);
    failure[0] = *out;
    const PushedFrame caught(state.frames, {failure.data(), 1, frame});
    return evaluate(block.handler, out, state, caught.index(), context);
}

[[gnu::noinline]] bool evaluateIf(const IfBlock     &block,
                                  Value             *out,
                                  EvalState         &state,
                                  std::int32_t       frame,
                                  const CallContext &context)
{
    // `*out` doubles as the temporary for the condition. `chooseBranch` has turned it into `then`
    // before a branch overwrites it, and when no branch can be chosen it already holds the failure
    // value.
    bool then = false;
    if (!evaluate(block.condition, out, state, frame, context)
        || !chooseBranch(out, &then, state)) {
        return false;
    }
    return evaluate(then ? block.then : block.otherwise, out, state, frame, context);
}

// Picks the work by kind; the tree itself is only read, so one evaluator can run a tree again and
// again. A new kind needs a case here as well as in `NodeBlocks::destroy`, `Generator::generate`
// and `Generator::measure`.
bool evaluate(const EvalNode    &node,
              Value             *out,
              EvalState         &state,
              std::int32_t       frame,
              const CallContext &context)
{
    switch (node.kind) {
      case e_CONSTANT:
        *out = static_cast<const ConstantBlock *>(node.payload)->value;
        return true;
      case e_LOCAL:
        readLocal(*static_cast<const LocalBlock *>(node.payload), out, state, frame);
        return true;
      case e_LAMBDA:
        // Nothing of the body runs yet. The function keeps `frame` as the parent for its later
        // calls.
        out->setForeignFunction(makeLambda(
            state, &static_cast<const LambdaBlock *>(node.payload)->body, frame));
        return true;
      case e_CALL:
        return evaluateCall(*static_cast<const CallBlock *>(node.payload), out,
                            state, frame, context);
      case e_ARITH:
        return evaluateArithmetic(*static_cast<const ArithBlock *>(node.payload), out,
                                  state, frame, context);
      case e_IF:
        return evaluateIf(*static_cast<const IfBlock *>(node.payload), out, state,
                          frame, context);
      case e_LET:
        return evaluateLet(*static_cast<const LetBlock *>(node.payload), out, state,
                           frame, context);
      case e_LETREC:
        return evaluateLetrec(*static_cast<const LetBlock *>(node.payload), out,
                              state, frame, context);
      case e_THROW:
        // The inner outcome is ignored on purpose of the node: whether the expression gave a value
        // or failed itself, the throw is a failure with what is left in `*out`.
        evaluate(static_cast<const ThrowBlock *>(node.payload)->expression, out,
                 state, frame, context);
        return false;
      case e_CATCH:
        return evaluateCatch(*static_cast<const CatchBlock *>(node.payload), out,
                             state, frame, context);
      default:
        out->reset();
        return true;
    }
}

                        // --------------
                        // flat programs
                        // --------------

// A tree made only of constants, the call's own arguments, arithmetic and
// calls of native or foreign functions pushes no frame, makes no lambda
// and has no catch: a failure anywhere is the result.  Such a tree also
// runs as a program in post-order over a stack of values, without the
// recursion and the frame stack; each step does what its node does, in
// the same order, with the same values.
enum StepCode : std::uint8_t {
    e_PUSH_CONSTANT = 0,
    e_PUSH_ARGUMENT = 1,
    e_ARITHMETIC    = 2,
    e_CALL_NATIVE   = 3,
    e_CALL_FOREIGN  = 4,
    e_RESERVE       = 5,   // the nil value a call below the root writes to
    // Fused: a call of one parameter, and arithmetic with a constant
    // right operand (left where the constant is read).
    e_CALL_ON_ARGUMENT      = 6,
    e_ARITHMETIC_ON_CONSTANT = 7
};

// A step borrows its payload from the tree, so a program may live no longer than the tree it was
// made from.
struct Step {
    std::uint8_t  code    = e_PUSH_CONSTANT;
    std::uint8_t  callee  = e_NATIVE;   // of a call on an argument
    std::uint32_t count   = 0;         // the argument slot, or the arguments
    const void   *payload = nullptr;   // the node's block, a call's callee block
};

static_assert(sizeof(Step) == k_STEP_BYTES, "the measure counts steps of this size");

struct Program {
    const Step   *steps = nullptr;
    std::uint32_t size  = 0;
    std::uint32_t depth = 0;   // stack values the run needs
};

// Must accept only what `runProgram` has a step for. With no frame pushed, a local at depth 0 is
// an argument of the call itself. Computed callees are refused because they may be lambdas, which
// need frames, and `e_CURRENT` because there is no step for it.
bool isFlat(const EvalNode &node)
{
    switch (node.kind) {
      case e_CONSTANT:
        return true;
      case e_LOCAL:
        return static_cast<const LocalBlock *>(node.payload)->depth == 0;
      case e_ARITH: {
        const ArithBlock *block = static_cast<const ArithBlock *>(node.payload);
        return isFlat(block->operands[0]) && isFlat(block->operands[1]);
      }
      case e_CALL: {
        const CallBlock *call = static_cast<const CallBlock *>(node.payload);
        if (call->callee.kind != e_NATIVE && call->callee.kind != e_FOREIGN) {
            return false;
        }
        for (std::uint32_t i = 0; i < call->count; ++i) {
            if (!isFlat(call->arguments[i])) {
                return false;
            }
        }
        return true;
      }
      default:
        return false;
    }
}

// An upper bound on what `emitSteps` writes: a call counts its reserve even at the root, and steps
// that get fused are counted one by one. For (a + 2) * f(b) this is 1 + 3 + 3 = 7, of which four
// are used.
std::uint32_t countSteps(const EvalNode &node)
{
    if (node.kind == e_ARITH) {
        const ArithBlock *block = static_cast<const ArithBlock *>(node.payload);
        return 1 + countSteps(block->operands[0]) + countSteps(block->operands[1]);
    }
    if (node.kind == e_CALL) {
        const CallBlock *call  = static_cast<const CallBlock *>(node.payload);
        std::uint32_t    steps = 2;
        for (std::uint32_t i = 0; i < call->count; ++i) {
            steps += countSteps(call->arguments[i]);
        }
        return steps;
    }
    return 1;
}

// Appends the steps of `node` (flat) at `*at`; the stack values its run
// needs above those below it.  Arithmetic takes its operands, then its
// output beside them; a call below the root reserves its output first,
// then its arguments, so that the callee writes where the value stays.
std::uint32_t emitSteps(const EvalNode &node, Step **at, bool root = false)
{
    // For (a + 2) * f(b), with a and b the slots 0 and 1 and f a foreign function, the steps are:
    // push argument 0, add on the constant 2, call f on argument 1, multiply. The depth is the
    // largest of 3 for the sum, 1 + 2 for the call above it, and 3 for the product, so 3.
    Step          step;
    std::uint32_t depth = 1;
    step.payload        = node.payload;
    switch (node.kind) {
      case e_LOCAL:
        step.code  = e_PUSH_ARGUMENT;
        step.count = static_cast<const LocalBlock *>(node.payload)->slot;
        break;
      case e_ARITH: {
        const ArithBlock *block = static_cast<const ArithBlock *>(node.payload);
        if (block->operands[1].kind == e_CONSTANT) {
            // The three values are the left operand, the constant copied beside it, and the
            // handler's output above both. The last two are used only when the operands are not
            // two numbers or the handler must decide.
            depth     = std::max(emitSteps(block->operands[0], at), 3u);
            step.code = e_ARITHMETIC_ON_CONSTANT;
            break;
        }
        // A braced list is evaluated from left to right, so the left operand's steps come out
        // before the right one's. Passing the two calls to `std::max` as separate arguments would
        // leave that order open. The 1 stands for the left value, which waits on the stack while
        // the right one is computed.
        depth     = std::max({emitSteps(block->operands[0], at),
                              1 + emitSteps(block->operands[1], at), 3u});
        step.code = e_ARITHMETIC;
      } break;
      case e_CALL: {
        const CallBlock *call     = static_cast<const CallBlock *>(node.payload);
        // One step copies the parameter and makes the call. It needs no reserve, because at that
        // point the output can take the next free value, with the argument above it.
        if (call->count == 1 && call->arguments[0].kind == e_LOCAL) {
            step.code    = e_CALL_ON_ARGUMENT;
            step.callee  = call->callee.kind;
            step.count   = static_cast<const LocalBlock *>(call->arguments[0].payload)
                             ->slot;
            step.payload = call->callee.block;
            depth        = 2;
            break;
        }
        const std::uint32_t below = root ? 0 : 1;
        if (!root) {
            Step reserve;
            reserve.code = e_RESERVE;
            *(*at)++     = reserve;
        }
        // While argument i is computed, the reserved output and the i arguments before it are on
        // the stack. A call below the root with two constants needs the largest of 1 + 2, 1 + 0 +
        // 1 and 1 + 1 + 1, which is 3.
        depth = below + std::max(call->count, 1u);
        for (std::uint32_t i = 0; i < call->count; ++i) {
            depth = std::max(depth, below + i + emitSteps(call->arguments[i], at));
        }
        step.code    = call->callee.kind == e_NATIVE ? e_CALL_NATIVE : e_CALL_FOREIGN;
        step.count   = call->count;
        step.payload = call->callee.block;
      } break;
      default:
        break;
    }
    *(*at)++ = step;
    return depth;
}

// The program of `root` in `arena`, or none when the tree is not flat.
Program makeProgram(const EvalNode &root, NodeArena *arena)
{
    Program program;
    // A program without steps tells `run` to walk the tree instead.
    if (!root.payload || !isFlat(root)) {
        return program;
    }
    // All steps of the capacity are constructed, but `size` counts only those written. Their
    // payload pointers stay good when the root node is copied into the evaluator, since the blocks
    // themselves do not move.
    const std::uint32_t capacity = countSteps(root);   // fusing takes fewer
    Step *steps = static_cast<Step *>(arena->allocate(capacity * sizeof(Step)));
    for (std::uint32_t i = 0; i < capacity; ++i) {
        ::new (steps + i) Step();
    }
    Step *at      = steps;
    program.depth = emitSteps(root, &at, true);
    program.size  = std::uint32_t(at - steps);
    program.steps = steps;
    return program;
}

// A step that wrote its failure to `out`: the failure is the result.
inline bool failWith(Value *out, Value *result)
{
    // For the last step `out` is `result` and the value is in place already; any other `out` lies
    // on the stack and would go with it.
    if (out != result) {
        *result = std::move(*out);
    }
    return false;
}

// Outputs of foreign calls on one parameter that a caller made already:
// the first `count` such calls take them in order.
struct Prefetched {
    const Value *values    = nullptr;
    const bool  *succeeded = nullptr;
    std::size_t  count     = 0;
    // Counts the outputs taken in one run. The caller must have made them in the order of the
    // program's steps, which is the order in which `numericSteps` reports its `e_READ` steps.
    std::size_t  next      = 0;
};

// Runs `program` for the call `context` into `*result`.  A call writes to
// the value it reserved below its arguments (the last step to `*result`);
// arithmetic on two numbers writes over its first operand, otherwise its
// handler writes above the operands.  The operands are then dropped and
// the output takes the place of the first.
bool runProgram(const Program     &program,
                Value             *result,
                const CallContext &context,
                ryhzx::Runtime    *runtime,
                kyrma::Allocator  *allocator,
                Prefetched        *prefetched)
{
    // Values at and above `top` must be nil: `e_CALL_ON_ARGUMENT` relies on this for a missing
    // argument, and a reserved output starts out as one of them. Each step therefore resets what
    // it drops.
    const TemporaryValues stack(allocator, program.depth);
    Value                *top  = stack.data();   // the first free value
    const Step           *step = program.steps;
    // A program has at least one step. The last one writes to `*result` and ends the loop.
    const Step           *last = step + program.size - 1;
    for (;; ++step) {
        const bool    isLast = step == last;
        const std::uint32_t used = step->count;   // of the calls: the arguments
        bool          ok    = true;
        switch (step->code) {
          case e_RESERVE:
            // Leaves one value below the arguments for the output of the call to come. That call
            // follows later, so a reserve is not the last step and may skip the test at the end of
            // the loop.
            ++top;
            continue;
          case e_PUSH_CONSTANT: {
            Value *out = isLast ? result : top++;
            *out       = static_cast<const ConstantBlock *>(step->payload)->value;
          } break;
          case e_PUSH_ARGUMENT: {
            // When the formula is nothing but a parameter, this is the whole program and the value
            // goes straight to `*result`.
            Value *out = isLast ? result : top++;
            if (used < context.count) {
                *out = context.arguments[used];
            }
            else {
                out->reset();   // a parameter the call gave no argument for
            }
          } break;
          case e_ARITHMETIC: {
            const ArithBlock &block = *static_cast<const ArithBlock *>(step->payload);
            double            number;
            // Two numbers need no output of their own: for 3 and 4 and a multiplication, `top[-2]`
            // becomes 12 and `top` goes down by one.
            if (computeNumbers(block, top[-2], top[-1], &number)) {
                top[-1].reset();
                if (isLast) {
                    result->setNumber(number);
                    return true;
                }
                top[-2].setNumber(number);
                --top;
                continue;
            }
            // The output goes to the free value above the operands, so that both are intact while
            // the handler reads them.
            Value *out = isLast ? result : top;
            if (0 != block.function(out, "", context.details, top - 2, 2, runtime,
                                    allocator)) {
                return failWith(out, result);
            }
            if (isLast) {
                return true;
            }
            // Dropped in the order the node's own temporaries go.
            top[-1].reset();
            top[-2].reset();
            // Two operands go and one value comes, so `top` ends one lower than before, just above
            // the output in the first operand's old place.
            top -= 2;
            ::new (top++) Value(std::move(*out));   // into the nil first operand
          } break;
          case e_ARITHMETIC_ON_CONSTANT: {
            const ArithBlock &block = *static_cast<const ArithBlock *>(step->payload);
            const Value      &right =
                static_cast<const ConstantBlock *>(block.operands[1].payload)->value;
            double number;
            if (computeNumbers(block, top[-1], right, &number)) {
                if (isLast) {
                    result->setNumber(number);
                    return true;
                }
                // The result takes the place of the left operand and `top` stays, because the
                // constant was not pushed.
                top[-1].setNumber(number);
                continue;
            }
            // The handler takes the two operands side by side.
            top[0]     = right;
            // `top[0]` is taken by the constant, so the output needs the value above it, the third
            // one that `emitSteps` counted.
            Value *out = isLast ? result : top + 1;
            if (0 != block.function(out, "", context.details, top - 1, 2, runtime,
                                    allocator)) {
                return failWith(out, result);
            }
            if (isLast) {
                return true;
            }
            // Both operands are reset before the output is constructed over the left one, whose
            // destructor is not run.
            top[0].reset();
            top[-1].reset();
            ::new (top - 1) Value(std::move(*out));
          } break;
          case e_CALL_ON_ARGUMENT: {
            Value *out      = isLast ? result : top;
            // When the output goes to `*result`, the argument takes the first free value.
            // Otherwise the output takes that one, where it is to stay, and the argument lies
            // above it and is dropped after the call.
            Value *argument = isLast ? top : top + 1;
            if (used < context.count) {
                *argument = context.arguments[used];
            }
            if (step->callee == e_NATIVE) {
                ok = 0 == static_cast<const NativeBlock *>(step->payload)
                              ->function(out, "", context.details, argument, 1,
                                         runtime, allocator);
            }
            else if (prefetched && prefetched->next < prefetched->count) {
                *out = prefetched->values[prefetched->next];
                // An output made in advance is used up whether it succeeded or not. Once all
                // `count` are taken, further calls are made as usual.
                ok   = prefetched->succeeded[prefetched->next++];
            }
            else {
                const CallContext inner{context.details, runtime,  argument,
                                        1,               context.previous, allocator};
                ok = static_cast<const ForeignBlock *>(step->payload)
                         ->function->call(out, inner);
            }
            if (!ok) {
                return failWith(out, result);
            }
            argument->reset();
            if (!isLast) {
                ++top;
            }
          } break;
          default: {
            // For a call of two arguments below the root, with nothing else on the stack, the
            // values are output, a, b and `top` is at 3: the arguments begin at 3 - 2 = 1 and the
            // output is at 3 - 2 - 1 = 0. The root call has no reserved value, and `isLast` sends
            // its output to `*result`.
            Value *arguments = used ? top - used : nullptr;
            Value *out       = isLast ? result : top - used - 1;
            if (step->code == e_CALL_NATIVE) {
                ok = 0 == static_cast<const NativeBlock *>(step->payload)
                              ->function(out, "", context.details, arguments, used,
                                         runtime, allocator);
            }
            else {
                const CallContext inner{context.details, runtime,  arguments,
                                        used,            context.previous, allocator};
                ok = static_cast<const ForeignBlock *>(step->payload)
                         ->function->call(out, inner);
            }
            if (!ok) {
                return failWith(out, result);
            }
            // The arguments are dropped and become free values again. The output below them is
            // already where it belongs and is now the top one.
            for (std::uint32_t k = 0; k < used; ++k) {
                arguments[k].reset();
            }
            top -= used;
          } break;
        }
        if (isLast) {
            return true;
        }
    }
}

                        // ----------
                        // evaluators
                        // ----------

// The evaluator of a tree; it sits at the start of the region its tree's
// blocks were cut from, so that one release frees both.
class ZelvmEvaluator final : public ryhzx::ForeignFunction {
  public:
    // Takes over the tree and the overflow blocks. `root` and `arena` are copied as pointers, so
    // the caller must not destroy or release its own copies afterwards.
    ZelvmEvaluator(const EvalNode &root,
                   const Program  &program,
                   ryhzx::Runtime *runtime,
                   const NodeArena &arena) noexcept
    : d_root(root)
    , d_program(program)
    , d_runtime_p(runtime)
    , d_arena(arena)
    {
    }
    ZelvmEvaluator(const ZelvmEvaluator &)            = delete;
    ZelvmEvaluator &operator=(const ZelvmEvaluator &) = delete;

    ~ZelvmEvaluator() override
    {
        // The tree goes first, since some of its blocks may lie in the overflow memory. The
        // region, which also holds this object, is not freed here but through the allocator that
        // the evaluator's handle was given.
        NodeBlocks(&d_arena).destroy(&d_root);
        d_arena.releaseOverflow();
    }

    bool call(Value *result, const CallContext &context) override
    {
        return run(result, context, nullptr);
    }

    // `call`, the first foreign calls on one parameter taken from
    // `prefetched` when not null (only a program has such calls).
    bool run(Value *result, const CallContext &context, Prefetched *prefetched);

    // `EvaluationMachine::numericSteps` of this evaluator.
    std::size_t numericSteps(EvaluationMachine::NumericStep *steps,
                             std::size_t                     capacity) const;

  private:
    EvalNode  d_root;
    Program   d_program;   // none unless the tree is flat
    // Used when the call's context names no runtime.
    ryhzx::Runtime *d_runtime_p;
    NodeArena d_arena;
};

bool ZelvmEvaluator::run(Value *result, const CallContext &context, Prefetched *prefetched)
{
    if (d_root.kind == e_CONSTANT) {
        // A literal (an input's number, most often): what the walk and the
        // program do for it, without the scratch arena and the frame it
        // never uses.
        *result = static_cast<const ConstantBlock *>(d_root.payload)->value;
        return true;
    }
    // Temporaries, lambdas and frames beyond the inline ones come from this memory, which ends
    // with the call. It is declared before `frames`, whose destructor may still give a block back
    // to it.
    kemma::LocalSequentialAllocator<EvaluationMachine::k_SCRATCH_SIZE> scratch(
        context.allocator);
    ryhzx::Runtime *runtime = context.runtime ? context.runtime : d_runtime_p;
    if (d_program.steps) {
        // No lambda is made: none can escape.
        return runProgram(d_program, result, context, runtime, &scratch, prefetched);
    }
    FrameStack frames(&scratch);
    // Frame 0 is the call's arguments, and its parent of -1 ends the chains of links. It is the
    // frame of the scope that `makeEvaluatorWithParameters` opens; without that scope no local
    // refers to it.
    frames.push_back({context.arguments, context.count, -1});
    EvalState state{&frames, &scratch, runtime->errorAllocator(), runtime};
    bool      ok = evaluate(d_root, result, state, 0, context);
    // Looked at after failures too, since a throw can carry a lambda. Comparing the frame stacks
    // singles out the lambdas of this run; one that came in from outside, as an argument for
    // instance, has another stack and passes.
    if (result->kind() == Value::e_FOREIGN_FUNCTION) {
        const Lambda *lambda =
            dynamic_cast<const Lambda *>(result->foreignFunction().get());
        if (lambda && lambda->frames() == &frames) {
            // Its frames and its memory end with this call.
            ryhzx::ErrorUtil::makeError(result, state.errorAllocator,
                                        context.details, "", k_ESCAPED);
            ok = false;
        }
    }
    return ok;
}

// All or nothing: one step without a numeric form makes the result 0, and some entries of `steps`
// may have been overwritten by then. A program longer than `capacity` gives 0 as well. The steps
// keep the order of the program, so that the `e_READ` ones line up with the outputs
// `callWithReads` is given.
std::size_t ZelvmEvaluator::numericSteps(EvaluationMachine::NumericStep *steps,
                                         std::size_t                     capacity) const
{
    typedef EvaluationMachine::NumericStep NumericStep;
    if (!d_program.steps || d_program.size > capacity) {
        return 0;
    }
    for (std::uint32_t i = 0; i < d_program.size; ++i) {
        const Step  &step = d_program.steps[i];
        NumericStep &out  = steps[i];
        out               = NumericStep();
        switch (step.code) {
          case e_PUSH_CONSTANT: {
            const Value &value = static_cast<const ConstantBlock *>(step.payload)->value;
            if (value.kind() != Value::e_NUMBER) {
                return 0;
            }
            out.code   = NumericStep::e_NUMBER;
            out.number = value.number();
          } break;
          case e_PUSH_ARGUMENT:
            out.code = NumericStep::e_PARAMETER;
            out.slot = step.count;
            break;
          case e_ARITHMETIC:
            out.code = NumericStep::e_ARITHMETIC;
            out.op   = static_cast<const ArithBlock *>(step.payload)->op;
            break;
          case e_ARITHMETIC_ON_CONSTANT: {
            const ArithBlock &block = *static_cast<const ArithBlock *>(step.payload);
            const Value      &right =
                static_cast<const ConstantBlock *>(block.operands[1].payload)->value;
            // The inline form holds a plain double, so a constant of another kind, such as a text,
            // cannot be expressed and refuses the program.
            if (right.kind() != Value::e_NUMBER) {
                return 0;
            }
            out.code   = NumericStep::e_ARITHMETIC_ON_NUMBER;
            out.op     = block.op;
            out.number = right.number();
          } break;
          case e_CALL_ON_ARGUMENT:
            // Only a foreign function called on one parameter counts as a read; a native handler
            // on one parameter refuses the program.
            if (step.callee != e_FOREIGN) {
                return 0;
            }
            out.code     = NumericStep::e_READ;
            out.slot     = step.count;
            // A plain pointer, good for as long as this evaluator and its block keep their share
            // of the function.
            out.function = static_cast<const ForeignBlock *>(step.payload)->function.get();
            break;
          default:
            return 0;
        }
    }
    return d_program.size;
}

class ValueEvaluator final : public ryhzx::ForeignFunction {
  public:
    ValueEvaluator(const Value &value, ryhzx::Runtime *runtime)
    : d_value(value)
    , d_runtime_p(runtime)
    {
    }

    bool call(Value *result, const CallContext &) override
    {
        // An error with details is copied through the runtime's error allocator and reported as a
        // failure. Any other value, an error without details included, is assigned and reported as
        // a success.
        if (d_value.isError() && d_value.error().hasDetails()) {
            ryhzx::ErrorUtil::copyError(result, d_runtime_p->errorAllocator(),
                                        d_value.error());
            return false;
        }
        *result = d_value;
        return true;
    }

  private:
    Value    d_value;
    ryhzx::Runtime *d_runtime_p;
};

template <class EVALUATOR, class... ARGS>
EvaluationMachine::Evaluator makeInPool(ryhzx::Runtime *runtime, ARGS &&...arguments)
{
    // The pool is chosen by the size of the evaluator and handed on with it, so that the block can
    // go back to where it came from.
    kyrma::Allocator *pool  = runtime->allocatorStore()->fixedPool(sizeof(EVALUATOR));
    void             *block = pool->allocate(sizeof(EVALUATOR));
    if (!block) {
        throw std::bad_alloc();
    }
    EVALUATOR *evaluator;
    try {
        evaluator = ::new (block) EVALUATOR(std::forward<ARGS>(arguments)...);
    }
    catch (...) {
        // No handle owns the block yet when the constructor throws, so it is given back here.
        pool->deallocate(block);
        throw;
    }
    return EvaluationMachine::Evaluator(evaluator, pool);
}

// `programs`: a flat tree also gets its program (worth it for an
// evaluator called many times, as a column formula's is once per row).
EvaluationMachine::Evaluator generateEvaluator(Generator                *generator,
                                               const CompiledExpression &expression,
                                               ryhzx::Runtime           *runtime,
                                               bool                      programs)
{
    // The region holds the evaluator, then the blocks of the tree, then the steps if the tree is
    // flat. Rounding the head keeps the first block at a multiple of 8 from the start.
    const std::size_t head      = roundUp(sizeof(ZelvmEvaluator));
    const std::size_t size      = head + Generator::measure(expression, programs);
    kyrma::Allocator *allocator = runtime->dataAllocator(size);
    char             *region    = static_cast<char *>(allocator->allocate(size));
    if (!region) {
        throw std::bad_alloc();
    }
    NodeArena arena(runtime, region + head, region + size);
    // The arena is a local, so the generator's pointer to it is good only during this call. Each
    // generation has to set its own.
    generator->setArena(&arena);
    EvalNode root;
    try {
        generator->generate(expression, &root);
    }
    catch (...) {
        // The order matters: destroying the tree reads its blocks, which may lie in the overflow
        // memory or in the region, so both are freed after it.
        NodeBlocks(&arena).destroy(&root);
        arena.releaseOverflow();
        allocator->deallocate(region);
        throw;
    }
    if (!root.payload) {
        allocator->deallocate(region);
        Value error;
        error.setError(ryhzx::Error());
        return makeInPool<ValueEvaluator>(runtime, error, runtime);
    }
    Program program;
    try {
        // The steps go behind the tree in the same arena. Their room was measured, but the
        // allocation can still fall back on the runtime and throw, so the cleanup is the same as
        // above.
        if (programs) {
            program = makeProgram(root, &arena);
        }
    }
    catch (...) {
        NodeBlocks(&arena).destroy(&root);
        arena.releaseOverflow();
        allocator->deallocate(region);
        throw;
    }
    // The evaluator is built at the very start of the region, so giving its address back to
    // `allocator` frees the tree and the program too. The local `arena` has no destructor that
    // frees, so after this only the evaluator's copy releases the overflow blocks.
    return EvaluationMachine::Evaluator(
        ::new (region) ZelvmEvaluator(root, program, runtime, arena), allocator);
}

}  // close unnamed namespace

EvaluationMachine::Evaluator EvaluationMachine::makeEvaluator(
                                         const CompiledExpression &expression,
                                         ryhzx::Runtime           *runtime,
                                         kyrma::Allocator         *scratch)
{
    // No scope is open here, so a slot id that no lambda, let, letrec or catch of the expression
    // binds becomes an error constant. `scratch` is needed only while the tree is being generated.
    Generator generator(kyrma::DefaultAllocator::orDefault(scratch));
    return generateEvaluator(&generator, expression, runtime, false);
}

EvaluationMachine::Evaluator EvaluationMachine::makeProgramEvaluator(
                                         const CompiledExpression &expression,
                                         ryhzx::Runtime           *runtime,
                                         kyrma::Allocator         *scratch)
{
    // Since no parameters are mapped, a flat tree made here holds no locals: its program consists
    // of constants, arithmetic and calls.
    Generator generator(kyrma::DefaultAllocator::orDefault(scratch));
    return generateEvaluator(&generator, expression, runtime, true);
}

EvaluationMachine::Evaluator EvaluationMachine::makeEvaluatorWithParameters(
                                         const std::int32_t       *parameters,
                                         std::size_t               count,
                                         const CompiledExpression &expression,
                                         ryhzx::Runtime           *runtime,
                                         kyrma::Allocator         *scratch)
{
    Generator generator(kyrma::DefaultAllocator::orDefault(scratch));
    // Maps `parameters[i]` to argument i of the later calls: with the ids {7, 9}, slot 9 in the
    // formula reads `context.arguments[1]`. The scope stays open for the whole generation and goes
    // with the generator.
    generator.pushScope(parameters, count);
    return generateEvaluator(&generator, expression, runtime, true);
}

int EvaluationMachine::evaluateOnce(Value                    *result,
                                    const CompiledExpression &expression,
                                    ryhzx::Runtime           *runtime,
                                    kyrma::Allocator         *allocator)
{
    const Evaluator evaluator = makeEvaluator(expression, runtime, allocator);
    // Asks for error details, and passes no arguments and no previous value, so a call of the
    // current handler gives nil here.
    const CallContext context{true, runtime, nullptr, 0, nullptr, allocator};
    evaluator->call(result, context);
    // The status comes from the value: -1 when it is an error, otherwise 0. The bool returned by
    // `call` is not looked at.
    return result->isError() ? -1 : 0;
}

std::size_t EvaluationMachine::numericSteps(NumericStep                  *steps,
                                            std::size_t                   capacity,
                                            const ryhzx::ForeignFunction &evaluator)
{
    // An evaluator of another class, such as `ValueEvaluator`, makes the cast null and so has no
    // numeric steps.
    const auto *own = dynamic_cast<const ZelvmEvaluator *>(&evaluator);
    return own ? own->numericSteps(steps, capacity) : 0;
}

bool EvaluationMachine::callWithReads(ryhzx::ForeignFunction *evaluator,
                                      Value                  *result,
                                      const CallContext      &context,
                                      const Value            *reads,
                                      const bool             *succeeded,
                                      std::size_t             count)
{
    auto *own = dynamic_cast<ZelvmEvaluator *>(evaluator);
    if (!own) {
        // Another class of evaluator makes its calls itself, and the reads made in advance go
        // unused.
        return evaluator->call(result, context);
    }
    // The arrays are borrowed for this one call. `next` starts at 0 for each run, so the same
    // reads can serve only calls with the same order of steps.
    Prefetched prefetched{reads, succeeded, count, 0};
    return own->run(result, context, &prefetched);
}

// The worksheet functions read the same setting: one process-wide flag.
bool EvaluationMachine::numericConditions(const ryhzx::Runtime &runtime)
{
    return ryhzx::NumericConditions::isOn(&runtime);
}

bool EvaluationMachine::numericConditionsDefault()
{
    return ryhzx::NumericConditions::processDefault();
}

void EvaluationMachine::enableNumericConditions()
{
    ryhzx::NumericConditions::enableProcessDefault();
}

}  // namespace ryhzee
