#ifndef INCLUDED_JATX_PARSER
#define INCLUDED_JATX_PARSER

// Parses the text of an expression into an expression tree (see
// jatx_parsetree.h), or into positioned messages: recursive descent over
// the lexer, with an operator-precedence loop for the binary operators.
//
// The grammar: an optional leading '=', let bindings `name := expression;`,
// then an expression of unary operands joined by left-associative binary
// operators, from loosest to tightest: "||"; "&&"; "==", "=", "!=", "<>";
// "<", ">", "<=", ">="; "+", "-", "&", "|"; "*", "/", "%"; "^".  Prefix
// '!', '+' and '-' bind tighter than every binary operator (-2^2 is
// (-2)^2); a '%' after an operand is the postfix percent unless what
// follows it can start an operand.  Operands are names (qualified with
// "::" and '!'), calls, literals, parenthesized expressions, tuples
// `[a, b]`, '.' and '#', each followed by any number of `.property` and
// `[index]`, and a range `first:second` of two names.
//
// Bad input never throws: the parse returns null and the message list
// holds at least one message with its byte offset, in the order found.
// Parentheses, calls, subscripts and tuples nest at most `k_MAX_NESTING`
// deep and a tree is at most `ParseTree::k_MAX_HEIGHT` levels high (long
// runs of prefix or binary operators count each operator); deeper input
// fails with "expression nested too deeply", so that neither the parser
// nor any walk of its trees can exhaust the stack.  Only allocation
// failure throws.
//
// Thread safety: reentrant.
//
//   jatx::ParseErrors errors(allocator);
//   kyrma::ManagedPtr<jatx::ParseTree> tree =
//                            jatx::Parser::parse(&errors, text, allocator);
//   if (!tree) { report(errors.front().position, errors.front().message); }

#include <jatx_parsetree.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace kyrma {
class Allocator;
}

namespace jatx {

struct Parser {
    // Deepest nesting of parentheses, calls, subscripts and tuples.
    static constexpr int k_MAX_NESTING = 256;

    // The tree of `source`, its nodes made from `allocator` (null: the
    // default allocator), or null after appending messages to `*errors`.
    // The tree's tokens point into `source`, which must outlive it.
    static kyrma::ManagedPtr<ParseTree> parse(ParseErrors      *errors,
                                              std::string_view  source,
                                              kyrma::Allocator *allocator
                                                                  = nullptr);

    // The same, the tree, its nodes and the parser's scratch straight from
    // `arena`, an allocator that gives nothing back before it is destroyed
    // (a sequential allocator) and outlives the tree: for a tree that lives
    // no longer than the caller's scratch memory, which then holds every
    // block of the parse.
    static kyrma::ManagedPtr<ParseTree> parseInArena(ParseErrors      *errors,
                                                     std::string_view  source,
                                                     kyrma::Allocator *arena);

    // Whether a name's text is one of the literal words ("nil", "true",
    // "false", in any case), which the language reads as values, not
    // names.
    static bool isKeyword(std::string_view text);
};

}  // namespace jatx

#endif
