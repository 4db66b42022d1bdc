// Compiles, binds and evaluates fuzzed expressions, then materializes the
// result.  Names bind against the default resolver first; what it does not
// know falls to this harness's resolver, whose functions return their
// arguments as a sequence and whose variables give numbers, texts, arrays,
// maps and errors, so that every path of the machine runs.  Checks: no
// crash or leak (under the sanitizers), an evaluator that is not ready
// answers its state as an error value, and the materialized result equals
// the evaluated one, element by element, and the one the bytecode gives
// when interpreted instruction by instruction.
//
// With option bit 5 the expression also reads a record: "a" .. "h" are
// its cells through readers that may read them in place, "s", "t", "v"
// sequences whose readers name their elements and where their numbers
// are, "w" one naming only its elements, "p()" the position function.
// Three rounds run: the record's first values, other values in place, and
// values the cells no longer hold (the layout moved), each compared with
// the bytecode and, for plain arithmetic code, with its own run.  Every
// input is also compiled by a second evaluator (whose program may be the
// one kept for the text) and by one on another allocator (compiled anew):
// the same messages, and in each round the same value.
//
// Input: one byte of options (bit 0: trace, bit 1: evaluate twice, bit 5:
// read a record), with bit 5 the record (8 cell values, 16 element values,
// the cells readable in place, the position, one byte for the counters),
// then the expression text.

#include <fuzz_input.h>

#include <jatx_evaluator.h>
#include <jatx_sequence.h>
#include <jatx_aggregate.h>
#include <jatx_simpleresolver.h>
#include <jatx_stackresolver.h>
#include <jatx_rowcells.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <kyrma_mallocfreeallocator.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_expr_evaluate {

namespace {

using jatx::Value;
using jatx::ValueUtil;
using kemd::Datum;

// The arguments of a call, copied into the evaluation allocator.
class Arguments : public jatx::Sequence {
  public:
    Arguments(const Datum *args, int count, kyrma::Allocator *allocator)
    : d_elements_p(static_cast<Datum *>(allocator->allocate(
          sizeof(Datum) * std::size_t(count > 0 ? count : 1))))
    , d_count(count)
    {
        if (!d_elements_p) {
            throw std::bad_alloc();
        }
        for (int i = 0; i < count; ++i) {
            d_elements_p[i] = args[i];
        }
    }
    int    size() const override { return d_count; }
    Datum *at(Datum *result, int index, kyrma::Allocator *) const override
    {
        *result = d_elements_p[index];
        return result;
    }

  private:
    Datum *d_elements_p;
    int    d_count;
};

void arguments(Datum *args, int count, kyrma::Allocator *allocator)
{
    void *block = allocator->allocate(sizeof(Arguments));
    if (!block) {
        throw std::bad_alloc();
    }
    args[0] = Datum::createUdt(new (block) Arguments(args, count, allocator),
                               Value::e_SEQUENCE);
}

void firstArgument(Datum *args, int count, kyrma::Allocator *)
{
    if (count == 0) {
        args[0] = Datum::createNull();
    }
}

// Values the variables give: made once, never destroyed.
struct Constants {
    Datum array;
    Datum map;
    Constants()
    {
        kemd::DatumArrayBuilder inner;
        const Datum innerValues[] = {Datum::createDouble(std::nan("")),
                                     Datum::copyString("a text of some length", nullptr)};
        inner.append(innerValues, 2);
        kemd::DatumArrayBuilder outer;
        const Datum values[] = {Datum::createInteger(1), inner.commit(),
                                Datum::createInteger64(1LL << 50, nullptr)};
        outer.append(values, 3);
        array = outer.commit();
        kemd::DatumMapBuilder builder;
        builder.pushBack("key", Datum::createBoolean(true));
        builder.pushBack("list", Datum::copyString("another long text", nullptr));
        map = builder.sortAndCommit();
    }
};

const Constants &constants()
{
    static const Constants *s_constants = new Constants();
    return *s_constants;
}

class HarnessResolver : public jatx::Resolver {
  public:
    int resolveVariable(jatx::VariableGetter *getter, const char *name) override
    {
        const std::size_t length = std::strlen(name);
        switch (length % 6) {
          case 0:
            *getter = [length](kyrma::Allocator *) {
                return Datum::createDouble(double(length) / 3);
            };
            break;
          case 1:
            *getter = [name = std::string(name)](kyrma::Allocator *allocator) {
                return Datum::copyString(name + " as a text value", allocator);
            };
            break;
          case 2:
            *getter = [](kyrma::Allocator *) { return constants().array; };
            break;
          case 3:
            *getter = [](kyrma::Allocator *) { return constants().map; };
            break;
          case 4:
            *getter = [](kyrma::Allocator *) {
                return ValueUtil::makeError(Value::e_NA);
            };
            break;
          default:
            return 3;  // cannot resolve
        }
        return e_RESOLVED;
    }

    int resolveFunction(jatx::FunctionHandler *handler, const char *name,
                        int) override
    {
        if (name[0] == 'q') {
            return e_NOT_FOUND;
        }
        *handler = std::strncmp(name, "__TRACE", 7) == 0
                       ? jatx::FunctionHandler(&firstArgument)
                       : jatx::FunctionHandler(&arguments);
        return e_RESOLVED;
    }
};

// The values a record's cells and elements take, one per input byte:
// plain numbers (the arithmetic code's own) most of the time, every other
// kind of value besides.  Made once, never destroyed.
const std::vector<Datum> &recordValues()
{
    static const std::vector<Datum> *s_values = [] {
        auto *values = new std::vector<Datum>;
        const double numbers[] = {0.0,   -0.0,   1.0,      -1.0,    2.5,     1e308,
                                  -1e308, 0.1,   5e-324,   3.0,     -7.25,   1e-300,
                                  65536, 1e15,   -1e-5,    4.0};
        for (double number : numbers) {
            values->push_back(Datum::createDouble(number));
        }
        values->push_back(Datum::createDouble(std::nan("")));
        values->push_back(Datum::createDouble(HUGE_VAL));
        values->push_back(Datum::createDouble(-HUGE_VAL));
        values->push_back(Datum::createInteger(7));
        values->push_back(Datum::createInteger(-3));
        values->push_back(Datum::createInteger(0));
        values->push_back(Datum::createInteger64(1LL << 53, nullptr));
        values->push_back(Datum::createBoolean(true));
        values->push_back(Datum::createNull());
        values->push_back(Datum::copyString("12", nullptr));
        values->push_back(Datum::copyString("a cell's text, long enough", nullptr));
        values->push_back(ValueUtil::makeError(Value::e_NA));
        values->push_back(constants().array);
        values->push_back(constants().map);
        return values;
    }();
    return *s_values;
}

Datum recordValue(unsigned byte)
{
    const std::vector<Datum> &values = recordValues();
    // Three bytes in four pick a plain number.
    return byte % 4 ? values[byte % 16] : values[(byte / 4) % values.size()];
}

// The record the expression reads in the record mode: the cells as the
// table holds them, where they lie (which the readers may read in place
// while the layout version is the one seen), and four sequences.
struct Record {
    std::vector<Datum>              values   = std::vector<Datum>(8);
    std::vector<Datum>              inPlace  = std::vector<Datum>(8);
    std::vector<std::vector<Datum>> elements = std::vector<std::vector<Datum>>(4);
    std::uint64_t                   version  = 0;
    std::int64_t                    reads = 0, viewReads = 0, numberReads = 0;
    int                             position = 0;
    jatx::RowCells                  cells;

    class Elements : public jatx::Sequence {
      public:
        explicit Elements(const std::vector<Datum> *values)
        : d_values_p(values)
        {}
        int    size() const override { return int(d_values_p->size()); }
        Datum *at(Datum *result, int index, kyrma::Allocator *) const override
        {
            *result = (*d_values_p)[std::size_t(index)];
            return result;
        }

      private:
        const std::vector<Datum> *d_values_p;
    };
    std::vector<Elements> sequences{Elements(&elements[0]), Elements(&elements[1]),
                                    Elements(&elements[2]), Elements(&elements[3])};

    static const Record &of(const void *context)
    {
        return *static_cast<const Record *>(context);
    }
    static Datum readCell(const void *context, int index, kyrma::Allocator *)
    {
        return of(context).values[std::size_t(index)];
    }
    static Datum readSequence(const void *context, int index, kyrma::Allocator *)
    {
        return Datum::createUdt(const_cast<Elements *>(&of(context).sequences[std::size_t(index)]),
                                Value::e_SEQUENCE);
    }
    // What the built-in subscript gives of the sequence at `at`.
    static Datum readElement(const void *context, int index, int at, kyrma::Allocator *)
    {
        const std::vector<Datum> &values = of(context).elements[std::size_t(index)];
        return unsigned(at) < values.size() ? values[std::size_t(at)]
                                            : ValueUtil::makeError(Value::e_NA);
    }
    static bool readNumber(const void *context, int index, int at, double *value)
    {
        const std::vector<Datum> &values = of(context).elements[std::size_t(index)];
        if (unsigned(at) >= values.size() || values[std::size_t(at)].isTagged()) {
            return false;
        }
        *value = std::bit_cast<double>(values[std::size_t(at)].word());
        return true;
    }
    static int readPosition(const void *context) { return of(context).position; }
};

// The record's names (see the top); every other name is left to the
// resolvers below.
class RecordResolver : public jatx::Resolver {
  public:
    explicit RecordResolver(Record *record)
    : d_record_p(record)
    {}

    int resolveVariable(jatx::VariableGetter *getter, const char *name) override
    {
        if (name[0] == 0 || name[1] != 0) {
            return e_NOT_FOUND;
        }
        const char letter = char(std::tolower(static_cast<unsigned char>(name[0])));
        if (letter >= 'a' && letter <= 'h') {
            *getter = jatx::VariableReader{&Record::readCell, d_record_p, letter - 'a',
                                           &d_record_p->cells};
            return e_RESOLVED;
        }
        const char *const sequence = std::strchr("stvw", letter);
        if (!sequence) {
            return e_NOT_FOUND;
        }
        const int index = int(sequence - "stvw");
        *getter = index < 3 ? jatx::VariableReader{&Record::readSequence, d_record_p, index,
                                                   nullptr, &Record::readElement,
                                                   &Record::readNumber, &d_record_p->numberReads}
                            : jatx::VariableReader{&Record::readSequence, d_record_p, index,
                                                   nullptr, &Record::readElement};
        return e_RESOLVED;
    }

    int resolveFunction(jatx::FunctionHandler *handler, const char *name, int count) override
    {
        if (count != 0 || std::tolower(static_cast<unsigned char>(name[0])) != 'p'
            || name[1] != 0) {
            return e_NOT_FOUND;
        }
        *handler = jatx::PositionFunction{&Record::readPosition, d_record_p};
        return e_RESOLVED;
    }

  private:
    Record *d_record_p;
};

// Fills `*record` from the input: its first values, how many cells may be
// read in place, the position, whether a view counts the reads too.
void takeRecord(Record *record, FuzzInput *in)
{
    for (Datum &value : record->values) {
        value = recordValue(in->takeByte());
    }
    for (std::vector<Datum> &values : record->elements) {
        values.resize(4);
        for (Datum &value : values) {
            value = recordValue(in->takeByte());
        }
    }
    record->inPlace        = record->values;
    record->cells          = jatx::RowCells{record->inPlace.data(), in->takeByte() % 9,
                                            &record->version, 0, &record->reads};
    record->position       = in->takeByte() % 7 - 1;
    record->cells.viewReads = in->takeBool() ? &record->viewReads : nullptr;
}

// Makes the record's values those of round `round` (1: others, in place;
// 2: others again, which the cells no longer hold: the layout moved).
void changeRecord(Record *record, int round)
{
    for (std::size_t i = 0; i < record->values.size(); ++i) {
        record->values[i] = recordValue(unsigned(i * 37 + std::size_t(round) * 11
                                                 + std::size_t(record->position) * 5 + 3));
    }
    for (std::vector<Datum> &values : record->elements) {
        std::rotate(values.begin(), values.begin() + 1, values.end());
    }
    record->position = record->position % 5 + 1;
    if (round == 1) {
        record->inPlace = record->values;
    }
    else {
        ++record->version;
        // Stale cells: a read in place would give these plain numbers,
        // which no record value is.
        for (std::size_t i = 0; i < record->inPlace.size(); ++i) {
            record->inPlace[i] = Datum::createDouble(12345.5 + double(i));
        }
    }
}

// Whether `copy` is the materialized form of `value`; with `slotsAlike`
// (values of two evaluators) any two variable references are alike, as
// each names a slot of its own evaluator.
bool sameValue(const Datum &copy, const Datum &value, int depth, bool slotsAlike = false)
{
    FUZZ_CHECK(depth < 2000);
    const int type = ValueUtil::effectiveType(value);
    switch (type) {
      case Value::e_VARIABLE_REFERENCE:
        return slotsAlike ? ValueUtil::effectiveType(copy) == type : copy == value;
      case Value::e_STRING_OBJECT:
      case Value::e_STATIC_TEXT:
        return copy.type() == Datum::e_STRING
               && copy.theString() == ValueUtil::stringValue(value);
      case Value::e_SEQUENCE: {
        const auto *sequence = static_cast<const jatx::Sequence *>(value.theUdt().data());
        if (copy.type() != Datum::e_ARRAY
            || copy.theArray().length() != sequence->size()) {
            return false;
        }
        for (int i = 0; i < sequence->size(); ++i) {
            Datum element;
            sequence->at(&element, i, nullptr);
            if (!sameValue(copy.theArray()[i], element, depth + 1, slotsAlike)) {
                return false;
            }
        }
        return true;
      }
      case Datum::e_ARRAY: {
        const kemd::DatumArrayRef a = value.theArray();
        if (copy.type() != Datum::e_ARRAY || copy.theArray().length() != a.length()) {
            return false;
        }
        for (int i = 0; i < a.length(); ++i) {
            if (!sameValue(copy.theArray()[i], a[i], depth + 1, slotsAlike)) {
                return false;
            }
        }
        return true;
      }
      case Datum::e_MAP: {
        const kemd::DatumMapRef m = value.theMap();
        if (copy.type() != Datum::e_MAP || copy.theMap().size() != m.size()
            || copy.theMap().isSorted() != m.isSorted()) {
            return false;
        }
        for (int i = 0; i < m.size(); ++i) {
            if (copy.theMap()[i].key() != m[i].key()
                || !sameValue(copy.theMap()[i].value(), m[i].value(), depth + 1, slotsAlike)) {
                return false;
            }
        }
        return true;
      }
      case Datum::e_DOUBLE:
        if (std::isnan(value.theDouble())) {
            return copy.type() == Datum::e_DOUBLE && std::isnan(copy.theDouble());
        }
        return copy == value;
      case Datum::e_DECIMAL64:
        // By encoding: a decimal NaN equals nothing, not even its copy.
        return copy.type() == Datum::e_DECIMAL64
               && copy.theDecimal64().raw() == value.theDecimal64().raw();
      default:
        return copy == value;
    }
}

// Whether `text` may call a clock function (NOW, TIME, TODAY; names are
// matched without case): two evaluations a moment apart may then differ.
bool mayReadTheClock(const std::string &text)
{
    std::string upper(text);
    for (char &c : upper) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper.find("NOW") != std::string::npos || upper.find("TIME") != std::string::npos
           || upper.find("TODAY") != std::string::npos;
}


// The materialized value of `evaluator` (threaded code when built).
void evaluateInto(kemd::ManagedDatum *kept, jatx::Evaluator *evaluator)
{
    ValueUtil::materialize(kept, evaluator->evaluate(&evaluator->arena()));
    evaluator->arena().release();
}

bool sameErrors(const jatx::ParseErrors &a, const jatx::ParseErrors &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].position != b[i].position || a[i].message != b[i].message) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput  in(data, size);
    const int  options    = in.takeByte();
    const bool readRecord = options & 0x20;
    Record     record;
    if (readRecord) {
        takeRecord(&record, &in);
    }
    const std::string text  = in.takeRest();
    const bool        trace = options & 1;

    jatx::Evaluator evaluator;
    const int       compiled = evaluator.compile(text, trace);
    FUZZ_CHECK(compiled == 0 || compiled == 5);
    FUZZ_CHECK((compiled == 0) == evaluator.errors().empty());
    // The same text again (its program perhaps the one kept for it), and
    // compiled anew on an allocator of its own.
    static kyrma::MallocFreeAllocator s_ownAllocator;
    jatx::Evaluator again;
    jatx::Evaluator own(&s_ownAllocator);
    FUZZ_CHECK(again.compile(text, trace) == compiled);
    FUZZ_CHECK(own.compile(text, trace) == compiled);
    FUZZ_CHECK(sameErrors(again.errors(), evaluator.errors()));
    FUZZ_CHECK(sameErrors(own.errors(), evaluator.errors()));

    HarnessResolver     harness;
    RecordResolver      names(&record);
    jatx::StackResolver stack;
    stack.append(&harness);
    stack.append(&jatx::SimpleResolver::defaultResolver());
    if (readRecord) {
        stack.append(&names);
    }
    const int bound = evaluator.bind(&stack);
    FUZZ_CHECK(bound == evaluator.state());
    FUZZ_CHECK(again.bind(&stack) == bound);
    FUZZ_CHECK(own.bind(&stack) == bound);
    FUZZ_CHECK(sameErrors(again.errors(), evaluator.errors()));
    FUZZ_CHECK(sameErrors(own.errors(), evaluator.errors()));

    const bool clock  = mayReadTheClock(text);
    const int  rounds = readRecord ? 3 : (options & 2) ? 2 : 1;
    for (int round = 0; round < rounds; ++round) {
        if (round > 0 && readRecord) {
            changeRecord(&record, round);
        }
        const Datum value = evaluator.evaluate(&evaluator.arena());
        if (evaluator.state() != jatx::Evaluator::e_READY) {
            FUZZ_CHECK(value.type() == Datum::e_ERROR);
            FUZZ_CHECK(value.theError().code() == evaluator.state());
        }
        kemd::ManagedDatum kept;
        ValueUtil::materialize(&kept, value);
        FUZZ_CHECK(sameValue(kept.datum(), value, 0));
        // The bytecode interpreted step by step gives the same value.
        jatx::Arena        plainArena;
        kemd::ManagedDatum plain;
        ValueUtil::materialize(&plain, evaluator.evaluateBytecode(&plainArena));
        FUZZ_CHECK(clock || sameValue(plain.datum(), kept.datum(), 0));
        if (evaluator.runsPlainArithmeticCode()) {
            jatx::Arena        arithmeticArena;
            kemd::ManagedDatum arithmetic;
            ValueUtil::materialize(&arithmetic,
                                   evaluator.evaluateArithmetic(&arithmeticArena));
            FUZZ_CHECK(clock || sameValue(arithmetic.datum(), kept.datum(), 0));
        }
        evaluator.arena().release();
        kemd::ManagedDatum fromAgain, fromOwn;
        evaluateInto(&fromAgain, &again);
        evaluateInto(&fromOwn, &own);
        if (!clock && !(sameValue(fromAgain.datum(), kept.datum(), 0, true)
                        && sameValue(fromOwn.datum(), kept.datum(), 0, true))) {
            std::ostringstream out;
            out << "round " << round << ": " << kept.datum() << " first, " << fromAgain.datum()
                << " again, " << fromOwn.datum() << " compiled anew";
            std::fprintf(stderr, "%s\n", out.str().c_str());
            FUZZ_CHECK(false);
        }
    }
    return 0;
}

}  // namespace fuzz_expr_evaluate
