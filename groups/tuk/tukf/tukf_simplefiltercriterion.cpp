/*
 * Tests a row by comparing two operands, each a constant or a column, with one of the operations
 * in a table. The constructors look up the comparison function once, by operation and case flag,
 * and evaluate() then fetches both values and calls it through the pointer. bind() resolves the
 * columns against a table, which lets evaluate() read cells directly and appendDependentColumns()
 * report them. Equality and hash both rest on the operands, the operation and the case flag.
 */
#include <tukf_simplefiltercriterion.h>

#include <tukf_filtercriterionutil.h>

#include <tukp_columnid.h>
#include <tukp_rowref.h>
#include <tukp_table.h>

#include <tukt_datumequalityvisitor.h>
#include <tukt_datumorderingvisitor.h>

#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <typeinfo>

namespace tukf {
namespace {

using kemd::Datum;
using Order = tukt::DatumOrderingVisitor;

// `tolower` of the "C" locale for every byte, whatever the process locale.
const std::array<unsigned char, 256> &lowerTable()
{
    // Built once, on first use; the language makes the initialization of a local static
    // thread-safe. Later calls only read the table.
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> values{};
        const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        for (int i = 0; i < 256; ++i) {
            // If the locale cannot be created, each byte maps to itself and lowerEqual() becomes
            // an exact comparison. Otherwise 'A' (65) maps to 'a' (97).
            values[i] = static_cast<unsigned char>(c ? tolower_l(i, c) : i);
        }
        if (c) {
            freelocale(c);
        }
        return values;
    }();
    return table;
}

bool bothStrings(const Datum &lhs, const Datum &rhs)
{
    return lhs.type() == Datum::e_STRING && rhs.type() == Datum::e_STRING;
}

// Both values must be strings, since theString() is called without a check; the callers test
// bothStrings() first. Only the sign of the result matters.
int caseless(const Datum &lhs, const Datum &rhs)
{
    const std::string_view l = lhs.theString(), r = rhs.theString();
    return kemb::StringUtil::lowerCaseCmp(l.data(), l.size(), r.data(),
                                          r.size());
}

bool lowerEqual(char l, char r)
{
    const auto &table = lowerTable();
    // The casts to unsigned char keep bytes of 128 and above from becoming negative indexes where
    // char is signed.
    return table[static_cast<unsigned char>(l)]
           == table[static_cast<unsigned char>(r)];
}

bool exactEqual(char l, char r) { return l == r; }

// ---- the case-sensitive column

bool equals(const Datum &l, const Datum &r)
{
    return tukt::DatumEqualityVisitor::areEqual(l, r);
}

bool notEqual(const Datum &l, const Datum &r)
{
    return !tukt::DatumEqualityVisitor::areEqual(l, r);
}

bool lessThan(const Datum &l, const Datum &r)
{
    Order::Result result;
    // The field less is read only after compare() has returned true. When it returns false this
    // operation rejects, and so does greaterThan().
    return Order::compare(result, l, r) && result.less;
}

bool lessThanEqual(const Datum &l, const Datum &r)
{
    Order::Result result;
    // The exact negation of greaterThan(): a false return from compare() counts as a match here.
    // greaterThanEqual() negates lessThan() in the same way.
    return !Order::compare(result, l, r) || result.less;
}

bool greaterThan(const Datum &l, const Datum &r)
{
    Order::Result result;
    return Order::compare(result, l, r) && !result.less;
}

bool greaterThanEqual(const Datum &l, const Datum &r)
{
    Order::Result result;
    return !Order::compare(result, l, r) || !result.less;
}

template <bool (*SAME)(char, char)>
bool startsWith(const Datum &l, const Datum &r)
{
    if (!bothStrings(l, r)) {
        return false;
    }
    const std::string_view text = l.theString(), prefix = r.theString();
    // The size test has to come first, because std::equal reads as many characters of the text as
    // the prefix has. An empty prefix matches every string.
    return prefix.size() <= text.size()
           && std::equal(prefix.begin(), prefix.end(), text.begin(), SAME);
}

template <bool (*SAME)(char, char)>
bool endsWith(const Datum &l, const Datum &r)
{
    if (!bothStrings(l, r)) {
        return false;
    }
    const std::string_view text = l.theString(), suffix = r.theString();
    // For "report.txt" and ".txt" the comparison starts at offset 10 - 4 = 6. The size test keeps
    // that offset from going below zero.
    return suffix.size() <= text.size()
           && std::equal(suffix.begin(), suffix.end(),
                         text.end() - suffix.size(), SAME);
}

template <bool (*SAME)(char, char)>
bool contains(const Datum &l, const Datum &r)
{
    if (!bothStrings(l, r)) {
        return false;
    }
    const std::string_view text = l.theString(), part = r.theString();
    if (part.size() > text.size()) {
        return false;
    }
    // std::search returns the start of the text for an empty part, and in an empty text that is
    // also end(). Without this test an empty part would not be found in an empty text.
    return part.empty()
           || std::search(text.begin(), text.end(), part.begin(), part.end(),
                          SAME)
                  != text.end();
}

// ---- the caseless column

bool equalsCaseless(const Datum &l, const Datum &r)
{
    // Case matters only between two strings; every other pair of values goes to the case-sensitive
    // function. The five functions below follow the same pattern.
    return bothStrings(l, r) ? caseless(l, r) == 0 : equals(l, r);
}

bool notEqualCaseless(const Datum &l, const Datum &r)
{
    return bothStrings(l, r) ? caseless(l, r) != 0 : notEqual(l, r);
}

bool lessThanCaseless(const Datum &l, const Datum &r)
{
    return bothStrings(l, r) ? caseless(l, r) < 0 : lessThan(l, r);
}

bool lessThanEqualCaseless(const Datum &l, const Datum &r)
{
    return bothStrings(l, r) ? caseless(l, r) <= 0 : lessThanEqual(l, r);
}

bool greaterThanCaseless(const Datum &l, const Datum &r)
{
    return bothStrings(l, r) ? caseless(l, r) > 0 : greaterThan(l, r);
}

bool greaterThanEqualCaseless(const Datum &l, const Datum &r)
{
    return bothStrings(l, r) ? caseless(l, r) >= 0 : greaterThanEqual(l, r);
}

// Stands in for an operation outside the table, so that the function pointer is never null and
// evaluate() can call it unchecked.
bool rejects(const Datum &, const Datum &) { return false; }

struct Entry {
    const char                       *name;
    SimpleFilterCriterion::Function caseSensitive;
    SimpleFilterCriterion::Function caseInsensitive;
};

// The value of the operation is the index into this table, so the rows must stay in the order of
// the Operation enumerators. The names are also what toDatum() writes, so renaming one changes the
// configuration.
const Entry k_OPERATIONS[] = {
    {"EQUALS", &equals, &equalsCaseless},
    {"NOT_EQUAL", &notEqual, &notEqualCaseless},
    {"LESS_THAN", &lessThan, &lessThanCaseless},
    {"LESS_THAN_EQUAL", &lessThanEqual, &lessThanEqualCaseless},
    {"GREATER_THAN", &greaterThan, &greaterThanCaseless},
    {"GREATER_THAN_EQUAL", &greaterThanEqual, &greaterThanEqualCaseless},
    {"STARTS_WITH", &startsWith<&exactEqual>, &startsWith<&lowerEqual>},
    {"ENDS_WITH", &endsWith<&exactEqual>, &endsWith<&lowerEqual>},
    {"CONTAINS", &contains<&exactEqual>, &contains<&lowerEqual>},
};

const int k_NUM_OPERATIONS = int(sizeof k_OPERATIONS / sizeof *k_OPERATIONS);

SimpleFilterCriterion::Function functionOf(int operation, bool caseSensitive)
{
    // With nine rows, 0 to 8 are valid; -1 or 9 gives the function that rejects.
    if (operation < 0 || operation >= k_NUM_OPERATIONS) {
        return &rejects;
    }
    const Entry &entry = k_OPERATIONS[operation];
    return caseSensitive ? entry.caseSensitive : entry.caseInsensitive;
}

}  // namespace

std::string_view SimpleFilterCriterion::operationName(int operation)
{
    if (operation < 0 || operation >= k_NUM_OPERATIONS) {
        return std::string_view();
    }
    // The view points at a string literal, so it stays valid for the whole run of the program.
    return k_OPERATIONS[operation].name;
}

SimpleFilterCriterion::SimpleFilterCriterion(
    Operation                  operation,
    const tukp::ColumnOrValue &lhOperand,
    const tukp::ColumnOrValue &rhOperand,
    bool                       caseSensitive,
    kyrma::Allocator          *basicAllocator)
: d_operation(operation)
, d_function(functionOf(operation, caseSensitive))
, d_caseSensitive(caseSensitive)
, d_lhOperand(lhOperand, basicAllocator)
, d_rhOperand(rhOperand, basicAllocator)
{
}

// The function is looked up again from the copied operation and flag, which gives the same pointer
// as in the original. The operands are copied with the new allocator.
SimpleFilterCriterion::SimpleFilterCriterion(
    const SimpleFilterCriterion &original,
    kyrma::Allocator            *basicAllocator)
: d_operation(original.d_operation)
, d_function(functionOf(original.d_operation, original.d_caseSensitive))
, d_caseSensitive(original.d_caseSensitive)
, d_lhOperand(original.d_lhOperand, basicAllocator)
, d_rhOperand(original.d_rhOperand, basicAllocator)
{
}

SimpleFilterCriterion::~SimpleFilterCriterion() = default;

void SimpleFilterCriterion::bind(const tukp::Table &table)
{
    FilterCriterionUtil::bindOperand(&d_lhOperand, table);
    FilterCriterionUtil::bindOperand(&d_rhOperand, table);
}

kyrma::ManagedPtr<FilterCriterion>
SimpleFilterCriterion::clone(kyrma::Allocator *allocator) const
{
    return kyrma::ManagedPtrUtil::make<SimpleFilterCriterion>(allocator, *this,
                                                              allocator);
}

void SimpleFilterCriterion::appendDependentColumns(
    std::pmr::vector<int> *columns) const
{
    // The left operand comes first. A column used on both sides is listed twice.
    FilterCriterionUtil::appendOperandColumn(d_lhOperand, columns);
    FilterCriterionUtil::appendOperandColumn(d_rhOperand, columns);
}

namespace {

// `operand.value(buffer, row)` for a fresh `buffer`, without the reset of
// a buffer that holds nothing yet: a constant is itself, a resolved column
// the table's cell.
inline const Datum *operandValue(const tukp::ColumnOrValue &operand,
                                 kemd::ManagedDatum        *buffer,
                                 const tukp::RowRef        &row)
{
    if (const Datum *constant = operand.constant()) {
        return constant;
    }
    const tukp::ColumnId *column = operand.column();
    // Reading the cell by its resolved index skips the general path; a column whose index is still
    // negative takes operand.value() below.
    if (column && column->resolvedIndex() >= 0) {
        return row.table->valuePtr(buffer, row.row, column->resolvedIndex());
    }
    return operand.value(buffer, row);
}

}  // namespace

bool SimpleFilterCriterion::evaluate(const tukp::RowRef &row) const
{
    // Each side has its own buffer because a value may live inside it: sharing one would let the
    // right value overwrite the left. Both must last until the function has returned.
    kemd::ManagedDatum lhBuffer, rhBuffer;
    const Datum *lhs = operandValue(d_lhOperand, &lhBuffer, row);
    // A missing value on either side lets the row pass, whatever the operation, even NOT_EQUAL. If
    // the left one is missing, the right one is not fetched.
    if (!lhs) {
        return true;
    }
    const Datum *rhs = operandValue(d_rhOperand, &rhBuffer, row);
    if (!rhs) {
        return true;
    }
    return d_function(*lhs, *rhs);
}

bool SimpleFilterCriterion::isEqual(const FilterCriterion &other) const
{
    // The cast gives null for a criterion of another class, which makes the two unequal. The
    // function pointer is not compared, since operation and flag determine it. Swapped operands
    // count as different.
    const SimpleFilterCriterion *simple =
        dynamic_cast<const SimpleFilterCriterion *>(&other);
    return simple && d_lhOperand == simple->d_lhOperand
           && d_rhOperand == simple->d_rhOperand
           && d_caseSensitive == simple->d_caseSensitive
           && d_operation == simple->d_operation;
}

std::uint32_t SimpleFilterCriterion::hash() const
{
    // Uses the same fields as isEqual(), so the two should change together. For columns 0 and 1,
    // operation 8 and case-sensitive matching the bytes are 00 00 00 00, 01 00 00 00, 08 00 00 00,
    // 01.
    kyrh::SpookyHasher hasher = FilterCriterionUtil::hasher();
    FilterCriterionUtil::hashAppendOperand(hasher, d_lhOperand);
    FilterCriterionUtil::hashAppendOperand(hasher, d_rhOperand);
    FilterCriterionUtil::appendInt(hasher, std::int32_t(d_operation));
    const unsigned char flag = d_caseSensitive ? 1 : 0;
    hasher.append(&flag, 1);
    return FilterCriterionUtil::finish(hasher);
}

void SimpleFilterCriterion::toDatum(kemd::ManagedDatum *result) const
{
    // Everything is made with the allocator of the result, because adopt() hands it the finished
    // map to free later.
    kyrma::Allocator     *allocator = result->allocator();
    kemd::DatumMapBuilder map(5, allocator);
    FilterCriterionUtil::pushOwned(
        &map, "type", FilterCriterionUtil::string("simple", allocator));
    FilterCriterionUtil::pushOwned(
        &map, "operation",
        FilterCriterionUtil::string(operationName(d_operation), allocator));
    FilterCriterionUtil::pushOwned(&map, "lh_operand",
                                   FilterCriterionUtil::operandDatum(d_lhOperand, allocator));
    FilterCriterionUtil::pushOwned(&map, "rh_operand",
                                   FilterCriterionUtil::operandDatum(d_rhOperand, allocator));
    // A boolean datum holds no allocated memory, so nothing would need freeing if this append
    // failed.
    map.pushBack("caseSensitive", Datum::createBoolean(d_caseSensitive));
    result->adopt(map.commit());
}

}  // namespace tukf
