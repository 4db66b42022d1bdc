// Builds expression sets from fuzzed columns, names and expressions that
// refer to each other (cycles included), then reads every value over two
// records of fuzzed lengths and values.  Checks: no crash, hang or leak
// (under the sanitizers); a value read twice for one record is computed
// once (the handle stays clean and the datum is the same); the referenced
// names of every kind are sorted without regard to case, without
// duplicates, and each names what its kind says; the aggregate view lists
// only columns.  A twin set of the same expressions reads the same records
// with their cells described in place (the second record's description
// stale when its length is odd, naming cells that hold other values, so
// that every read must go to the record):
// each value read must print as the first set's does, unless a text may
// read the clock or draw a random number.
//
// Input: a byte of column count, then the column names; a byte of
// expression count, per expression a byte of options and its text made of
// names, operators, literals and calls; the names registered for
// expressions; then the two records.

#include <fuzz_input.h>

#include <jatw_expressionhandle.h>
#include <jatw_expressionset.h>

#include <jatx_evaluator.h>
#include <jatx_rowcells.h>
#include <jatx_tuple.h>
#include <jatx_valueprint.h>
#include <jatx_valueutil.h>

#include <kemb_stringutil.h>
#include <kemd_datum.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_expr_set {

namespace {

using jatw::ExpressionHandle;
using jatw::ExpressionSet;
using kemd::Datum;

const char *const k_NAMES[] = {"@", "A", "b", "C", "AA", "zz", "X", "Y", "Z",
                               "PRICE", "qty", "E0", "E1", "E2", "E3", "E4",
                               "E5", "LIMIT", "OUTSIDE", "GroupPath"};
const int k_NUM_NAMES = sizeof k_NAMES / sizeof *k_NAMES;

const char *const k_TOKENS[] = {
    " + ", " * ", " - ", " / ", " & ", " < ", " = ", "(", ")", "[", "]", ", ",
    "1", "2.5", "'a'", "nil", "SUM(", "NVL(", "MAX(", "COUNTIF(", "GroupPath(",
    "regexmatch(", "IF(", "LET(", "__TRACE(", "UNKNOWNFN("};
const int k_NUM_TOKENS = sizeof k_TOKENS / sizeof *k_TOKENS;

std::string expressionText(FuzzInput *in)
{
    if (in->takeInRange(0, 7) == 0) {
        return in->takeBytes(in->takeInRange(0, 24));  // raw text
    }
    std::string text;
    const int   tokens = in->takeInRange(1, 12);
    for (int i = 0; i < tokens; ++i) {
        const int choice = in->takeInRange(0, k_NUM_NAMES + k_NUM_TOKENS - 1);
        text += choice < k_NUM_NAMES ? k_NAMES[choice]
                                     : k_TOKENS[choice - k_NUM_NAMES];
    }
    return text;
}

Datum recordValue(FuzzInput *in)
{
    switch (in->takeInRange(0, 4)) {
      case 0: return Datum::createDouble(in->takeInRange(-3, 9));
      case 1: return Datum::createNull();
      case 2: return Datum::createInteger(in->takeInRange(-3, 9));
      case 3: return Datum::createBoolean(in->takeBool());
      default: return Datum::createError(in->takeInRange(1, 7), {}, nullptr);
    }
}

std::string printed(const Datum &value)
{
    std::ostringstream out;
    jatx::ValuePrint::print(out, value);
    return out.str();
}

void checkNames(ExpressionSet *set, ExpressionHandle *handle)
{
    ExpressionSet::Names names;
    for (int kind = 0; kind <= ExpressionSet::e_UNKNOWN; ++kind) {
        set->referencedNames(&names, handle->evaluator(), kind);
        for (std::size_t i = 1; i < names.size(); ++i) {
            FUZZ_CHECK(kemb::StringUtil::lowerCaseCmpCString(names[i - 1], names[i]) < 0);
        }
        if (kind == ExpressionSet::e_COLUMN || kind == ExpressionSet::e_EXPRESSION
            || kind == ExpressionSet::e_NAMED_VALUE) {
            for (const char *name : names) {
                int found, index;
                FUZZ_CHECK(set->findName(name, &found, &index) && found == kind);
            }
        }
        if (kind == ExpressionSet::e_UNKNOWN) {
            for (const char *name : names) {
                int found, index;
                FUZZ_CHECK(!set->findName(name, &found, &index));
            }
        }
    }
}

// Whether `text` may give another value at each evaluation (names
// matched without case).
bool unsteady(const std::string &text)
{
    std::string upper(text);
    for (char &c : upper) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const char *word : {"NOW", "TIME", "TODAY", "RAND"}) {
        if (upper.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput     in(data, size);
    ExpressionSet set(nullptr);
    ExpressionSet inPlace(nullptr);  // the twin: cells described in place
    bool          steady = true;
    // Its columns read through a reader of the owner's, which may then
    // read the cells in place: the set's own reading.
    inPlace.setColumnReader(&ExpressionSet::readColumn, &inPlace);

    std::vector<std::string_view> columns;
    const int columnCount = in.takeInRange(0, 30);
    for (int i = 0; i < columnCount; ++i) {
        columns.push_back(k_NAMES[in.takeInRange(0, k_NUM_NAMES - 1)]);
    }
    int traces = 0;
    const int expressions = in.takeInRange(1, 6);
    for (int i = 0; i < expressions; ++i) {
        const int         options = in.takeByte();
        const std::string text    = expressionText(&in);
        steady                    = steady && !unsteady(text);
        for (ExpressionSet *each : {&set, &inPlace}) {
            if (options & 1) {
                each->addExpression(text, [&traces](Datum *, int, kyrma::Allocator *) {
                    ++traces;
                });
            }
            else {
                each->addExpression(text);
            }
        }
        if (options & 2) {
            // An index past the expressions, too, which names nothing.
            const char *name  = k_NAMES[in.takeInRange(0, k_NUM_NAMES - 1)];
            const int   index = in.takeInRange(0, 7);
            set.registerName(name, ExpressionSet::e_EXPRESSION, index);
            inPlace.registerName(name, ExpressionSet::e_EXPRESSION, index);
        }
        if (options & 4) {
            const char *name = k_NAMES[in.takeInRange(0, k_NUM_NAMES - 1)];
            for (ExpressionSet *each : {&set, &inPlace}) {
                each->addNamedValue(name,
                                    [](kyrma::Allocator *) { return Datum::createDouble(1); });
            }
        }
        if (options & 8) {
            for (ExpressionSet *each : {&set, &inPlace}) {
                each->addGroupPathFunction([](Datum *args, int, kyrma::Allocator *) {
                    args[0] = Datum::createDouble(2);
                });
            }
        }
    }
    set.setColumns(columns);
    inPlace.setColumns(columns);
    std::uint64_t version = 7;
    std::int64_t  reads   = 0;

    for (int round = 0; round < 2; ++round) {
        std::vector<Datum> values(std::size_t(in.takeInRange(0, 30)));
        for (Datum &value : values) {
            value = recordValue(&in);
        }
        jatx::Tuple record(values.data(), int(values.size()));
        set.setRecord(&record);
        // A stale description names cells the record no longer keeps:
        // plain numbers no record holds.
        const int          count = int(values.size());
        const bool         stale = round == 1 && count % 2;
        std::vector<Datum> moved;
        for (int c = 0; c < count; ++c) {
            moved.push_back(Datum::createDouble(12345.5 + c));
        }
        jatx::RowCells cells{stale ? moved.data() : values.data(), count, &version,
                             stale ? version + 1 : version, &reads};
        inPlace.setRecord(&record, count, cells);
        for (int i = 0; i < set.numExpressions(); ++i) {
            const int          which  = in.takeInRange(0, set.numExpressions() - 1);
            ExpressionHandle  *handle = set.expression(which);
            const Datum       &value  = handle->value().datum();
            const std::string  first  = printed(value);
            FUZZ_CHECK(!handle->isDirty());
            FUZZ_CHECK(&handle->value().datum() == &value);
            FUZZ_CHECK(printed(handle->value().datum()) == first);
            FUZZ_CHECK(!steady || printed(inPlace.expression(which)->value().datum()) == first);
        }
        jatx::Aggregate::Entries entries;
        set.entries(&entries, nullptr);
        FUZZ_CHECK(int(entries.size()) <= set.size());
        for (const jatx::AggregateEntry &entry : entries) {
            int kind, index;
            FUZZ_CHECK(set.findName(entry.key, &kind, &index)
                       && kind == ExpressionSet::e_COLUMN);
        }
        for (int i = 0; i < set.numExpressions(); ++i) {
            checkNames(&set, set.expression(i));
        }
        set.setRecord(nullptr);  // the record goes before the next round
        inPlace.setRecord(nullptr);
    }
    return 0;
}

}  // namespace fuzz_expr_set
