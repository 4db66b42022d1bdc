/*
 * Compiles expressions over named columns and answers their values for one current record at a
 * time. Expressions go into a base set, setColumns binds and compiles them, and evaluation then
 * calls back here: names through resolveVariable and resolveFunction, cells through readColumn. A
 * cell is taken straight from table storage where the record's table allows it, and through the
 * record's own read otherwise. Getters that need the record look at d_record_p when they are
 * called, so they follow a change of record without compiling again. Worksheet formulas come in
 * the other way, through column.
 */
#include <tuzr_recordexpressionsetjatimpl.h>

#include <tuzr_localfunctions.h>
#include <tuzr_recordexpressionrecord.h>
#include <tuzr_singlesourceadapter.h>

#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>

#include <ryhqiv_constant.h>
#include <ryhqiv_functionvariable.h>
#include <ryhqiv_neighborhood.h>
#include <ryhqiv_singlesource.h>
#include <ryhzx_valuetodatumutil.h>
#include <ryhzx_value.h>
#include <rywqiv_namespace.h>

#include <jatw_expressionhandle.h>
#include <jatx_valueprint.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>
#include <kyrma_defaultallocator.h>
#include <mefma_taggedallocatorutil.h>

#include <algorithm>
#include <sstream>

namespace tuzr {
namespace {

KIVL_LOG_SET_CATEGORY("JAT.TUZR");

const int k_NAME_ERROR = 6;

// Only ASCII letters change; digits, punctuation and bytes of multi-byte characters compare as
// they are, whatever the locale.
char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

std::string printed(const kemd::Datum &value)
{
    std::ostringstream out;
    jatx::ValuePrint::print(out, value);
    return out.str();
}

// A trace step of a traced expression: (value, source text) after a
// step, (value) at the end; the value flows on unchanged.
void traceStep(kemd::Datum *args, int count, kyrma::Allocator *)
{
    KIVL_LOG_SET_CATEGORY("JAT.TRACE");
    if (count == 2) {
        KIVL_LOGF_TRACE("//%s\\ ==> %s", printed(args[1]).c_str(),
                        printed(args[0]).c_str());
    }
    else if (count >= 1) {
        KIVL_LOGF_TRACE("//END OF EXPRESSION\\ ==> %s", printed(args[0]).c_str());
    }
}

// The managed holder owns the converted value until release hands it to the caller, so nothing
// leaks if the conversion throws. The caller must free it through the same allocator.
kemd::Datum worksheetValue(const ryhzx::Value &value, kyrma::Allocator *allocator)
{
    kemd::ManagedDatum result(allocator);
    ryhzx::ValueToDatumUtil::toDatum(value, &result, false);
    return result.release();
}

// The member's own allocator when tagged allocation is on.
kyrma::Allocator *taggedFor(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

}  // close unnamed namespace

// Orders names by their upper-case form, so "Total" and "TOTAL" are one key; a name that is a
// prefix of another sorts first. Taking string views lets a lookup run without building a key
// string.
bool RecordExpressionSetJatImpl::CaselessLess::operator()(std::string_view lhs,
                                                          std::string_view rhs) const
{
    return std::lexicographical_compare(
        lhs.begin(), lhs.end(), rhs.begin(), rhs.end(),
        [](char a, char b) { return upper(a) < upper(b); });
}

// d_allocator_p is declared first because the members after it derive their allocators from it.
// The base set receives this while later members are still unbuilt, so it must not call back
// before construction ends.
RecordExpressionSetJatImpl::RecordExpressionSetJatImpl(
                        const int                               &namespaceId,
                        kyrma::ManagedPtr<tuzz::LumoEnvironment> environment,
                        RecordExpressionSetResolver             *resolver,
                        kyrma::Allocator                        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_environment(std::move(environment))
, d_namespaceId(namespaceId)
, d_baseSet(this, taggedFor(d_allocator_p, "d_baseSet"))
, d_numColumns(0)
, d_handles(taggedFor(d_allocator_p, "d_handles"))
, d_namedHandles(taggedFor(d_allocator_p, "d_namedHandles"))
, d_variableMap(taggedFor(d_allocator_p, "d_variableMap"))
, d_record_p(nullptr)
, d_basicTable_p(nullptr)
, d_resolver_p(resolver)
, d_localResolver(taggedFor(d_allocator_p, "d_localResolver"))
, d_tracing(false)
{
    // The base set's record is this set: its columns come straight from
    // the current record.
    d_baseSet.setColumnReader(&readColumn, this);
}

// Adapters and handles were built by placement new in memory of d_allocator_p, so each is
// destroyed by hand and its memory returned there. This runs before the members are destroyed,
// while the base set and the environment still exist. d_namedHandles only repeats pointers owned
// by d_handles and is not walked.
RecordExpressionSetJatImpl::~RecordExpressionSetJatImpl()
{
    for (auto &entry : d_variableMap) {
        entry.second->~SingleSourceAdapter();
        d_allocator_p->deallocate(entry.second);
    }
    for (Handle *handle : d_handles) {
        handle->~Handle();
        d_allocator_p->deallocate(handle);
    }
}

// Copies the pieces between the markers: for "a[.]b" the marker is found at 1, "a" is appended,
// the search goes on from 4, and "b" follows as the tail, giving "ab". Text without a marker is
// returned as a plain copy and logs nothing.
std::string RecordExpressionSetJatImpl::stripDeprecatedSyntax(std::string_view text)
{
    static const std::string_view k_DEPRECATED = "[.]";
    if (text.find(k_DEPRECATED) == std::string_view::npos) {
        return std::string(text);
    }
    // The view need not end in NUL, which the %s format requires.
    const std::string whole(text);
    KIVL_LOGF_WARN("Expression contains deprecated [.] usage:\n'%s'", whole.c_str());
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(k_DEPRECATED, from)) != std::string_view::npos;
         from = at + k_DEPRECATED.size()) {
        result.append(text.substr(from, at - from));
    }
    result.append(text.substr(from));
    return result;
}

// Prints the text up to each error in pieces of 200 characters, so that long expressions stay
// readable. For position 450 two pieces are logged, leaving rest at 400 and position at 50; the
// last line then shows 50 characters, the marker and the remaining text. A position of exactly 200
// needs no separate piece.
void RecordExpressionSetJatImpl::logExpressionErrors(std::string_view         text,
                                                     const jatx::ParseErrors &errors)
{
    const std::string whole(text);  // NUL-terminated for the formats
    KIVL_LOGF_ERROR("Expression contains errors:");
    for (const jatx::ParseError &error : errors) {
        // A position past the text (or before it) is clamped: the marker
        // never reads outside the text.
        std::size_t position = std::size_t(
            std::clamp<std::int64_t>(error.position, 0, std::int64_t(whole.size())));
        const char *rest = whole.c_str();
        while (position > 200) {
            KIVL_LOGF_ERROR("  %.200s...", rest);
            rest += 200;
            position -= 200;
        }
        const std::string message(error.message);
        KIVL_LOGF_ERROR("  %.*s[*** %s -->]%s", int(position), rest,
                        message.c_str(), rest + position);
    }
}

// Adds the expression to the base set and wraps it in a handle that this set owns. Null text
// counts as empty. Nothing is compiled by this method itself, so errors in the text are not
// reported here.
RecordExpressionSetJatImpl::Handle *
RecordExpressionSetJatImpl::addExpression(const char *text, const char *name)
{
    const std::string compiled = stripDeprecatedSyntax(text ? text : "");
    jatw::ExpressionHandle *base
        = d_tracing ? d_baseSet.addExpression(compiled, &traceStep)
                    : d_baseSet.addExpression(compiled);
    // The name is registered by index, and the new expression is the last one: the third added has
    // index 2. No other expression may be added between these two steps.
    if (name) {
        d_baseSet.registerName(name, jatw::ExpressionSet::e_EXPRESSION,
                               d_baseSet.numExpressions() - 1);
    }
    void   *memory = d_allocator_p->allocate(sizeof(Handle));
    // The handle gets the stripped text, the same that the base set compiles, so that error
    // positions fit it when setColumns logs them.
    Handle *handle = new (memory) Handle(compiled, base, &d_baseSet, d_allocator_p);
    d_handles.push_back(handle);
    if (name) {
        // Adding a name again points it at the newer handle, while the older handle stays in
        // d_handles and remains valid. The map keeps the first spelling as its key.
        auto found = d_namedHandles.find(std::string_view(name));
        if (found != d_namedHandles.end()) {
            found->second = handle;
        }
        else {
            d_namedHandles.emplace(std::pmr::string(name, d_allocator_p), handle);
        }
    }
    return handle;
}

RecordExpressionSetJatImpl::Handle *
RecordExpressionSetJatImpl::namedHandle(std::string_view name) const
{
    auto found = d_namedHandles.find(name);
    return found == d_namedHandles.end() ? nullptr : found->second;
}

// The views borrow from names, which therefore has to stay unchanged for the length of the call.
void RecordExpressionSetJatImpl::setColumns(const std::vector<std::string> &names)
{
    const std::vector<std::string_view> views(names.begin(), names.end());
    setColumns(std::span<const std::string_view>(views));
}

// The order matters: updateRecordCells limits the cells by d_numColumns, so the count is updated
// first, and the errors and column lists of the handles are taken only after bind has compiled
// against the new names.
void RecordExpressionSetJatImpl::setColumns(std::span<const std::string_view> names)
{
    d_baseSet.setColumns(names);
    d_numColumns = int(names.size());
    updateRecordCells();  // fewer columns read in place, or more
    d_baseSet.bind();
    for (Handle *handle : d_handles) {
        if (!handle->handle()->evaluator().errors().empty()) {
            logExpressionErrors(handle->text(), handle->handle()->evaluator().errors());
        }
        handle->updateColumns();
    }
}

// The accessor is copied into the getter, but d_record_p is read at each call, so the value
// belongs to the record current then. With no record set the accessor receives null.
void RecordExpressionSetJatImpl::addVariable(std::string_view      name,
                                             const RecordAccessor &accessor)
{
    d_baseSet.addNamedValue(name, [this, accessor](kyrma::Allocator *allocator) {
        kemd::ManagedDatum result(allocator);
        accessor(&result, d_record_p);
        return result.release();
    });
}

// Adapts the function to the base set's calling form: the arguments are put into managed values, a
// call without arguments passes a null array, and the current record is looked up at call time.
// The answer is returned in args[0], even when count is 0.
void RecordExpressionSetJatImpl::setGroupPathFunction(const GroupPathFunction &function)
{
    d_baseSet.addGroupPathFunction(
        [this, function](kemd::Datum *args, int count, kyrma::Allocator *allocator) {
            std::pmr::vector<kemd::ManagedDatum> arguments(allocator);
            arguments.reserve(std::size_t(count));
            for (int i = 0; i < count; ++i) {
                arguments.emplace_back(allocator);
                arguments.back().assign(args[i]);
            }
            kemd::ManagedDatum result(allocator);
            function(&result, d_record_p,
                     arguments.empty() ? nullptr : arguments.data(),
                     unsigned(count));
            args[0] = result.release();
        });
}

// A null pointer here means that the cell can't be read in place and the caller must go another
// way; a cell holding a null value comes back as a pointer to that value. The record's table is
// compared again because the record may have moved to another table since it was made current. The
// unsigned comparison also turns away negative indices, as -1 becomes the largest unsigned value.
inline const kemd::Datum *RecordExpressionSetJatImpl::basicCell(int index) const
{
    // A basic table is known only while a record is current.
    if (d_basicTable_p && unsigned(index) < unsigned(d_numColumns)
        && d_record_p->rowTable() == d_basicTable_p) {
        const auto *table = static_cast<const tukb::BasicTable *>(d_basicTable_p);
        if (!d_record_p->readsChecked()) {
            return &table->storedValue(d_record_p->tableRow(), index);
        }
        // A failed checked read reads as null (the record's own answer).
        static const kemd::Datum s_null = kemd::Datum::createNull();
        const kemd::Datum *value = table->storedValueChecked(d_record_p->tableRow(), index);
        return value ? value : &s_null;
    }
    if (d_storageBase_p) {
        return storageBaseCell(index);
    }
    return nullptr;
}

inline const kemd::Datum *RecordExpressionSetJatImpl::storageBaseCell(int index) const
{
    // The view reads a base column's cell as the base's, counting the read
    // for itself and (the base's read) for the base; a checked read of a
    // row outside gives nothing and counts nothing.
    const tukb::BasicTable *base = d_storageBase_p;
    if (unsigned(index) >= unsigned(d_numColumns) || d_record_p->rowTable() != d_storageView_p) {
        return nullptr;
    }
    const int          row   = d_record_p->tableRow();
    const kemd::Datum *cells = nullptr;
    // The row's cell count is 0 for a row outside the base, so this one test covers both row and
    // column. With a base of 3 columns under a view of 5, indices 0 to 2 are read here, and 3 and
    // 4 go back to the record.
    if (unsigned(index) < unsigned(base->rowCells(&cells, row))) {
        tukp::TableStatistics::add(d_storageReads_p, 1);
        tukp::TableStatistics::add(base->readCounter(), 1);
        return cells + index;
    }
    if (d_record_p->readsChecked() && unsigned(row) >= unsigned(base->numRows())) {
        static const kemd::Datum s_null = kemd::Datum::createNull();
        return &s_null;
    }
    return nullptr;  // an own column of the view
}

inline kemd::Datum RecordExpressionSetJatImpl::cell(int               index,
                                                    kyrma::Allocator *allocator) const
{
    // Without a record or a valid column the answer is an error value, which keeps
    // d_record_p->read below from being reached with either.
    if (!d_record_p || index < 0 || index >= d_numColumns) {
        return kemd::Datum::createError(4, {}, allocator);
    }
    if (const kemd::Datum *value = basicCell(index)) {
        return *value;
    }
    kemd::ManagedDatum scratch(allocator);
    const kemd::Datum &value = d_record_p->read(&scratch, index);
    // A value in the scratch holder moves to the caller (the evaluation
    // allocator owns it); one in the record's storage is shared.
    return &value == &scratch.datum() ? scratch.release() : value;
}

kemd::Datum *RecordExpressionSetJatImpl::at(kemd::Datum      *result,
                                            int               index,
                                            kyrma::Allocator *allocator) const
{
    *result = cell(index, allocator);
    return result;
}

kemd::Datum RecordExpressionSetJatImpl::readColumn(const void       *set,
                                                   int               index,
                                                   kyrma::Allocator *allocator)
{
    // A basic table's cell without a frame: everything else out of line.
    const RecordExpressionSetJatImpl &self =
        *static_cast<const RecordExpressionSetJatImpl *>(set);
    // The base set can be reading another record, or fewer columns than this set has; both cases
    // go to readOtherColumn. A negative index passes this test but is refused inside basicCell.
    if (self.d_baseSet.record() == &self && index < self.d_baseSet.recordSize()) {
        if (const kemd::Datum *value = self.basicCell(index)) {
            return *value;
        }
    }
    return readOtherColumn(set, index, allocator);
}

kemd::Datum RecordExpressionSetJatImpl::readOtherColumn(const void       *set,
                                                        int               index,
                                                        kyrma::Allocator *allocator)
{
    const RecordExpressionSetJatImpl &self =
        *static_cast<const RecordExpressionSetJatImpl *>(set);
    const jatw::ExpressionSet &base = self.d_baseSet;
    // The base set's own reader takes the base set as its context, not this object, hence &base.
    if (base.record() != &self || index >= base.recordSize()) {
        // Another record, or the base set's "#N/A!".
        return jatw::ExpressionSet::readColumn(&base, index, allocator);
    }
    return self.cell(index, allocator);
}

// Keys are lowered because d_variableMap compares exactly: "Total" and "TOTAL" both become "total"
// and share one adapter. The result is kept even when the name does not resolve, so later calls
// return the same adapter without resolving again.
rywqiv::Variable *RecordExpressionSetJatImpl::column(std::string_view name)
{
    std::pmr::string key(name, d_allocator_p);
    for (char &c : key) {
        c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    auto found = d_variableMap.find(key);
    if (found != d_variableMap.end()) {
        return found->second;
    }
    jatx::VariableGetter getter;
    if (d_baseSet.resolveVariable(&getter, key.c_str()) != e_RESOLVED) {
        getter = nullptr;
    }
    // Owned by this set: the destructor destroys the adapter and returns the memory to
    // d_allocator_p.
    void *memory = d_allocator_p->allocate(sizeof(SingleSourceAdapter));
    auto *adapter = new (memory)
        SingleSourceAdapter(getter, d_environment.get(), d_allocator_p);
    d_variableMap.emplace(std::move(key), adapter);
    return adapter;
}

// Without an environment no worksheet name exists, and both resolve methods go on to their next
// source.
rywqiv::Variable *RecordExpressionSetJatImpl::lookupWorksheet(std::string_view name) const
{
    if (!d_environment) {
        return nullptr;
    }
    return d_environment->neighborhood().namespaces().lookupVariable(
                                                      d_namespaceId, {}, name);
}

// Worksheet names come before the record resolver. The getters keep a pointer to the variable and
// convert its value at each read, so the variable has to outlive them.
int RecordExpressionSetJatImpl::resolveVariable(jatx::VariableGetter *getter,
                                                const char           *name)
{
    if (rywqiv::Variable *variable = lookupWorksheet(name)) {
        if (auto *source = dynamic_cast<ryhqiv::SingleSource *>(variable)) {
            *getter = [source](kyrma::Allocator *allocator) {
                ryhzx::Value value;
                source->value(&value);
                return worksheetValue(value, allocator);
            };
            return e_RESOLVED;
        }
        if (auto *constant = dynamic_cast<ryhqiv::Constant *>(variable)) {
            *getter = [constant](kyrma::Allocator *allocator) {
                return worksheetValue(constant->value(), allocator);
            };
            return e_RESOLVED;
        }
        // A worksheet name of another kind ends the search here, so the resolver is not asked for
        // the same name.
        KIVL_LOGF_ERROR("Unexpected name type: $(%s)", name);
        return e_NOT_FOUND;
    }
    RecordAccessor accessor;
    if (d_resolver_p && d_resolver_p->resolve(&accessor, name)) {
        *getter = [this, accessor](kyrma::Allocator *allocator) {
            kemd::ManagedDatum result(allocator);
            accessor(&result, d_record_p);
            return result.release();
        };
        return e_RESOLVED;
    }
    *getter = [undefined = std::string(name)](kyrma::Allocator *allocator) {
        // An undefined name still resolves, so its expression compiles and the error shows only
        // when the name is read. The getter holds its own copy of the name, as the caller's text
        // may be gone by then.
        KIVL_LOGF_ERROR("Undefined name accessed: $(%s)", undefined.c_str());
        return kemd::Datum::createError(k_NAME_ERROR, {}, allocator);
    };
    return e_RESOLVED;
}

int RecordExpressionSetJatImpl::resolveFunction(jatx::FunctionHandler *handler,
                                                const char            *name,
                                                int                    count)
{
    // Unlike in resolveVariable, a worksheet name that is not a function does not end the search:
    // the local functions are tried next.
    if (rywqiv::Variable *variable = lookupWorksheet(name)) {
        if (auto *function = dynamic_cast<ryhqiv::FunctionVariable *>(variable)) {
            // Only too few arguments are refused: with an arity of 2, one argument is a mismatch,
            // while three are passed on.
            if (count < function->arity()) {
                return e_ARITY_MISMATCH;
            }
            *handler = [function](kemd::Datum *args, int n, kyrma::Allocator *allocator) {
                // The language's own strings go as plain string references.
                std::pmr::vector<kemd::Datum> arguments(args, args + n, allocator);
                // Only text held in another form than e_STRING is replaced, in the copied list;
                // the references must not be used after the storage of the original arguments
                // ends.
                for (kemd::Datum &argument : arguments) {
                    if (jatx::ValueUtil::isText(argument)
                        && argument.type() != kemd::Datum::e_STRING) {
                        argument = kemd::Datum::createStringRef(
                            jatx::ValueUtil::stringValue(argument), allocator);
                    }
                }
                kemd::ManagedDatum result(allocator);
                function->evaluate(&result, arguments.data(), arguments.size());
                args[0] = result.release();
            };
            return e_RESOLVED;
        }
    }
    // The local functions enter their table at the first function name
    // looked up there, so that a set of column reads never fills it; the
    // environment's clock is the one it was made with.
    if (!d_localInstalled) {
        LocalFunctions::install(&d_localResolver,
                                d_environment
                                    ? d_environment->neighborhood().currentTimeVariable()
                                    : nullptr);
        d_localInstalled = true;
    }
    return d_localResolver.resolveFunction(handler, name, count);
}

}  // namespace tuzr
