/*
 * Owns a group of expressions and is the resolver they bind through, so that an expression can
 * read a cell of the current record, another expression's value, a named value or whatever a
 * parent resolver knows. Adding an expression or changing the columns or their reader sets
 * `d_rebind`; `bind` must then run before values are read, and it leaves the handles dirty.
 * Resolving, collecting names and reading by key all look names up through `findName`, which tries
 * the registered names first and column letters second.
 */
#include <jatw_expressionset.h>

#include <jatx_evaluator.h>
#include <jatx_program.h>
#include <jatx_sequence.h>
#include <jatx_simpleresolver.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemb_stringutil.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <new>

namespace jatw {
namespace {

const char k_GROUP_PATH[] = "GroupPath";

// Folds ASCII letters only and leaves other bytes as they are, whatever the locale. Registering
// and looking up both fold through here, which is what makes the name table caseless: "Price" and
// "pRICE" share the key "PRICE".
std::pmr::string upperCase(std::string_view name, kyrma::Allocator *allocator)
{
    std::pmr::string result(name, allocator);
    for (char &c : result) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return result;
}

// The number of a column letter: 1 to 26 for A to Z in either case, 0 for
// anything else.
int letterNumber(char c)
{
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 1;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 1;
    }
    return 0;
}

// The column `name` stands for by its letters, -1 for none.
int columnByLetters(std::string_view name)
{
    // "@" takes column 0, so the letters start at 1: "A" is the second column, not the first.
    if (name == "@") {
        return 0;
    }
    if (name.size() == 1) {
        const int n = letterNumber(name[0]);
        return n ? n : -1;
    }
    if (name.size() == 2) {
        const int first = letterNumber(name[0]), second = letterNumber(name[1]);
        // Two letters carry on where one stops: "Z" is 26, "AA" is 1 * 26 + 1 = 27 and "ZZ" is 26
        // * 26 + 26 = 702. Since `letterNumber` gives 0 for a character that is no letter, "A1"
        // yields -1.
        return first && second ? first * 26 + second : -1;
    }
    return -1;
}

bool caselessLess(const char *a, const char *b)
{
    return kemb::StringUtil::lowerCaseCmpCString(a, b) < 0;
}

bool caselessEqual(const char *a, const char *b)
{
    return kemb::StringUtil::areEqualCaseless(a, b);
}

}  // close unnamed namespace

ExpressionSet::ExpressionSet(jatx::Resolver *parent, kyrma::Allocator *basicAllocator)
: d_rebind(false)
, d_sharesPrograms(false)
, d_marks(0)
, d_columnCount(0)
, d_handles(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_groupPathFunctions(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_namedValues(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_names(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_parent_p(parent)
, d_builtins_p(&jatx::SimpleResolver::defaultResolver())
, d_record_p(nullptr)
, d_recordSize(0)
, d_recordStamp(1)
, d_columnReader(nullptr)
, d_columnReaderContext(nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    d_names.max_load_factor(1.0);
}

ExpressionSet::~ExpressionSet() = default;

void ExpressionSet::makeRoomForOneHandle()
{
    // Doubling, as a push would: room made for exactly one more handle was
    // a copy of the list and an allocation for every expression added.
    if (d_handles.size() == d_handles.capacity()) {
        d_handles.reserve(d_handles.empty() ? 4 : 2 * d_handles.size());
    }
}

ExpressionHandle *ExpressionSet::appendHandle(kyrma::ManagedPtr<ExpressionHandle> handle)
{
    // The handle now compares against the set's count, so moving `d_marks` once makes every handle
    // of the set dirty without visiting them.
    handle->followMarks(&d_marks);
    d_handles.push_back(std::move(handle));
    // The new handle has no bindings yet. The flag covers the whole set, so the next `bind` binds
    // the older handles again too.
    d_rebind = true;
    // The list holds owning pointers, so the handle itself stays where it is when the list grows,
    // and the returned address remains good.
    return d_handles.back().get();
}

ExpressionHandle *ExpressionSet::addExpression(std::string_view text)
{
    makeRoomForOneHandle();  // nothing leaks past here
    kyrma::ManagedPtr<ExpressionHandle> handle =
        d_sharesPrograms
            ? kyrma::ManagedPtrUtil::make<ExpressionHandle>(
                  d_allocator_p, text, ExpressionHandle::SharedProgram(), d_allocator_p)
            : kyrma::ManagedPtrUtil::make<ExpressionHandle>(d_allocator_p, text,
                                                            d_allocator_p);
    return appendHandle(std::move(handle));
}

ExpressionHandle *ExpressionSet::addExpression(std::string_view             text,
                                               const jatx::FunctionHandler &trace)
{
    // `d_sharesPrograms` is not consulted here: a traced handle is compiled with its trace calls
    // in it and does not use the shared program for the text.
    makeRoomForOneHandle();
    kyrma::ManagedPtr<ExpressionHandle> handle =
        kyrma::ManagedPtrUtil::make<ExpressionHandle>(d_allocator_p, text,
                                                      trace, d_allocator_p);
    return appendHandle(std::move(handle));
}

void ExpressionSet::registerName(std::string_view name, int kind, int index)
{
    // The first registration of a name wins and a later one is ignored. Columns "Price" and
    // "PRICE" leave one entry, with index 0; the second column can still be reached by its letter,
    // "A", unless that is itself a registered name.
    d_names.try_emplace(upperCase(name, d_allocator_p),
                        Entry{std::int32_t(kind), std::int32_t(index)});
}

void ExpressionSet::setColumns(std::span<const std::string_view> names)
{
    // The old columns must go first, because `registerName` would keep their old indexes for names
    // that appear again. Entries of other kinds stay, and win over a new column of the same name.
    std::erase_if(d_names, [](const NameTable::value_type &entry) {
        return entry.second.kind == e_COLUMN;
    });
    for (std::size_t i = 0; i < names.size(); ++i) {
        registerName(names[i], e_COLUMN, int(i));
    }
    d_columnCount = std::int32_t(names.size());
    // Bound column readers carry an index into the old list, so they have to be resolved again.
    d_rebind      = true;
}

void ExpressionSet::addGroupPathFunction(const jatx::FunctionHandler &function)
{
    d_groupPathFunctions.push_back(function);
    registerName(k_GROUP_PATH, e_GROUP_PATH, int(d_groupPathFunctions.size()) - 1);
}

void ExpressionSet::setColumnReader(jatx::VariableReader::Function reader,
                                    const void                    *context)
{
    // `resolveVariable` copies the reader and its context into each column getter, so expressions
    // already bound go on using the old pair until they are bound again.
    d_columnReader        = reader;
    d_columnReaderContext = context;
    d_rebind              = true;
}

void ExpressionSet::addNamedValue(std::string_view            name,
                                  const jatx::VariableGetter &getter)
{
    d_namedValues.push_back(getter);
    registerName(name, e_NAMED_VALUE, int(d_namedValues.size()) - 1);
}

bool ExpressionSet::findName(std::string_view name, int *kind, int *index) const
{
    // Registered names come first, so a column or expression named "B" hides the letter B.
    const NameTable::const_iterator found =
        d_names.find(upperCase(name, d_allocator_p));
    if (found != d_names.end()) {
        *kind  = found->second.kind;
        *index = found->second.index;
        return true;
    }
    const int column = columnByLetters(name);
    // Letters reach existing columns only. With three columns "@", "A" and "B" give 0, 1 and 2,
    // while "C" gives 3 and is not found; `kind` and `index` are then left unset, so callers must
    // test the result before reading them.
    if (column < 0 || column >= d_columnCount) {
        return false;
    }
    *kind  = e_COLUMN;
    *index = column;
    return true;
}

void ExpressionSet::bind()
{
    if (!d_rebind) {
        return;
    }
    // The order of the handles does not matter: `resolveVariable` answers a reference to another
    // expression with a getter and runs nothing, so a handle may name one that is bound later in
    // this loop.
    for (const kyrma::ManagedPtr<ExpressionHandle> &handle : d_handles) {
        jatx::Resolver *resolver = this;
        if (ExpressionHandle::TracerResolver *tracer = handle->tracer()) {
            // Must come before the binding below: without a wrapped resolver the tracer answers
            // "not found" for every name but its own.
            tracer->setResolver(this);
            resolver = tracer;
        }
        handle->evaluator().bind(resolver);  // failures stay in the evaluator
        // The cached value came from the earlier bindings, if there were any, so the next read has
        // to run the expression again.
        handle->setDirty();
    }
    d_rebind = false;
}

void ExpressionSet::setRecord(const jatx::Sequence *record)
{
    // A null record counts as one of size 0, so that the size test in `column` also covers having
    // no record.
    setRecord(record, record ? record->size() : 0);
}


kemd::Datum ExpressionSet::column(int index, kyrma::Allocator *allocator) const
{
    // `d_record_p` is used only past this test. For a record of two cells, column 2 of a wider
    // column list answers the `e_NA` error instead of being read.
    if (index >= d_recordSize) {  // no record, or a shorter one
        return jatx::ValueUtil::makeError(jatx::Value::e_NA);
    }
    kemd::Datum value;
    d_record_p->at(&value, index, allocator);
    return value;
}

// The reader `resolveVariable` binds when the owner has set none; `set` is the `this` given there.
// A record that exposes its elements is read directly, without the call to `at`; otherwise, or
// when the record is too short, `column` answers.
kemd::Datum ExpressionSet::readColumn(const void       *set,
                                      int               index,
                                      kyrma::Allocator *allocator)
{
    const ExpressionSet &self = *static_cast<const ExpressionSet *>(set);
    if (index < self.d_recordSize) {
        if (const kemd::Datum *elements = self.d_record_p->elementsInPlace()) {
            return elements[index];
        }
    }
    return self.column(index, allocator);
}

// Walks the variables of `program` and, depth first, those of each expression it names, then its
// functions. A `kind` of 0 takes names of every kind. An expression's own name is listed only if
// its kind is wanted, but its program is walked whatever `kind` is.
void ExpressionSet::collectNames(Names                  *names,
                                 const jatx::Program    &program,
                                 int                     kind,
                                 std::pmr::vector<bool> *visited,
                                 const jatx::Evaluator  &start)
{
    for (const jatx::ProgramReference &reference : program.variables) {
        const char *name = program.name(reference);
        int         found, index;
        if (!findName(name, &found, &index)) {
            // A name the set does not know is reported as `e_UNKNOWN` even if the parent would
            // resolve it, since the parent is not asked.
            found = e_UNKNOWN;
        }
        if (kind == 0 || found == kind) {
            names->push_back(name);
        }
        if (found == e_EXPRESSION && index >= 0 && index < numExpressions()
            && visited->size() != d_handles.size()) {
            // Made at the first expression named: most programs name
            // none, and every handle bound asks for its names.
            visited->assign(d_handles.size(), false);
            for (std::size_t i = 0; i < d_handles.size(); ++i) {
                // Matched by address, as the caller passes an evaluator and not an index. If it
                // belongs to no handle of the set, nothing is marked.
                if (&d_handles[i]->evaluator() == &start) {
                    (*visited)[i] = true;
                }
            }
        }
        if (found == e_EXPRESSION && index >= 0 && index < numExpressions()
            && !(*visited)[std::size_t(index)]) {
            (*visited)[std::size_t(index)] = true;
            // Marked above before going down, so a cycle ends: starting at expression 0, which
            // names 1, which names 0 again, the walk visits 1 and does not return into 0. A handle
            // without a program adds nothing beyond its name.
            if (const jatx::Program *other = d_handles[index]->evaluator().program()) {
                collectNames(names, *other, kind, visited, start);
            }
        }
    }
    if (kind != 0 && kind != e_FUNCTION && kind != e_GROUP_PATH) {
        return;
    }
    for (const jatx::ProgramReference &reference : program.functions) {
        const char           *name = program.name(reference);
        jatx::FunctionHandler handler;
        // For `e_GROUP_PATH` a function is listed when the built-ins do not resolve it with this
        // many arguments. A built-in name called with a count it does not accept is therefore
        // listed too.
        if (kind != e_GROUP_PATH
            || d_builtins_p->resolveFunction(&handler, name, reference.arity)
                   != e_RESOLVED) {
            names->push_back(name);
        }
    }
}

void ExpressionSet::referencedNames(Names                 *names,
                                    const jatx::Evaluator &evaluator,
                                    int                    kind)
{
    names->clear();
    const jatx::Program *program = evaluator.program();
    if (!program) {
        return;
    }
    // Each expression once per call, so that a cycle ends; the handle of
    // `evaluator`, when it is one of the set's, counts as visited.
    std::pmr::vector<bool> visited(d_allocator_p);
    collectNames(names, *program, kind, &visited, evaluator);
    if (names->size() > 1) {  // a sort of one name would still take a buffer
        std::stable_sort(names->begin(), names->end(), &caselessLess);
    }
    // `std::unique` drops only neighbors, so it relies on the caseless sort above. The sort being
    // stable, the spelling met first survives: "price", "A", "Price" become "A", "price".
    names->erase(std::unique(names->begin(), names->end(), &caselessEqual),
                 names->end());
}

int ExpressionSet::resolveVariable(jatx::VariableGetter *getter, const char *name)
{
    int kind, index;
    if (findName(name, &kind, &index)) {
        switch (kind) {
          case e_COLUMN:
            // The owner's reader may be given cells to read in place.
            *getter = d_columnReader
                          ? jatx::VariableReader{d_columnReader, d_columnReaderContext,
                                                 index, &d_recordCells}
                          : jatx::VariableReader{&readColumn, this, index};
            // Resolved even when there is no record. `readColumn` fetches the record at each read,
            // so a binding made through it lasts from one record to the next.
            return e_RESOLVED;
          case e_EXPRESSION:
            // `registerName` accepts any index, so it is checked here. An entry that points past
            // the list is passed on to the parent like an unknown name.
            if (index >= 0 && index < numExpressions()) {
                *getter = d_handles[index]->valueGetter();
                return e_RESOLVED;
            }
            break;
          case e_NAMED_VALUE:
            if (index >= 0 && index < int(d_namedValues.size())) {
                *getter = d_namedValues[index];
                return e_RESOLVED;
            }
            break;
          // A name registered for a function, such as the group path, is no variable, so the
          // parent is asked for it.
          default:
            break;
        }
    }
    return d_parent_p ? d_parent_p->resolveVariable(getter, name) : e_NOT_FOUND;
}

int ExpressionSet::resolveFunction(jatx::FunctionHandler *handler,
                                   const char            *name,
                                   int                    count)
{
    int kind, index;
    if (findName(name, &kind, &index) && kind == e_GROUP_PATH && index >= 0
        && index < int(d_groupPathFunctions.size())) {
        *handler = d_groupPathFunctions[index];
        return e_RESOLVED;
    }
    // Asked before the built-ins, so a parent can replace one of them. Any answer but
    // `e_RESOLVED`, a refused argument count included, falls through, and the caller then gets the
    // answer of the built-ins.
    if (d_parent_p && d_parent_p->resolveFunction(handler, name, count) == e_RESOLVED) {
        return e_RESOLVED;
    }
    return d_builtins_p->resolveFunction(handler, name, count);
}

void ExpressionSet::get(kemd::Datum      *result,
                        std::string_view  key,
                        kyrma::Allocator *allocator) const
{
    // `kind` is read only once `findName` has set it. Keys work by name or letter, but for columns
    // alone: the name of an expression or a named value answers `e_NA`, as an unknown key does.
    int kind, index;
    *result = findName(key, &kind, &index) && kind == e_COLUMN
                  ? column(index, allocator)
                  : jatx::ValueUtil::makeError(jatx::Value::e_NA);
}

void ExpressionSet::entries(Entries *entries, kyrma::Allocator *allocator) const
{
    entries->clear();
    // An upper bound, since columns whose names differ only in case share one table entry. The
    // entries come in the table's order, not in column order, and carry the upper-case names.
    entries->reserve(std::size_t(d_columnCount));
    for (const NameTable::value_type &entry : d_names) {
        if (entry.second.kind == e_COLUMN) {
            entries->push_back({entry.first, column(entry.second.index, allocator)});
        }
    }
}

int ExpressionSet::size() const
{
    return d_columnCount;
}

}  // namespace jatw
