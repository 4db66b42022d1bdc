#include <jatx_threadedcode.h>

#include <jatx_generalbuiltins.h>
#include <jatx_operatorbuiltins.h>
#include <jatx_program.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemdfp_decimal64.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>

namespace jatx {
namespace {

using kemd::Datum;

// The longest code whose translation tables lie on the stack.
constexpr std::size_t k_LOCAL_CODE = 64;

// The steps.  The binary in-place operators come in five forms each, in
// this order: both operands on the stack, a constant right operand, a
// variable right operand, a right operand that is a cell of the record
// (read in place while it can be), a cell of the record as the left
// operand and a constant right one (a column scaled, offset or compared:
// one step where there would be two).
enum StepOp {
    s_CALL = 0,
    s_JUMP_IF_TRUE,
    s_JUMP_IF_FALSE,
    s_JUMP,
    s_DUP,
    s_POP,
    s_SWAP,
    s_RETURN,
    s_LOAD_VARIABLE,
    s_LOAD_CELL,
    s_LOAD_ELEMENT,
    s_VARIABLE_REFERENCE,
    s_PUSH_CONSTANT,
    s_PUSH_DECIMAL64,
    s_PUSH_INTEGER64,
    s_PUSH_STRING,
    s_PUSH_TEXT,
    s_STORE_LOCAL,
    s_LOAD_LOCAL,
    s_NEGATE,
    s_FIRST_BINARY  // then 4 per operator, e_ADD .. e_NOT_EQUAL
};

// The steps of arithmetic code: the loads and the stack's own, then five
// forms of each of "+", "-", "*" and "/" in this order: both operands on
// the stack, a constant right operand, a cell right operand, a cell left
// operand and a constant right one, two cells (a cell's load and the
// operator of it and a second cell, one step where there would be two).
enum ArithmeticOp {
    a_LOAD_CELL = 0,
    a_LOAD_CONSTANT,
    a_DUP,
    a_POP,
    a_SWAP,
    a_NEGATE,
    a_RETURN,
    a_LOAD_ELEMENT,
    a_FIRST_BINARY
};

constexpr int arithmeticStep(int operation, int form)
{
    return a_FIRST_BINARY + 5 * (operation - OperatorBuiltins::e_ADD) + form;
}

const int k_NUM_ARITHMETIC_OPS = arithmeticStep(OperatorBuiltins::e_DIVIDE, 4) + 1;

// Added to the code's last operator (or negation): the step returns its
// value itself, sparing the run the dispatch of the return.
const int k_RETURNING = k_NUM_ARITHMETIC_OPS;

// Whether `createDouble(value)` is a plain number, which the operators
// compute in place: not a NaN, and not +inf (whose word is a tagged one).
[[gnu::always_inline]] inline bool plainResult(double value)
{
    return value < std::numeric_limits<double>::infinity();
}

// The cells of code whose variables read none in place.
const RowCells k_NO_CELLS;

enum BinaryForm {
    e_ON_STACK      = 0,
    e_CONSTANT      = 1,
    e_VARIABLE      = 2,
    e_CELL          = 3,
    e_CELL_CONSTANT = 4
};
const int k_NUM_FORMS = 5;

// A cell and a constant share the index of a cell-constant step, 16 bits
// each.
const unsigned k_PAIR_LIMIT = 1u << 16;

constexpr int binaryStep(int operation, int form)
{
    return s_FIRST_BINARY + k_NUM_FORMS * (operation - OperatorBuiltins::e_ADD) + form;
}

const int k_NUM_STEP_OPS = binaryStep(OperatorBuiltins::e_NOT_EQUAL, e_CELL_CONSTANT) + 1;

// The byte length of the instruction `opcode`; 0 for a byte outside the
// table.
int instructionLength(int opcode)
{
    switch (opcode) {
      case Opcode::e_DUP:
      case Opcode::e_POP:
      case Opcode::e_SWAP:
      case Opcode::e_RETURN:
      case Opcode::e_PUSH_NIL:
      case Opcode::e_PUSH_TRUE:
      case Opcode::e_PUSH_FALSE:
        return 1;
      case Opcode::e_PUSH_ERROR:
      case Opcode::e_STORE_LOCAL:
      case Opcode::e_LOAD_LOCAL:
        return 2;
      case Opcode::e_CALL:
      case Opcode::e_JUMP:
      case Opcode::e_LOAD_VARIABLE:
      case Opcode::e_VARIABLE_REFERENCE:
      case Opcode::e_PUSH_DOUBLE:
      case Opcode::e_PUSH_DECIMAL64:
      case Opcode::e_PUSH_INTEGER:
      case Opcode::e_PUSH_INTEGER64:
      case Opcode::e_PUSH_STRING:
        return 3;
      case Opcode::e_CALL_LONG:
        return 4;
      case Opcode::e_JUMP_IF_TRUE:
      case Opcode::e_JUMP_IF_FALSE:
      case Opcode::e_PUSH_TEXT:
        return 5;
      default:
        return 0;
    }
}

}  // close unnamed namespace

ThreadedCode::ThreadedCode(kyrma::Allocator *basicAllocator)
: d_steps(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_constants(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_variables(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_functions(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_elements(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_arithmeticSteps(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_arithmeticReads(0)
, d_rowCells(&k_NO_CELLS)
, d_program_p(nullptr)
, d_frame(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_frameInUse(false)
, d_onlyVariable(-1)
, d_onlyCell(-1)
, d_lastCell(-1)
, d_straight(false)
, d_arithmetic(false)
, d_arithmeticElements(false)
, d_plainArithmetic(false)
{
}

ThreadedCode::~ThreadedCode() = default;

void ThreadedCode::clear()
{
    d_steps.clear();
    d_constants.clear();
    d_variables.clear();
    d_functions.clear();
    d_elements.clear();
    d_arithmeticSteps.clear();
    d_arithmeticReads = 0;
    d_rowCells        = &k_NO_CELLS;
    d_onlyVariable    = -1;
    d_onlyCell        = -1;
    d_lastCell        = -1;
    d_straight        = false;
    d_arithmetic      = false;
    d_arithmeticElements = false;
    d_plainArithmetic    = false;
}

void ThreadedCode::build(const Program                  &program,
                         std::span<const VariableGetter> variables,
                         std::span<const Function>       functions)
{
    clear();
    if (variables.size() != program.variables.size()
        || functions.size() != program.functions.size()) {
        return;
    }
    for (const VariableGetter &getter : variables) {
        const VariableReader *reader = getter.target<VariableReader>();
        if (!reader) {
            d_variables.push_back(Variable{nullptr, nullptr, 0, &getter, -1});
            continue;
        }
        // One record's cells per code: those of the first reader naming
        // any; the readers naming others are called.
        if (reader->cells && d_rowCells == &k_NO_CELLS) {
            d_rowCells = reader->cells;
        }
        d_variables.push_back(Variable{reader->function, reader->context, reader->index,
                                       &getter,
                                       reader->cells == d_rowCells ? reader->index : -1});
    }
    d_functions.assign(functions.begin(), functions.end());
    d_program_p = &program;
    d_frame.resize(std::size_t(program.numLocals + 1 + program.maxStackDepth));
    if (!translate(program)) {
        clear();
    }
}

bool ThreadedCode::translate(const Program &program)
{
    const std::uint8_t *code = program.code.data();
    const std::size_t   size = program.code.size();
    const std::size_t   pool = program.constants.size();

    // The passes' three tables by code offset, zeroed: on the stack for
    // the short programs most expressions compile to (a template binds
    // one for every cell), else from the allocator.
    std::uint32_t                   localStepAt[k_LOCAL_CODE + 1];
    unsigned char                   localMarks[2 * (k_LOCAL_CODE + 1)];
    std::pmr::vector<std::uint32_t> heapStepAt(d_steps.get_allocator());
    std::pmr::vector<unsigned char> heapMarks(d_steps.get_allocator());
    std::uint32_t                  *stepAt = localStepAt;
    unsigned char                  *starts = localMarks;
    if (size > k_LOCAL_CODE) {
        heapStepAt.assign(size + 1, 0);
        heapMarks.assign(2 * (size + 1), 0);
        stepAt = heapStepAt.data();
        starts = heapMarks.data();
    }
    else {
        std::memset(localStepAt, 0, sizeof(std::uint32_t) * (size + 1));
        std::memset(localMarks, 0, 2 * (size + 1));
    }
    unsigned char *const targets = starts + size + 1;

    // Pass 1: instruction starts and jump targets.
    for (std::size_t at = 0; at < size;) {
        const int length = instructionLength(code[at]);
        if (length == 0 || at + std::size_t(length) > size) {
            return false;
        }
        starts[at] = 1;
        const bool conditional = code[at] == Opcode::e_JUMP_IF_TRUE
                                 || code[at] == Opcode::e_JUMP_IF_FALSE;
        if (code[at] == Opcode::e_JUMP || conditional) {
            for (int operand = 1; operand <= (conditional ? 3 : 1); operand += 2) {
                const unsigned target = Program::operand16(code + at + operand);
                if (target >= size) {
                    return false;
                }
                targets[target] = 1;
            }
        }
        at += std::size_t(length);
    }
    for (std::size_t at = 0; at < size; ++at) {
        if (targets[at] && !starts[at]) {
            return false;
        }
    }

    // The in-place operator of the two-argument call at `at`, if any.
    const auto binaryCallAt = [&](std::size_t at) {
        if (at >= size || targets[at] || code[at] != Opcode::e_CALL || code[at + 2] != 2
            || code[at + 1] >= d_functions.size()) {
            return int(OperatorBuiltins::e_NOT_IN_PLACE);
        }
        const HandlerFunction direct = d_functions[code[at + 1]].direct;
        const int operation = direct ? OperatorBuiltins::inPlaceOperation(direct)
                                     : int(OperatorBuiltins::e_NOT_IN_PLACE);
        return operation == OperatorBuiltins::e_NEGATE
                   ? int(OperatorBuiltins::e_NOT_IN_PLACE)
                   : operation;
    };
    // The element read of variable `variable` loaded at `at`, subscripted
    // by the position function called right after it, if it is one.
    const auto elementReadAt = [&](std::size_t at, unsigned variable) {
        const std::size_t index = at + 3;
        const std::size_t call  = at + 6;
        if (call + 3 > size || targets[index] || targets[call]
            || code[index] != Opcode::e_CALL || code[index + 2] != 0
            || code[call] != Opcode::e_CALL || code[call + 2] != 2
            || code[index + 1] >= d_functions.size() || code[call + 1] >= d_functions.size()
            || !GeneralBuiltins::isSubscript(d_functions[code[call + 1]].direct)) {
            return false;
        }
        const VariableReader *reader = d_variables[variable].getter->target<VariableReader>();
        const PositionFunction *position =
            d_functions[code[index + 1]].handler->target<PositionFunction>();
        if (!reader || !reader->element || !position) {
            return false;
        }
        d_elements.push_back(ElementRead{reader->element, reader->context, reader->index,
                                         *position, reader->number, reader->numberReads});
        return true;
    };
    const auto constant = [&](const Datum &value) {
        d_constants.push_back(value);
        return std::uint32_t(d_constants.size() - 1);
    };
    // The value the literal instruction at `at` pushes, if it is one;
    // `*bad` set when its constant lies past the pool or would own
    // storage.
    const auto literalAt = [&](std::size_t at, bool *bad) {
        std::optional<Datum> literal;
        if (at >= size) {
            return literal;
        }
        const std::uint8_t *ip = code + at;
        switch (*ip) {
          case Opcode::e_PUSH_NIL: literal = Datum::createNull(); break;
          case Opcode::e_PUSH_TRUE: literal = Datum::createBoolean(true); break;
          case Opcode::e_PUSH_FALSE: literal = Datum::createBoolean(false); break;
          case Opcode::e_PUSH_ERROR: literal = ValueUtil::makeError(ip[1]); break;
          case Opcode::e_PUSH_DOUBLE:
          case Opcode::e_PUSH_INTEGER: {
            const unsigned offset = Program::operand16(ip + 1);
            if (offset + (*ip == Opcode::e_PUSH_DOUBLE ? 8 : 4) > pool) {
                *bad = true;
                return literal;
            }
            literal = *ip == Opcode::e_PUSH_DOUBLE
                          ? Datum::createDouble(program.constant<double>(offset))
                          : Datum::createInteger(program.constant<std::int32_t>(offset));
          } break;
          default:
            break;
        }
        *bad = literal && literal->pointer();  // literals own nothing
        return literal;
    };

    // Pass 2: the steps, with jump targets as byte offsets for now.
    for (std::size_t at = 0; at < size;) {
        const std::uint8_t *ip     = code + at;
        const int           length = instructionLength(*ip);
        const std::size_t   next   = at + std::size_t(length);
        stepAt[at]                 = std::uint32_t(d_steps.size());
        Step step{};
        std::size_t end = next;  // past the instructions this step covers

        // A literal or a variable right before an in-place operator call
        // is folded into it.
        bool                       bad     = false;
        const std::optional<Datum> literal = literalAt(at, &bad);
        if (bad) {
            return false;
        }

        const int folded = binaryCallAt(next);
        if (literal) {
            if (folded) {
                step = {std::uint8_t(binaryStep(folded, e_CONSTANT)), 0,
                        std::uint16_t(code[next + 1]), constant(*literal)};
                end  = next + 3;
            }
            else {
                step = {s_PUSH_CONSTANT, 0, 0, constant(*literal)};
            }
        }
        else {
            switch (*ip) {
              case Opcode::e_CALL:
              case Opcode::e_CALL_LONG: {
                const unsigned count = *ip == Opcode::e_CALL ? ip[2]
                                                             : Program::operand16(ip + 2);
                if (ip[1] >= d_functions.size()) {
                    return false;
                }
                const HandlerFunction direct = d_functions[ip[1]].direct;
                const int operation = direct ? OperatorBuiltins::inPlaceOperation(direct)
                                             : int(OperatorBuiltins::e_NOT_IN_PLACE);
                if (operation == OperatorBuiltins::e_NEGATE && count == 1) {
                    step = {s_NEGATE, 0, ip[1], 1};
                }
                else if (operation && operation != OperatorBuiltins::e_NEGATE
                         && count == 2) {
                    step = {std::uint8_t(binaryStep(operation, e_ON_STACK)), 0, ip[1], 2};
                }
                else {
                    step = {s_CALL, 0, ip[1], count};
                }
              } break;
              case Opcode::e_JUMP_IF_TRUE:
              case Opcode::e_JUMP_IF_FALSE:
                step = {std::uint8_t(*ip == Opcode::e_JUMP_IF_TRUE ? s_JUMP_IF_TRUE
                                                                   : s_JUMP_IF_FALSE),
                        0, std::uint16_t(Program::operand16(ip + 3)),
                        Program::operand16(ip + 1)};
                break;
              case Opcode::e_JUMP:
                step = {s_JUMP, 0, 0, Program::operand16(ip + 1)};
                break;
              case Opcode::e_DUP: step = {s_DUP, 0, 0, 0}; break;
              case Opcode::e_POP: step = {s_POP, 0, 0, 0}; break;
              case Opcode::e_SWAP: step = {s_SWAP, 0, 0, 0}; break;
              case Opcode::e_RETURN: step = {s_RETURN, 0, 0, 0}; break;
              case Opcode::e_LOAD_VARIABLE:
              case Opcode::e_VARIABLE_REFERENCE: {
                const unsigned variable = Program::operand16(ip + 1);
                if (variable >= d_variables.size()) {
                    return false;
                }
                // A cell read in place names the cell in `index`, its
                // variable (read when the cell cannot be) in `slot` and an
                // operator's function slot in `small`.
                const int cell = d_variables[variable].cell;
                if (*ip == Opcode::e_VARIABLE_REFERENCE) {
                    step = {s_VARIABLE_REFERENCE, 0, 0, variable};
                }
                else if (!folded && elementReadAt(at, variable)) {
                    step = {s_LOAD_ELEMENT, 0, 0, std::uint32_t(d_elements.size() - 1)};
                    end  = at + 9;
                }
                else if (folded && cell >= 0) {
                    step = {std::uint8_t(binaryStep(folded, e_CELL)), code[next + 1],
                            std::uint16_t(variable), std::uint32_t(cell)};
                    end  = next + 3;
                }
                else if (folded) {
                    step = {std::uint8_t(binaryStep(folded, e_VARIABLE)), 0,
                            std::uint16_t(code[next + 1]), variable};
                    end  = next + 3;
                }
                else if (cell >= 0) {
                    step = {s_LOAD_CELL, 0, std::uint16_t(variable), std::uint32_t(cell)};
                    // A cell, a literal, an in-place operator: one step
                    // (none of the three a jump target but the first).
                    bool                       badRight = false;
                    const std::optional<Datum> right    = literalAt(next, &badRight);
                    if (badRight) {
                        return false;
                    }
                    const std::size_t call =
                        right ? next + std::size_t(instructionLength(code[next])) : size;
                    const int operation = right && !targets[next]
                                              ? binaryCallAt(call)
                                              : int(OperatorBuiltins::e_NOT_IN_PLACE);
                    if (operation && unsigned(cell) < k_PAIR_LIMIT
                        && d_constants.size() < k_PAIR_LIMIT) {
                        step = {std::uint8_t(binaryStep(operation, e_CELL_CONSTANT)),
                                code[call + 1], std::uint16_t(variable),
                                std::uint32_t(cell) | constant(*right) << 16};
                        end  = call + 3;
                    }
                }
                else {
                    step = {s_LOAD_VARIABLE, 0, 0, variable};
                }
              } break;
              case Opcode::e_PUSH_DECIMAL64:
              case Opcode::e_PUSH_INTEGER64:
              case Opcode::e_PUSH_STRING: {
                const unsigned offset = Program::operand16(ip + 1);
                if (offset + (*ip == Opcode::e_PUSH_STRING ? 1 : 8) > pool) {
                    return false;
                }
                step = {std::uint8_t(*ip == Opcode::e_PUSH_DECIMAL64   ? s_PUSH_DECIMAL64
                                     : *ip == Opcode::e_PUSH_INTEGER64 ? s_PUSH_INTEGER64
                                                                       : s_PUSH_STRING),
                        0, 0, offset};
              } break;
              case Opcode::e_PUSH_TEXT: {
                const unsigned offset = Program::operand16(ip + 1);
                const unsigned count  = Program::operand16(ip + 3);
                if (offset + count > pool) {
                    return false;
                }
                step = {s_PUSH_TEXT, 0, std::uint16_t(count), offset};
              } break;
              case Opcode::e_STORE_LOCAL:
              case Opcode::e_LOAD_LOCAL:
                if (ip[1] >= program.numLocals) {
                    return false;
                }
                step = {std::uint8_t(*ip == Opcode::e_STORE_LOCAL ? s_STORE_LOCAL
                                                                 : s_LOAD_LOCAL),
                        ip[1], 0, 0};
                break;
              default:
                return false;
            }
        }
        d_steps.push_back(step);
        at = end;
    }

    // Pass 3: jump targets as step numbers.
    for (Step &step : d_steps) {
        if (step.op == s_JUMP_IF_TRUE || step.op == s_JUMP_IF_FALSE) {
            step.index = stepAt[step.index];
            step.slot  = std::uint16_t(stepAt[step.slot]);
        }
        else if (step.op == s_JUMP) {
            step.index = stepAt[step.index];
        }
    }
    // A program that only reads one variable (a column named alone)
    // needs no frame.
    d_onlyVariable = d_steps.size() == 2 && d_steps[1].op == s_RETURN
                         ? d_steps[0].op == s_LOAD_VARIABLE ? int(d_steps[0].index)
                           : d_steps[0].op == s_LOAD_CELL   ? int(d_steps[0].slot)
                                                            : -1
                         : -1;
    d_onlyCell     = d_onlyVariable >= 0 ? d_variables[std::size_t(d_onlyVariable)].cell : -1;
    d_straight   = straight(program);
    d_lastCell   = lastCell();
    d_arithmetic = d_straight && translateArithmetic();
    d_arithmeticElements =
        d_arithmetic
        && std::any_of(d_arithmeticSteps.begin(), d_arithmeticSteps.end(),
                       [](const ArithmeticStep &step) { return step.op == a_LOAD_ELEMENT; });
    d_plainArithmetic = d_arithmetic && !d_arithmeticElements;
    return !d_steps.empty();
}

bool ThreadedCode::straight(const Program &program) const
{
    // The one variable read alone keeps its own shorter way.
    if (d_onlyVariable >= 0 || program.numLocals != 0 || program.maxStackDepth < 0
        || program.maxStackDepth > k_STRAIGHT_DEPTH || d_steps.back().op != s_RETURN) {
        return false;
    }
    for (const Step &step : d_steps) {
        switch (step.op) {
          case s_JUMP_IF_TRUE:
          case s_JUMP_IF_FALSE:
          case s_JUMP:
          case s_VARIABLE_REFERENCE:
          case s_PUSH_DECIMAL64:
          case s_PUSH_INTEGER64:
          case s_PUSH_STRING:
          case s_PUSH_TEXT:
          case s_STORE_LOCAL:
          case s_LOAD_LOCAL:
            return false;
          default:
            break;
        }
    }
    return true;
}

int ThreadedCode::lastCell() const
{
    int last = -1;
    for (const Step &step : d_steps) {
        const int form = step.op >= s_FIRST_BINARY ? (step.op - s_FIRST_BINARY) % k_NUM_FORMS
                                                   : -1;
        const int cell = step.op == s_LOAD_CELL || form == e_CELL ? int(step.index)
                         : form == e_CELL_CONSTANT ? int(step.index & (k_PAIR_LIMIT - 1))
                                                   : -1;
        last = cell > last ? cell : last;
    }
    return last;
}

bool ThreadedCode::translateArithmetic()
{
    d_arithmeticSteps.clear();
    d_arithmeticReads = 0;
    const auto fail = [this] {
        d_arithmeticSteps.clear();
        d_arithmeticReads = 0;
        return false;
    };
    const auto formOf = [](int op) {
        return op >= s_FIRST_BINARY ? (op - s_FIRST_BINARY) % k_NUM_FORMS : -1;
    };
    const auto operationOf = [](int op) {
        return (op - s_FIRST_BINARY) / k_NUM_FORMS + OperatorBuiltins::e_ADD;
    };
    // The value returned is one an operator made, never a cell's datum
    // passed on as it is (the run on doubles keeps only its word).
    if (d_steps.size() < 2) {
        return false;
    }
    const int last = d_steps[d_steps.size() - 2].op;
    if (last != s_NEGATE
        && (formOf(last) < 0 || formOf(last) == e_VARIABLE
            || operationOf(last) > OperatorBuiltins::e_DIVIDE)) {
        return false;
    }
    const auto plainConstant = [this](std::size_t index, double *value) {
        if (index >= d_constants.size() || d_constants[index].isTagged()) {
            return false;
        }
        *value = std::bit_cast<double>(d_constants[index].word());
        return true;
    };
    const auto cellIndex = [](std::uint32_t cell, std::uint16_t *index) {
        *index = std::uint16_t(cell);
        return cell < k_PAIR_LIMIT;
    };
    for (std::size_t at = 0; at < d_steps.size(); ++at) {
        const Step    &step = d_steps[at];
        ArithmeticStep out{0, 0, 0, 0};
        switch (step.op) {
          case s_LOAD_CELL: {
            if (!cellIndex(step.index, &out.cell)) {
                return fail();
            }
            ++d_arithmeticReads;
            // A cell's load and an operator of it and a cell: one step.
            const Step &next = d_steps[at + 1];  // the last step is a return
            if (formOf(next.op) == e_CELL && operationOf(next.op) <= OperatorBuiltins::e_DIVIDE
                && cellIndex(next.index, &out.right)) {
                out.op = arithmeticStep(operationOf(next.op), 4);
                ++d_arithmeticReads;
                ++at;
                break;
            }
            out.op = a_LOAD_CELL;
          } break;
          case s_LOAD_ELEMENT: {
            const ElementRead &read = d_elements[step.index];
            if (!read.number || !cellIndex(step.index, &out.cell)) {
                return fail();
            }
            out.op = a_LOAD_ELEMENT;
          } break;
          case s_PUSH_CONSTANT:
            if (!plainConstant(step.index, &out.constant)) {
                return fail();
            }
            out.op = a_LOAD_CONSTANT;
            break;
          case s_DUP: out.op = a_DUP; break;
          case s_POP: out.op = a_POP; break;
          case s_SWAP: out.op = a_SWAP; break;
          case s_NEGATE: out.op = a_NEGATE; break;
          case s_RETURN:
            // Only at the end, after the operator checked above.
            if (at + 1 != d_steps.size()) {
                return fail();
            }
            out.op = a_RETURN;
            break;
          default: {
            const int form      = formOf(step.op);
            const int operation = operationOf(step.op);
            if (form < 0 || operation > OperatorBuiltins::e_DIVIDE) {
                return fail();
            }
            switch (form) {
              case e_ON_STACK:
                out.op = arithmeticStep(operation, 0);
                break;
              case e_CONSTANT:
                if (!plainConstant(step.index, &out.constant)) {
                    return fail();
                }
                out.op = arithmeticStep(operation, 1);
                break;
              case e_CELL:
                if (!cellIndex(step.index, &out.cell)) {
                    return fail();
                }
                out.op = arithmeticStep(operation, 2);
                ++d_arithmeticReads;
                break;
              case e_CELL_CONSTANT:
                if (!plainConstant(step.index >> 16, &out.constant)) {
                    return fail();
                }
                out.op   = arithmeticStep(operation, 3);
                out.cell = std::uint16_t(step.index & (k_PAIR_LIMIT - 1));
                ++d_arithmeticReads;
                break;
              default:
                return fail();  // a variable read through its getter
            }
          }
        }
        d_arithmeticSteps.push_back(out);
    }
    // The step before the return is an operator (checked above).
    d_arithmeticSteps[d_arithmeticSteps.size() - 2].op += k_RETURNING;
    return true;
}

kemd::Datum *ThreadedCode::allocateFrame(kyrma::Allocator *allocator) const
{
    const std::size_t count =
        std::size_t(d_program_p->numLocals + 1 + d_program_p->maxStackDepth);
    void *block = allocator->allocate(count * sizeof(kemd::Datum));
    if (!block) {
        throw std::bad_alloc();
    }
    return static_cast<kemd::Datum *>(block);
}

[[gnu::always_inline]] inline kemd::Datum ThreadedCode::readVariable(const Variable   &variable,
                                              kyrma::Allocator *allocator)
{
    return variable.read ? variable.read(variable.context, variable.index, allocator)
                         : (*variable.getter)(allocator);
}

kemd::Datum ThreadedCode::readCellVariable(const Variable &variable, kyrma::Allocator *allocator)
{
    return readVariable(variable, allocator);
}

namespace {

// The handler of `function` on the `count` values at `args`, its result
// in `args[0]`.
[[gnu::always_inline]] inline void callHandler(const ThreadedCode::Function &function,
                                               kemd::Datum                  *args,
                                               unsigned                      count,
                                               kyrma::Allocator             *allocator)
{
    if (count == 0) {
        // A handler that writes no result must leave nil.
        *args = kemd::Datum::createNull();
    }
    if (function.direct) {
        function.direct(args, int(count), allocator);
    }
    else {
        (*function.handler)(args, int(count), allocator);
    }
}

// An operator's handler on `x` and `y` (or on `x` alone), for straight
// code: its arguments in a place of their own, out of the way of the
// steps, which keep the top value in registers.
[[gnu::noinline]] kemd::Datum callOperator(const ThreadedCode::Function &function,
                                           kemd::Datum                   x,
                                           kemd::Datum                   y,
                                           kyrma::Allocator             *allocator)
{
    kemd::Datum args[2] = {x, y};
    callHandler(function, args, 2, allocator);
    return args[0];
}

[[gnu::noinline]] kemd::Datum callNegate(const ThreadedCode::Function &function,
                                         kemd::Datum                   x,
                                         kyrma::Allocator             *allocator)
{
    kemd::Datum args[1] = {x};
    callHandler(function, args, 1, allocator);
    return args[0];
}

}  // close unnamed namespace

// The operators with steps of their own, in step order: each `X(name,
// operation)` (the label tables and the step bodies of both runs follow it).
#define JATX_FOR_EACH_BINARY(X)                                               \
    X(add, OperatorBuiltins::e_ADD)                                           \
    X(subtract, OperatorBuiltins::e_SUBTRACT)                                 \
    X(multiply, OperatorBuiltins::e_MULTIPLY)                                 \
    X(divide, OperatorBuiltins::e_DIVIDE)                                     \
    X(less, OperatorBuiltins::e_LESS)                                         \
    X(lessEqual, OperatorBuiltins::e_LESS_EQUAL)                              \
    X(equal, OperatorBuiltins::e_EQUAL)                                       \
    X(greater, OperatorBuiltins::e_GREATER)                                   \
    X(greaterEqual, OperatorBuiltins::e_GREATER_EQUAL)                        \
    X(notEqual, OperatorBuiltins::e_NOT_EQUAL)

// Each step keeps its own dispatch: merging the steps' common tails into
// one shared jump (which GCC's optimizer does by default) costs more in
// mispredicted jumps than it saves in code.  Clang has no such option.
#if defined(__GNUC__) && !defined(__clang__)
#define JATX_KEEP_EACH_DISPATCH [[gnu::optimize("no-crossjumping")]]
#else
#define JATX_KEEP_EACH_DISPATCH
#endif

// The steps both runs take alike: the stack's own, and the loads of a
// variable, a cell and an element (`acc` the top value, `top` the next
// free slot, `readCell` the in-place read, `JATX_AFTER_CALL` what a run
// does after a call out of the code).
#define JATX_STACK_AND_LOAD_STEPS                                            \
duplicate:                                                                    \
    *top++ = acc;                                                             \
    JATX_NEXT();                                                              \
pop:                                                                          \
    acc = *--top;                                                             \
    JATX_NEXT();                                                              \
swap: {                                                                       \
    const Datum below = top[-1];                                              \
    top[-1]           = acc;                                                  \
    acc               = below;                                                \
    JATX_NEXT();                                                              \
}                                                                             \
loadVariable:                                                                 \
    *top++ = acc;                                                             \
    acc    = readVariable(d_variables[step->index], allocator);               \
    JATX_AFTER_CALL();                                                        \
    JATX_NEXT();                                                              \
loadCell:                                                                     \
    *top++ = acc;                                                             \
    acc    = readCell(step->index, step->slot);                               \
    JATX_NEXT();                                                              \
loadElement: {                                                                \
    const ElementRead &read = d_elements[step->index];                        \
    *top++                  = acc;                                            \
    acc = read.element(read.context, read.index, read.position.function(read.position.context), \
                       allocator);                                            \
    JATX_AFTER_CALL();                                                        \
    JATX_NEXT();                                                              \
}

#define JATX_PUSH_CONSTANT_STEP                                              \
pushConstant:                                                                 \
    *top++ = acc;                                                             \
    acc    = d_constants[step->index];                                        \
    JATX_NEXT();

// The steps of straight code as `runSteps` takes them, in the same order,
// with the same values: only the frame is a block of this call's own.
JATX_KEEP_EACH_DISPATCH kemd::Datum ThreadedCode::runStraight(kyrma::Allocator *allocator) const
{
    // Whether every cell the code reads may be read in place: settled once
    // here, and while it holds a read checks nothing of its own.  A call
    // out of the code (a handler or a reader, which may move the cells)
    // ends it: each later read checks its own cell as it comes.
    const RowCells &cells    = *d_rowCells;
    bool            inPlace  = cells.readable(d_lastCell);
    const auto      readCell = [allocator, &cells, &inPlace, this](unsigned cell,
                                                                   unsigned slot)
                              __attribute__((always_inline)) {
        if (inPlace || cells.readable(int(cell))) [[likely]] {
            return cells.read(int(cell));
        }
        return readCellVariable(d_variables[slot], allocator);
    };
#define JATX_AFTER_CALL() inPlace = false
    // The spare slot, then the stack below the top value `acc`: what the
    // steps write to it is only ever read back by them, or by a handler
    // during its call.
    Datum       stack[1 + k_STRAIGHT_DEPTH];
    Datum      *top   = stack;
    Datum       acc   = Datum::createNull();
    const Step *step  = d_steps.data();

    // The dispatch of `runSteps`; the steps straight code never holds lead
    // nowhere.
#define JATX_STRAIGHT_LABELS(NAME, OPERATION)                                 \
    &&NAME##OnStack, &&NAME##Constant, &&NAME##Variable, &&NAME##Cell,        \
        &&NAME##CellConstant,
    static const void *const k_LABELS[] = {
        &&callFunction, &&none,       &&none,      &&none,     &&duplicate,
        &&pop,          &&swap,       &&returnTop, &&loadVariable,
        &&loadCell,     &&loadElement, &&none,     &&pushConstant, &&none,
        &&none,         &&none,       &&none,      &&none,     &&none,
        &&negate,
        JATX_FOR_EACH_BINARY(JATX_STRAIGHT_LABELS)};
#undef JATX_STRAIGHT_LABELS
    static_assert(sizeof k_LABELS / sizeof *k_LABELS == k_NUM_STEP_OPS);
    static_assert(s_CALL == 0 && s_DUP == 4 && s_RETURN == 7 && s_LOAD_CELL == 9
                  && s_LOAD_ELEMENT == 10 && s_PUSH_CONSTANT == 12 && s_NEGATE == 19);
#define JATX_NEXT()                                                           \
    ++step;                                                                   \
    goto *k_LABELS[step->op]

    goto *k_LABELS[step->op];
callFunction: {
    *top              = acc;
    Datum *const args = top - step->index + 1;
    callHandler(d_functions[step->slot], args, step->index, allocator);
    acc = *args;
    top = args;
    JATX_AFTER_CALL();
    JATX_NEXT();
}
    JATX_STACK_AND_LOAD_STEPS
    JATX_PUSH_CONSTANT_STEP
negate: {
    Datum negated = acc;  // a copy, as in `runSteps`
    if (OperatorBuiltins::negateInPlace(&negated)) {
        acc = negated;
    }
    else {
        acc = callNegate(d_functions[step->slot], acc, allocator);
        JATX_AFTER_CALL();
    }
    JATX_NEXT();
}

#define JATX_WITH_OPERAND(OPERATION, DECLARE_Y, FUNCTION)                     \
    {                                                                         \
        DECLARE_Y;                                                            \
        if (!OperatorBuiltins::compute<OPERATION>(&acc, acc, y)) {            \
            acc = callOperator(d_functions[FUNCTION], acc, y, allocator);     \
            JATX_AFTER_CALL();                                                \
        }                                                                     \
        JATX_NEXT();                                                          \
    }
#define JATX_BINARY(NAME, OPERATION)                                          \
    NAME##OnStack: {                                                          \
        const Datum x = *--top;                                               \
        if (!OperatorBuiltins::compute<OPERATION>(&acc, x, acc)) {            \
            acc = callOperator(d_functions[step->slot], x, acc, allocator);   \
            JATX_AFTER_CALL();                                                \
        }                                                                     \
        JATX_NEXT();                                                          \
    }                                                                         \
    NAME##Constant:                                                           \
        JATX_WITH_OPERAND(OPERATION, const Datum &y = d_constants[step->index], \
                          step->slot)                                         \
    NAME##Variable:                                                           \
        JATX_WITH_OPERAND(OPERATION,                                          \
                          const Datum y = readVariable(d_variables[step->index], allocator); \
                          JATX_AFTER_CALL(),                                  \
                          step->slot)                                         \
    NAME##Cell:                                                               \
        JATX_WITH_OPERAND(OPERATION, const Datum y = readCell(step->index, step->slot), \
                          step->small)                                        \
    NAME##CellConstant: {                                                     \
        *top++         = acc;                                                 \
        const Datum  x = readCell(step->index & (k_PAIR_LIMIT - 1), step->slot); \
        const Datum &y = d_constants[step->index >> 16];                      \
        if (!OperatorBuiltins::compute<OPERATION>(&acc, x, y)) {              \
            acc = callOperator(d_functions[step->small], x, y, allocator);    \
            JATX_AFTER_CALL();                                                \
        }                                                                     \
        JATX_NEXT();                                                          \
    }

    JATX_FOR_EACH_BINARY(JATX_BINARY)
#undef JATX_BINARY
#undef JATX_WITH_OPERAND
#undef JATX_NEXT
#undef JATX_AFTER_CALL

returnTop:
    return acc;
none:
    __builtin_unreachable();  // `straight` admits no other step
}

template <bool ELEMENTS>
JATX_KEEP_EACH_DISPATCH kemd::Datum ThreadedCode::runArithmetic(kyrma::Allocator *allocator) const
{
    // Nothing below has an effect until the value is given: any step that
    // straight code would hand to a handler sends the whole run there.
    // Code of elements may read no cell at all.
    const RowCells &cells = *d_rowCells;
    if ((!ELEMENTS || d_lastCell >= 0) && !cells.readable(d_lastCell)) [[unlikely]] {
        return runStraight(allocator);
    }
    const Datum *const row       = cells.cells;
    const auto         cellValue = [row](unsigned cell, double *value)
                              __attribute__((always_inline)) {
        *value = std::bit_cast<double>(row[cell].word());
        return !row[cell].isTagged();
    };
    double                stack[1 + k_STRAIGHT_DEPTH];
    double               *top  = stack;
    double                acc  = 0;  // straight code's first value, nil, is never read
    double                x    = 0;
    double                y    = 0;
    const ArithmeticStep *step = d_arithmeticSteps.data();

#define JATX_ARITHMETIC_LABELS(OPERATION, THEN)                               \
    &&OPERATION##OnStack##THEN, &&OPERATION##Constant##THEN, &&OPERATION##Cell##THEN, \
        &&OPERATION##CellConstant##THEN, &&OPERATION##CellCell##THEN
    // Then the same returning; only an operator ends the code, every
    // other step's returning form falls back to straight code.
    static const void *const k_LABELS[] = {
        &&loadCell, &&loadConstant, &&duplicate, &&pop, &&swap, &&negate, &&returnTop,
        &&loadElement, JATX_ARITHMETIC_LABELS(add, Next),
        JATX_ARITHMETIC_LABELS(subtract, Next), JATX_ARITHMETIC_LABELS(multiply, Next),
        JATX_ARITHMETIC_LABELS(divide, Next), &&straight, &&straight, &&straight, &&straight,
        &&straight, &&negateReturn, &&straight, &&straight, JATX_ARITHMETIC_LABELS(add, Return),
        JATX_ARITHMETIC_LABELS(subtract, Return), JATX_ARITHMETIC_LABELS(multiply, Return),
        JATX_ARITHMETIC_LABELS(divide, Return)};
#undef JATX_ARITHMETIC_LABELS
    static_assert(sizeof k_LABELS / sizeof *k_LABELS == 2 * k_NUM_ARITHMETIC_OPS);
    static_assert(a_LOAD_ELEMENT == 7 && a_FIRST_BINARY == 8
                  && OperatorBuiltins::e_SUBTRACT == OperatorBuiltins::e_ADD + 1
                  && OperatorBuiltins::e_MULTIPLY == OperatorBuiltins::e_ADD + 2
                  && OperatorBuiltins::e_DIVIDE == OperatorBuiltins::e_ADD + 3);
#define JATX_NEXT()                                                           \
    ++step;                                                                   \
    goto *k_LABELS[step->op]
    // A value the next step would give a handler ends the run on doubles.
#define JATX_CHECKED_NEXT()                                                   \
    if (!plainResult(acc)) [[unlikely]] {                                     \
        goto straight;                                                        \
    }                                                                         \
    JATX_NEXT()
#define JATX_CHECKED_RETURN()                                                 \
    if (!plainResult(acc)) [[unlikely]] {                                     \
        goto straight;                                                        \
    }                                                                         \
    goto returnTop
#define JATX_THEN_Next()   JATX_CHECKED_NEXT()
#define JATX_THEN_Return() JATX_CHECKED_RETURN()
#define JATX_READ(CELL, VALUE)                                                \
    if (!cellValue(CELL, VALUE)) [[unlikely]] {                               \
        goto straight;                                                        \
    }

    goto *k_LABELS[step->op];
loadCell:
    *top++ = acc;
    JATX_READ(step->cell, &acc);
    JATX_NEXT();
loadConstant:
    *top++ = acc;
    acc    = step->constant;
    JATX_NEXT();
loadElement:
    if constexpr (ELEMENTS) {
        // Read into a number of its own, so that `acc` stays in a
        // register; counted now, and taken back should the run be handed
        // over.
        const ElementRead &read = d_elements[step->cell];
        double             number;
        *top++ = acc;
        if (!read.number(read.context, read.index,
                         read.position.function(read.position.context), &number)) [[unlikely]] {
            goto straight;
        }
        countElementRead(read, 1);
        acc = number;
        JATX_NEXT();
    }
    else {
        __builtin_unreachable();  // code with an element runs the other way
    }
duplicate:
    *top++ = acc;
    JATX_NEXT();
pop:
    acc = *--top;
    JATX_NEXT();
swap:
    std::swap(top[-1], acc);
    JATX_NEXT();
negate:
    acc = -acc;
    JATX_CHECKED_NEXT();
negateReturn:
    acc = -acc;
    JATX_CHECKED_RETURN();

#define JATX_ARITHMETIC(NAME, APPLY, THEN)                                    \
    NAME##OnStack##THEN:                                                      \
        x = *--top;                                                           \
        y = acc;                                                              \
        APPLY;                                                                \
        JATX_THEN_##THEN();                                                \
    NAME##Constant##THEN:                                                     \
        x = acc;                                                              \
        y = step->constant;                                                   \
        APPLY;                                                                \
        JATX_THEN_##THEN();                                                \
    NAME##Cell##THEN:                                                         \
        x = acc;                                                              \
        JATX_READ(step->cell, &y);                                            \
        APPLY;                                                                \
        JATX_THEN_##THEN();                                                \
    NAME##CellConstant##THEN:                                                 \
        *top++ = acc;                                                         \
        JATX_READ(step->cell, &x);                                            \
        y = step->constant;                                                   \
        APPLY;                                                                \
        JATX_THEN_##THEN();                                                \
    NAME##CellCell##THEN:                                                     \
        *top++ = acc;                                                         \
        JATX_READ(step->cell, &x);                                            \
        JATX_READ(step->right, &y);                                           \
        APPLY;                                                                \
        JATX_THEN_##THEN();

#define JATX_ARITHMETIC_BOTH(NAME, APPLY)                                     \
    JATX_ARITHMETIC(NAME, APPLY, Next)                                        \
    JATX_ARITHMETIC(NAME, APPLY, Return)
    JATX_ARITHMETIC_BOTH(add, acc = x + y)
    JATX_ARITHMETIC_BOTH(subtract, acc = x - y)
    JATX_ARITHMETIC_BOTH(multiply, acc = x * y)
    // "#DIV/0!" is the handler's.
    JATX_ARITHMETIC_BOTH(divide, if (y == 0) { goto straight; } acc = x / y)
#undef JATX_ARITHMETIC_BOTH
#undef JATX_ARITHMETIC
#undef JATX_READ
#undef JATX_THEN_Return
#undef JATX_THEN_Next
#undef JATX_CHECKED_RETURN
#undef JATX_CHECKED_NEXT
#undef JATX_NEXT

returnTop:
    if (!ELEMENTS || d_arithmeticReads != 0) {
        *cells.reads =
            std::int64_t(std::uint64_t(*cells.reads) + std::uint64_t(d_arithmeticReads));
        if (cells.viewReads) {
            *cells.viewReads = std::int64_t(std::uint64_t(*cells.viewReads)
                                            + std::uint64_t(d_arithmeticReads));
        }
    }
    // A plain number, as the last operator checked: its word as it is.
    return Datum::fromRepresentation(std::bit_cast<std::uint64_t>(acc), nullptr);
straight:
    if constexpr (ELEMENTS) {
        // The elements read before this step were counted: not taken
        // after all, straight code reads them again.
        for (const ArithmeticStep *done = d_arithmeticSteps.data(); done != step; ++done) {
            if (done->op == a_LOAD_ELEMENT) {
                countElementRead(d_elements[done->cell], -1);
            }
        }
    }
    return runStraight(allocator);
}

template kemd::Datum ThreadedCode::runArithmetic<false>(kyrma::Allocator *allocator) const;
template kemd::Datum ThreadedCode::runArithmetic<true>(kyrma::Allocator *allocator) const;

JATX_KEEP_EACH_DISPATCH kemd::Datum
ThreadedCode::runSteps(kyrma::Allocator *allocator) const
{
    const auto read = [allocator](const Variable &variable) __attribute__((always_inline)) {
        return readVariable(variable, allocator);
    };
    // Each read in place checks its own cell (below).
#define JATX_AFTER_CALL()
    // Cell `cell` in place, with no call, else the value of variable
    // `slot`.
    const RowCells &cells = *d_rowCells;
    const auto readCell = [allocator, &cells, this](unsigned cell, unsigned slot)
                              __attribute__((always_inline)) {
        if (cells.readable(int(cell))) [[likely]] {
            return cells.read(int(cell));
        }
        return readCellVariable(d_variables[slot], allocator);
    };
    if (d_onlyVariable >= 0) {
        const Variable &variable = d_variables[std::size_t(d_onlyVariable)];
        return variable.cell >= 0 ? readCell(unsigned(variable.cell), unsigned(d_onlyVariable))
                                  : read(variable);
    }
    // One block: the local slots, a spare slot, then the value stack.  The
    // top value lives in `acc`; the stack below it in memory, the spare
    // slot taking the spill of the empty stack.
    // The program itself only for its local count here and for the
    // constants of the few steps that read them, so that no register
    // holds it through the run.
    const int numLocals = d_program_p->numLocals;
    // The own frame unless a run is under way; given back however the run
    // ends.
    struct Frame {
        Datum            *locals;
        bool             *inUse;  // of the own frame, else null
        kyrma::Allocator *allocator;
        ~Frame()
        {
            if (inUse) {
                *inUse = false;
            }
            else {
                allocator->deallocate(locals);
            }
        }
    } frame = d_frameInUse ? Frame{allocateFrame(allocator), nullptr, allocator}
                           : Frame{d_frame.data(), &d_frameInUse, allocator};
    d_frameInUse        = true;
    Datum *const locals = frame.locals;
    for (int i = 0; i < numLocals; ++i) {
        locals[i] = Datum::createNull();
    }
    Datum      *top   = locals + numLocals;  // where the top value spills
    Datum       acc   = Datum::createNull();         // the top value
    const Step *steps = d_steps.data();
    const Step *step  = steps;

    // Neither `call` nor the readers take the step or the stack by
    // reference, so that both stay in registers.
    const auto call = [allocator](const Function &function, Datum *args,
                                  unsigned count) {
        if (count == 0) {
            // A handler that writes no result must leave nil.
            *args = Datum::createNull();
        }
        if (function.direct) {
            function.direct(args, int(count), allocator);
        }
        else {
            (*function.handler)(args, int(count), allocator);
        }
    };

#define JATX_BINARY_LABELS(NAME, OPERATION)                                   \
    &&NAME##OnStack, &&NAME##Constant, &&NAME##Variable, &&NAME##Cell,        \
        &&NAME##CellConstant,
    static const void *const k_LABELS[] = {
        &&callFunction,     &&jumpIfTrue,       &&jumpIfFalse,
        &&jump,             &&duplicate,        &&pop,
        &&swap,             &&returnTop,        &&loadVariable,
        &&loadCell,         &&loadElement,
        &&variableReference, &&pushConstant,    &&pushDecimal64,
        &&pushInteger64,    &&pushString,       &&pushText,
        &&storeLocal,       &&loadLocal,        &&negate,
        JATX_FOR_EACH_BINARY(JATX_BINARY_LABELS)};
#undef JATX_BINARY_LABELS
    static_assert(sizeof k_LABELS / sizeof *k_LABELS == k_NUM_STEP_OPS);
#define JATX_NEXT()                                                           \
    ++step;                                                                   \
    goto *k_LABELS[step->op]

    goto *k_LABELS[step->op];
callFunction: {
    // The arguments, the top value among them, in memory.
    *top              = acc;
    Datum *const args = top - step->index + 1;
    call(d_functions[step->slot], args, step->index);
    acc = *args;
    top = args;
    JATX_NEXT();
}
jumpIfTrue:
jumpIfFalse: {
    if (acc.type() != Datum::e_BOOLEAN) {
        // Converted in a copy: the top value's address never escapes, so
        // that it stays in registers.
        Datum      logical   = acc;
        const bool converted = ValueUtil::toLogical(&logical);
        acc                  = logical;
        if (!converted) {
            step = steps + step->slot;  // the error stays as the value
            goto *k_LABELS[step->op];
        }
    }
    const bool jumpWhen = step->op == s_JUMP_IF_TRUE;
    const bool truth    = acc.theBoolean();
    acc                 = *--top;
    step                = truth == jumpWhen ? steps + step->index : step + 1;
    goto *k_LABELS[step->op];
}
jump:
    step = steps + step->index;
    goto *k_LABELS[step->op];
    JATX_STACK_AND_LOAD_STEPS
variableReference:
    *top++ = acc;
    acc = Datum::createUdt(const_cast<VariableGetter *>(d_variables[step->index].getter),
                           Value::e_VARIABLE_REFERENCE);
    JATX_NEXT();
    JATX_PUSH_CONSTANT_STEP
pushDecimal64:
    *top++ = acc;
    acc    = Datum::createDecimal64(
        kemdfp::Decimal64::fromRaw(d_program_p->constant<std::uint64_t>(step->index)),
        allocator);
    JATX_NEXT();
pushInteger64:
    *top++ = acc;
    acc    = Datum::createInteger64(d_program_p->constant<std::int64_t>(step->index),
                                    allocator);
    JATX_NEXT();
pushString:
    *top++ = acc;
    acc    = ValueUtil::makeString(d_program_p->constants.data() + step->index, allocator);
    JATX_NEXT();
pushText:
    *top++ = acc;
    acc    = Datum::copyString(d_program_p->constants.data() + step->index, int(step->slot),
                               allocator);
    JATX_NEXT();
storeLocal:
    locals[step->small] = acc;
    acc                 = *--top;
    JATX_NEXT();
loadLocal:
    *top++ = acc;
    acc    = locals[step->small];
    JATX_NEXT();
negate: {
    Datum negated = acc;  // a copy, as above
    if (OperatorBuiltins::negateInPlace(&negated)) {
        acc = negated;
    }
    else {
        *top = acc;
        call(d_functions[step->slot], top, 1);
        acc = *top;
    }
    JATX_NEXT();
}

    // An operator's handler sees the same stack as the interpreter's call.
#define JATX_WITH_OPERAND(OPERATION, DECLARE_Y, FUNCTION)                     \
    {                                                                         \
        DECLARE_Y;                                                            \
        if (!OperatorBuiltins::compute<OPERATION>(&acc, acc, y)) {            \
            top[0] = acc;                                                     \
            top[1] = y;                                                       \
            call(d_functions[FUNCTION], top, 2);                              \
            acc = top[0];                                                     \
        }                                                                     \
        JATX_NEXT();                                                          \
    }
#define JATX_BINARY(NAME, OPERATION)                                          \
    NAME##OnStack: {                                                          \
        Datum *const args = top - 1;                                          \
        if (!OperatorBuiltins::compute<OPERATION>(&acc, args[0], acc)) {      \
            args[1] = acc;                                                    \
            call(d_functions[step->slot], args, 2);                           \
            acc = args[0];                                                    \
        }                                                                     \
        top = args;                                                           \
        JATX_NEXT();                                                          \
    }                                                                         \
    NAME##Constant:                                                           \
        JATX_WITH_OPERAND(OPERATION, const Datum &y = d_constants[step->index], \
                          step->slot)                                         \
    NAME##Variable:                                                           \
        JATX_WITH_OPERAND(OPERATION, const Datum y = read(d_variables[step->index]), \
                          step->slot)                                         \
    NAME##Cell:                                                               \
        JATX_WITH_OPERAND(OPERATION, const Datum y = readCell(step->index, step->slot), \
                          step->small)                                        \
    NAME##CellConstant: {                                                     \
        *top++         = acc;                                                 \
        const Datum  x = readCell(step->index & (k_PAIR_LIMIT - 1), step->slot); \
        const Datum &y = d_constants[step->index >> 16];                      \
        if (!OperatorBuiltins::compute<OPERATION>(&acc, x, y)) {              \
            top[0] = x;                                                       \
            top[1] = y;                                                       \
            call(d_functions[step->small], top, 2);                           \
            acc = top[0];                                                     \
        }                                                                     \
        JATX_NEXT();                                                          \
    }

    JATX_FOR_EACH_BINARY(JATX_BINARY)
#undef JATX_BINARY
#undef JATX_WITH_OPERAND
#undef JATX_NEXT

returnTop:
    return acc;
}
#undef JATX_AFTER_CALL
#undef JATX_KEEP_EACH_DISPATCH
#undef JATX_FOR_EACH_BINARY
#undef JATX_STACK_AND_LOAD_STEPS
#undef JATX_PUSH_CONSTANT_STEP

}  // namespace jatx
