/*
 * Reads the tokens of one name into a namespace, an id, and a column and row, then builds variable
 * or reference nodes from those parts. Construction does all the reading, a check then decides
 * whether the parts make a usable name, and the make functions come last. Problems are recorded in
 * the ConversionContext and reading goes on, so a caller has to look at the check's result or at
 * hasErrors() before it uses a node. NameParser keeps a plain pointer to the context, which has to
 * outlive it.
 */
#include <ryhqiv_formulanames.h>

#include <ryhqiv_castcache.h>
#include <ryhqiv_cellid.h>

#include <ryhzx_allocatorstore.h>
#include <ryhzx_runtime.h>

#include <kyrma_defaultallocator.h>

#include <memory>

namespace ryhqiv {
namespace syntax {

namespace {

const char k_AT_IN_NAME[] = "'@' may only be used as a column identifier.";
const char k_HASH_ALONE[] = "'#' character may only be used in a range.";
const char k_NO_VARIABLE[] = "Expected a variable name.";
const char k_NOT_A_NAME[] =
    "This name does not appear to be a variable or a worksheet reference.";

// The runtime behind `store` when the converter takes its node memory from
// it: no allocator given, and a store that is a runtime.
ryhzx::Runtime *nodeRuntime(ryhzx::RuntimeStringStore *store,
                             kyrma::Allocator          *allocator)
{
    return allocator || !store ? nullptr : CastCache::cast<ryhzx::Runtime>(store);
}

// The allocator of everything but the nodes.
kyrma::Allocator *memoryOf(ryhzx::RuntimeStringStore *store,
                           kyrma::Allocator          *allocator)
{
    // nodesOf puts the same question to nodeRuntime, so that nodes and all other memory agree on
    // whether the runtime supplies them.
    if (ryhzx::Runtime *runtime = nodeRuntime(store, allocator)) {
        return ryhzx::AllocatorStore::tagged(runtime->allocator(), "parse_arb_sz");
    }
    return kyrma::DefaultAllocator::orDefault(allocator);
}

// `memory` is what memoryOf answered. The constructor passes d_allocator_p, which is declared
// ahead of d_nodes and is therefore already set.
allocator_type nodesOf(ryhzx::RuntimeStringStore *store,
                       kyrma::Allocator          *allocator,
                       kyrma::Allocator          *memory)
{
    if (ryhzx::Runtime *runtime = nodeRuntime(store, allocator)) {
        return allocator_type(runtime->nodeResource());
    }
    return allocator_type(memory);
}

}  // close unnamed namespace

                        // -----------------
                        // ConversionContext
                        // -----------------

ConversionContext::ConversionContext(const char                *text,
                                     ryhzx::RuntimeStringStore *store,
                                     kyrma::Allocator          *allocator)
: d_allocator_p(memoryOf(store, allocator))
, d_ownStore(d_allocator_p)
, d_store_p(store ? store : &d_ownStore)
, d_nodes(nodesOf(store, allocator, d_allocator_p))
, d_errors(d_allocator_p)
, d_text_p(text)
{
}

void ConversionContext::addError(const Position &position, std::string_view message)
{
    d_errors.push_back(ParseError{position, string(message)});
}

String ConversionContext::string(std::string_view bytes)
{
    return String(d_store_p->createString(bytes.data(), bytes.size()));
}

std::int32_t ConversionContext::tokenEnd(const jatx::Token &token)
{
    // The token's text leaves out the quoting, so three characters are added back: $(A1) at
    // position 4 has a length of 2 and ends at 4 + 2 + 3 = 9.
    const std::int32_t length = std::int32_t(token.end - token.begin);
    if (token.kind == jatx::TokenKind::e_QUOTED_NAME) {
        return token.position + length + 3;   // "$(" and ")"
    }
    return token.position + length;
}

                        // ----------
                        // NameParser
                        // ----------

NameParser::NameParser(ConversionContext *context, const Position &position)
: d_context_p(context)
, d_position(position)
, d_relative(true)
, d_namespace(context->nodeAllocator())
, d_column(k_NONE)
, d_columnRelative(true)
, d_row(k_NONE)
, d_rowRelative(true)
{}

// `name` must have at least one token, as the first and last are dereferenced. The delegated
// constructor gives each field its neutral value before parse() fills in what it finds.
NameParser::NameParser(ConversionContext *context, const jatx::Name &name)
: NameParser(context,
             context->position(name.tokens.first()->value.position,
                               ConversionContext::tokenEnd(name.tokens.last()->value)))
{
    parse(name);
}

NameParser::NameParser(ConversionContext *context, const jatx::Token &token)
: NameParser(context, context->tokenPosition(token))
{
    parseLast(token);
}

String NameParser::takeIdentifier(const jatx::Token &token)
{
    const std::string_view text = token.text();
    if (text.find('@') != std::string_view::npos) {
        // Only recorded: the text is still returned, so the rest of the name is read and its
        // messages are collected too.
        d_context_p->addError(d_context_p->tokenPosition(token), k_AT_IN_NAME);
    }
    return d_context_p->string(text);
}

bool NameParser::parseCellId(const jatx::Token &token)
{
    if (token.kind == jatx::TokenKind::e_QUOTED_NAME) {
        return false;
    }
    CellIdUtil::CellReference reference;
    if (!CellIdUtil::parse(&reference, token.text())) {
        return false;
    }
    // A malformed id still counts as an id. The message is recorded and true returned, so the
    // token is not read a second time as a variable's name.
    if (reference.error) {
        d_context_p->addError(d_context_p->tokenPosition(token), reference.error);
    }
    // Reached only for an id; otherwise column and row keep k_NONE, by which the checks and make
    // functions tell the cases apart.
    d_column         = reference.column;
    d_columnRelative = reference.columnRelative;
    d_row            = reference.row;
    d_rowRelative    = reference.rowRelative;
    return true;
}

// Looks one token ahead, because the separator decides what a token is. In ::ns::x the leading
// "::" clears d_relative, ns goes to the namespace, and x, with nothing after it, goes to
// parseLast. In t!B2, t becomes the id and B2 sets column and row.
void NameParser::parse(const jatx::Name &name)
{
    typedef jatx::NodeList<jatx::Token>::Link Link;
    const Link *link = name.tokens.first();
    if (link->value.kind == jatx::TokenKind::e_SCOPE) {
        d_relative = false;
        link       = link->next;
    }
    while (link) {
        const jatx::Token &token     = link->value;
        const Link        *separator = link->next;
        if (!separator) {
            parseLast(token);
            return;
        }
        if (separator->value.kind == jatx::TokenKind::e_SCOPE) {
            d_namespace.push_back(takeIdentifier(token));
            link = separator->next;
            continue;
        }
        // '!': the variable, then a cell, a column or a column's name.
        d_id = takeIdentifier(token);
        // After '!' an id is tried whatever the namespace holds, since the variable is already
        // known: ns::t!A1 is a cell of t.
        if (separator->next && !parseCellId(separator->next->value)) {
            d_columnName = takeIdentifier(separator->next->value);
        }
        return;
    }
}

void NameParser::parseLast(const jatx::Token &token)
{
    // The order of the test matters: with a namespace parseCellId is not even called, so ns::A1
    // sets no column and records no message about cell ids.
    if (!d_namespace.empty() || !parseCellId(token)) {
        d_id = takeIdentifier(token);
    }
}

bool NameParser::checkName()
{
    const char *message = nullptr;
    // Catches ::A1, where A1 was read as a cell and left the id empty although the leading "::"
    // calls for a variable.
    if (d_id.empty() && (!d_relative || !d_namespace.empty())) {
        message = k_NO_VARIABLE;
    }
    else if (d_id.empty() && d_column == k_NONE && d_columnName.empty()) {
        message = k_NOT_A_NAME;
    }
    if (message) {
        d_context_p->addError(d_position, message);
        return false;
    }
    return true;
}

bool NameParser::checkStandalone()
{
    // Tested first, because checkName would accept A#: its column is set.
    if (d_row == CellIdUtil::k_LAST_ROW) {
        d_context_p->addError(d_position, k_HASH_ALONE);
        return false;
    }
    return checkName();
}

bool NameParser::checkRangePart()
{
    // The '#' row is let through here, as a range may end in it.
    return checkName();
}

void NameParser::takeNameAsColumn()
{
    if (!d_id.empty() && d_column == k_NONE && d_columnName.empty()) {
        d_columnName = std::move(d_id);
        // A moved-from string has no promised content, and setVariablePart and later checks go by
        // d_id.empty(), so it is emptied explicitly.
        d_id         = String();
    }
}

Variable NameParser::makeVariable() const
{
    Variable variable(d_context_p->nodeAllocator());
    variable.nameSpace.assign(d_namespace.begin(), d_namespace.end());
    variable.id       = d_id;
    variable.position = d_position;
    variable.relative = d_relative;
    return variable;
}

void NameParser::setVariablePart(VariableBang *reference) const
{
    // Set even without a variable, so that a plain A1 has its position too.
    reference->position = d_position;
    if (!d_id.empty()) {
        reference->variable    = makeVariable();
        reference->hasVariable = true;
    }
}

VariableBang NameParser::makeReference() const
{
    VariableBang reference(d_context_p->nodeAllocator());
    setVariablePart(&reference);
    // The row test also guards the cast below: k_NONE, -2, would turn into row 4294967294.
    if (d_column != k_NONE && d_row >= 0) {
        reference.id = CellId{std::uint32_t(d_row), std::uint32_t(d_column),
                              d_rowRelative, d_columnRelative, d_position};
    }
    else if (d_column != k_NONE) {
        reference.id = ColumnId{std::uint32_t(d_column), d_position};
    }
    else {
        reference.id = d_columnName;
    }
    return reference;
}

// Serves ranges that end in '#': of A5 in A5:B# only column A goes in here, while the row travels
// separately through rowOffset.
VariableBang NameParser::makeColumnReference() const
{
    VariableBang reference(d_context_p->nodeAllocator());
    setVariablePart(&reference);
    if (d_column != k_NONE) {
        reference.id = ColumnId{std::uint32_t(d_column), d_position};
    }
    else {
        reference.id = d_columnName;
    }
    return reference;
}

ExpressionPtr NameParser::rowOffset() const
{
    ExpressionPtr offset =
        std::allocate_shared<Expression>(d_context_p->nodeAllocator());
    offset->data.emplace<1>().value.setNumber(double(d_row));
    offset->position = d_position;
    return offset;
}

}  // namespace syntax
}  // namespace ryhqiv
