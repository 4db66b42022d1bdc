// The command-line parser (kiva_CommandLine) over a fixed table with a row
// of every value type (a flag, each scalar, each array, options with
// predicates, non-options with defaults and a trailing array), with fuzzed
// arguments.  A failed parse writes an error and leaves every linked
// variable as it was; a successful one writes no error.  Every argument is
// also read by `kiva_CommandLine::parseValue` as each scalar type.
//
// Input: the arguments after the program name, separated by NUL bytes.

#include <fuzz_input.h>

#include <kiva_commandline.h>
#include <kiva_commandlineoccurrenceinfo.h>
#include <kiva_commandlineoptioninfo.h>
#include <kiva_commandlinetypeinfo.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_time.h>
#include <konm_elemtype.h>

#include <cstdint>
#include <memory_resource>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_commandline {

namespace {

template <class T>
using Vector = std::pmr::vector<T>;
using String = std::pmr::string;

// Every linked variable, with the values it starts from.
struct Variables {
    bool             flag     = false;
    char             c        = 'c';
    short            s        = 7;
    int              i        = 8;
    std::int64_t     l        = 9;
    float            f        = 1.5f;
    double           d        = 2.5;
    String           str      = "start";
    kemt::Datetime   datetime = kemt::Datetime(2001, 2, 3, 4, 5, 6);
    kemt::Date       date     = kemt::Date(2002, 3, 4);
    kemt::Time       time     = kemt::Time(5, 6, 7);
    Vector<char>     chars;
    Vector<short>    shorts;
    Vector<int>      ints;
    Vector<std::int64_t> longs;
    Vector<float>    floats;
    // Starts non-empty and differs from the table's default of 4.0 and 5.0, so the start value and
    // the default can be told apart.
    Vector<double>   doubles{1.0};
    Vector<String>   strings;
    Vector<kemt::Datetime> datetimes;
    Vector<kemt::Date>     dates;
    Vector<kemt::Time>     times;
    int              even     = 0;
    Vector<double>   positive;
    String           first    = "none";
    Vector<String>   rest;

    // Compares every member, so a variable added above joins the check after a failed parse in
    // `runParse` without further work.
    bool operator==(const Variables &) const = default;
};

using Row        = kiva_CommandLineOptionInfo;
using Type       = kiva_CommandLineTypeInfo;
using Occurrence = kiva_CommandLineOccurrenceInfo;

// For an odd value the right-hand side runs: it prints the reason and yields false as long as the
// stream is good, which refuses the value.
bool isEven(const int *value, std::ostream &stream)
{
    return *value % 2 == 0 || !(stream << "odd" << std::endl);
}

// Zero, negative values and NaN are refused, since none of them compares greater than 0.
bool isPositive(const double *value, std::ostream &stream)
{
    return *value > 0 || !(stream << "not positive" << std::endl);
}

// `argv` must begin with the program name. Each call uses fresh variables, so no parse sees what
// an earlier one stored.
void runParse(const std::vector<const char *> &argv)
{
    // Declared before the table because its rows hold the addresses of these fields, through which
    // the parser stores values.
    Variables   v;
    const Row   table[] = {
        Row("b|flag", "flag", "a flag", Type(&v.flag)),
        Row("c|char", "char", "a char", Type(&v.c)),
        Row("s|short", "short", "a short", Type(&v.s)),
        Row("i|int", "int", "an int", Type(&v.i)),
        Row("l|int64", "int64", "an int64", Type(&v.l)),
        Row("f|float", "float", "a float", Type(&v.f)),
        Row("d|double", "double", "a double", Type(&v.d), Occurrence(Occurrence::e_HIDDEN)),
        Row("t|string", "string", "a string", Type(&v.str)),
        Row("D|datetime", "datetime", "a datetime", Type(&v.datetime)),
        Row("a|date", "date", "a date", Type(&v.date)),
        Row("T|time", "time", "a time", Type(&v.time)),
        Row("chars", "chars", "chars", Type(&v.chars)),
        Row("shorts", "shorts", "shorts", Type(&v.shorts)),
        Row("ints", "ints", "ints", Type(&v.ints)),
        Row("int64s", "int64s", "int64s", Type(&v.longs)),
        Row("floats", "floats", "floats", Type(&v.floats)),
        Row("doubles", "doubles", "doubles", Type(&v.doubles), Occurrence(Vector<double>{4.0, 5.0})),
        Row("S|strings", "strings", "strings", Type(&v.strings)),
        Row("datetimes", "datetimes", "datetimes", Type(&v.datetimes)),
        Row("dates", "dates", "dates", Type(&v.dates)),
        Row("times", "times", "times", Type(&v.times)),
        Row("e|even", "even=number", "an even number", Type(&v.even, isEven), Occurrence(2)),
        Row("positive", "positive", "positive numbers", Type(&v.positive, isPositive)),
        Row("", "first", "the first non-option", Type(&v.first), Occurrence("dflt")),
        Row("", "rest", "the other non-options", Type(&v.rest),
            Occurrence(Vector<String>{"x", "y"})),
    };
    kiva_CommandLine commandLine(table);
    // The table is fixed, so a row that breaks the parser's rules fails here on any input, before
    // the arguments play a part.
    FUZZ_CHECK(commandLine.isValid());

    std::ostringstream errors;
    const int          rc = commandLine.parse(int(argv.size()), argv.data(), errors);
    FUZZ_CHECK(0 == rc || -1 == rc);
    if (0 == rc) {
        FUZZ_CHECK(errors.str().empty());
        // Holds whether the value came from the arguments or from the default of 2.
        FUZZ_CHECK(v.even % 2 == 0);
        for (double p : v.positive) {
            FUZZ_CHECK(p > 0);
        }
    }
    else {
        // A failure must explain itself, and the message must end with a line feed.
        FUZZ_CHECK(!errors.str().empty() && '\n' == errors.str().back());
        // Values accepted before the error must not show either: if an int was read and a later
        // odd number is refused for `even`, `v.i` must still be 8.
        FUZZ_CHECK(Variables() == v);
    }
}

// Reads `text` as a value of `type` into a `T`, which changes only on
// success.
template <class T>
void parseAs(int type, const char *text, const T &initial)
{
    // `parseValue` reports success as true, unlike `parse`, which returns 0. Only a failure is
    // checked, by comparing with the starting value.
    T value = initial;
    if (!kiva_CommandLine::parseValue(type, text, &value)) {
        FUZZ_CHECK(value == initial);
    }
}

// Type code and `T` are paired by hand, so a new line must name the C++ type that belongs to its
// code. The explicit `T` also lets plain literals such as 3 convert to it.
void parseEveryScalar(const char *text)
{
    parseAs<char>(konm_ElemType::CHAR, text, 'q');
    parseAs<short>(konm_ElemType::SHORT, text, 3);
    parseAs<int>(konm_ElemType::INT, text, 3);
    parseAs<std::int64_t>(konm_ElemType::INT64, text, 3);
    parseAs<float>(konm_ElemType::FLOAT, text, 3);
    parseAs<double>(konm_ElemType::DOUBLE, text, 3);
    parseAs<String>(konm_ElemType::STRING, text, "q");
    parseAs<kemt::Datetime>(konm_ElemType::DATETIME, text, kemt::Datetime(2001, 2, 3, 4, 5, 6));
    parseAs<kemt::Date>(konm_ElemType::DATE, text, kemt::Date(2002, 3, 4));
    parseAs<kemt::Time>(konm_ElemType::TIME, text, kemt::Time(5, 6, 7));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput                in(data, size);
    std::vector<std::string> arguments;
    // At most 64 arguments are taken; input beyond them is ignored.
    while (in.remaining() && arguments.size() < 64) {
        arguments.push_back(in.takeUntil('\0'));
    }
    // Filled only once `arguments` is complete. The pointers lead into its strings, and a later
    // `push_back` could move those and leave the pointers dangling.
    std::vector<const char *> argv{"prog"};
    for (const std::string &argument : arguments) {
        argv.push_back(argument.c_str());
        parseEveryScalar(argument.c_str());
    }
    // No null pointer ends `argv`, so the parser must go by the count it is given.
    runParse(argv);
    return 0;
}

}  // namespace fuzz_commandline
