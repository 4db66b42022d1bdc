/*
 * Checks the compiler by parsing short expressions, compiling them and reading the resulting byte
 * code back as text. `compiled` runs the parser and then the compiler, `disassemble` walks the
 * code into a listing, and `code` joins the two for the table of expected listings. The other
 * tests read the program's fields directly: stack depth, locals, references with their positions,
 * and the limits, tried on both sides. Listings carry byte offsets, so a change in the length or
 * order of instructions shows as a different string.
 */
#include <jatx_compiler.h>

#include <jatx_parser.h>

#include <kemdfp_decimalcore.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

namespace {
namespace compilertest {

using namespace jatx;
using namespace std::string_view_literals;

// Two-byte operands are stored high byte first: the bytes 1 and 44 give 1 * 256 + 44 = 300.
unsigned at16(const Program &p, std::size_t at)
{
    return unsigned(p.code[at]) << 8 | p.code[at + 1];
}

template <class VALUE>
VALUE constant(const Program &p, unsigned offset)
{
    // The pool is an array of characters, so the bytes are copied into a real `VALUE`; reading
    // them through a cast pointer would break the language's aliasing rules. The offset must leave
    // `sizeof value` bytes in the pool.
    VALUE value;
    std::memcpy(&value, p.constants.data() + offset, sizeof value);
    return value;
}

// The code as "offset:INSTRUCTION operands; ...".
std::string disassemble(const Program &p)
{
    std::ostringstream out;
    // Each case moves `pc` by the full length of its instruction, opcode and operands; a wrong
    // length would make the next round read an operand as an opcode.
    for (std::size_t pc = 0; pc < p.code.size();) {
        if (pc) {
            out << "; ";
        }
        out << pc << ':';
        const int op = p.code[pc];
        switch (op) {
          case Opcode::e_CALL:
          case Opcode::e_CALL_LONG: {
            // One byte selects the function, so no index above 255 can be written.
            const ProgramReference &f = p.functions[p.code[pc + 1]];
            const unsigned count = op == Opcode::e_CALL ? p.code[pc + 2]
                                                        : at16(p, pc + 2);
            // The count in the code must agree with the arity stored in the reference; checking it
            // here covers each listing that is made.
            EXPECT_EQ(int(count), f.arity);
            out << (op == Opcode::e_CALL ? "CALL " : "CALL_LONG ")
                << p.name(f) << '/' << count;
            pc += op == Opcode::e_CALL ? 3 : 4;
            break;
          }
          case Opcode::e_JUMP_IF_TRUE:
          case Opcode::e_JUMP_IF_FALSE:
            // A conditional jump has two targets. In the listings below the first is the branch
            // taken and the second is where the branches of the form meet again, as in `JT 14 17`
            // for IF.
            out << (op == Opcode::e_JUMP_IF_TRUE ? "JT " : "JF ") << at16(p, pc + 1)
                << ' ' << at16(p, pc + 3);
            pc += 5;
            break;
          case Opcode::e_JUMP: out << "J " << at16(p, pc + 1); pc += 3; break;
          case Opcode::e_DUP: out << "DUP"; ++pc; break;
          case Opcode::e_POP: out << "POP"; ++pc; break;
          case Opcode::e_SWAP: out << "SWAP"; ++pc; break;
          case Opcode::e_RETURN: out << "RET"; ++pc; break;
          case Opcode::e_LOAD_VARIABLE:
          case Opcode::e_VARIABLE_REFERENCE:
            out << (op == Opcode::e_LOAD_VARIABLE ? "LV " : "VR ")
                << p.name(p.variables[at16(p, pc + 1)]);
            pc += 3;
            break;
          case Opcode::e_PUSH_NIL: out << "NIL"; ++pc; break;
          case Opcode::e_PUSH_TRUE: out << "TRUE"; ++pc; break;
          case Opcode::e_PUSH_FALSE: out << "FALSE"; ++pc; break;
          case Opcode::e_PUSH_ERROR: out << "E " << int(p.code[pc + 1]); pc += 2; break;
          case Opcode::e_PUSH_DOUBLE:
            // Eight-byte constants lie at multiples of 8 in the pool, four-byte ones at multiples
            // of 4; the check fails if the padding before a constant goes missing.
            EXPECT_EQ(0U, at16(p, pc + 1) % 8);
            out << "D " << constant<double>(p, at16(p, pc + 1));
            pc += 3;
            break;
          case Opcode::e_PUSH_INTEGER:
            EXPECT_EQ(0U, at16(p, pc + 1) % 4);
            out << "I " << constant<std::int32_t>(p, at16(p, pc + 1));
            pc += 3;
            break;
          case Opcode::e_PUSH_INTEGER64:
            EXPECT_EQ(0U, at16(p, pc + 1) % 8);
            out << "L " << constant<std::int64_t>(p, at16(p, pc + 1));
            pc += 3;
            break;
          case Opcode::e_PUSH_DECIMAL64: {
            EXPECT_EQ(0U, at16(p, pc + 1) % 8);
            char text[kemdfp::DecimalCore::k_TEXT_SIZE_64];
            out << "DEC " << kemdfp::DecimalCore::toText(
                       kemdfp::Decimal64::fromRaw(
                           constant<std::uint64_t>(p, at16(p, pc + 1))),
                       text);
            pc += 3;
            break;
          }
          case Opcode::e_PUSH_STRING:
            out << "S '" << p.constants.data() + at16(p, pc + 1) << "'";
            pc += 3;
            break;
          case Opcode::e_PUSH_TEXT:
            // This form carries a length as well, because a traced text is a slice of the source
            // in the pool, with no zero byte after it in general.
            out << "T '"
                << std::string_view(p.constants.data() + at16(p, pc + 1),
                                    at16(p, pc + 3))
                << "'";
            pc += 5;
            break;
          case Opcode::e_STORE_LOCAL: out << "ST " << int(p.code[pc + 1]); pc += 2; break;
          case Opcode::e_LOAD_LOCAL: out << "LD " << int(p.code[pc + 1]); pc += 2; break;
          // The length of an unknown instruction can't be told, so the walk ends there; the "?" in
          // the listing then makes the comparison fail.
          default: out << "?" << op; pc = p.code.size(); break;
        }
    }
    return out.str();
}

// A null answer has two causes: a parse error, which is also reported as a test failure, and a
// program past a limit, which is not, so that the limit tests can ask for it.
kyrma::ManagedPtr<Program> compiled(std::string_view source, bool trace = false)
{
    ParseErrors                  errors;
    kyrma::ManagedPtr<ParseTree> tree = Parser::parse(&errors, source);
    EXPECT_TRUE(tree) << source;
    if (!tree) {
        return nullptr;
    }
    return Compiler::compile(trace ? std::optional<std::string_view>(source)
                                   : std::nullopt,
                             *tree);
}

std::string code(std::string_view source)
{
    const kyrma::ManagedPtr<Program> program = compiled(source);
    return program ? disassemble(*program) : "null";
}

TEST(CompilerTest, CodeOfEachNode)
{
    struct Case {
        int              line;
        std::string_view source;
        std::string_view code;
    } cases[] = {
        {__LINE__, "1"sv,        "0:D 1; 3:RET"},
        {__LINE__, "5i"sv,       "0:I 5; 3:RET"},
        {__LINE__, "5L"sv,       "0:L 5; 3:RET"},
        {__LINE__, "2.50d"sv,    "0:DEC 2.50; 3:RET"},
        {__LINE__, "nil"sv,      "0:NIL; 1:RET"},
        {__LINE__, "True"sv,     "0:TRUE; 1:RET"},
        {__LINE__, "false"sv,    "0:FALSE; 1:RET"},
        {__LINE__, "''"sv,       "0:S ''; 3:RET"},
        {__LINE__, R"('a\0b')"sv, "0:S 'a'; 3:RET"},
        {__LINE__, "99999999999999999999"sv, "0:E 7; 2:RET"},
        {__LINE__, "a + b"sv,    "0:LV a; 3:LV b; 6:CALL +/2; 9:RET"},
        {__LINE__, "-x%"sv,      "0:LV x; 3:CALL -/1; 6:CALL %/1; 9:RET"},
        {__LINE__, "a <> b"sv,   "0:LV a; 3:LV b; 6:CALL <>/2; 9:RET"},
        {__LINE__, ". + #"sv,    "0:CALL ./0; 3:CALL #/0; 6:CALL +/2; 9:RET"},
        {__LINE__, "[1, x]"sv,   "0:D 1; 3:LV x; 6:CALL [/2; 9:RET"},
        {__LINE__, "[]"sv,       "0:CALL [/0; 3:RET"},
        {__LINE__, "$(a b)"sv,   "0:LV a b; 3:RET"},
        {__LINE__, "a :: b!c"sv, "0:LV a::b!c; 3:RET"},
        {__LINE__, "a.b"sv,      "0:LV a; 3:S 'b'; 6:CALL __PROPERTY/2; 9:RET"},
        {__LINE__, "a[1]"sv,     "0:LV a; 3:D 1; 6:CALL __INDEX/2; 9:RET"},
        {__LINE__, "A1:B2"sv,    "0:LV A1:B2; 3:RET"},
        {__LINE__, "A1[1]:B2"sv, "0:VR A1:B2; 3:D 1; 6:NIL; 7:CALL __RSUBSCRIPT/3; 10:RET"},
        {__LINE__, "A1:B2[y]"sv, "0:VR A1:B2; 3:NIL; 4:LV y; 7:CALL __RSUBSCRIPT/3; 10:RET"},
        {__LINE__, "a & b & c"sv, "0:LV a; 3:LV b; 6:LV c; 9:CALL &/3; 12:RET"},
        {__LINE__, "a & (b & c)"sv,
                   "0:LV a; 3:LV b; 6:LV c; 9:CALL &/2; 12:CALL &/2; 15:RET"},
        {__LINE__, "IF(c, a, b)"sv,
                   "0:LV c; 3:JT 14 17; 8:LV b; 11:J 17; 14:LV a; 17:RET"},
        {__LINE__, "AND(a, b)"sv,
                   "0:LV a; 3:JF 20 21; 8:LV b; 11:JF 20 21; 16:TRUE; 17:J 21; "
                   "20:FALSE; 21:RET"},
        {__LINE__, "a && b"sv,
                   "0:LV a; 3:JF 20 21; 8:LV b; 11:JF 20 21; 16:TRUE; 17:J 21; "
                   "20:FALSE; 21:RET"},
        {__LINE__, "or(a)"sv,    "0:LV a; 3:JT 12 13; 8:FALSE; 9:J 13; 12:TRUE; 13:RET"},
        {__LINE__, "a || b"sv,
                   "0:LV a; 3:JT 20 21; 8:LV b; 11:JT 20 21; 16:FALSE; 17:J 21; "
                   "20:TRUE; 21:RET"},
        {__LINE__, "CASE(d)"sv,  "0:LV d; 3:RET"},
        {__LINE__, "case(c1, r1, c2, r2, d)"sv,
                   "0:LV c1; 3:JT 22 31; 8:LV c2; 11:JT 28 31; 16:LV d; 19:J 31; "
                   "22:LV r1; 25:J 31; 28:LV r2; 31:RET"},
        {__LINE__, "SWITCH(f(), d)"sv, "0:LV d; 3:RET"},
        {__LINE__, "switch(x, m, r, d)"sv,
                   "0:LV x; 3:DUP; 4:LV m; 7:CALL =/2; 10:JT 21 24; 15:LV d; "
                   "18:J 24; 21:LV r; 24:SWAP; 25:POP; 26:RET"},
        {__LINE__, "x := f(); x + x"sv,
                   "0:CALL f/0; 3:ST 0; 5:LD 0; 7:LD 0; 9:CALL +/2; 12:RET"},
        {__LINE__, "x := x + 1; X"sv,
                   "0:LV x; 3:D 1; 6:CALL +/2; 9:ST 0; 11:LD 0; 13:RET"},
        {__LINE__, "x := 1; y := 2; x := 3; y"sv,
                   "0:D 1; 3:ST 0; 5:D 2; 8:ST 1; 10:D 3; 13:ST 0; 15:LD 1; 17:RET"},
    };
    // Offsets follow from instruction lengths. For IF(c, a, b) the load takes bytes 0 to 2 and the
    // jump 3 to 7, so b is at 8, the jump over a at 11, a at 14 and the end at 17. The else part
    // comes first in the code.
    for (const Case &c : cases) {
        EXPECT_EQ(c.code, code(c.source)) << "line " << c.line;
    }
}

TEST(CompilerTest, StackDepthsAndLocals)
{
    struct Case {
        int              line;
        std::string_view source;
        int              depth;
        int              locals;
    } cases[] = {
        {__LINE__, "1"sv,                   1, 0},
        {__LINE__, "1+(2+(3+4))"sv,         4, 0},
        {__LINE__, "((1+2)+3)+4"sv,         2, 0},
        {__LINE__, "IF(a, b + c, d)"sv,     2, 0},
        {__LINE__, "AND(a, b, c)"sv,        1, 0},
        {__LINE__, "switch(x, m, r, d)"sv,  3, 0},
        {__LINE__, "f()"sv,                 1, 0},
        {__LINE__, "x := 1; y := x; x + y"sv, 2, 2},
        {__LINE__, "A1[1]:B2"sv,            3, 0},
    };
    // The depth is the highest number of values held at once. 1+(2+(3+4)) pushes all four numbers
    // before the first addition, hence 4; ((1+2)+3)+4 adds as it goes and never holds more than 2.
    // SWITCH needs 3: the value, its copy and the match.
    for (const Case &c : cases) {
        const kyrma::ManagedPtr<Program> program = compiled(c.source);
        ASSERT_TRUE(program) << "line " << c.line;
        EXPECT_EQ(c.depth, program->maxStackDepth) << "line " << c.line;
        EXPECT_EQ(c.locals, program->numLocals) << "line " << c.line;
    }
}

TEST(CompilerTest, ReferencesAreInternedWithTheirPositions)
{
    // Names are matched without regard to case, and the arity is part of the key: sum(a) and
    // SUM(A) share one entry, sum(a, b) has its own. The position kept is that of the first use,
    // so the four "+" appear once, at 7. The "=" made for SWITCH gets the position of its first
    // match value, 40.
    const kyrma::ManagedPtr<Program> program =
        compiled("sum(a) + SUM(A) + sum(a, b) + switch(x, 1, 2, 3) + y[0].p");
    ASSERT_TRUE(program);
    std::string names;
    for (const ProgramReference &f : program->functions) {
        names += std::string(program->name(f)) + "/" + std::to_string(f.arity)
                 + "@" + std::to_string(f.position) + " ";
    }
    EXPECT_EQ("sum/1@0 +/2@7 sum/2@18 =/2@40 __INDEX/2@51 __PROPERTY/2@51 ", names);
    names.clear();
    for (const ProgramReference &v : program->variables) {
        EXPECT_EQ(-1, v.arity);
        names += std::string(program->name(v)) + "@" + std::to_string(v.position) + " ";
    }
    EXPECT_EQ("a@4 b@25 x@37 y@51 ", names);
}

TEST(CompilerTest, LimitsDiscardThePrograms)
{
    // Each function gets a name of its own, since repeated names would share one entry and never
    // reach the limit.
    const auto calls = [](int distinct) {
        std::string text = "[";
        for (int i = 0; i < distinct; ++i) {
            text += (i ? ",f" : "f") + std::to_string(i) + "()";
        }
        return text + "]";
    };
    // 255 functions and "[" are 256 references.
    EXPECT_TRUE(compiled(calls(254)));
    // 255 functions and the "[" that builds the list make 256 references, one too many.
    EXPECT_FALSE(compiled(calls(255)));

    const auto locals = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += "x" + std::to_string(i) + " := 1; ";
        }
        return text + "1";
    };
    EXPECT_TRUE(compiled(locals(255)));
    EXPECT_FALSE(compiled(locals(256)));

    // 21843 loads, a long call and the return: 65534 bytes of code.
    std::string many = "[a";
    for (int i = 1; i < 21843; ++i) {
        many += ",a";
    }
    EXPECT_TRUE(compiled(many + "]"));
    // One more load brings the code to 65537 bytes, beyond what two-byte jump targets can reach.
    EXPECT_FALSE(compiled(many + ",a]"));

    EXPECT_TRUE(compiled("'" + std::string(65000, 'x') + "'"));
    // Pool offsets have two bytes too, so a text of 66000 characters cannot fit, while 65000 can.
    EXPECT_FALSE(compiled("'" + std::string(66000, 'x') + "'"));
}

TEST(CompilerTest, CallsOf256ArgumentsOrMoreAreLong)
{
    std::string text = "f(1";
    for (int i = 1; i < 300; ++i) {
        text += ",1";
    }
    const kyrma::ManagedPtr<Program> program = compiled(text + ")");
    ASSERT_TRUE(program);
    const std::string listing = disassemble(*program);
    // 300 does not fit in a one-byte count, which ends at 255, so the call takes the form with two
    // bytes.
    EXPECT_NE(std::string::npos, listing.find("CALL_LONG f/300; "));
    EXPECT_EQ(300, program->maxStackDepth);
}

TEST(CompilerTest, TracingCallsTheTracerAfterEachNode)
{
    const kyrma::ManagedPtr<Program> program = compiled("a + 1", true);
    ASSERT_TRUE(program);
    EXPECT_STREQ("a + 1", program->constants.data());  // the text comes first
    EXPECT_EQ("0:LV a; 3:T 'a'; 8:CALL __TRACE/2; 11:D 1; 14:CALL +/2; "
              "17:T 'a + 1'; 22:CALL __TRACE/2; 25:CALL __TRACE/1; 28:RET",
              disassemble(*program));
    // The tracer takes two of the three entries, as its two-argument and one-argument calls differ
    // in arity; "+" is the other.
    ASSERT_EQ(3U, program->functions.size());
    EXPECT_STREQ("__TRACE", program->name(program->functions[0]));
    EXPECT_EQ(0, program->functions[0].position);
    EXPECT_EQ(0, program->functions[2].position);

    const kyrma::ManagedPtr<Program> let = compiled("x := f(1); g(x)", true);
    ASSERT_TRUE(let);
    // The value of a let is traced twice, first as the text f(1) and then as the name x, before it
    // is stored in slot 0.
    EXPECT_EQ("0:D 1; 3:CALL f/1; 6:T 'f(1)'; 11:CALL __TRACE/2; 14:T 'x'; "
              "19:CALL __TRACE/2; 22:ST 0; 24:LD 0; 26:T 'x'; 31:CALL __TRACE/2; "
              "34:CALL g/1; 37:T 'g(x)'; 42:CALL __TRACE/2; 45:CALL __TRACE/1; 48:RET",
              disassemble(*let));
}

TEST(CompilerTest, TheProgramComesFromTheAllocatorGiven)
{
    kyrma::TestAllocator allocator;
    ParseErrors          errors;
    {
        kyrma::ManagedPtr<ParseTree> tree = Parser::parse(&errors, "f(a, 'text') & g");
        ASSERT_TRUE(tree);
        kyrma::ManagedPtr<Program> program =
            Compiler::compile(std::nullopt, *tree, &allocator);
        ASSERT_TRUE(program);
        EXPECT_LT(0, allocator.numBlocksInUse());
    }
    // The inner scope has ended and the program with it, so a block still in use here would be a
    // leak.
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace compilertest
}  // close unnamed namespace
