#ifndef INCLUDED_JATX_PROGRAM
#define INCLUDED_JATX_PROGRAM

// The compiled form of an expression: bytecode for the evaluator's stack
// machine, a constant pool, and the variables and functions the code
// refers to by name, which binding resolves.
//
// Code: one opcode byte, then its operands; 16-bit operands are
// big-endian; jump targets are absolute offsets into the code; constant
// operands are offsets into the pool.  The pool holds numbers in host byte
// order, each padded to its alignment (8 for doubles, decimals and 64-bit
// integers, 4 for integers), and NUL-terminated names and strings.
//
// Limits (a program past any of them is discarded by the compiler): 255
// function references, 65,535 variable references, 65,535 code bytes,
// 65,535 pool bytes, 255 local slots.
//
// Thread safety: immutable once compiled; any number of readers.
//
//   const jatx::Program &p = ...;
//   for (const jatx::ProgramReference &f : p.functions) { p.name(f); }

#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <vector>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace jatx {

struct Opcode {
    enum {
        e_CALL               = 1,   // function u8, count u8
        e_JUMP_IF_TRUE       = 2,   // target A u16, target B u16
        e_JUMP_IF_FALSE      = 3,   // target A u16, target B u16
        e_JUMP               = 4,   // target u16
        e_DUP                = 5,
        e_POP                = 6,
        e_SWAP               = 7,
        e_RETURN             = 8,
        e_LOAD_VARIABLE      = 9,   // variable u16
        e_VARIABLE_REFERENCE = 10,  // variable u16
        e_PUSH_NIL           = 11,
        e_PUSH_ERROR         = 12,  // code u8
        e_PUSH_TRUE          = 13,
        e_PUSH_FALSE         = 14,
        e_PUSH_DOUBLE        = 15,  // constant u16
        e_PUSH_DECIMAL64     = 16,  // constant u16
        e_PUSH_INTEGER       = 17,  // constant u16
        e_PUSH_INTEGER64     = 18,  // constant u16
        e_PUSH_STRING        = 19,  // constant u16
        e_PUSH_TEXT          = 20,  // constant u16, length u16
        e_CALL_LONG          = 21,  // function u8, count u16
        e_STORE_LOCAL        = 22,  // local u8
        e_LOAD_LOCAL         = 23   // local u8
    };
    static constexpr int k_FIRST = e_CALL;
    static constexpr int k_LAST  = e_LOAD_LOCAL;
};

// A name the code refers to: its offset in the pool, its argument count
// (-1 for variables) and the source position it came from.
struct ProgramReference {
    std::int32_t nameOffset;
    std::int32_t arity;
    std::int32_t position;
};

struct Program {
    static constexpr int k_MAX_FUNCTIONS = 255;
    static constexpr int k_MAX_VARIABLES = 65535;
    static constexpr int k_MAX_CODE      = 65535;
    static constexpr int k_MAX_CONSTANTS = 65535;
    static constexpr int k_MAX_LOCALS    = 255;

    // An empty program; `basicAllocator` null: the default allocator.
    explicit Program(kyrma::Allocator *basicAllocator = nullptr);

    // The NUL-terminated name of `reference`.
    const char *name(const ProgramReference &reference) const
    {
        return constants.data() + reference.nameOffset;
    }

    // Whether every limit above holds.
    bool isWithinLimits() const;

    // The 16-bit operand at `code` (big-endian).
    static unsigned operand16(const std::uint8_t *code)
    {
        return unsigned(code[0]) << 8 | unsigned(code[1]);
    }

    // The value of type `VALUE` at `offset` in the pool.
    template <class VALUE>
    VALUE constant(unsigned offset) const
    {
        VALUE value;
        std::memcpy(&value, constants.data() + offset, sizeof value);
        return value;
    }

    // The frame of one run: `numLocals` local slots, then `maxStackDepth`
    // stack entries, uninitialised, from `allocator`; null when both are
    // 0.  Allocation failure throws `std::bad_alloc`.
    kemd::Datum *allocateFrame(kyrma::Allocator *allocator) const;

    std::int32_t                        maxStackDepth;
    std::int32_t                        numLocals;
    std::pmr::vector<std::uint8_t>      code;
    std::pmr::vector<char>              constants;
    std::pmr::vector<ProgramReference>  variables;
    std::pmr::vector<ProgramReference>  functions;
};

}  // namespace jatx

#endif
