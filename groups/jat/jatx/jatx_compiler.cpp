/*
 * Turns a parse tree into a stack-machine program in one recursive walk that writes code,
 * constants and name references as it goes. `Compiler::compile` makes the program and hands the
 * root to a `CompilerState`, whose `compile` picks an emitter by node kind; whichever it picks
 * leaves one more value on the stack than it found. The state counts that depth while compiling,
 * so branching code has to set the count back where paths split. Jumps go out with zero targets
 * and are patched once the target offset is known.
 */
#include <jatx_compiler.h>

#include <jatx_valueliteralutil.h>

#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstring>
#include <memory_resource>
#include <string>
#include <vector>

namespace jatx {
namespace {

// Functions, variables and locals are all matched through this, so `Price` and `PRICE` are the
// same name.
bool equalCaseless(std::string_view lhs, std::string_view rhs)
{
    return kemb::StringUtil::areEqualCaseless(lhs, rhs);
}

// Compiles one tree into one program.
class CompilerState {
  public:
    CompilerState(Program                        *program,
                  std::optional<std::string_view> traceSource,
                  kyrma::Allocator               *allocator)
    : d_program_p(program)
    , d_traceSource(traceSource)
    , d_allocator_p(allocator)
    , d_locals(allocator)
    , d_depth(0)
    , d_emptyString(-1)
    {}

    void compileRoot(const Node &root);

  private:
    // ---- emission
    std::size_t here() const { return d_program_p->code.size(); }
    // Out of line: `compile` recurses once per level of the tree, and every
    // emit the compiler chose to inline there put the push's locals in each
    // level's frame (with a sanitizer's guard zones, enough for the deepest
    // tree to outgrow the stack whenever this unit's inlining shifted).
    [[gnu::noinline]] void emit(int byte) { d_program_p->code.push_back(std::uint8_t(byte)); }
    // High byte first: 300 is 0x012C and goes out as 0x01, 0x2C. `patch16` has to keep the same
    // order.
    void        emit16(std::size_t value)
    {
        emit(int(value >> 8 & 0xFF));
        emit(int(value & 0xFF));
    }
    // Overwrites two bytes that were already emitted, so the code size and all offsets taken so
    // far stay as they are.
    void patch16(std::size_t at, std::size_t value)
    {
        d_program_p->code[at]     = std::uint8_t(value >> 8 & 0xFF);
        d_program_p->code[at + 1] = std::uint8_t(value & 0xFF);
    }

    // Emits a conditional jump and returns where its targets A and B go.
    std::size_t emitConditional(int opcode);
    // Emits a JUMP and returns where its target goes.
    std::size_t emitJump();
    // The target is the offset of the next byte to be emitted, so this has to be called just
    // before the code to jump to is compiled.
    void        patchHere(std::size_t at) { patch16(at, here()); }

    // `push` and `pop` emit nothing; they only track the depth the stack will have at run time. An
    // emitter that adds or removes values must call them to match, or `maxStackDepth` comes out
    // wrong.
    void push(int count = 1);
    void pop(int count = 1) { d_depth -= count; }

    // ---- constants
    std::size_t alignPool(std::size_t alignment);
    template <class VALUE>
    std::size_t addNumber(const VALUE &value);
    std::size_t addText(std::string_view text);
    std::size_t addString(std::string_view text);

    // ---- references
    int functionReference(std::string_view name, int count,
                          std::int32_t position);
    int variableReference(std::string_view name, std::int32_t position);
    int reference(std::pmr::vector<ProgramReference> *references,
                  std::string_view name, int arity, std::int32_t position);
    int localSlot(std::string_view name) const;

    // ---- nodes
    void compile(const Node &node);
    void compileName(const Node &node);
    void compileLiteral(const Token &token);
    void compileRange(const Node &node);
    void compileCall(const Node &node);
    void compileArguments(const Call &call);
    void compileIf(const Call &call);
    void compileAndOr(const Call &call, bool isAnd);
    void compileChoice(const Call &call, bool matching);
    void compileConcatenation(const Node &node);
    void compileBranches(const std::pmr::vector<const Node *> &results,
                         const std::pmr::vector<std::size_t>  &targets,
                         std::pmr::vector<std::size_t>        *ends);
    void emitCall(std::string_view name, int count, std::int32_t position);
    void emitTrace(std::int32_t position, std::int32_t endPosition);

    Program                         *d_program_p;
    // Its presence turns tracing on, not its length: an empty source still traces.
    std::optional<std::string_view>  d_traceSource;
    kyrma::Allocator                *d_allocator_p;
    std::pmr::vector<std::pmr::string> d_locals;  // let names, by slot
    // Stack depth at the point of emission, following one path through the code at a time.
    int                              d_depth;
    // Pool offset of the shared empty string, or -1 before there is one; 0 is a valid offset and
    // cannot mark that.
    std::int64_t                     d_emptyString;
};

// Five bytes: the opcode, target A, then target B. The result is the offset of A, and B is at that
// offset + 2. The count drops by one for the condition, which holds for falling through and for A;
// at B the condition is still counted as a value, so code there must expect one more.
std::size_t CompilerState::emitConditional(int opcode)
{
    emit(opcode);
    const std::size_t at = here();
    emit16(0);
    emit16(0);
    pop();
    return at;
}

std::size_t CompilerState::emitJump()
{
    emit(Opcode::e_JUMP);
    const std::size_t at = here();
    emit16(0);
    return at;
}

void CompilerState::push(int count)
{
    d_depth += count;
    d_program_p->maxStackDepth = std::max(d_program_p->maxStackDepth, d_depth);
}

// Pads with zero bytes up to the next multiple: a pool of 13 bytes aligned to 8 grows to 16, and
// 16 is returned.
std::size_t CompilerState::alignPool(std::size_t alignment)
{
    std::pmr::vector<char> &pool = d_program_p->constants;
    while (pool.size() % alignment != 0) {
        pool.push_back('\0');
    }
    return pool.size();
}

// Stores the raw bytes at a multiple of the value's own size, so an `int32_t` added to a pool of 5
// bytes lands at 8. Callers cast to a fixed-width type first, because `VALUE` decides how many
// bytes are written.
template <class VALUE>
std::size_t CompilerState::addNumber(const VALUE &value)
{
    const std::size_t at = alignPool(sizeof value);
    std::pmr::vector<char> &pool = d_program_p->constants;
    pool.resize(at + sizeof value);
    std::memcpy(pool.data() + at, &value, sizeof value);
    return at;
}

// Returns an offset and not a pointer, since the pool may move as it grows. The closing zero byte
// is stored too.
std::size_t CompilerState::addText(std::string_view text)
{
    std::pmr::vector<char> &pool = d_program_p->constants;
    const std::size_t       at   = pool.size();
    pool.insert(pool.end(), text.begin(), text.end());
    pool.push_back('\0');
    return at;
}

std::size_t CompilerState::addString(std::string_view text)
{
    if (!text.empty()) {
        return addText(text);
    }
    if (d_emptyString < 0) {
        d_emptyString = std::int64_t(addText(text));
    }
    return std::size_t(d_emptyString);
}

// Finds or adds a reference and returns its index. Name and arity must both match, so one function
// called with 1 and with 2 arguments takes two entries. A repeated use keeps the spelling and
// position of the first.
int CompilerState::reference(std::pmr::vector<ProgramReference> *references,
                             std::string_view                    name,
                             int                                 arity,
                             std::int32_t                        position)
{
    for (std::size_t i = 0; i < references->size(); ++i) {
        const ProgramReference &r = (*references)[i];
        if (r.arity == arity && equalCaseless(d_program_p->name(r), name)) {
            return int(i);
        }
    }
    const std::size_t offset = addText(name);
    references->push_back(ProgramReference{std::int32_t(offset), arity,
                                           position});
    return int(references->size() - 1);
}

int CompilerState::functionReference(std::string_view name,
                                     int              count,
                                     std::int32_t     position)
{
    return reference(&d_program_p->functions, name, count, position);
}

// Variables have no argument count, so -1 fills that field for all of them. They live in a list
// apart from the functions, and one name can be in both.
int CompilerState::variableReference(std::string_view name,
                                     std::int32_t     position)
{
    return reference(&d_program_p->variables, name, -1, position);
}

// Gives -1 when the name is not a local. `compileRoot` adds a name only when it is not there yet,
// so at most one slot can match.
int CompilerState::localSlot(std::string_view name) const
{
    for (std::size_t i = 0; i < d_locals.size(); ++i) {
        if (equalCaseless(d_locals[i], name)) {
            return int(i);
        }
    }
    return -1;
}

// Emits the call after its arguments have been compiled in order. A count up to 255 fits the
// one-byte form; from 256 on the long form carries it in two bytes.
void CompilerState::emitCall(std::string_view name,
                             int              count,
                             std::int32_t     position)
{
    const int function = functionReference(name, count, position);
    if (count < 256) {
        emit(Opcode::e_CALL);
        emit(function & 0xFF);
        emit(count);
    }
    else {
        emit(Opcode::e_CALL_LONG);
        emit(function & 0xFF);
        emit16(std::size_t(count));
    }
    // The call replaces its arguments by one result: three arguments lower the depth by 2, one
    // leaves it alone, and none raises it by 1.
    if (count == 0) {
        push();
    }
    else {
        pop(count - 1);
    }
}

// Passes the value on top of the stack and a piece of the source to `__TRACE`, whose result takes
// the value's place, so the depth is unchanged afterwards. The piece is given as an offset and a
// length.
void CompilerState::emitTrace(std::int32_t position, std::int32_t endPosition)
{
    emit(Opcode::e_PUSH_TEXT);
    emit16(std::size_t(position));
    emit16(std::size_t(endPosition - position));
    push();
    emitCall("__TRACE", 2, 0);
}

void CompilerState::compileRoot(const Node &root)
{
    // This must be the first thing put into the constants: the source then starts at offset 0, and
    // positions in the source serve as pool offsets in `emitTrace`.
    if (d_traceSource) {
        addText(*d_traceSource);
    }
    if (root.kind() == NodeKind::e_LET) {
        for (const LetBinding &binding : root.let().bindings) {
            compile(*binding.value);
            // A binding is traced under its name, in addition to the trace `compile` adds for the
            // value's own text.
            if (d_traceSource && binding.value->kind() != NodeKind::e_LITERAL) {
                emitTrace(binding.name.position,
                          binding.name.position
                              + std::int32_t(binding.name.text().size()));
            }
            // The name is a local from here on: its own value still reads
            // the variable of that name.
            int slot = localSlot(binding.name.text());
            // Binding a name again reuses its slot: with x bound to 1 and then to x + 1, the
            // second value reads slot 0 and is stored back there.
            if (slot < 0) {
                slot = int(d_locals.size());
                d_locals.emplace_back(binding.name.text());
            }
            emit(Opcode::e_STORE_LOCAL);
            emit(slot & 0xFF);
            pop();
        }
        compile(*root.let().body);
    }
    else {
        compile(root);
    }
    // The final result goes through the one-argument form, which is a separate entry in the
    // function references.
    if (d_traceSource) {
        emitCall("__TRACE", 1, 0);
    }
    emit(Opcode::e_RETURN);
    // Read only now, when all the bindings have added their names.
    d_program_p->numLocals = std::int32_t(d_locals.size());
}

// Compiles one node so that its code leaves exactly one value on the stack. The callers' depth
// counts and jump targets rely on this, so a new case has to keep to it.
void CompilerState::compile(const Node &node)
{
    switch (node.kind()) {
      case NodeKind::e_NAME:
        compileName(node);
        break;
      case NodeKind::e_LITERAL:
        compileLiteral(node.literal().token);
        return;  // literals are not traced
      case NodeKind::e_SUBSCRIPT: {
        const Subscript &subscript = node.subscript();
        compile(*subscript.object);
        compile(*subscript.index);
        emitCall("__INDEX", 2, Node::position(*subscript.object));
        break;
      }
      case NodeKind::e_PROPERTY: {
        const Property &property = node.property();
        compile(*property.object);
        emit(Opcode::e_PUSH_STRING);
        emit16(addString(property.name.text()));
        push();
        emitCall("__PROPERTY", 2, Node::position(*property.object));
        break;
      }
      case NodeKind::e_RANGE:
        compileRange(node);
        break;
      case NodeKind::e_CALL:
        compileCall(node);
        break;
      // Still pushes a value, to keep the one-value rule.
      default:  // a `Let` is only ever the root
        emit(Opcode::e_PUSH_NIL);
        push();
        break;
    }
    if (d_traceSource) {
        emitTrace(Node::position(node), node.endPosition());
    }
}

// A local hides a variable of the same name, and only a name that is not a local is recorded among
// the program's variables.
void CompilerState::compileName(const Node &node)
{
    std::pmr::string text(d_allocator_p);
    node.name().text(&text);
    const int slot = localSlot(text);
    if (slot >= 0) {
        emit(Opcode::e_LOAD_LOCAL);
        emit(slot);
    }
    else {
        emit(Opcode::e_LOAD_VARIABLE);
        emit16(std::size_t(variableReference(text, Node::position(node))));
    }
    push();
}

// The datum is a temporary, so the code must not refer to it: numbers and strings are copied into
// the constants, while nil, booleans and error codes are held in the code itself.
void CompilerState::compileLiteral(const Token &token)
{
    kemd::ManagedDatum value(d_allocator_p);
    ValueLiteralUtil::toDatum(token, &value);
    const kemd::Datum &datum = value.datum();
    switch (datum.type()) {
      case kemd::Datum::e_NIL:
        emit(Opcode::e_PUSH_NIL);
        break;
      case kemd::Datum::e_BOOLEAN:
        emit(datum.theBoolean() ? Opcode::e_PUSH_TRUE : Opcode::e_PUSH_FALSE);
        break;
      case kemd::Datum::e_INTEGER:
        emit(Opcode::e_PUSH_INTEGER);
        emit16(addNumber(std::int32_t(datum.theInteger())));
        break;
      case kemd::Datum::e_DOUBLE:
        emit(Opcode::e_PUSH_DOUBLE);
        emit16(addNumber(datum.theDouble()));
        break;
      case kemd::Datum::e_INTEGER64:
        emit(Opcode::e_PUSH_INTEGER64);
        emit16(addNumber(std::int64_t(datum.theInteger64())));
        break;
      case kemd::Datum::e_DECIMAL64:
        emit(Opcode::e_PUSH_DECIMAL64);
        emit16(addNumber(std::uint64_t(datum.theDecimal64().raw())));
        break;
      case kemd::Datum::e_STRING:
        emit(Opcode::e_PUSH_STRING);
        emit16(addString(datum.theString()));
        break;
      default:  // an error: a malformed number or no literal
        emit(Opcode::e_PUSH_ERROR);
        emit(datum.theError().code() & 0xFF);
        break;
    }
    push();
}

// The name text of a range part: the name, or the name of a subscript's
// object.
void appendRangePartName(const Node &part, std::pmr::string *text)
{
    // A part must be a name, or a subscript whose object is a name.
    const Node &name =
        part.kind() == NodeKind::e_SUBSCRIPT ? *part.subscript().object : part;
    name.name().text(text);
}

// Joins the two names with a colon into one variable name. The parts themselves are not looked up
// as locals; only the subscript indexes are compiled as expressions and can read them.
void CompilerState::compileRange(const Node &node)
{
    const Range     &range = node.range();
    std::pmr::string name(d_allocator_p);
    appendRangePartName(*range.first, &name);
    name.push_back(':');
    appendRangePartName(*range.second, &name);
    const int variable = variableReference(name, Node::position(node));
    // With two plain names the range is simply a variable, such as `a:b`.
    if (range.first->kind() == NodeKind::e_NAME
        && range.second->kind() == NodeKind::e_NAME) {
        emit(Opcode::e_LOAD_VARIABLE);
        emit16(std::size_t(variable));
        push();
        return;
    }
    emit(Opcode::e_VARIABLE_REFERENCE);
    emit16(std::size_t(variable));
    push();
    // Both indexes are pushed, with nil for a part that has none, so the call has three arguments
    // either way. If only a in `a:b` has a subscript, say 1, they are the reference, 1 and nil.
    for (const Node *part : {range.first, range.second}) {
        if (part->kind() == NodeKind::e_SUBSCRIPT) {
            compile(*part->subscript().index);
        }
        else {
            emit(Opcode::e_PUSH_NIL);
            push();
        }
    }
    emitCall("__RSUBSCRIPT", 3, Node::position(*range.first));
}

void CompilerState::compileArguments(const Call &call)
{
    for (const Node *argument : call.arguments) {
        compile(*argument);
    }
}

// Forms that may skip operands are picked out first, because an ordinary call evaluates all its
// arguments. IF, CASE and SWITCH qualify only with a fitting number of arguments; with another
// number they become ordinary calls under their own names. The order of the tests does not matter,
// as the names differ.
void CompilerState::compileCall(const Node &node)
{
    const Call            &call = node.call();
    const std::string_view name = call.token.text();
    const bool             binary = call.form == CallForm::e_BINARY;
    if (equalCaseless(name, "IF") && call.arguments.count() == 3) {
        compileIf(call);
    }
    else if (equalCaseless(name, "AND") || (binary && name == "&&")) {
        compileAndOr(call, true);
    }
    else if (equalCaseless(name, "OR") || (binary && name == "||")) {
        compileAndOr(call, false);
    }
    else if (equalCaseless(name, "CASE") && call.arguments.count() % 2 == 1) {
        compileChoice(call, false);
    }
    else if (equalCaseless(name, "SWITCH") && call.arguments.count() >= 2
             && call.arguments.count() % 2 == 0) {
        compileChoice(call, true);
    }
    else if (binary && name == "&") {
        compileConcatenation(node);
    }
    else {
        compileArguments(call);
        emitCall(name, call.arguments.count(), call.token.position);
    }
}

// Code order is condition, else, jump to the end, then. A true condition jumps to A, and falling
// through runs the else part. B skips both parts and leaves the condition as the result.
void CompilerState::compileIf(const Call &call)
{
    const auto *link = call.arguments.first();
    compile(*link->value);
    const std::size_t condition = emitConditional(Opcode::e_JUMP_IF_TRUE);
    const int         depth     = d_depth;
    compile(*link->next->next->value);  // else
    const std::size_t toEnd = emitJump();
    // Only one of the two parts runs, so the second starts from the depth the first started from.
    // From depth 0 each part ends at 1; without the reset the second would be counted as ending at
    // 2.
    d_depth                 = depth;
    patchHere(condition);  // A: then
    compile(*link->next->value);
    patchHere(condition + 2);  // B: end
    patchHere(toEnd);
}

// Evaluates the operands left to right and leaves at the first that decides the result: false for
// AND, true for OR. If none does, the opposite constant is pushed, so AND without arguments gives
// true and OR gives false.
void CompilerState::compileAndOr(const Call &call, bool isAnd)
{
    std::pmr::vector<std::size_t> jumps(d_allocator_p);
    for (const Node *argument : call.arguments) {
        compile(*argument);
        jumps.push_back(emitConditional(isAnd ? Opcode::e_JUMP_IF_FALSE
                                              : Opcode::e_JUMP_IF_TRUE));
    }
    const int depth = d_depth;
    emit(isAnd ? Opcode::e_PUSH_TRUE : Opcode::e_PUSH_FALSE);
    push();
    const std::size_t toEnd = emitJump();
    // The second constant is an alternative to the first and not a further value.
    d_depth                 = depth;
    // The A targets have to be patched before the constant is emitted and the B targets after it,
    // because B arrives with its value already on the stack.
    for (const std::size_t jump : jumps) {
        patchHere(jump);  // A: the short circuit
    }
    emit(isAnd ? Opcode::e_PUSH_FALSE : Opcode::e_PUSH_TRUE);
    push();
    for (const std::size_t jump : jumps) {
        patchHere(jump + 2);  // B: end, the condition as the value
    }
    patchHere(toEnd);
}

// Emits the results one after another and points the A target of each condition at its result. It
// expects the depth as it is after the fallback, which has one value more than each branch starts
// with.
void CompilerState::compileBranches(
                                 const std::pmr::vector<const Node *> &results,
                                 const std::pmr::vector<std::size_t>  &targets,
                                 std::pmr::vector<std::size_t>        *ends)
{
    const int depth = d_depth;
    for (std::size_t i = 0; i < results.size(); ++i) {
        d_depth = depth - 1;
        patchHere(targets[i]);
        compile(*results[i]);
        // The last result falls through to the end and needs no jump.
        if (i + 1 < results.size()) {
            ends->push_back(emitJump());
        }
    }
}

void CompilerState::compileChoice(const Call &call, bool matching)
{
    // CASE (c1, r1, ..., default) and SWITCH (x, m1, r1, ..., default): the
    // conditions, or x compared with each mi, jump to their results.
    std::pmr::vector<const Node *> nodes(call.arguments.begin(),
                                         call.arguments.end(), d_allocator_p);
    const Node *const              fallback = nodes.back();
    // Index of the first condition or match value; a SWITCH has x before it. For x, m1, r1,
    // default the loop runs once, with m1 at 1 and r1 at 2, and stops at 3, the default.
    const std::size_t              first    = matching ? 1 : 0;
    if (nodes.size() == first + 1) {
        compile(*fallback);  // a SWITCH's x is then not evaluated
        return;
    }
    if (matching) {
        compile(*nodes[0]);
    }
    std::pmr::vector<const Node *> results(d_allocator_p);
    std::pmr::vector<std::size_t>  targets(d_allocator_p);
    std::pmr::vector<std::size_t>  ends(d_allocator_p);
    for (std::size_t i = first; i + 1 < nodes.size(); i += 2) {
        if (matching) {
            // The comparison uses up its operands, so it works on a copy and x stays for the next
            // match value.
            emit(Opcode::e_DUP);
            push();
            compile(*nodes[i]);
            emitCall("=", 2, Node::position(*nodes[i]));
        }
        else {
            compile(*nodes[i]);
        }
        targets.push_back(emitConditional(Opcode::e_JUMP_IF_TRUE));
        // The B target goes to the common end, where the condition itself is the result.
        ends.push_back(targets.back() + 2);
        results.push_back(nodes[i + 1]);
    }
    // The fallback comes straight after the last test, so it is reached by falling through, and
    // then has to jump over the results.
    compile(*fallback);
    ends.push_back(emitJump());
    compileBranches(results, targets, &ends);
    for (const std::size_t end : ends) {
        patchHere(end);
    }
    if (matching) {
        // The value matched is dropped from under the result.
        emit(Opcode::e_SWAP);
        emit(Opcode::e_POP);
        pop();
    }
}

// Flattens a chain into one call: a & b & c pushes three operands and calls `&` once with count 3.
// The inner nodes are not compiled on their own, so with tracing on only the whole chain and its
// operands are traced.
void CompilerState::compileConcatenation(const Node &node)
{
    // a & b & c is ((a & b) & c): the operands are the second arguments
    // down the chain of first arguments, and the operand at its end.
    std::pmr::vector<const Node *> operands(d_allocator_p);
    const Node                    *left = &node;
    // Walks down the left side only; a concatenation that is a right operand is compiled as an
    // operand with its own call.
    while (left->kind() == NodeKind::e_CALL
           && left->call().form == CallForm::e_BINARY
           && left->call().token.text() == "&") {
        operands.push_back(left->call().arguments.last()->value);
        left = left->call().arguments.first()->value;
    }
    operands.push_back(left);
    // They were collected from right to left, but must be evaluated and pushed from left to right.
    std::reverse(operands.begin(), operands.end());
    for (const Node *operand : operands) {
        compile(*operand);
    }
    emitCall("&", int(operands.size()), node.call().token.position);
}

}  // close unnamed namespace

// The tree must have a root. The program and the compiler's working storage share one allocator,
// and the result is null when the program exceeds its limits.
kyrma::ManagedPtr<Program> Compiler::compile(
                                   std::optional<std::string_view> traceSource,
                                   const ParseTree                &tree,
                                   kyrma::Allocator               *allocator)
{
    kyrma::Allocator          *a = kyrma::DefaultAllocator::orDefault(allocator);
    kyrma::ManagedPtr<Program> program =
        kyrma::ManagedPtrUtil::make<Program>(a, a);
    CompilerState state(program.get(), traceSource, a);
    state.compileRoot(*tree.root());
    // Tested after the whole tree is compiled, as the final sizes are known only then; returning
    // null also lets go of the program.
    if (!program->isWithinLimits()) {
        return nullptr;
    }
    return program;
}

}  // namespace jatx
