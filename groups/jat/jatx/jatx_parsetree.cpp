/*
 * Finds where a node starts in the source, spells out names, and sets up empty trees. A node's
 * start is found by descending through its leftmost child until a token gives the offset, so the
 * walk recurses at most once per level. The two tree constructors differ only in who owns the node
 * memory.
 */
#include <jatx_parsetree.h>

#include <kyrma_defaultallocator.h>

namespace jatx {
namespace {

template <class STRING>
void appendText(const Name &name, STRING *text)
{
    for (const Token &token : name.tokens) {
        text->append(token.begin, std::size_t(token.end - token.begin));
    }
}

}  // close unnamed namespace

std::int32_t Node::position(const Node &node)
{
    switch (node.kind()) {
      case NodeKind::e_NAME:
        return node.name().tokens.first()->value.position;
      case NodeKind::e_CALL: {
        const Call &call = node.call();
        // An operator's token lies after its left operand: in `a + b` the token is at 2, but the
        // node starts at 0.
        if ((call.form == CallForm::e_BINARY
             || call.form == CallForm::e_POSTFIX)
            && !call.arguments.empty()) {
            return position(*call.arguments.first()->value);
        }
        return call.token.position;
      }
      case NodeKind::e_LITERAL:
        return node.literal().token.position;
      case NodeKind::e_SUBSCRIPT:
        return position(*node.subscript().object);
      case NodeKind::e_RANGE:
        return position(*node.range().first);
      case NodeKind::e_PROPERTY:
        return position(*node.property().object);
      case NodeKind::e_LET:
        return node.let().bindings.first()->value.name.position;
      default:
        return 0;
    }
}

void Name::text(std::pmr::string *text) const
{
    appendText(*this, text);
}

void Name::text(std::string *text) const
{
    appendText(*this, text);
}

// `d_nodes` is declared before `d_nodeAllocator_p`, so the allocator exists when its address is
// taken. That address stays valid because trees cannot be copied.
ParseTree::ParseTree(kyrma::Allocator *basicAllocator)
: d_root_p(nullptr)
, d_nodes(std::in_place, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_nodeAllocator_p(&*d_nodes)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

ParseTree::ParseTree(InArena, kyrma::Allocator *arena)
: d_root_p(nullptr)
, d_nodeAllocator_p(arena)
, d_allocator_p(arena)
{
}

}  // namespace jatx
