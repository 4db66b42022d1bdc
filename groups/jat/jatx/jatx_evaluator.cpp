/*
 * Turns expression text into a bytecode program, links its names through a resolver and runs it on
 * a stack of datums. Control goes from compileOn or adoptProgram, which set d_program, to bind,
 * which fills d_variables and d_functions and builds d_code from them, and then to run. The state
 * guards that order: only a bind without failures reaches e_READY, and a new program falls back to
 * e_NOT_BOUND. Since d_code is built from the slots' addresses, each step that replaces slots or
 * program clears it first.
 */
#include <jatx_evaluator.h>

#include <jatx_compiler.h>
#include <jatx_parser.h>
#include <jatx_programcache.h>
#include <jatx_resolver.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemdfp_decimal64.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_newdeleteallocator.h>
#include <kyrs_assert.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace jatx {
namespace {

using kemd::Datum;

}  // close unnamed namespace

// d_allocator_p is declared last and so initialised last; the other members resolve basicAllocator
// themselves instead of reading it. d_program is not listed and starts empty.
Evaluator::Evaluator(kyrma::Allocator *basicAllocator)
: d_state(e_NOT_COMPILED)
, d_errors(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_variables(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_functions(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_code(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_arena(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

Evaluator::~Evaluator() = default;

int Evaluator::compile(std::string_view source, bool trace)
{
    // A program of the singleton is the same whoever compiled its text, so
    // the one kept for it is shared; a traced one names its source, and
    // one over another allocator keeps its memory there.
    return compileOn(source, trace,
                     !trace && d_allocator_p == kyrma::DefaultAllocator::singleton());
}

int Evaluator::compileShared(std::string_view source)
{
    // The cache finds a program by its text alone, so a traced program must not go there: it would
    // be handed to callers who asked for none.
    return compileOn(source, false, true);
}

int Evaluator::compileOn(std::string_view source, bool trace, bool shared)
{
    d_errors.clear();
    d_code.clear();
    d_program.reset();
    d_variables.clear();
    d_functions.clear();
    // A shared program outlives this evaluator in the cache: it is made
    // where the cache's programs are.
    kyrma::Allocator *const allocator =
        shared ? kyrma::DefaultAllocator::singleton() : d_allocator_p;
    if (shared) {
        d_program = ProgramCache::instance().find(source);
        if (d_program) {
            d_state = e_NOT_BOUND;
            return 0;
        }
    }
    // A failed parse gives no tree and leaves its messages in d_errors; d_program then stays empty
    // from the reset above. The tree is needed only until the compiler has read it.
    const kyrma::ManagedPtr<ParseTree> tree = Parser::parse(&d_errors, source, allocator);
    if (tree) {
        d_program = Compiler::compile(
            trace ? std::optional<std::string_view>(source) : std::nullopt,
            *tree, allocator);
        if (!d_program) {
            d_errors.emplace_back(0, "Expression is too complex");
        }
    }
    // A failed compile is not kept, so the same bad text is parsed again at each attempt and
    // reports its messages each time.
    if (shared && d_program && d_errors.empty()) {
        ProgramCache::instance().keep(source, &d_program);
    }
    d_state = d_program ? e_NOT_BOUND : e_COMPILE_FAILED;
    // Success leaves state -2 but returns 0, while a failure gives 5 for both.
    return d_program ? 0 : d_state;
}

void Evaluator::adoptProgram(kyrma::ManagedPtr<Program> program)
{
    d_errors.clear();
    d_code.clear();
    d_variables.clear();
    d_functions.clear();
    d_program = std::move(program);
    // An empty pointer counts as a failed compile, though without a message in d_errors.
    d_state   = d_program ? e_NOT_BOUND : e_COMPILE_FAILED;
}

int Evaluator::bind(Resolver *resolver)
{
    // The program is absent only in states -1 and 5. After a failed bind it is still there, so
    // binding can be tried again with another resolver.
    if (!d_program) {
        return d_state;
    }
    d_errors.clear();
    d_code.clear();
    const Program &program = *d_program;
    // Both vectors get their full size before any slot is filled, because addresses of slots are
    // handed out later and must not move while the binding lasts.
    d_variables.assign(program.variables.size(), VariableGetter());
    d_functions.assign(program.functions.size(), FunctionSlot());
    const auto failed = [&](const ProgramReference &reference,
                            const char             *reason) {
        std::pmr::string message(program.name(reference), d_allocator_p);
        message += reason;
        d_errors.emplace_back(reference.position, message);
    };
    for (std::size_t i = 0; i < program.variables.size(); ++i) {
        const ProgramReference &reference = program.variables[i];
        const int rc = resolver->resolveVariable(&d_variables[i],
                                                 program.name(reference));
        if (rc != Resolver::e_RESOLVED) {
            failed(reference, rc == Resolver::e_NOT_FOUND
                                  ? ": undefined name"
                                  : ": could not resolve");
        }
    }
    for (std::size_t i = 0; i < program.functions.size(); ++i) {
        const ProgramReference &reference = program.functions[i];
        FunctionSlot           &slot      = d_functions[i];
        const int rc = resolver->resolveFunction(&slot.handler,
                                                 program.name(reference),
                                                 reference.arity);
        switch (rc) {
          case Resolver::e_RESOLVED:
            // target answers only when the handler holds exactly this function pointer type. For
            // any other callable direct stays null and callFunction goes through handler.
            if (const HandlerFunction *plain =
                    slot.handler.target<HandlerFunction>()) {
                slot.direct = *plain;
            }
            break;
          case Resolver::e_NOT_FOUND:
            failed(reference, ": undefined function");
            break;
          case Resolver::e_ARITY_MISMATCH:
            failed(reference, ": argument count mismatch");
            break;
          default:
            failed(reference, ": could not resolve");
            break;
        }
    }
    d_state = d_errors.empty() ? e_READY : e_BIND_FAILED;
    // The local vector only carries addresses into d_functions and may go after the build. If the
    // translation is not built, the state is still ready and evaluate interprets the bytecode.
    if (d_state == e_READY) {
        std::pmr::vector<ThreadedCode::Function> functions(d_allocator_p);
        functions.reserve(d_functions.size());
        for (const FunctionSlot &slot : d_functions) {
            functions.push_back({&slot.handler, slot.direct});
        }
        d_code.build(program, d_variables, functions);
    }
    return d_state;
}

Datum Evaluator::evaluateBytecode(kyrma::Allocator *allocator)
{
    if (d_state != e_READY) {
        return ValueUtil::makeError(d_state);
    }
    return run(kyrma::DefaultAllocator::orDefault(allocator));
}

Datum Evaluator::run(kyrma::Allocator *allocator)
{
    const Program      &program = *d_program;
    const std::uint8_t *code    = program.code.data();
    const char         *pool    = program.constants.data();
    // One block: the local slots, then the value stack.
    Datum *const locals = program.allocateFrame(allocator);
    Datum *const stack  = locals + program.numLocals;
    for (int i = 0; i < program.numLocals; ++i) {
        locals[i] = Datum::createNull();
    }
    Datum              *top = stack - 1;  // the top value; below `stack`: empty
    const std::uint8_t *ip  = code;

    // Each instruction ends with its own dispatch (a jump through the table
    // of its opcode), which the processor predicts far better than one
    // shared jump.  Opcodes outside the table go to `corrupt`.
    static const void *const k_OPCODES[] = {
        &&corrupt,           &&call,          &&jumpIfTrue,
        &&jumpIfFalse,       &&jump,          &&duplicate,
        &&pop,               &&swap,          &&returnTop,
        &&loadVariable,      &&variableReference, &&pushNil,
        &&pushError,         &&pushTrue,      &&pushFalse,
        &&pushDouble,        &&pushDecimal64, &&pushInteger,
        &&pushInteger64,     &&pushString,    &&pushText,
        &&callLong,          &&storeLocal,    &&loadLocal};
    // This checks the table's length, not its order: a new opcode's label must stand at the index
    // equal to its value, with corrupt staying at index 0.
    static_assert(sizeof k_OPCODES / sizeof *k_OPCODES == Opcode::k_LAST + 1);
#define JATX_DISPATCH()                                                       \
    goto *k_OPCODES[*ip <= Opcode::k_LAST ? *ip : 0]

    JATX_DISPATCH();
// The result replaces the arguments. With two arguments in stack[1] and stack[2], args is
// stack[1], the handler writes there and top moves down to it. With none, args is one past top, so
// the call pushes a value.
call: {
    const int    count = ip[2];
    Datum *const args  = top - count + 1;
    callFunction(d_functions[ip[1]], args, count, allocator);
    top = args;
    ip += 3;
    JATX_DISPATCH();
}
// As call, but with a two-byte argument count, which makes it four bytes long. The function slot
// is still one byte.
callLong: {
    const int    count = int(Program::operand16(ip + 2));
    Datum *const args  = top - count + 1;
    callFunction(d_functions[ip[1]], args, count, allocator);
    top = args;
    ip += 4;
    JATX_DISPATCH();
}
// Five bytes: the opcode, the target of the jump, and the target taken when the value is not
// logical. toLogical works on the stack entry itself, so on failure the error is already in place
// and is not popped.
jumpIfTrue:
jumpIfFalse: {
    if (top->type() != Datum::e_BOOLEAN && !ValueUtil::toLogical(top)) {
        ip = code + Program::operand16(ip + 3);  // the error stays as the value
        JATX_DISPATCH();
    }
    // One body serves both opcodes. For jumpIfFalse jumpWhen is false, so a false value makes the
    // two equal and jumps. The condition is popped whether or not it jumps.
    const bool jumpWhen = *ip == Opcode::e_JUMP_IF_TRUE;
    const bool truth    = (top--)->theBoolean();
    ip = truth == jumpWhen ? code + Program::operand16(ip + 1) : ip + 5;
    JATX_DISPATCH();
}
jump:
    ip = code + Program::operand16(ip + 1);
    JATX_DISPATCH();
duplicate:
    top[1] = top[0];
    ++top;
    ++ip;
    JATX_DISPATCH();
pop:
    --top;
    ++ip;
    JATX_DISPATCH();
swap:
    std::swap(top[0], top[-1]);
    ++ip;
    JATX_DISPATCH();
loadVariable:
    *++top = d_variables[Program::operand16(ip + 1)](allocator);
    ip += 3;
    JATX_DISPATCH();
// Pushes the address of the getter instead of its value, so the called function decides whether to
// read the variable.
variableReference:
    *++top = Datum::createUdt(&d_variables[Program::operand16(ip + 1)],
                              Value::e_VARIABLE_REFERENCE);
    ip += 3;
    JATX_DISPATCH();
pushNil:
    *++top = Datum::createNull();
    ++ip;
    JATX_DISPATCH();
pushError:
    *++top = ValueUtil::makeError(ip[1]);
    ip += 2;
    JATX_DISPATCH();
pushTrue:
    *++top = Datum::createBoolean(true);
    ++ip;
    JATX_DISPATCH();
pushFalse:
    *++top = Datum::createBoolean(false);
    ++ip;
    JATX_DISPATCH();
pushDouble:
    *++top = Datum::createDouble(program.constant<double>(Program::operand16(ip + 1)));
    ip += 3;
    JATX_DISPATCH();
pushDecimal64:
    *++top = Datum::createDecimal64(
                 kemdfp::Decimal64::fromRaw(
                     program.constant<std::uint64_t>(Program::operand16(ip + 1))),
                 allocator);
    ip += 3;
    JATX_DISPATCH();
pushInteger:
    *++top = Datum::createInteger(
                 program.constant<std::int32_t>(Program::operand16(ip + 1)));
    ip += 3;
    JATX_DISPATCH();
pushInteger64:
    *++top = Datum::createInteger64(
                 program.constant<std::int64_t>(Program::operand16(ip + 1)), allocator);
    ip += 3;
    JATX_DISPATCH();
pushString:
    *++top = ValueUtil::makeString(pool + Program::operand16(ip + 1), allocator);
    ip += 3;
    JATX_DISPATCH();
// The second operand gives the length, so the text's end does not depend on a terminator.
pushText:
    *++top = Datum::copyString(pool + Program::operand16(ip + 1), int(Program::operand16(ip + 3)),
                               allocator);
    ip += 5;
    JATX_DISPATCH();
storeLocal:
    locals[ip[1]] = *top--;
    ip += 2;
    JATX_DISPATCH();
loadLocal:
    *++top = locals[ip[1]];
    ip += 2;
    JATX_DISPATCH();
#undef JATX_DISPATCH
returnTop: {
    // The value is copied out first, since top points into the block about to be freed.
    const Datum result = *top;
    allocator->deallocate(locals);
    return result;
}
corrupt:
    kyrs::Assert::invokeViolationHandler("!\"Corrupt bytecode!\"", __FILE__,
                                         __LINE__);
    // The run cannot go on past an unknown byte.
    return ValueUtil::makeError(Value::e_SYNTAX);
}

}  // namespace jatx
