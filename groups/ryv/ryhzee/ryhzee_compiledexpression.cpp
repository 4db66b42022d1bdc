/*
 * Implements a tree node that holds nothing, a value inside the node itself, a slot number, or a
 * payload struct owned through a void pointer. d_kind tells which, and it alone gives the void
 * pointer its type, so the two must change together. Payloads hold further nodes, so copying,
 * comparing and destroying recurse through the tree. A payload is created and freed with
 * d_allocator, and passes from one node to another only when their allocators are equal.
 * Assignment takes the new content before it lets the old go, since the new may lie inside the
 * old.
 */
#include <ryhzee_compiledexpression.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <new>
#include <utility>

namespace ryhzee {

namespace {

// Used in the initializers of the constructors that take a raw allocator pointer, so that the
// pointer has passed through orDefault before any member is built.
CompiledExpression::allocator_type allocatorFrom(kyrma::Allocator *allocator)
{
    return CompiledExpression::allocator_type(
        kyrma::DefaultAllocator::orDefault(allocator));
}

}  // close unnamed namespace

                        // ------------------
                        // CompiledExpression
                        // ------------------

CompiledExpression::CompiledExpression(kyrma::Allocator *basicAllocator)
: CompiledExpression(allocatorFrom(basicAllocator))
{
}

CompiledExpression::CompiledExpression(const CompiledExpression &original,
                                       kyrma::Allocator         *basicAllocator)
: CompiledExpression(original, allocatorFrom(basicAllocator))
{
}

CompiledExpression::CompiledExpression(const CompiledExpression &original,
                                       const allocator_type     &allocator)
: CompiledExpression(allocator)
{
    // The delegated constructor has already completed an empty node, so if copying throws, the
    // destructor runs on this node and must find it consistent; see the end of copyPayload.
    copyPayload(original);
}

// Takes the allocator along with the content, so nothing has to be allocated or copied, and the
// original is left empty.
CompiledExpression::CompiledExpression(CompiledExpression &&original) noexcept
: d_allocator(original.d_allocator)
, d_kind(e_EMPTY)
, d_slot(original.d_slot)
, d_payload_p(nullptr)
{
    // A value lives in the node and not behind the pointer, so it has to be moved as an object;
    // the other kinds only hand over their pointer.
    if (original.d_kind == e_VALUE) {
        takeValue(&original);
        return;
    }
    d_kind               = original.d_kind;
    d_payload_p          = original.d_payload_p;
    original.d_kind      = e_EMPTY;
    original.d_payload_p = nullptr;
}

// Takes over the payload when the allocators are equal. Otherwise the assignment copies, and the
// original keeps its content.
CompiledExpression::CompiledExpression(CompiledExpression   &&original,
                                       const allocator_type &allocator)
: CompiledExpression(allocator)
{
    *this = std::move(original);
}

// If the copy throws, this node is unchanged. The copy uses this node's own allocator, so the move
// that follows takes the payload over and does not copy again.
CompiledExpression &CompiledExpression::operator=(const CompiledExpression &rhs)
{
    if (this != &rhs) {
        // `rhs` may live inside this node's payload: copy first, then let
        // the old payload go.
        CompiledExpression copy(rhs, d_allocator);
        *this = std::move(copy);
    }
    return *this;
}

CompiledExpression &CompiledExpression::operator=(CompiledExpression &&rhs)
{
    if (this == &rhs) {
        return *this;
    }
    // A payload must be freed by the allocator that made it, so it cannot change hands here. The
    // copy assignment comes back to this method with equal allocators, so the two do not call each
    // other endlessly.
    if (d_allocator != rhs.d_allocator) {
        return *this = static_cast<const CompiledExpression &>(rhs);
    }
    // Read before any payload is destroyed, as rhs may go with it. The number has a meaning only
    // for e_SLOT but is carried over for the other kinds too.
    d_slot = rhs.d_slot;
    if (rhs.d_kind == e_VALUE) {
        if (d_kind == e_VALUE) {
            // Both values are alive, so plain assignment does; rhs is then reset to end up empty,
            // as on the other paths that take its content.
            d_value = std::move(rhs.d_value);
            rhs.reset();
            return *this;
        }
        // `rhs` may live inside this node's payload: its value is taken
        // before that payload goes.
        CompiledExpression taken(std::move(rhs));
        reset();
        takeValue(&taken);
        return *this;
    }
    // The old payload is set aside and destroyed last. Take a node of kind e_IF assigned from its
    // own `then`, an e_CALL: the node takes the call, `then` becomes empty, and only after that is
    // the CompiledIf freed, with an empty `then` inside it. Freeing it first would destroy the
    // call about to be taken.
    const Kind oldKind    = d_kind;
    void      *oldPayload = oldKind == e_VALUE ? nullptr : d_payload_p;
    if (oldKind == e_VALUE) {
        // The value's lifetime is managed by hand: it is built with placement new and ended by an
        // explicit destructor call, here before the pointer is written.
        d_value.~Value();
    }
    d_kind                = rhs.d_kind;
    d_payload_p           = rhs.d_payload_p;
    rhs.d_kind            = e_EMPTY;
    rhs.d_payload_p       = nullptr;
    destroyPayload(oldKind, oldPayload);
    return *this;
}

// Lets go of the content and leaves the node empty, keeping its allocator. On an empty node or a
// slot there is nothing to free. The kind and the pointer are cleared before the payload is
// destroyed, so the node never names a payload that is being freed.
void CompiledExpression::reset()
{
    const Kind kind = d_kind;
    d_kind          = e_EMPTY;
    if (kind == e_VALUE) {
        d_value.~Value();
        d_payload_p = nullptr;
        return;
    }
    void *payload = d_payload_p;
    d_payload_p   = nullptr;
    destroyPayload(kind, payload);
}

// Moves the value out of `other`, which must be of kind e_VALUE, and leaves it empty. This node
// must hold no value or payload, since the placement new overwrites without destroying; the
// callers come here with a new node or after reset.
void CompiledExpression::takeValue(CompiledExpression *other) noexcept
{
    ::new (static_cast<void *>(&d_value)) ryhzx::Value(std::move(other->d_value));
    d_kind = e_VALUE;
    other->d_value.~Value();
    other->d_payload_p = nullptr;
    other->d_kind      = e_EMPTY;
}

// Takes the kind as an argument because the callers have already changed d_kind. The kind must be
// the one the payload was made with, or the cast would run the wrong destructor.
void CompiledExpression::destroyPayload(Kind kind, void *payload)
{
    switch (kind) {
      case e_LAMBDA:
        d_allocator.delete_object(static_cast<CompiledLambda *>(payload));
        break;
      case e_CALL:
        d_allocator.delete_object(static_cast<CompiledCall *>(payload));
        break;
      case e_IF:
        d_allocator.delete_object(static_cast<CompiledIf *>(payload));
        break;
      case e_CATCH:
        d_allocator.delete_object(static_cast<CompiledCatch *>(payload));
        break;
      case e_THROW:
        d_allocator.delete_object(static_cast<CompiledThrow *>(payload));
        break;
      case e_LET:
        d_allocator.delete_object(static_cast<CompiledLet *>(payload));
        break;
      case e_LETREC:
        d_allocator.delete_object(static_cast<CompiledLetrec *>(payload));
        break;
      // Kinds without a payload end here; a value has been destroyed by the caller.
      default:
        break;
    }
}

// Replaces the content with a new payload for the caller to fill. References into the earlier
// content are invalid afterwards.
template <class PAYLOAD>
PAYLOAD &CompiledExpression::make(Kind kind)
{
    // Allocated before reset, so that the node keeps its content if this throws.
    PAYLOAD *payload = d_allocator.new_object<PAYLOAD>();
    reset();
    d_kind      = kind;
    d_payload_p = payload;
    return *payload;
}

template <class PAYLOAD>
const PAYLOAD &CompiledExpression::payload(Kind kind) const
{
    // A cast from a void pointer checks nothing, so each accessor must pass the kind that belongs
    // to its PAYLOAD.
    KYRS_ASSERT(d_kind == kind);
    (void)kind;
    return *static_cast<const PAYLOAD *>(d_payload_p);
}

// Deep copy into a node that is still empty; the copying constructor is the only caller. The
// payloads' copy constructors copy their nested nodes, which leads back here, so the recursion is
// as deep as the tree.
void CompiledExpression::copyPayload(const CompiledExpression &other)
{
    switch (other.d_kind) {
      case e_VALUE:
        ::new (static_cast<void *>(&d_value)) ryhzx::Value(other.d_value);
        break;
      case e_SLOT:
        makeSlot(other.d_slot);
        break;
      case e_LAMBDA:
        d_payload_p = d_allocator.new_object<CompiledLambda>(other.lambda());
        break;
      case e_CALL:
        d_payload_p = d_allocator.new_object<CompiledCall>(other.call());
        break;
      case e_IF:
        d_payload_p = d_allocator.new_object<CompiledIf>(other.conditional());
        break;
      case e_CATCH:
        d_payload_p = d_allocator.new_object<CompiledCatch>(other.catchNode());
        break;
      case e_THROW:
        d_payload_p = d_allocator.new_object<CompiledThrow>(other.throwNode());
        break;
      case e_LET:
        d_payload_p = d_allocator.new_object<CompiledLet>(other.let());
        break;
      case e_LETREC:
        d_payload_p = d_allocator.new_object<CompiledLetrec>(other.letrec());
        break;
      default:
        break;
    }
    // Set last: if an allocation or a copy above throws, the node still counts as empty and its
    // destructor does not touch a half-made payload.
    d_kind = other.d_kind;
}

// Gives a value to be filled in. A node that already holds one resets it in place, otherwise the
// old content goes and a new value is built. The reference holds until the node takes other
// content.
ryhzx::Value &CompiledExpression::makeValue()
{
    if (d_kind == e_VALUE) {
        d_value.reset();
        return d_value;
    }
    reset();
    ::new (static_cast<void *>(&d_value)) ryhzx::Value();
    d_kind = e_VALUE;
    return d_value;
}

void CompiledExpression::makeValue(const ryhzx::Value &value)
{
    if (d_kind == e_VALUE) {
        d_value = value;
        return;
    }
    // `value` may live in the payload that goes.
    ryhzx::Value copy(value);
    reset();
    ::new (static_cast<void *>(&d_value)) ryhzx::Value(std::move(copy));
    d_kind = e_VALUE;
}

// The number arrives by value, so it survives the reset even if it was read from the content being
// dropped. A call node given slot 3 frees its CompiledCall and then holds only the 3.
void CompiledExpression::makeSlot(std::int32_t slot)
{
    reset();
    d_kind = e_SLOT;
    d_slot = slot;
}

CompiledLambda &CompiledExpression::makeLambda()
{
    return make<CompiledLambda>(e_LAMBDA);
}

CompiledCall &CompiledExpression::makeCall()
{
    return make<CompiledCall>(e_CALL);
}

CompiledIf &CompiledExpression::makeIf()
{
    return make<CompiledIf>(e_IF);
}

CompiledCatch &CompiledExpression::makeCatch()
{
    return make<CompiledCatch>(e_CATCH);
}

CompiledThrow &CompiledExpression::makeThrow()
{
    return make<CompiledThrow>(e_THROW);
}

CompiledLet &CompiledExpression::makeLet()
{
    return make<CompiledLet>(e_LET);
}

CompiledLetrec &CompiledExpression::makeLetrec()
{
    return make<CompiledLetrec>(e_LETREC);
}

// Valid only for kind e_VALUE, so callers look at the kind first, as operator== does.
const ryhzx::Value &CompiledExpression::value() const
{
    KYRS_ASSERT(d_kind == e_VALUE);
    return d_value;
}

ryhzx::Value &CompiledExpression::value()
{
    KYRS_ASSERT(d_kind == e_VALUE);
    return d_value;
}

std::int32_t CompiledExpression::slot() const
{
    KYRS_ASSERT(d_kind == e_SLOT);
    return d_slot;
}

const CompiledLambda &CompiledExpression::lambda() const
{
    return payload<CompiledLambda>(e_LAMBDA);
}

CompiledLambda &CompiledExpression::lambda()
{
    // The cast only removes the const added by the shared template: this node is not const, and
    // its payload was created as a non-const object. The other non-const accessors do the same.
    return const_cast<CompiledLambda &>(payload<CompiledLambda>(e_LAMBDA));
}

const CompiledCall &CompiledExpression::call() const
{
    return payload<CompiledCall>(e_CALL);
}

CompiledCall &CompiledExpression::call()
{
    return const_cast<CompiledCall &>(payload<CompiledCall>(e_CALL));
}

const CompiledIf &CompiledExpression::conditional() const
{
    return payload<CompiledIf>(e_IF);
}

CompiledIf &CompiledExpression::conditional()
{
    return const_cast<CompiledIf &>(payload<CompiledIf>(e_IF));
}

const CompiledCatch &CompiledExpression::catchNode() const
{
    return payload<CompiledCatch>(e_CATCH);
}

CompiledCatch &CompiledExpression::catchNode()
{
    return const_cast<CompiledCatch &>(payload<CompiledCatch>(e_CATCH));
}

const CompiledThrow &CompiledExpression::throwNode() const
{
    return payload<CompiledThrow>(e_THROW);
}

CompiledThrow &CompiledExpression::throwNode()
{
    return const_cast<CompiledThrow &>(payload<CompiledThrow>(e_THROW));
}

const CompiledLet &CompiledExpression::let() const
{
    return payload<CompiledLet>(e_LET);
}

CompiledLet &CompiledExpression::let()
{
    return const_cast<CompiledLet &>(payload<CompiledLet>(e_LET));
}

const CompiledLetrec &CompiledExpression::letrec() const
{
    return payload<CompiledLetrec>(e_LETREC);
}

CompiledLetrec &CompiledExpression::letrec()
{
    return const_cast<CompiledLetrec &>(payload<CompiledLetrec>(e_LETREC));
}

// Compares structure and content down the whole tree; allocators do not count.
bool operator==(const CompiledExpression &lhs, const CompiledExpression &rhs)
{
    // Must come first: the switch looks at the kind of lhs only and then uses the accessors of
    // both sides.
    if (lhs.d_kind != rhs.d_kind) {
        return false;
    }
    if (&lhs == &rhs) {
        return true;
    }
    switch (lhs.d_kind) {
      case CompiledExpression::e_VALUE:
        return lhs.value() == rhs.value();
      case CompiledExpression::e_SLOT:
        return lhs.d_slot == rhs.d_slot;
      case CompiledExpression::e_LAMBDA:
        return lhs.lambda() == rhs.lambda();
      case CompiledExpression::e_CALL:
        return lhs.call().callee == rhs.call().callee
               && lhs.call().arguments == rhs.call().arguments;
      case CompiledExpression::e_IF:
        return lhs.conditional().condition == rhs.conditional().condition
               && lhs.conditional().then == rhs.conditional().then
               && lhs.conditional().otherwise == rhs.conditional().otherwise;
      case CompiledExpression::e_CATCH:
        return lhs.catchNode().variable == rhs.catchNode().variable
               && lhs.catchNode().body == rhs.catchNode().body
               && lhs.catchNode().handler == rhs.catchNode().handler;
      case CompiledExpression::e_THROW:
        return lhs.throwNode().expression == rhs.throwNode().expression;
      case CompiledExpression::e_LET:
        // Slot numbers count, so two lets alike in all but their slots, say 0 in one and 1 in the
        // other, are unequal. They are compared first, which saves descending into the nodes when
        // they differ.
        return lhs.let().slots == rhs.let().slots
               && lhs.let().values == rhs.let().values
               && lhs.let().body == rhs.let().body;
      case CompiledExpression::e_LETREC:
        return lhs.letrec().slots == rhs.letrec().slots
               && lhs.letrec().definitions == rhs.letrec().definitions
               && lhs.letrec().body == rhs.letrec().body;
      // Two empty nodes come here and are equal.
      default:
        return true;
    }
}

bool operator!=(const CompiledExpression &lhs, const CompiledExpression &rhs)
{
    return !(lhs == rhs);
}

                        // ------------------
                        // payload structures
                        // ------------------

CompiledLambda::CompiledLambda(const allocator_type &allocator)
: name(allocator)
, parameters(allocator)
, body(allocator)
{
}

// Every member is given the allocator, so that the copied tree uses the new owner's allocator
// whatever the original used. The other payloads' copy constructors follow the same rule for their
// nested nodes.
CompiledLambda::CompiledLambda(const CompiledLambda &original,
                               const allocator_type &allocator)
: name(original.name, allocator)
, parameters(original.parameters, allocator)
, body(original.body, allocator)
{
}

// With an unequal allocator the body is copied rather than taken, as in the node's own move with
// an allocator.
CompiledLambda::CompiledLambda(CompiledLambda      &&original,
                               const allocator_type &allocator)
: name(std::move(original.name), allocator)
, parameters(std::move(original.parameters), allocator)
, body(std::move(original.body), allocator)
{
}

// The name counts: lambdas with equal parameters and bodies but different names are unequal.
bool operator==(const CompiledLambda &lhs, const CompiledLambda &rhs)
{
    return lhs.name == rhs.name && lhs.parameters == rhs.parameters
           && lhs.body == rhs.body;
}

CompiledCall::CompiledCall(const allocator_type &allocator)
: arguments(allocator)
, callee(allocator)
{
}

CompiledCall::CompiledCall(const CompiledCall &original,
                           const allocator_type &allocator)
: arguments(original.arguments, allocator)
, callee(original.callee, allocator)
{
}

CompiledIf::CompiledIf(const allocator_type &allocator)
: condition(allocator)
, then(allocator)
, otherwise(allocator)
{
}

CompiledIf::CompiledIf(const CompiledIf &original, const allocator_type &allocator)
: condition(original.condition, allocator)
, then(original.then, allocator)
, otherwise(original.otherwise, allocator)
{
}

CompiledCatch::CompiledCatch(const allocator_type &allocator)
: body(allocator)
, handler(allocator)
{
}

CompiledCatch::CompiledCatch(const CompiledCatch &original,
                             const allocator_type &allocator)
: body(original.body, allocator)
, variable(original.variable)
, handler(original.handler, allocator)
{
}

CompiledThrow::CompiledThrow(const allocator_type &allocator) : expression(allocator)
{
}

// The nested node is copied through CompiledExpression, so a throw within a throw is copied by
// recursion.
CompiledThrow::CompiledThrow(const CompiledThrow &original,
                             const allocator_type &allocator)
: expression(original.expression, allocator)
{
}

CompiledLet::CompiledLet(const allocator_type &allocator)
: slots(allocator)
, values(allocator)
, body(allocator)
{
}

// Slot numbers are copied unchanged, as copyPayload does for slot nodes, so the numbers in the
// copied body still match those listed here.
CompiledLet::CompiledLet(const CompiledLet &original, const allocator_type &allocator)
: slots(original.slots, allocator)
, values(original.values, allocator)
, body(original.body, allocator)
{
}

CompiledLetrec::CompiledLetrec(const allocator_type &allocator)
: slots(allocator)
, definitions(allocator)
, body(allocator)
{
}

CompiledLetrec::CompiledLetrec(const CompiledLetrec &original,
                               const allocator_type &allocator)
: slots(original.slots, allocator)
, definitions(original.definitions, allocator)
, body(original.body, allocator)
{
}

}  // namespace ryhzee
