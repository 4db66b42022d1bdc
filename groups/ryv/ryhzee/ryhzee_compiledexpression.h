#ifndef INCLUDED_RYHZEE_COMPILEDEXPRESSION
#define INCLUDED_RYHZEE_COMPILEDEXPRESSION

// The compiled form of one worksheet formula: the tree that the formula
// compiler and the intrinsic compilers build from the formula's parse tree
// and from which the evaluation machine (ryhzee_evaluationmachine.h)
// generates an evaluator.  A node is a kind and its payload:
//
//   0 empty     none
//   1 value     a `ryhzx::Value` (literal, constant, nil, error, function)
//   2 slot      a slot id: the local name the compiler numbered so
//   3 lambda    `CompiledLambda` {name, parameter slot ids, body}
//   4 call      `CompiledCall` {arguments, callee}
//   5 if        `CompiledIf` {condition, then, otherwise}
//   6 catch     `CompiledCatch` {body, variable slot id, handler}
//   7 throw     `CompiledThrow` {expression}
//   8 let       `CompiledLet` {slot ids, values (one per id), body}
//   9 letrec    `CompiledLetrec` {slot ids, definitions, body}
//
// Nodes are values: a copy copies the whole payload into the allocator of
// the target (the default allocator unless given), every payload block and
// every container of the payload comes from the node's allocator, and
// assignment keeps the target's allocator.  A value node holds its
// `ryhzx::Value` in place (a value needs no allocator), the other kinds
// hold a block of their payload; so a reference to a node's value, like
// one to the node, lasts only as long as the node stays where it is.  The callee of a call is, as
// the compilers make it, a value node holding a worksheet function's
// handler or a shared foreign function.
//
// Equality is structural: the same kind and equal payloads, values by
// `ryhzx::Value` equality.
//
// Thread safety: a node belongs to one thread (its values' texts count
// plainly).
//
//   ryhzee::CompiledExpression node(allocator);
//   ryhzee::CompiledCall &call = node.makeCall();
//   call.callee.makeValue().setPrimitive(handler);
//   call.arguments.resize(2);

#include <ryhzx_value.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace ryhzee {

struct CompiledLambda;
struct CompiledCall;
struct CompiledIf;
struct CompiledCatch;
struct CompiledThrow;
struct CompiledLet;
struct CompiledLetrec;

class CompiledExpression {
  public:
    typedef std::pmr::polymorphic_allocator<> allocator_type;

    enum Kind : std::int32_t {
        e_EMPTY  = 0,
        e_VALUE  = 1,
        e_SLOT   = 2,
        e_LAMBDA = 3,
        e_CALL   = 4,
        e_IF     = 5,
        e_CATCH  = 6,
        e_THROW  = 7,
        e_LET    = 8,
        e_LETREC = 9
    };

    typedef std::pmr::vector<CompiledExpression> Vector;
    typedef std::pmr::vector<std::int32_t>       SlotIds;

    // Empty, in `basicAllocator` (null: the default allocator).
    explicit CompiledExpression(kyrma::Allocator *basicAllocator = nullptr);
    explicit CompiledExpression(const allocator_type &allocator)
    : d_allocator(allocator)
    , d_kind(e_EMPTY)
    , d_slot(0)
    , d_payload_p(nullptr)
    {
    }

    CompiledExpression(const CompiledExpression &original,
                       kyrma::Allocator         *basicAllocator = nullptr);
    CompiledExpression(const CompiledExpression &original,
                       const allocator_type     &allocator);

    // Takes the payload when the allocators are equal, else copies it.
    CompiledExpression(CompiledExpression &&original) noexcept;
    CompiledExpression(CompiledExpression &&original,
                       const allocator_type &allocator);

    CompiledExpression &operator=(const CompiledExpression &rhs);
    CompiledExpression &operator=(CompiledExpression &&rhs);

    ~CompiledExpression()
    {
        if (d_kind != e_EMPTY) {
            reset();
        }
    }

    // Frees the payload; the node becomes empty.
    void reset();

    Kind kind() const { return d_kind; }
    bool isEmpty() const { return d_kind == e_EMPTY; }

    // The node made of the kind (the old payload freed first), its payload
    // default-constructed, returned for filling in.
    ryhzx::Value   &makeValue();
    void            makeSlot(std::int32_t slot);
    CompiledLambda &makeLambda();
    CompiledCall   &makeCall();
    CompiledIf     &makeIf();
    CompiledCatch  &makeCatch();
    CompiledThrow  &makeThrow();
    CompiledLet    &makeLet();
    CompiledLetrec &makeLetrec();

    // A value node holding a copy of `value` (which may be held by this
    // node).
    void makeValue(const ryhzx::Value &value);

    // The payload of the node's kind (requires that kind).
    const ryhzx::Value   &value() const;
    ryhzx::Value         &value();
    std::int32_t          slot() const;
    const CompiledLambda &lambda() const;
    CompiledLambda       &lambda();
    const CompiledCall   &call() const;
    CompiledCall         &call();
    const CompiledIf     &conditional() const;
    CompiledIf           &conditional();
    const CompiledCatch  &catchNode() const;
    CompiledCatch        &catchNode();
    const CompiledThrow  &throwNode() const;
    CompiledThrow        &throwNode();
    const CompiledLet    &let() const;
    CompiledLet          &let();
    const CompiledLetrec &letrec() const;
    CompiledLetrec       &letrec();

    // Whether the node holds a value of kind `kind`.
    bool holdsValueOfKind(ryhzx::Value::Kind kind) const
    {
        return d_kind == e_VALUE && value().kind() == kind;
    }

    allocator_type get_allocator() const { return d_allocator; }

    friend bool operator==(const CompiledExpression &lhs,
                           const CompiledExpression &rhs);

  private:
    // Makes this node a copy of `other`'s payload, this node empty.
    void copyPayload(const CompiledExpression &other);

    // Frees the payload of `kind` at `payload`.
    void destroyPayload(Kind kind, void *payload);

    template <class PAYLOAD>
    PAYLOAD &make(Kind kind);

    template <class PAYLOAD>
    const PAYLOAD &payload(Kind kind) const;

    // Takes `other`'s value, `other` left empty, this node empty.
    void takeValue(CompiledExpression *other) noexcept;

    allocator_type d_allocator;
    Kind           d_kind;
    std::int32_t   d_slot;
    union {
        void        *d_payload_p;   // the kinds other than value and slot
        ryhzx::Value d_value;       // a value node's
    };
};

bool operator!=(const CompiledExpression &lhs, const CompiledExpression &rhs);

// The payload structures.  Each is allocator-aware (its containers and
// nodes in the allocator it is made with), so that the pmr containers
// above hand theirs on.

struct CompiledLambda {
    typedef CompiledExpression::allocator_type allocator_type;

    explicit CompiledLambda(const allocator_type &allocator);
    CompiledLambda(const CompiledLambda &original, const allocator_type &allocator);
    CompiledLambda(CompiledLambda &&original, const allocator_type &allocator);
    CompiledLambda(CompiledLambda &&original) noexcept = default;
    CompiledLambda &operator=(const CompiledLambda &) = default;
    CompiledLambda &operator=(CompiledLambda &&)      = default;

    std::pmr::string            name;
    CompiledExpression::SlotIds parameters;
    CompiledExpression          body;
};

struct CompiledCall {
    typedef CompiledExpression::allocator_type allocator_type;

    explicit CompiledCall(const allocator_type &allocator);
    CompiledCall(const CompiledCall &original, const allocator_type &allocator);

    CompiledExpression::Vector arguments;
    CompiledExpression         callee;
};

struct CompiledIf {
    typedef CompiledExpression::allocator_type allocator_type;

    explicit CompiledIf(const allocator_type &allocator);
    CompiledIf(const CompiledIf &original, const allocator_type &allocator);

    CompiledExpression condition;
    CompiledExpression then;
    CompiledExpression otherwise;
};

struct CompiledCatch {
    typedef CompiledExpression::allocator_type allocator_type;

    explicit CompiledCatch(const allocator_type &allocator);
    CompiledCatch(const CompiledCatch &original, const allocator_type &allocator);

    CompiledExpression body;
    std::int32_t       variable = 0;
    CompiledExpression handler;
};

struct CompiledThrow {
    typedef CompiledExpression::allocator_type allocator_type;

    explicit CompiledThrow(const allocator_type &allocator);
    CompiledThrow(const CompiledThrow &original, const allocator_type &allocator);

    CompiledExpression expression;
};

struct CompiledLet {
    typedef CompiledExpression::allocator_type allocator_type;

    explicit CompiledLet(const allocator_type &allocator);
    CompiledLet(const CompiledLet &original, const allocator_type &allocator);

    CompiledExpression::SlotIds slots;
    CompiledExpression::Vector  values;
    CompiledExpression          body;
};

struct CompiledLetrec {
    typedef CompiledExpression::allocator_type allocator_type;

    explicit CompiledLetrec(const allocator_type &allocator);
    CompiledLetrec(const CompiledLetrec &original, const allocator_type &allocator);

    CompiledExpression::SlotIds      slots;
    std::pmr::vector<CompiledLambda> definitions;
    CompiledExpression               body;
};

bool operator==(const CompiledLambda &lhs, const CompiledLambda &rhs);

}  // namespace ryhzee

#endif
