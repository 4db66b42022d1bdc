/*
 * Gives the nodes of a formula's syntax tree their allocator-aware copies and moves, and turns a
 * finished tree into nested datum maps. Nodes pass their allocator down to the members that take
 * one; `Argument` and `Expression`, whose content is a tagged union, also remember it, because the
 * union cannot. Their copies and assignments go through the helpers `assign`, `moveAssign` and
 * `copyOf`, which decide between moving and copying by comparing allocators. `toDatum` runs
 * `DatumForm` over the tree: it recurses from `expression` through `expressionData` into the
 * children, and passes ownership of each new datum to the map or array around it.
 */
#include <ryhqiv_syntax.h>

#include <ryhqiv_intrinsictable.h>

#include <ryhzx_valuetodatumutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

#include <cstring>
#include <string_view>
#include <utility>

namespace ryhqiv {
namespace syntax {

namespace {

// Copies and assignments of the tagged unions whose alternatives take an
// allocator: each alternative is copied into the target's allocator.

template <class VARIANT, std::size_t INDEX>
void copyAlternative(VARIANT               *target,
                     const VARIANT         &source,
                     const allocator_type  &allocator)
{
    typedef std::variant_alternative_t<INDEX, VARIANT> Type;
    // The temporary is built with the target's allocator if its type takes one, then moved in. A
    // plain copy of a pmr container would fall back to the default memory resource.
    target->template emplace<INDEX>(
        std::make_obj_using_allocator<Type>(allocator, std::get<INDEX>(source)));
}

template <class VARIANT, std::size_t INDEX>
void assignAlternative(VARIANT *target, const VARIANT &source)
{
    // `std::get` throws unless the target already holds this alternative, so `assign` compares the
    // indexes first. The alternative assigned to keeps its own allocator.
    std::get<INDEX>(*target) = std::get<INDEX>(source);
}

template <class VARIANT, std::size_t... INDICES>
void copyVariant(VARIANT              *target,
                 const VARIANT        &source,
                 const allocator_type &allocator,
                 std::index_sequence<INDICES...>)
{
    typedef void (*Copy)(VARIANT *, const VARIANT &, const allocator_type &);
    // One function per alternative, in order, turns the run-time index into a compile-time one: a
    // source with index 2 runs `copyAlternative<VARIANT, 2>`. The source must not be valueless, as
    // its index would then lie outside the table.
    static constexpr Copy k_COPY[] = {&copyAlternative<VARIANT, INDICES>...};
    k_COPY[source.index()](target, source, allocator);
}

template <class VARIANT, std::size_t... INDICES>
void assignVariant(VARIANT *target,
                   const VARIANT &source,
                   std::index_sequence<INDICES...>)
{
    typedef void (*Assign)(VARIANT *, const VARIANT &);
    // Works like the table in `copyVariant`, and needs target and source to hold the same
    // alternative.
    static constexpr Assign k_ASSIGN[] = {&assignAlternative<VARIANT, INDICES>...};
    k_ASSIGN[source.index()](target, source);
}

// `*target` := a copy of `source` in `allocator`: field by field when both
// hold the same alternative, else the old one is destroyed first.
template <class VARIANT>
void assign(VARIANT *target, const VARIANT &source, const allocator_type &allocator)
{
    // Copying a union onto itself must change nothing.
    if (target == &source) {
        return;
    }
    typedef std::make_index_sequence<std::variant_size_v<VARIANT>> Indices;
    if (target->index() == source.index()) {
        assignVariant(target, source, Indices());
    }
    else {
        *target = VARIANT();
        // The target is back at its first alternative here. If making the copy throws, it stays
        // there and the old content is lost; `source` must therefore not live inside what the
        // target owned.
        copyVariant(target, source, allocator, Indices());
    }
}

// `*target` := `source`, moved when both use one allocator, else copied.
template <class VARIANT>
void moveAssign(VARIANT              *target,
                VARIANT             &&source,
                const allocator_type &targetAllocator,
                const allocator_type &sourceAllocator)
{
    // Moved content keeps the memory it has, so a move is right only if the target's allocator can
    // own that memory. Otherwise the content is copied and the source keeps its own.
    if (targetAllocator == sourceAllocator) {
        *target = std::move(source);
    }
    else {
        assign(target, source, targetAllocator);
    }
}

// The copy of a union in `allocator`.
template <class VARIANT>
VARIANT copyOf(const VARIANT &source, const allocator_type &allocator)
{
    // Starts at alternative 0, so a source with index 0 is assigned in place and another index
    // goes through `copyVariant`. Returning the copy keeps the allocator its content was built
    // with.
    VARIANT copy;
    assign(&copy, source, allocator);
    return copy;
}

}  // close unnamed namespace

// The constructors below that take a `kyrma::Allocator *` come through here, so the choice of
// allocator for a null pointer is made in one place.
allocator_type allocatorOf(kyrma::Allocator *allocator)
{
    return allocator_type(kyrma::DefaultAllocator::orDefault(allocator));
}

ExpressionPtr makeExpression(kyrma::Allocator *allocator)
{
    // The node and its reference count share one block from `allocator`, which must outlive the
    // last pointer to the node.
    return std::allocate_shared<Expression>(allocatorOf(allocator));
}

// Variable

Variable::Variable(kyrma::Allocator *basicAllocator)
: Variable(allocatorOf(basicAllocator))
{
}

// The list of namespace names takes the allocator; `id` does not.
Variable::Variable(const allocator_type &allocator) : nameSpace(allocator)
{
}

Variable::Variable(const Variable &original, kyrma::Allocator *basicAllocator)
: Variable(original, allocatorOf(basicAllocator))
{
}

// The list is given the allocator by name, since a copy without it would use the default resource.
Variable::Variable(const Variable &original, const allocator_type &allocator)
: nameSpace(original.nameSpace, allocator)
, id(original.id)
, position(original.position)
, relative(original.relative)
{
}

// With equal allocators the list's storage is taken over; with different ones its elements are
// moved one by one into new storage.
Variable::Variable(Variable &&original, const allocator_type &allocator)
: nameSpace(std::move(original.nameSpace), allocator)
, id(std::move(original.id))
, position(original.position)
, relative(original.relative)
{
}

// PropertyAccess

PropertyAccess::PropertyAccess(kyrma::Allocator *basicAllocator)
: PropertyAccess(allocatorOf(basicAllocator))
{
}

PropertyAccess::PropertyAccess(const allocator_type &allocator)
: variable(allocator)
{
}

PropertyAccess::PropertyAccess(const PropertyAccess &original,
                               kyrma::Allocator     *basicAllocator)
: PropertyAccess(original, allocatorOf(basicAllocator))
{
}

// Hands the allocator on to the nested variable, which needs it for its namespace list; `property`
// is copied without one.
PropertyAccess::PropertyAccess(const PropertyAccess &original,
                               const allocator_type &allocator)
: variable(original.variable, allocator)
, property(original.property)
, position(original.position)
{
}

PropertyAccess::PropertyAccess(PropertyAccess      &&original,
                               const allocator_type &allocator)
: variable(std::move(original.variable), allocator)
, property(std::move(original.property))
, position(original.position)
{
}

// VariableBang

VariableBang::VariableBang(kyrma::Allocator *basicAllocator)
: VariableBang(allocatorOf(basicAllocator))
{
}

VariableBang::VariableBang(const allocator_type &allocator) : variable(allocator)
{
}

VariableBang::VariableBang(const VariableBang &original,
                           kyrma::Allocator   *basicAllocator)
: VariableBang(original, allocatorOf(basicAllocator))
{
}

// `variable` is copied even when `hasVariable` is false; the flag alone says whether it counts.
VariableBang::VariableBang(const VariableBang   &original,
                           const allocator_type &allocator)
: variable(original.variable, allocator)
, hasVariable(original.hasVariable)
, id(original.id)
, position(original.position)
{
}

VariableBang::VariableBang(VariableBang &&original, const allocator_type &allocator)
: variable(std::move(original.variable), allocator)
, hasVariable(original.hasVariable)
, id(std::move(original.id))
, position(original.position)
{
}

// CellRange

CellRange::CellRange(kyrma::Allocator *basicAllocator)
: CellRange(allocatorOf(basicAllocator))
{
}

CellRange::CellRange(const allocator_type &allocator)
: begin(allocator)
, end(allocator)
{
}

CellRange::CellRange(const CellRange &original, kyrma::Allocator *basicAllocator)
: CellRange(original, allocatorOf(basicAllocator))
{
}

// Both ends are built in `allocator`, whichever one the original used.
CellRange::CellRange(const CellRange &original, const allocator_type &allocator)
: begin(original.begin, allocator)
, end(original.end, allocator)
, position(original.position)
{
}

CellRange::CellRange(CellRange &&original, const allocator_type &allocator)
: begin(std::move(original.begin), allocator)
, end(std::move(original.end), allocator)
, position(original.position)
{
}

// SlippyCellRange

SlippyCellRange::SlippyCellRange(kyrma::Allocator *basicAllocator)
: SlippyCellRange(allocatorOf(basicAllocator))
{
}

SlippyCellRange::SlippyCellRange(const allocator_type &allocator)
: begin(allocator)
, end(allocator)
{
}

SlippyCellRange::SlippyCellRange(const SlippyCellRange &original,
                                 kyrma::Allocator      *basicAllocator)
: SlippyCellRange(original, allocatorOf(basicAllocator))
{
}

// The offsets are shared pointers, so the copy refers to the same sub-expressions as the original.
// They stay in their own allocator, and a change made through one range shows in the other.
SlippyCellRange::SlippyCellRange(const SlippyCellRange &original,
                                 const allocator_type  &allocator)
: begin(original.begin, allocator)
, beginOffset(original.beginOffset)
, end(original.end, allocator)
, endOffset(original.endOffset)
, position(original.position)
{
}

// Moving the offsets leaves the original's pointers null, with no change to the sub-expressions.
SlippyCellRange::SlippyCellRange(SlippyCellRange     &&original,
                                 const allocator_type &allocator)
: begin(std::move(original.begin), allocator)
, beginOffset(std::move(original.beginOffset))
, end(std::move(original.end), allocator)
, endOffset(std::move(original.endOffset))
, position(original.position)
{
}

// Argument

Argument::Argument(kyrma::Allocator *basicAllocator)
: Argument(allocatorOf(basicAllocator))
{
}

// `data` starts at its first alternative, which the datum form reports as unset.
Argument::Argument(const allocator_type &allocator) : d_allocator(allocator)
{
}

Argument::Argument(const Argument &original, kyrma::Allocator *basicAllocator)
: Argument(original, allocatorOf(basicAllocator))
{
}

// `copyOf` builds the content in `allocator`, and `d_allocator` records the same one for later
// assignments. The two must agree, because `moveAssign` judges by `d_allocator` whether content
// may be moved.
Argument::Argument(const Argument &original, const allocator_type &allocator)
: data(copyOf(original.data, allocator))
, position(original.position)
, d_allocator(allocator)
{
}

// Takes over the original's allocator along with its content, so nothing has to be allocated.
Argument::Argument(Argument &&original) noexcept
: data(std::move(original.data))
, position(original.position)
, d_allocator(original.d_allocator)
{
}

// Whether to move or copy is known only at run time, so `data` starts empty and is filled in the
// body.
Argument::Argument(Argument &&original, const allocator_type &allocator)
: position(original.position)
, d_allocator(allocator)
{
    moveAssign(&data, std::move(original.data), allocator,
               original.d_allocator);
}

// The target keeps its own allocator; only content and position come from `rhs`.
Argument &Argument::operator=(const Argument &rhs)
{
    assign(&data, rhs.data, d_allocator);
    position = rhs.position;
    return *this;
}

// Not `noexcept`, unlike the move constructor: with different allocators the content is copied,
// which can throw.
Argument &Argument::operator=(Argument &&rhs)
{
    moveAssign(&data, std::move(rhs.data), d_allocator, rhs.d_allocator);
    position = rhs.position;
    return *this;
}

// Tuple

Tuple::Tuple(kyrma::Allocator *basicAllocator) : Tuple(allocatorOf(basicAllocator))
{
}

Tuple::Tuple(const allocator_type &allocator) : elements(allocator)
{
}

Tuple::Tuple(const Tuple &original, kyrma::Allocator *basicAllocator)
: Tuple(original, allocatorOf(basicAllocator))
{
}

// The vector passes the allocator on to its elements, so each argument is copied into it too.
Tuple::Tuple(const Tuple &original, const allocator_type &allocator)
: elements(original.elements, allocator)
, position(original.position)
{
}

// With different allocators the vector rebuilds its elements through the `Argument` move that
// takes an allocator, and that one then copies the content.
Tuple::Tuple(Tuple &&original, const allocator_type &allocator)
: elements(std::move(original.elements), allocator)
, position(original.position)
{
}

// Function

Function::Function(kyrma::Allocator *basicAllocator)
: Function(allocatorOf(basicAllocator))
{
}

Function::Function(const allocator_type &allocator)
: id(allocator)
, args(allocator)
{
}

Function::Function(const Function &original, kyrma::Allocator *basicAllocator)
: Function(original, allocatorOf(basicAllocator))
{
}

// Here `id` is a whole variable with a namespace list, so it needs the allocator as much as `args`
// does.
Function::Function(const Function &original, const allocator_type &allocator)
: id(original.id, allocator)
, args(original.args, allocator)
, position(original.position)
{
}

Function::Function(Function &&original, const allocator_type &allocator)
: id(std::move(original.id), allocator)
, args(std::move(original.args), allocator)
, position(original.position)
{
}

// IntrinsicFunction

IntrinsicFunction::IntrinsicFunction(kyrma::Allocator *basicAllocator)
: IntrinsicFunction(allocatorOf(basicAllocator))
{
}

IntrinsicFunction::IntrinsicFunction(const allocator_type &allocator)
: args(allocator)
{
}

IntrinsicFunction::IntrinsicFunction(const IntrinsicFunction &original,
                                     kyrma::Allocator        *basicAllocator)
: IntrinsicFunction(original, allocatorOf(basicAllocator))
{
}

// Here `id` is a number, the row in `IntrinsicTable`, so only `args` needs the allocator.
IntrinsicFunction::IntrinsicFunction(const IntrinsicFunction &original,
                                     const allocator_type    &allocator)
: id(original.id)
, args(original.args, allocator)
, position(original.position)
{
}

IntrinsicFunction::IntrinsicFunction(IntrinsicFunction    &&original,
                                     const allocator_type &allocator)
: id(original.id)
, args(std::move(original.args), allocator)
, position(original.position)
{
}

// Expression

Expression::Expression(kyrma::Allocator *basicAllocator)
: Expression(allocatorOf(basicAllocator))
{
}

// An expression starts unset, like an argument, but remembers where its later content must be
// allocated.
Expression::Expression(const allocator_type &allocator) : d_allocator(allocator)
{
}

Expression::Expression(const Expression &original,
                       kyrma::Allocator *basicAllocator)
: Expression(original, allocatorOf(basicAllocator))
{
}

// Copies this node and what it holds by value. Sub-expressions held by pointer, such as the two
// sides of a subscript, are shared with the original.
Expression::Expression(const Expression &original, const allocator_type &allocator)
: data(copyOf(original.data, allocator))
, position(original.position)
, d_allocator(allocator)
{
}

// Keeps the original's allocator, so the content can change hands without an allocation.
Expression::Expression(Expression &&original) noexcept
: data(std::move(original.data))
, position(original.position)
, d_allocator(original.d_allocator)
{
}

// Moves only if `allocator` equals the original's; otherwise this is a copy and the original keeps
// its content.
Expression::Expression(Expression &&original, const allocator_type &allocator)
: position(original.position)
, d_allocator(allocator)
{
    moveAssign(&data, std::move(original.data), allocator,
               original.d_allocator);
}

Expression &Expression::operator=(const Expression &rhs)
{
    assign(&data, rhs.data, d_allocator);
    position = rhs.position;
    return *this;
}

// When the allocators differ, `rhs` is left as it was, so callers must not count on it being
// emptied.
Expression &Expression::operator=(Expression &&rhs)
{
    moveAssign(&data, std::move(rhs.data), d_allocator, rhs.d_allocator);
    position = rhs.position;
    return *this;
}

// The datum form

namespace {

// Builds the datum form in one allocator.  Every builder is sized before
// anything is appended, so appending never allocates; a child made before
// an append that could not take it is destroyed here.
class DatumForm {
  public:
    explicit DatumForm(kyrma::Allocator *allocator) : d_allocator_p(allocator) {}

    // The root of the recursion, reached again through `child` for each sub-expression, so stack
    // use grows with the depth of nesting. An unset expression still gives both entries: "data" is
    // an "Error" entry and "position" is filled as usual.
    kemd::Datum expression(const Expression &node) const
    {
        Map map(this, 2);
        map.add("data", expressionData(node));
        map.add("position", position(node.position));
        return map.commit();
    }

  private:
    // A map under construction with room for `count` entries.
    class Map {
      public:
        // `count` must cover the `add` calls that follow, and the key bytes are reserved with it.
        // For `cellId`, 5 entries reserve 80 bytes and its keys use 3 + 6 + 11 + 14 + 8 = 42. A
        // key longer than `k_KEY_ROOM` calls for a larger constant.
        Map(const DatumForm *form, int count)
        : d_form_p(form)
        , d_builder(count, count * k_KEY_ROOM, form->d_allocator_p)
        {
        }

        // Appends (`key`, `value`), `value` made in the form's allocator.
        void add(std::string_view key, const kemd::Datum &value)
        {
            // `add` owns `value` from the call on, even when it fails, so callers can pass a
            // freshly made datum without guarding it.
            try {
                d_builder.pushBack(key, value);
            }
            catch (...) {
                kemd::Datum::destroy(value, d_form_p->d_allocator_p);
                throw;
            }
        }

        kemd::Datum commit() { return d_builder.commit(); }

      private:
        static constexpr int k_KEY_ROOM = 16;   // bytes of the longest key

        const DatumForm                *d_form_p;
        kemd::DatumMapOwningKeysBuilder d_builder;
    };

    kemd::Datum text(std::string_view bytes) const
    {
        // The bytes are copied, so the result does not depend on the tree staying alive.
        return kemd::Datum::copyString(bytes, d_allocator_p);
    }

    // Rows, columns and line positions are whole numbers in the tree but doubles in the datum
    // form.
    static kemd::Datum number(double value)
    {
        return kemd::Datum::createDouble(value);
    }

    static kemd::Datum flag(bool value)
    {
        return kemd::Datum::createBoolean(value);
    }

    // The tagged entry {"typeID": `typeId`, "value": `value`}; takes
    // `value`, made in the form's allocator.
    kemd::Datum entry(const char *typeId, const kemd::Datum &value) const;

    // An unset or unsupported part becomes data in the result rather than an exception, so the
    // rest of the tree is still converted.
    kemd::Datum error(const char *message) const
    {
        return entry("Error", kemd::Datum::createError(-1, message,
                                                       d_allocator_p));
    }

    kemd::Datum position(const Position &node) const
    {
        Map map(this, 5);
        // A null context is written as empty text, since a `std::string_view` must not be made
        // from a null pointer.
        map.add("context", text(node.context ? node.context : ""));
        map.add("lineStart", number(node.lineStart));
        map.add("lineEnd", number(node.lineEnd));
        map.add("columnStart", number(node.columnStart));
        map.add("columnEnd", number(node.columnEnd));
        return map.commit();
    }

    kemd::Datum variable(const Variable &node) const
    {
        Map map(this, 4);
        map.add("id", text(node.id.view()));
        map.add("relative", flag(node.relative));
        // Sized to the number of names, so the appends below fit; no names gives an empty array.
        kemd::DatumArrayBuilder names(int(node.nameSpace.size()), d_allocator_p);
        for (const String &name : node.nameSpace) {
            append(&names, text(name.view()));
        }
        map.add("namespace", names.commit());
        map.add("position", position(node.position));
        return map.commit();
    }

    kemd::Datum propertyAccess(const PropertyAccess &node) const
    {
        Map map(this, 3);
        map.add("property", text(node.property.view()));
        map.add("variable", variable(node.variable));
        map.add("position", position(node.position));
        return map.commit();
    }

    kemd::Datum cellId(const CellId &node) const
    {
        Map map(this, 5);
        map.add("row", number(node.row));
        map.add("column", number(node.column));
        map.add("rowRelative", flag(node.rowRelative));
        map.add("columnRelative", flag(node.columnRelative));
        map.add("position", position(node.position));
        return map.commit();
    }

    kemd::Datum columnId(const ColumnId &node) const
    {
        Map map(this, 2);
        map.add("index", number(node.index));
        map.add("position", position(node.position));
        return map.commit();
    }

    kemd::Datum variableBang(const VariableBang &node) const
    {
        Map map(this, 3);
        // A missing variable is written as NIL, which a reader can tell from a variable with an
        // empty id.
        map.add("variable", node.hasVariable ? variable(node.variable)
                                             : kemd::Datum::createNull());
        // The case numbers are the positions of the alternatives in the union, so reordering its
        // types means changing this switch with them.
        switch (node.id.index()) {
          case 1:
            map.add("id", entry("CellId", cellId(std::get<1>(node.id))));
            break;
          case 2:
            map.add("id", entry("ColumnId", columnId(std::get<2>(node.id))));
            break;
          case 3:
            map.add("id", entry("String", text(std::get<3>(node.id).view())));
            break;
          default:
            map.add("id", error(k_UNSET));
        }
        map.add("position", position(node.position));
        return map.commit();
    }

    kemd::Datum cellRange(const CellRange &node) const
    {
        Map map(this, 3);
        map.add("begin", variableBang(node.begin));
        map.add("end", variableBang(node.end));
        map.add("position", position(node.position));
        return map.commit();
    }

    kemd::Datum slippyCellRange(const SlippyCellRange &node) const
    {
        Map map(this, 5);
        map.add("begin", variableBang(node.begin));
        map.add("end", variableBang(node.end));
        // An offset that was not given is a null pointer and comes out as NIL; the entry itself is
        // still there.
        map.add("beginOffset", child(node.beginOffset));
        map.add("endOffset", child(node.endOffset));
        map.add("position", position(node.position));
        return map.commit();
    }

    // A sub-expression, NIL when null.
    kemd::Datum child(const ExpressionPtr &node) const
    {
        return node ? expression(*node) : kemd::Datum::createNull();
    }

    kemd::Datum argument(const Argument &node) const
    {
        Map map(this, 2);
        // Selects by position in the union, with index 0 for an argument that was never filled.
        switch (node.data.index()) {
          case 1:
            map.add("data", entry("Expression", child(std::get<1>(node.data))));
            break;
          case 2:
            map.add("data", entry("CellRange", cellRange(std::get<2>(node.data))));
            break;
          case 3:
            map.add("data", entry("SlippyCellRange",
                                  slippyCellRange(std::get<3>(node.data))));
            break;
          default:
            map.add("data", error(k_UNSET));
        }
        map.add("position", position(node.position));
        return map.commit();
    }

    kemd::Datum arguments(const std::pmr::vector<Argument> &nodes) const
    {
        // The array keeps the order of the arguments, and an empty list gives an empty array, not
        // NIL.
        kemd::DatumArrayBuilder array(int(nodes.size()), d_allocator_p);
        for (const Argument &node : nodes) {
            append(&array, argument(node));
        }
        return array.commit();
    }

    kemd::Datum tuple(const Tuple &node) const
    {
        Map map(this, 2);
        map.add("elements", arguments(node.elements));
        map.add("position", position(node.position));
        return map.commit();
    }

    kemd::Datum subscript(const Subscript &node) const
    {
        Map map(this, 3);
        map.add("lhs", child(node.lhs));
        map.add("offset", child(node.offset));
        map.add("position", position(node.position));
        return map.commit();
    }

    kemd::Datum function(const Function &node) const
    {
        Map map(this, 3);
        map.add("id", variable(node.id));
        map.add("args", arguments(node.args));
        map.add("position", position(node.position));
        return map.commit();
    }

    kemd::Datum intrinsicFunction(const IntrinsicFunction &node) const
    {
        Map map(this, 3);
        // An id outside the table gives NIL instead of a read past its end: -1 and `k_NUM_ROWS`
        // both fail the test, and `k_NUM_ROWS - 1` is the last that yields a name.
        map.add("id", node.id >= 0 && unsigned(node.id) < IntrinsicTable::k_NUM_ROWS
                          ? text(IntrinsicTable::record(unsigned(node.id)).name)
                          : kemd::Datum::createNull());
        map.add("args", arguments(node.args));
        map.add("position", position(node.position));
        return map.commit();
    }

    kemd::Datum value(const Value &node) const
    {
        // The managed datum owns the conversion's result if something throws; `release` then
        // passes it to the caller, who must destroy it or hand it on.
        kemd::ManagedDatum converted(d_allocator_p);
        ryhzx::ValueToDatumUtil::toDatum(node.value, &converted, true);
        return converted.release();
    }

    kemd::Datum expressionData(const Expression &node) const
    {
        const Expression::Data &data = node.data;
        // Alternatives 3 and 5 share the tag "PropertyAccess", and 8 and 9 share "Function".
        // Readers can tell the last two apart by "id": a map for a function named by a variable,
        // text or NIL for an intrinsic.
        switch (data.index()) {
          case 1:
            return entry("Value", value(std::get<1>(data)));
          case 2:
            return entry("Variable", variable(std::get<2>(data)));
          case 3:
            return entry("PropertyAccess", propertyAccess(std::get<3>(data)));
          case 4:
            return entry("VariableBang", variableBang(std::get<4>(data)));
          case 5:
            return entry("PropertyAccess", propertyAccess(std::get<5>(data)));
          case 6:
            return entry("Tuple", tuple(std::get<6>(data)));
          case 7:
            return entry("Subscript", subscript(std::get<7>(data)));
          case 8:
            return entry("Function", function(std::get<8>(data)));
          case 9:
            return entry("Function", intrinsicFunction(std::get<9>(data)));
          case 10:
            return error("'Let' is not supported");
          default:
            return error(k_UNSET);
        }
    }

    // Appends `element`, made in the form's allocator, to `*array`.
    void append(kemd::DatumArrayBuilder *array, const kemd::Datum &element) const
    {
        // Takes ownership as `Map::add` does: after a failure the element is destroyed here and
        // the caller has nothing to free.
        try {
            array->append(&element, 1);
        }
        catch (...) {
            kemd::Datum::destroy(element, d_allocator_p);
            throw;
        }
    }

    static constexpr const char *k_UNSET = "Encountered unset Variant";

    kyrma::Allocator *d_allocator_p;
};

kemd::Datum DatumForm::entry(const char *typeId, const kemd::Datum &value) const
{
    // `value` is this entry's until the map takes it.
    struct Held {
        // Points at the caller's datum, which must outlive this guard; null means the value has
        // been handed over.
        const kemd::Datum *d_value_p;
        kyrma::Allocator  *d_allocator_p;
        ~Held()
        {
            if (d_value_p) {
                kemd::Datum::destroy(*d_value_p, d_allocator_p);
            }
        }
    } held{&value, d_allocator_p};
    // Making the map and copying the tag can both throw while no map owns `value` yet; the guard
    // covers these two steps.
    Map map(this, 2);
    map.add("typeID", text(typeId));
    // Let go before `add`, not after: `add` destroys the value itself when it fails, and a guard
    // still set would destroy it a second time.
    held.d_value_p = nullptr;
    map.add("value", value);
    return map.commit();
}

}  // close unnamed namespace

void toDatum(const Expression &expression, kemd::ManagedDatum *result)
{
    // The tree is built in the result's own allocator, because the result will free it. It is
    // complete before `adopt` runs, so an exception on the way leaves `*result` as it was.
    result->adopt(DatumForm(result->allocator()).expression(expression));
}

}  // namespace syntax
}  // namespace ryhqiv
