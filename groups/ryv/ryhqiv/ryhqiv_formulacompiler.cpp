/*
 * Turns one parse tree into a compiled expression by recursion. The public compile asks the
 * overrider, then builds a CompileContext and dispatches on the kind of expression; the rule for
 * that kind fills the output and calls compile again for its operands. Names go through
 * resolveName, and the variable found is turned into a node by connectVariable or connectElement.
 * Where an array source can be used as a whole, resolveStatically is tried before the operand is
 * compiled. A failure travels up as false: setError writes the message where the failure is found,
 * and enclosing intrinsic calls put their prefixes in front of it.
 */
#include <ryhqiv_formulacompiler.h>

#include <ryhqiv_arraysource.h>
#include <ryhqiv_arrayvariable.h>
#include <ryhqiv_castcache.h>
#include <ryhqiv_columncontainer.h>
#include <ryhqiv_constant.h>
#include <ryhqiv_formulaprinter.h>
#include <ryhqiv_functionvariable.h>
#include <ryhqiv_functionvariablecallers.h>
#include <ryhqiv_intrinsictable.h>
#include <ryhqiv_neighborhood.h>
#include <ryhqiv_rangeintrinsics.h>
#include <ryhqiv_singlesource.h>

#include <ryhzx_global.h>
#include <ryhzx_runtime.h>

#include <ryhzx_error.h>
#include <ryhzx_functiontable.h>

#include <rywqiv_compilerresolver.h>
#include <rywqiv_propertycontainer.h>
#include <rywqiv_variable.h>

#include <ryhqiv_arrayrange.h>

#include <kyrma_defaultallocator.h>

#include <array>
#include <optional>
#include <sstream>
#include <string_view>

namespace ryhqiv {
namespace {

typedef ryhzee::CompiledExpression Node;

std::string printedName(const syntax::Variable &variable)
{
    std::ostringstream stream;
    FormulaPrinter(stream).printName(variable);
    return stream.str();
}

std::string printedCellId(const syntax::CellId &cell)
{
    std::ostringstream stream;
    FormulaPrinter(stream).printCellId(cell);
    return stream.str();
}

// Turns an error value left in a node into message text; compileIntrinsicArguments and
// compileIntrinsicCall pass the result to setError.
std::string printedValue(const ryhzx::Value &value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// Puts `prefix` in front of the error's message.
void prefixMessage(CompileError *error, std::string_view prefix)
{
    error->message.insert(0, prefix.data(), prefix.size());
}

// The call-argument rule of tuples and functions: one node per argument,
// ranges and unset arguments refused.
bool compileCallArguments(const CompileContext                     &context,
                          const std::pmr::vector<syntax::Argument> &arguments,
                          Node::Vector                             *nodes)
{
    nodes->clear();
    nodes->reserve(arguments.size());
    for (const syntax::Argument &argument : arguments) {
        // The node is added before its argument is checked, so after a failure the vector ends
        // with the node of the argument that failed. Its size then says nothing about how many
        // arguments compiled.
        nodes->emplace_back();
        const syntax::ExpressionPtr *expression =
            std::get_if<syntax::ExpressionPtr>(&argument.data);
        // A range makes get_if return null, and an argument slot without an expression holds a
        // null pointer; both are refused with the same message. The error is positioned at the
        // enclosing tuple or function, because setError works from the context passed in.
        if (!expression || !*expression) {
            FormulaCompiler::setError(context,
                                      "cannot use ranges with this function");
            return false;
        }
        // Here the nested compile reports for itself, so a failure is positioned at the argument
        // and not at the enclosing expression.
        if (!FormulaCompiler::compile(&nodes->back(),
                                      context.error,
                                      *context.environment,
                                      **expression,
                                      context.inPrevious)) {
            return false;
        }
    }
    return true;
}

bool compileVariable(const CompileContext &context, const syntax::Variable &name)
{
    // Resolving and connecting fail separately: an unknown name is reported here, while a known
    // variable of a kind that can't be read gets its message from connectVariable.
    rywqiv::Variable *variable =
        FormulaCompiler::resolveName(*context.environment, name);
    if (variable) {
        return FormulaCompiler::connectVariable(context, variable);
    }
    FormulaCompiler::setError(context, "Couldn't resolve: " + printedName(name));
    return false;
}

bool compileProperty(const CompileContext &context,
                     const syntax::PropertyAccess &access)
{
    // Only the variable in front of the property goes through name resolution; the property itself
    // is looked up inside the container found. A variable that resolves but is no
    // PropertyContainer is reported as unresolved too.
    auto *container = CastCache::cast<rywqiv::PropertyContainer>(
        FormulaCompiler::resolveName(*context.environment, access.variable));
    if (!container) {
        FormulaCompiler::setError(context,
                                  "Couldn't resolve: "
                                      + printedName(access.variable));
        return false;
    }
    const std::string_view property =
        access.property.view();
    if (rywqiv::Variable *member = container->variable(property)) {
        return FormulaCompiler::connectVariable(context, member);
    }
    FormulaCompiler::setError(context,
                              "Couldn't resolve property: "
                                  + std::string(property) + " in: "
                                  + printedName(access.variable));
    return false;
}

// Compiles the right side of a ! expression by its alternative. A cell id reads one element, and a
// column name reads a column when a variable stands in front of it. A column id is refused here,
// though resolveStatically accepts it, so it can still serve as an intrinsic argument when it
// names an array source.
bool compileBang(const CompileContext &context, const syntax::VariableBang &bang)
{
    const CompileEnvironment &environment = *context.environment;
    switch (bang.id.index()) {
      case 1: {
        const syntax::CellId &cell = std::get<syntax::CellId>(bang.id);
        // A cell id is read in two steps: its column selects a variable, from the named worksheet
        // or through the resolver, and its row then becomes the element index within that
        // variable.
        rywqiv::Variable *column = FormulaCompiler::resolveColumn(
            environment, bang.variable, !bang.hasVariable, cell.column);
        if (!column) {
            FormulaCompiler::setError(
                context,
                "couldn't resolve column index from cell id: "
                    + printedCellId(cell));
            return false;
        }
        return FormulaCompiler::connectElement(context, column, cell.row);
      }
      case 2:
        FormulaCompiler::setError(context, "cannot use column id as an expression");
        return false;
      case 3: {
        const syntax::String &name = std::get<syntax::String>(bang.id);
        // A column name without a variable in front falls through to the error below. Such a bare
        // name is resolved in resolveStatically, where only callers that can use a whole source
        // ask for it.
        if (bang.hasVariable) {
            auto *container = CastCache::cast<ColumnContainer>(
                FormulaCompiler::resolveName(environment, bang.variable));
            if (container) {
                if (rywqiv::Variable *column = container->column(name.view())) {
                    return FormulaCompiler::connectVariable(context, column);
                }
            }
        }
        FormulaCompiler::setError(context,
                                  "cannot use column alias as an expression");
        return false;
      }
      default:
        FormulaCompiler::setError(context, "Bad rhs of ! expression");
        return false;
    }
}

bool compileTuple(const CompileContext &context, const syntax::Tuple &tuple)
{
    // The call is made in the output first, with no arguments, and compileCallArguments then fills
    // its vector in place. After a failure the output therefore holds a partly filled tuple call.
    ryhzee::CompiledCall &call = IntrinsicUtil::makeCall(
        context.output, ryhzx::FunctionTable::e_TUPLE, 0);
    if (!compileCallArguments(context, tuple.elements, &call.arguments)) {
        // setError assigns the message anew, so the text and position left by the failing argument
        // give way to those of the whole tuple.
        FormulaCompiler::setError(context, "bad tuple: ");
        return false;
    }
    return true;
}

bool compileSubscript(const CompileContext &context, const syntax::Subscript &subscript)
{
    // When the left side denotes an array source, the subscript reads from that source directly,
    // and the left side is never compiled to a node. The null test must come first because the
    // pointer is dereferenced to resolve it. Any other left side becomes a SUBSCRIPT call with the
    // left side as argument 0 and the offset as argument 1.
    if (subscript.lhs) {
        auto *source = CastCache::cast<ArraySource>(
            FormulaCompiler::resolveStatically(context, *subscript.lhs));
        if (source) {
            return RangeIntrinsics::arraySubscript(context, source, subscript.offset);
        }
    }
    ryhzee::CompiledCall &call = IntrinsicUtil::makeCall(
        context.output, ryhzx::FunctionTable::e_SUBSCRIPT, 2);
    const CompileEnvironment &environment = *context.environment;
    // The offset first: when both fail, its message stands.
    return FormulaCompiler::compile(&call.arguments[1], context.error,
                                    environment, subscript.offset,
                                    context.inPrevious)
        && FormulaCompiler::compile(&call.arguments[0], context.error,
                                    environment, subscript.lhs,
                                    context.inPrevious);
}

bool compileFunction(const CompileContext &context, const syntax::Function &function)
{
    Node::Vector arguments(context.output->get_allocator());
    // Arguments are compiled before the function's name is resolved, so when both are bad the
    // error is the argument's.
    if (!compileCallArguments(context, function.args, &arguments)) {
        return false;
    }
    const CompileEnvironment &environment = *context.environment;
    rywqiv::Variable *variable = FormulaCompiler::resolveName(environment, function.id);
    if (!variable) {
        FormulaCompiler::setError(context,
                                  "couldn't resolve " + printedName(function.id));
        return false;
    }
    ryhzx::Global *owner = environment.owner;
    // The three function kinds are tried in this order and the first cast that succeeds decides.
    // Each helper gets the compiled arguments by pointer, together with the owner and the runtime.
    if (auto *pure = CastCache::cast<FunctionVariable>(variable)) {
        return compileFunctionVariableCall(&arguments, owner, environment.runtime,
                                           pure, context.output);
    }
    if (auto *impure = CastCache::cast<FunctionImpureVariable>(variable)) {
        return compileImpureVariableCall(&arguments, owner, environment.runtime,
                                         impure, context.output);
    }
    if (auto *parametric = CastCache::cast<FunctionParametricVariable>(variable)) {
        // The environment carries the makers as void *, so the cast is valid only if the caller
        // stored a pointer to ArgumentMakers there; nothing can check this at run time.
        return compileParametricVariableCall(
            &arguments, owner, environment.runtime, parametric, context.output,
            static_cast<ArgumentMakers *>(environment.argumentMakers));
    }
    // Not a function: the compilation fails without a message of its own.
    return false;
}

bool compileIntrinsicFunction(const CompileContext            &context,
                              const syntax::IntrinsicFunction &call)
{
    // The sign is tested before the conversion to unsigned. This is the range check for the row
    // number: compileIntrinsicCall passes its id straight to IntrinsicTable::record, so another
    // caller of that method must supply an id below k_NUM_ROWS itself.
    if (call.id < 0 || unsigned(call.id) >= IntrinsicTable::k_NUM_ROWS) {
        FormulaCompiler::setError(context, "intrinsic compile failed");
        return false;
    }
    // Rewritten intrinsics receive the parse tree of the call, with no argument compiled yet; the
    // others go through the common argument rule.
    if (RangeIntrinsics::isRewritten(unsigned(call.id))) {
        return RangeIntrinsics::compileRewrite(context, call);
    }
    return FormulaCompiler::compileIntrinsicCall(context, unsigned(call.id),
                                                 call.args);
}

// Compiles by the alternative of the context's expression.
bool compileAlternative(const CompileContext &context)
{
    const syntax::Expression &expression = *context.expression;
    // The case numbers are positions in the variant of syntax::Expression. Reordering or inserting
    // alternatives there means renumbering here and in resolveStatically, where the compiler
    // catches a mistake only if the types no longer fit.
    switch (expression.data.index()) {
      // Alternative 0 is no error: it succeeds with a reset value in the output.
      case 0:
        context.output->makeValue().reset();
        return true;
      case 1:
        context.output->makeValue(std::get<1>(expression.data).value);
        return true;
      case 2:
        return compileVariable(context, std::get<2>(expression.data));
      case 3:
        return compileProperty(context, std::get<3>(expression.data));
      case 4:
        return compileBang(context, std::get<4>(expression.data));
      // Alternatives 3 and 5 are separate in the parse tree but share one rule, since both can be
      // read as a PropertyAccess.
      case 5:
        return compileProperty(context, std::get<5>(expression.data));
      case 6:
        return compileTuple(context, std::get<6>(expression.data));
      case 7:
        return compileSubscript(context, std::get<7>(expression.data));
      case 8:
        return compileFunction(context, std::get<8>(expression.data));
      case 9:
        return compileIntrinsicFunction(context, std::get<9>(expression.data));
      default:
        // The let form is never built by the converter.
        FormulaCompiler::setError(context, "invalid (nil) expression");
        return false;
    }
}

}  // close unnamed namespace

// The message lives in the given allocator, and makeErrorNode later gets its allocator back from
// the message. The four position fields keep their -1 until setError runs.
CompileError::CompileError(kyrma::Allocator *basicAllocator)
: message(syntax::allocatorOf(basicAllocator))
{
}

CompilerOverrider::~CompilerOverrider() = default;

// Operands that are compiled pass through here again, which is how the overrider gets to see
// nested expressions. One that is only resolved statically does not: an intrinsic argument naming
// an array source becomes a range without the overrider being asked about it.
bool FormulaCompiler::compile(ryhzee::CompiledExpression *output,
                              CompileError               *error,
                              const CompileEnvironment   &environment,
                              const syntax::Expression   &expression,
                              bool                        inPrevious)
{
    if (environment.overrider) {
        const int handled = environment.overrider->override(
            output, error, expression, environment, inPrevious);
        if (handled == 1) {
            return true;
        }
        if (handled < 0) {
            return false;
        }
    }
    // Every compilation starts without local names; the scopes are made
    // only by the rule that hands them on (an intrinsic call).
    const CompileContext context{output, error, nullptr, &environment, &expression,
                                 inPrevious};
    return compileAlternative(context);
}

bool FormulaCompiler::compile(ryhzee::CompiledExpression  *output,
                              CompileError                *error,
                              const CompileEnvironment    &environment,
                              const syntax::ExpressionPtr &expression,
                              bool                         inPrevious)
{
    if (expression) {
        return compile(output, error, environment, *expression, inPrevious);
    }
    const syntax::Expression unset(environment.allocator);
    return compile(output, error, environment, unset, inPrevious);
}

void FormulaCompiler::makeErrorNode(const CompileError         &error,
                                    ryhzee::CompiledExpression *node)
{
    // With columnStart 4 and columnEnd 9 the text is "line: 4, col: 9"; lineStart and lineEnd are
    // not used. An error that never went through setError gives "line: -1, col: -1".
    std::string context = "line: ";
    context += std::to_string(error.columnStart);
    context += ", col: ";
    context += std::to_string(error.columnEnd);
    // The message holds its allocator as a plain memory resource, so the cast recovers the kyrma
    // type. It gives null when the message was built on a resource of another type.
    kyrma::Allocator *allocator = dynamic_cast<kyrma::Allocator *>(
        error.message.get_allocator().resource());
    ryhzx::ErrorUtil::makeError(&node->makeValue(), allocator, true, context,
                                error.message);
}

// Replaces whatever message was there, so prefixes must be added after it. An argument's failure
// is written first, then "arg #1: " goes in front, then "sum: ", which reads "sum: arg #1: ..." in
// the end.
void FormulaCompiler::setError(const CompileContext &context, std::string_view message)
{
    CompileError &error = *context.error;
    error.message.assign(message.data(), message.size());
    error.message += " in ";
    const syntax::Expression *expression = context.expression;
    if (expression && expression->isSet()) {
        error.message += FormulaPrinter::toString(*expression);
        error.columnStart = expression->position.columnStart;
        error.columnEnd   = expression->position.columnEnd;
        error.lineStart   = expression->position.lineStart;
        error.lineEnd     = expression->position.lineEnd;
    }
    else {
        error.message += "(kyr nil)";
        const syntax::Position none;
        // An unset expression can still carry a position, which is then kept; only a null one
        // falls back to the default position.
        const syntax::Position &position =
            expression ? expression->position : none;
        error.columnStart = position.columnStart;
        error.columnEnd   = position.columnEnd;
        error.lineStart   = position.lineStart;
        error.lineEnd     = position.lineEnd;
    }
}

rywqiv::Variable *FormulaCompiler::resolveName(const CompileEnvironment &environment,
                                               const syntax::Variable   &variable)
{
    const std::string_view id = variable.id.view();
    // The path as views; formulas name few enclosing namespaces.
    std::array<std::string_view, 8> inlinePath;
    std::pmr::vector<std::string_view> longPath(
        syntax::allocatorOf(environment.allocator));
    // Up to 8 enclosing namespaces fit in the array on the stack; a path of 9 makes longPath
    // allocate. Both hold only views, so the parse tree must stay unchanged until the lookup
    // returns.
    const std::size_t depth = variable.nameSpace.size();
    std::string_view *path  = inlinePath.data();
    if (depth > inlinePath.size()) {
        longPath.resize(depth);
        path = longPath.data();
    }
    for (std::size_t i = 0; i < depth; ++i) {
        // Bound by reference because the view stored next must point into the parse tree; a view
        // into a local copy could dangle once the iteration ends.
        const syntax::String &name = variable.nameSpace[i];
        path[i] = name.view();
    }
    const rywqiv::Namespace::Path names(path, depth);
    // Without namespaces only the resolver can answer, and it is asked only for relative names
    // with no path.
    if (!environment.namespaces) {
        return variable.relative && depth == 0 && environment.resolver
                   ? environment.resolver->resolveName(id)
                   : nullptr;
    }
    // An absolute name goes straight to the namespaces, so the resolver can't shadow it.
    if (!variable.relative) {
        return environment.namespaces->findVariable(names, id);
    }
    // The resolver's answer wins over a namespace variable of the same name. A relative name with
    // a path skips the resolver and is looked up starting from namespaceId.
    if (depth == 0 && environment.resolver) {
        if (rywqiv::Variable *answer = environment.resolver->resolveName(id)) {
            return answer;
        }
    }
    return environment.namespaces->lookupVariable(environment.namespaceId, names, id);
}

// Null means only that the expression denotes no variable that can be known now. No error is
// recorded, so callers can go on and compile the expression in the ordinary way.
rywqiv::Variable *FormulaCompiler::resolveStatically(
                                        const CompileContext     &context,
                                        const syntax::Expression &expression)
{
    const CompileEnvironment &environment = *context.environment;
    switch (expression.data.index()) {
      case 2:
        return resolveName(environment, std::get<2>(expression.data));
      case 4: {
        const syntax::VariableBang &bang = std::get<4>(expression.data);
        if (const auto *column = std::get_if<syntax::ColumnId>(&bang.id)) {
            return resolveColumn(environment, bang.variable, !bang.hasVariable,
                                 column->index);
        }
        if (const auto *name = std::get_if<syntax::String>(&bang.id)) {
            if (!bang.hasVariable) {
                // A bare column name: the resolver sees it first.
                syntax::Variable relative(environment.allocator);
                relative.id = *name;
                return resolveName(environment, relative);
            }
            auto *container = CastCache::cast<ColumnContainer>(
                resolveName(environment, bang.variable));
            return container ? container->column(name->view()) : nullptr;
        }
        // A cell id lands here: it names an element within a column, not a variable.
        return nullptr;
      }
      case 7: {
        const syntax::Subscript &subscript = std::get<7>(expression.data);
        // Only a literal number can select a column at this stage. The left side is resolved by
        // recursion, so nested subscripts work as long as each inner result is an ArrayVariable.
        if (!subscript.lhs || !subscript.offset) {
            return nullptr;
        }
        const auto *offset = std::get_if<syntax::Value>(&subscript.offset->data);
        if (!offset || offset->value.kind() != ryhzx::Value::e_NUMBER) {
            return nullptr;
        }
        // Range-checked before any cast: NaN, negative, fractional beyond
        // the 32 bits or too large numbers name no element.
        std::uint32_t index = 0;
        const double  number = offset->value.number();
        // Comparisons with NaN are false, so the negated forms refuse it as well. Converting a
        // double outside the range of the target type is undefined in C++, hence the test before
        // the cast. The cast drops the fraction: 2.7 selects column 2, 4294967295.5 becomes
        // 4294967295, and -0.5 is refused.
        if (!(number >= 0) || !(number < 4294967296.0)) {
            return nullptr;
        }
        index = std::uint32_t(number);
        auto *array = CastCache::cast<ArrayVariable>(
            resolveStatically(context, *subscript.lhs));
        if (array && index < array->columnCount()) {
            return array->column(index);
        }
        return nullptr;
      }
      default:
        return nullptr;
    }
}

rywqiv::Variable *FormulaCompiler::resolveColumn(const CompileEnvironment &environment,
                                                 const syntax::Variable   &variable,
                                                 bool                      absent,
                                                 std::uint32_t             column)
{
    // For the formula's own worksheet the index goes to the resolver unchecked, and without a
    // resolver there is no column. A named worksheet must be an ArrayVariable, and the index is
    // checked against its column count.
    if (absent) {
        return environment.resolver
                   ? environment.resolver->resolveColumn(variable, column)
                   : nullptr;
    }
    auto *array = CastCache::cast<ArrayVariable>(resolveName(environment, variable));
    if (array && column < array->columnCount()) {
        return array->column(column);
    }
    return nullptr;
}

// Chooses the node by the variable's kind; the casts run in order and the first match decides. A
// computed object and a source are connected, so that the formula reads them when evaluated, while
// a constant's value is put into the output now.
bool FormulaCompiler::connectVariable(const CompileContext &context,
                                      rywqiv::Variable     *variable)
{
    const CompileEnvironment &environment = *context.environment;
    if (auto *global = CastCache::cast<ryhzx::Global>(variable)) {
        return RangeIntrinsics::currentValueConnection(context, global);
    }
    if (auto *constant = CastCache::cast<Constant>(variable)) {
        context.output->makeValue(constant->value());
        return true;
    }
    Neighborhood *runtime = environment.runtime;
    if (auto *single = CastCache::cast<SingleSource>(variable)) {
        std::shared_ptr<Connector> connector = connectSingleSource(
            runtime->allocatorStore(),
            environment.owner,
            runtime->allocatorFor("SingleSourceConnection::connect"),
            single);
        IntrinsicUtil::makeForeignCall(context.output, std::move(connector), 0);
        return true;
    }
    if (auto *source = CastCache::cast<ArraySource>(variable)) {
        // Start 0 with no end asks for the source without an upper bound. The range is wrapped in
        // a call here because the output must be a node; compileIntrinsicArguments builds the same
        // range but keeps it as a range.
        std::shared_ptr<ryhzx::Range> range =
            makeArrayRange(source, 0, std::nullopt, runtime->allocatorStore(),
                           environment.owner, context.inPrevious);
        IntrinsicUtil::compileRangeAsCall(context.output, range, runtime);
        return true;
    }
    setError(context, "variable cannot be used in expression");
    return false;
}

bool FormulaCompiler::connectElement(const CompileContext &context,
                                     rywqiv::Variable     *variable,
                                     std::uint32_t         index)
{
    // On an ArrayVariable the index selects a column, which is then read as a whole. An index past
    // the last column does not return at once but goes on to the ArraySource test, and ends in the
    // error if that fails too.
    if (auto *array = CastCache::cast<ArrayVariable>(variable)) {
        if (index < array->columnCount()) {
            return connectVariable(context, array->column(index));
        }
    }
    if (auto *source = CastCache::cast<ArraySource>(variable)) {
        return RangeIntrinsics::elementConnection(context, source, index, true);
    }
    setError(context, "element cannot be indexed");
    return false;
}

bool FormulaCompiler::compileIntrinsicArguments(
                                const CompileContext                     &context,
                                const std::pmr::vector<syntax::Argument> &arguments,
                                CompiledArguments                        *result)
{
    const CompileEnvironment &environment = *context.environment;
    Neighborhood             *runtime     = environment.runtime;
    result->clear();
    result->reserve(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const syntax::Argument &argument = arguments[i];
        // The slot is added first and filled through the reference. The reserve above has made
        // room for all arguments, so adding slots moves none of the earlier ones.
        result->emplace_back();
        CompiledArgument &compiled = result->back();
        // Stays false on the paths that break out early, which sends them to the shared failure
        // code after the switch.
        bool ok = false;
        switch (argument.data.index()) {
          case 1: {
            const syntax::ExpressionPtr &expression =
                std::get<syntax::ExpressionPtr>(argument.data);
            // A null expression is an error as an intrinsic argument, whereas the compile overload
            // for child pointers accepts one as unset.
            if (!expression) {
                setError(context, "invalid (nil) expression");
                break;
            }
            // Static resolution comes first so that the intrinsic receives a whole source as a
            // range. Compiled as an ordinary expression, the source would arrive as a node that
            // wraps the range in a call.
            auto *source = CastCache::cast<ArraySource>(
                resolveStatically(context, *expression));
            if (source) {
                compiled.setRange(makeArrayRange(
                    source, 0, std::nullopt, runtime->allocatorStore(),
                    environment.owner, context.inPrevious));
                ok = true;
                break;
            }
            ok = compile(&compiled.node(), context.error, environment,
                         *expression, context.inPrevious);
            break;
          }
          case 2:
            ok = RangeIntrinsics::cellRangeArgument(
                context, std::get<syntax::CellRange>(argument.data), &compiled);
            break;
          case 3:
            ok = RangeIntrinsics::slippyRangeArgument(
                context, std::get<syntax::SlippyCellRange>(argument.data),
                &compiled);
            break;
          default:
            setError(context, "invalid (nil) expression");
            break;
        }
        if (ok) {
            continue;
        }
        // A failed argument may have left an error value in its node. That value's text then
        // replaces the message, positioned at the whole call and without an argument number.
        // Otherwise the message already recorded gets the prefix, counted from 0, so the second
        // argument is "arg #1: ".
        if (compiled.isNode()
            && compiled.node().holdsValueOfKind(ryhzx::Value::e_ERROR)) {
            setError(context, printedValue(compiled.node().value()));
        }
        else {
            prefixMessage(context.error, "arg #" + std::to_string(i) + ": ");
        }
        return false;
    }
    return true;
}

bool FormulaCompiler::compileIntrinsicCall(
                                const CompileContext                     &context,
                                unsigned                                  id,
                                const std::pmr::vector<syntax::Argument> &arguments)
{
    const IntrinsicRecord &record  = IntrinsicTable::record(id);
    const CompileEnvironment &environment = *context.environment;
    CompiledArguments compiled(syntax::allocatorOf(environment.allocator));
    if (!compileIntrinsicArguments(context, arguments, &compiled)) {
        prefixMessage(context.error, std::string(record.name) + ": ");
        return false;
    }
    // Declared outside the if so that scopes made here stay alive through compileIntrinsic, which
    // gets them by pointer. Contexts built by compile carry null scopes and so get a fresh set;
    // scopes passed in by another caller are used as they are.
    std::optional<LocalScopes> fresh;
    LocalScopes *scopes = context.scopes;
    if (!scopes) {
        scopes = &fresh.emplace(environment.allocator);
    }
    if (IntrinsicUtil::compileIntrinsic(context.output, scopes, id,
                                        std::move(compiled), environment.runtime,
                                        environment.allocator)) {
        return true;
    }
    // An error value in the output explains the failure better than the general text, so it is
    // printed into the message. It must be read before anything else is written to the output. The
    // row's name is not put in front here, as it is for a failed argument.
    if (context.output->holdsValueOfKind(ryhzx::Value::e_ERROR)) {
        setError(context, printedValue(context.output->value()));
    }
    else {
        setError(context, "intrinsic compile failed");
    }
    return false;
}

}  // namespace ryhqiv
