#include <jatx_evaluator.h>

#include <jatx_compiler.h>
#include <jatx_parser.h>
#include <jatx_resolver.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemdfp_decimal64.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace jatx {
namespace {

using kemd::Datum;

unsigned read16(const std::uint8_t *code)
{
    return unsigned(code[0]) << 8 | unsigned(code[1]);
}

template <class VALUE>
VALUE readConstant(const char *pool, unsigned offset)
{
    VALUE value;
    std::memcpy(&value, pool + offset, sizeof value);
    return value;
}

Datum *allocateDatums(kyrma::Allocator *allocator, int count)
{
    if (count <= 0) {
        return nullptr;
    }
    void *block = allocator->allocate(std::size_t(count) * sizeof(Datum));
    if (!block) {
        throw std::bad_alloc();
    }
    return static_cast<Datum *>(block);
}

}  // close unnamed namespace

Evaluator::Evaluator(kyrma::Allocator *basicAllocator)
: d_state(e_NOT_COMPILED)
, d_errors(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_variables(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_functions(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_arena(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

Evaluator::~Evaluator() = default;

int Evaluator::compile(std::string_view source, bool trace)
{
    d_errors.clear();
    d_program.reset();
    d_variables.clear();
    d_functions.clear();
    const kyrma::ManagedPtr<ParseTree> tree =
        Parser::parse(&d_errors, source, d_allocator_p);
    if (tree) {
        d_program = Compiler::compile(
            trace ? std::optional<std::string_view>(source) : std::nullopt,
            *tree, d_allocator_p);
        if (!d_program) {
            d_errors.emplace_back(0, "Expression is too complex");
        }
    }
    d_state = d_program ? e_NOT_BOUND : e_COMPILE_FAILED;
    return d_program ? 0 : d_state;
}

void Evaluator::adoptProgram(kyrma::ManagedPtr<Program> program)
{
    d_errors.clear();
    d_variables.clear();
    d_functions.clear();
    d_program = std::move(program);
    d_state   = d_program ? e_NOT_BOUND : e_COMPILE_FAILED;
}

int Evaluator::bind(Resolver *resolver)
{
    if (!d_program) {
        return d_state;
    }
    d_errors.clear();
    const Program &program = *d_program;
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
    return d_state;
}

Datum Evaluator::evaluate(kyrma::Allocator *allocator)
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
    Datum *const        locals  = allocateDatums(allocator, program.numLocals);
    Datum *const        stack   = allocateDatums(allocator, program.maxStackDepth);
    for (int i = 0; i < program.numLocals; ++i) {
        locals[i] = Datum::createNull();
    }
    Datum       *top = stack - 1;  // the top value; below `stack`: empty
    std::size_t  pc  = 0;
    for (;;) {
        const std::uint8_t *operands = code + pc + 1;
        switch (code[pc]) {
          case Opcode::e_CALL:
          case Opcode::e_CALL_LONG: {
            const bool   isLong = code[pc] == Opcode::e_CALL_LONG;
            const int    count  = isLong ? int(read16(operands + 1)) : operands[1];
            Datum *const args   = top - count + 1;
            call(d_functions[operands[0]], args, count, allocator);
            top = args;
            pc += isLong ? 4 : 3;
            break;
          }
          case Opcode::e_JUMP_IF_TRUE:
          case Opcode::e_JUMP_IF_FALSE: {
            if (top->type() != Datum::e_BOOLEAN && !ValueUtil::toLogical(top)) {
                pc = read16(operands + 2);  // the error stays as the value
                break;
            }
            const bool jumpWhen = code[pc] == Opcode::e_JUMP_IF_TRUE;
            const bool truth    = (top--)->theBoolean();
            pc = truth == jumpWhen ? read16(operands) : pc + 5;
            break;
          }
          case Opcode::e_JUMP:
            pc = read16(operands);
            break;
          case Opcode::e_DUP:
            top[1] = top[0];
            ++top;
            ++pc;
            break;
          case Opcode::e_POP:
            --top;
            ++pc;
            break;
          case Opcode::e_SWAP:
            std::swap(top[0], top[-1]);
            ++pc;
            break;
          case Opcode::e_RETURN: {
            const Datum result = *top;
            allocator->deallocate(stack);
            allocator->deallocate(locals);
            return result;
          }
          case Opcode::e_LOAD_VARIABLE:
            *++top = d_variables[read16(operands)](allocator);
            pc += 3;
            break;
          case Opcode::e_VARIABLE_REFERENCE:
            *++top = Datum::createUdt(&d_variables[read16(operands)],
                                      Value::e_VARIABLE_REFERENCE);
            pc += 3;
            break;
          case Opcode::e_PUSH_NIL:
            *++top = Datum::createNull();
            ++pc;
            break;
          case Opcode::e_PUSH_ERROR:
            *++top = ValueUtil::makeError(operands[0]);
            pc += 2;
            break;
          case Opcode::e_PUSH_TRUE:
          case Opcode::e_PUSH_FALSE:
            *++top = Datum::createBoolean(code[pc] == Opcode::e_PUSH_TRUE);
            ++pc;
            break;
          case Opcode::e_PUSH_DOUBLE:
            *++top = Datum::createDouble(
                         readConstant<double>(pool, read16(operands)));
            pc += 3;
            break;
          case Opcode::e_PUSH_DECIMAL64:
            *++top = Datum::createDecimal64(
                         kemdfp::Decimal64::fromRaw(readConstant<std::uint64_t>(
                             pool, read16(operands))),
                         allocator);
            pc += 3;
            break;
          case Opcode::e_PUSH_INTEGER:
            *++top = Datum::createInteger(
                         readConstant<std::int32_t>(pool, read16(operands)));
            pc += 3;
            break;
          case Opcode::e_PUSH_INTEGER64:
            *++top = Datum::createInteger64(
                         readConstant<std::int64_t>(pool, read16(operands)),
                         allocator);
            pc += 3;
            break;
          case Opcode::e_PUSH_STRING:
            *++top = ValueUtil::makeString(pool + read16(operands), allocator);
            pc += 3;
            break;
          case Opcode::e_PUSH_TEXT:
            *++top = Datum::copyString(pool + read16(operands),
                                       int(read16(operands + 2)), allocator);
            pc += 5;
            break;
          case Opcode::e_STORE_LOCAL:
            locals[operands[0]] = *top--;
            pc += 2;
            break;
          case Opcode::e_LOAD_LOCAL:
            *++top = locals[operands[0]];
            pc += 2;
            break;
          default:
            kyrs::Assert::invokeViolationHandler("!\"Corrupt bytecode!\"",
                                                 __FILE__, __LINE__);
            // The run cannot go on past an unknown byte.
            return ValueUtil::makeError(Value::e_SYNTAX);
        }
    }
}

}  // namespace jatx
