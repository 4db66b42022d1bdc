// The expression parser on fuzzed text: a tree exactly when there are no
// messages; every message and node position inside the source; every tree
// within the height bound, each node starting no later than it ends; and
// the compiler takes every tree the parser makes.

#include <fuzz_input.h>

#include <jatx_compiler.h>
#include <jatx_parser.h>
#include <jatx_parsetree.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz_expr_parser {

namespace {

using jatx::Compiler;
using jatx::LetBinding;
using jatx::Node;
using jatx::NodeKind;
using jatx::ParseError;
using jatx::ParseErrors;
using jatx::Parser;
using jatx::ParseTree;

// Checks `node` and everything under it; returns its height.
int walk(const Node &node, std::size_t size)
{
    const std::int32_t start = Node::position(node);
    FUZZ_CHECK(start >= 0 && start <= node.endPosition());
    FUZZ_CHECK(std::size_t(node.endPosition()) <= size);
    int below = 0;
    const auto child = [&](const Node &next) {
        const int height = walk(next, size);
        below            = height > below ? height : below;
    };
    switch (node.kind()) {
      case NodeKind::e_NAME:
        FUZZ_CHECK(!node.name().tokens.empty());
        break;
      case NodeKind::e_CALL:
        for (const Node *argument : node.call().arguments) {
            child(*argument);
        }
        break;
      case NodeKind::e_LITERAL:
        break;
      case NodeKind::e_SUBSCRIPT:
        child(*node.subscript().object);
        child(*node.subscript().index);
        break;
      case NodeKind::e_RANGE:
        child(*node.range().first);
        child(*node.range().second);
        break;
      case NodeKind::e_PROPERTY:
        child(*node.property().object);
        break;
      case NodeKind::e_LET:
        for (const LetBinding &binding : node.let().bindings) {
            FUZZ_CHECK(binding.value->kind() != NodeKind::e_LET);
            child(*binding.value);
        }
        FUZZ_CHECK(node.let().body->kind() != NodeKind::e_LET);
        child(*node.let().body);
        break;
      default:
        FUZZ_CHECK(false);
    }
    FUZZ_CHECK(node.height() == below + 1);
    FUZZ_CHECK(node.height() <= ParseTree::k_MAX_HEIGHT);
    return node.height();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view source(reinterpret_cast<const char *>(data), size);
    ParseErrors            errors;
    const kyrma::ManagedPtr<ParseTree> tree = Parser::parse(&errors, source);
    FUZZ_CHECK(bool(tree) == errors.empty());
    for (const ParseError &error : errors) {
        FUZZ_CHECK(error.position >= 0 && std::size_t(error.position) <= size);
        FUZZ_CHECK(!error.message.empty());
    }
    if (tree) {
        walk(*tree->root(), size);
        Compiler::compile(source, *tree);
    }
    return 0;
}

}  // namespace fuzz_expr_parser
