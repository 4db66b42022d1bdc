#ifndef INCLUDED_JATX_PARSETREE
#define INCLUDED_JATX_PARSETREE

// The expression tree: the common form of an expression, from which the
// compiler makes bytecode and which the worksheet converts into its own
// formula nodes.  A tree is made by `jatx::Parser::parse` and is immutable
// afterwards; all its nodes live in one sequential allocator owned by the
// tree and go with it, or (`Parser::parseInArena`) in the caller's
// sequential allocator, which outlives the tree.  Tokens in the tree point into the source text,
// which must outlive the tree.
//
// A node is a handle {kind, body}; its body is reached with the accessor
// of its kind (`name()`, `call()`, ...), which requires that kind.  Lists
// (the tokens of a name, the arguments of a call, the bindings of a let)
// are doubly linked lists with a count.  `Let` nodes occur only at the
// root.  The parser bounds the height of every tree (`k_MAX_HEIGHT`), so
// a walk that recurses once per level stays within a small stack.
//
// Thread safety: a finished tree may be read by any number of threads.
//
//   for (const jatx::Node *argument : node.call().arguments) {
//       walk(*argument);
//   }

#include <jatx_lexer.h>

#include <kemma_sequentialallocator.h>
#include <kyrma_allocator.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory_resource>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jatx {

// A doubly linked list with a count, its links in the tree's allocator.
template <class TYPE>
class NodeList {
  public:
    struct Link {
        Link *previous;
        Link *next;
        TYPE  value;
    };

    class Iterator {
      public:
        typedef std::forward_iterator_tag iterator_category;
        typedef TYPE                      value_type;
        typedef std::ptrdiff_t            difference_type;
        typedef const TYPE               *pointer;
        typedef const TYPE               &reference;

        explicit Iterator(const Link *link = nullptr) : d_link_p(link) {}
        const TYPE &operator*() const { return d_link_p->value; }
        Iterator   &operator++()
        {
            d_link_p = d_link_p->next;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator previous = *this;
            ++*this;
            return previous;
        }
        bool operator==(const Iterator &other) const = default;

      private:
        const Link *d_link_p;
    };

    int         count() const { return d_count; }
    bool        empty() const { return d_count == 0; }
    const Link *first() const { return d_first_p; }
    const Link *last() const { return d_last_p; }
    Iterator    begin() const { return Iterator(d_first_p); }
    Iterator    end() const { return Iterator(nullptr); }

    // Appends `value` in a link from `allocator`, which frees it wholesale.
    void append(const TYPE &value, kyrma::Allocator *allocator);

  private:
    Link *d_first_p = nullptr;
    Link *d_last_p  = nullptr;
    int   d_count   = 0;
};

struct NodeKind {
    enum {
        e_NAME      = 1,
        e_CALL      = 2,
        e_LITERAL   = 3,
        e_SUBSCRIPT = 4,
        e_RANGE     = 5,
        e_PROPERTY  = 6,
        e_LET       = 8
    };
};

struct CallForm {
    enum {
        e_FUNCTION = 0,  // the function's name; the arguments as written
        e_BINARY   = 1,  // the operator; left, right
        e_PREFIX   = 2,  // '!', '+' or '-'; the operand
        e_POSTFIX  = 3,  // '%'; the operand
        e_TUPLE    = 4,  // '['; the elements
        e_DOT      = 5,  // '.'; none
        e_HASH     = 6   // '#'; none
    };
};

struct Name;
struct Call;
struct Literal;
struct Subscript;
struct Range;
struct Property;
struct Let;

class Node {
  public:
    Node(int kind, void *body, int height, std::int32_t endPosition)
    : d_body_p(body)
    , d_kind(kind)
    , d_height(height)
    , d_endPosition(endPosition)
    {}

    int kind() const { return d_kind; }

    const Name      &name() const { return *static_cast<const Name *>(d_body_p); }
    const Call      &call() const { return *static_cast<const Call *>(d_body_p); }
    const Literal   &literal() const
    {
        return *static_cast<const Literal *>(d_body_p);
    }
    const Subscript &subscript() const
    {
        return *static_cast<const Subscript *>(d_body_p);
    }
    const Range     &range() const { return *static_cast<const Range *>(d_body_p); }
    const Property  &property() const
    {
        return *static_cast<const Property *>(d_body_p);
    }
    const Let       &let() const { return *static_cast<const Let *>(d_body_p); }

    // The levels of the tree under and including this node (1 for a leaf).
    int height() const { return d_height; }

    // The byte offset just past the node's last token, closing brackets
    // and parentheses of calls, subscripts and tuples included.
    std::int32_t endPosition() const { return d_endPosition; }

    // The byte offset where the node starts: the first token of a `Name`;
    // the first argument of a binary or postfix `Call`, else its token; the
    // token of a `Literal`; the first child of a `Subscript`, `Range` or
    // `Property`; the first binding's name of a `Let`.
    static std::int32_t position(const Node &node);

  private:
    void        *d_body_p;
    int          d_kind;
    int          d_height;
    std::int32_t d_endPosition;
};

// An optional leading "::", the first name token, then pairs of a
// separator ("::" or "!") and a name token, in source order.
struct Name {
    NodeList<Token> tokens;

    // Appends the texts of all tokens to `*text`, separators included and
    // white space dropped (a :: b gives a::b).
    void text(std::pmr::string *text) const;
    void text(std::string *text) const;
};

struct Call {
    Token                  token;
    NodeList<const Node *> arguments;
    int                    form;
};

struct Literal {
    Token token;  // a number, string or raw string, or nil, true, false
};

struct Subscript {
    const Node *object;
    const Node *index;
};

struct Range {
    const Node *first;
    const Node *second;
};

struct Property {
    const Node *object;
    Token       name;
};

struct LetBinding {
    Token       name;
    const Node *value;
};

struct Let {
    NodeList<LetBinding> bindings;
    const Node          *body;
};

// One message of a failed parse (or compile or bind), at a byte offset of
// the source.
struct ParseError {
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    std::int32_t     position = 0;
    std::pmr::string message;

    ParseError(std::int32_t position, std::string_view message,
               const allocator_type &allocator = {})
    : position(position)
    , message(message, allocator)
    {}
    ParseError(const ParseError &original, const allocator_type &allocator = {})
    : position(original.position)
    , message(original.message, allocator)
    {}
    ParseError(ParseError &&original) noexcept = default;
    ParseError(ParseError &&original, const allocator_type &allocator)
    : position(original.position)
    , message(std::move(original.message), allocator)
    {}
    ParseError &operator=(const ParseError &) = default;
    ParseError &operator=(ParseError &&)      = default;
};

typedef std::pmr::vector<ParseError> ParseErrors;

// The result of a parse: the root node and the allocator of every node.
class ParseTree {
  public:
    // Deepest tree the parser makes.
    static constexpr int k_MAX_HEIGHT = 1024;

    // An empty tree whose nodes will come from a sequential allocator over
    // `basicAllocator` (null: the default allocator).
    explicit ParseTree(kyrma::Allocator *basicAllocator = nullptr);

    // An empty tree whose nodes come straight from `arena`, an allocator
    // that gives nothing back before it is destroyed (a sequential
    // allocator) and outlives the tree.
    struct InArena {};
    ParseTree(InArena, kyrma::Allocator *arena);

    ParseTree(const ParseTree &)            = delete;
    ParseTree &operator=(const ParseTree &) = delete;

    const Node *root() const { return d_root_p; }
    void        setRoot(const Node *root) { d_root_p = root; }

    // The allocator of the nodes, freed with the tree (or the arena).
    kyrma::Allocator *nodeAllocator() { return d_nodeAllocator_p; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    const Node                *d_root_p;
    std::optional<kemma::SequentialAllocator> d_nodes;   // none in an arena
    kyrma::Allocator                         *d_nodeAllocator_p;
    kyrma::Allocator                         *d_allocator_p;
};

// ============================================================================
//                           inline definitions
// ============================================================================

template <class TYPE>
void NodeList<TYPE>::append(const TYPE &value, kyrma::Allocator *allocator)
{
    void *block = allocator->allocate(sizeof(Link));
    if (!block) {
        throw std::bad_alloc();
    }
    Link *link = new (block) Link{d_last_p, nullptr, value};
    if (d_last_p) {
        d_last_p->next = link;
    }
    else {
        d_first_p = link;
    }
    d_last_p = link;
    ++d_count;
}

}  // namespace jatx

#endif
