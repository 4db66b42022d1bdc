#include <kiva_commandline.h>

#include <kiva_commandlineoccurrenceinfo.h>
#include <kiva_commandlineoptioninfo.h>
#include <kiva_commandlinetypeinfo.h>

#include <kemt_date.h>

#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef kiva_CommandLineOptionInfo     Row;
typedef kiva_CommandLineTypeInfo       Type;
typedef kiva_CommandLineOccurrenceInfo Occurrence;

// Redirects the standard output stream, where table validation writes.
class CoutCapture {
  public:
    CoutCapture() : d_previous(std::cout.rdbuf(d_text.rdbuf())) {}
    CoutCapture(const CoutCapture &) = delete;
    CoutCapture &operator=(const CoutCapture &) = delete;
    ~CoutCapture() { std::cout.rdbuf(d_previous); }

    std::string text() const { return d_text.str(); }

  private:
    std::ostringstream  d_text;
    std::streambuf     *d_previous;
};

// What an invalid table fails: one contract check, in the component.
const std::vector<std::string> k_INVALID_TEXTS = {"INVALID_COMMAND_LINE_SPEC"};
const std::vector<std::string> k_INVALID_FILES = {"kiva_commandline.cpp"};

// Parses "prog" followed by `arguments`; the error text goes to `*errors`.
int parse(kiva_CommandLine                   *commandLine,
          std::initializer_list<const char *> arguments,
          std::string                        *errors)
{
    std::vector<const char *> argv{"prog"};
    argv.insert(argv.end(), arguments);
    std::ostringstream out;
    const int rc = commandLine->parse(static_cast<int>(argv.size()),
                                      argv.data(), out);
    *errors = out.str();
    return rc;
}

// ---------------------------------------------------------------------------
// Formatting and tag syntax

TEST(CommandLineTest, PrintOrdinal)
{
    const struct {
        int         d_index;
        const char *d_text;
    } cases[] = {
        {0, "1st"},    {1, "2nd"},     {2, "3rd"},     {3, "4th"},
        {9, "10th"},   {10, "11th"},   {11, "12th"},   {12, "13th"},
        {20, "21st"},  {21, "22nd"},   {22, "23rd"},   {99, "100th"},
        {100, "101st"}, {110, "111th"}, {111, "112th"}, {112, "113th"},
        {121, "122nd"}, {1010, "1011th"},
    };
    for (const auto &c : cases) {
        std::ostringstream out;
        kiva_CommandLine::printOrdinal(out, c.d_index);
        EXPECT_EQ(c.d_text, out.str()) << c.d_index;
    }
}

TEST(CommandLineTest, TagRules)
{
    bool flag   = false;
    int  number = 0;
    const struct {
        const char *d_tag;
        bool        d_isFlag;
        bool        d_valid;
        const char *d_messages;
    } cases[] = {
        {"", true, false, "Flags cannot have an empty tag.\n"},
        {"", false, true, ""},
        {"x|verbose", true, true, ""},
        {"verbose", true, true, ""},
        {"a b", false, false, "Tag cannot contain spaces.\n"},
        {"x|a b", false, false, "Tag cannot contain spaces.\n"},
        {"|xy", false, false, "Short tag cannot be empty if '|' present.\n"},
        {"|x|y", false, false,
         "Too many '|' in tag string.\nLong tag cannot contain '|'.\n"},
        {"|", false, false,
         "Short tag cannot be empty if '|' present.\n"
         "Long tag must be 2 or more characters.\n"},
        {"ab|cd", false, false,
         "Short tag must be exactly one character, followed by '|'.\n"},
        {"-|xy", false, false, "Short tag cannot be '-'.\n"},
        {"-|-", false, false, "Short tag cannot be '-'.\n"},
        {"-a|xy", false, false,
         "Short tag cannot be '-'.\n"
         "Short tag must be exactly one character, followed by '|'.\n"},
        {"x|", false, false, "Long tag must be 2 or more characters.\n"},
        {"x|-y", false, false, "Long tag cannot begin with '-'.\n"},
        {"x|y|z", false, false, "Long tag cannot contain '|'.\n"},
        {"v", false, false, "Long tag must be 2 or more characters.\n"},
        {"-", false, false,
         "Long tag cannot begin with '-'.\n"
         "Long tag must be 2 or more characters.\n"},
    };
    for (const auto &c : cases) {
        const Row row(c.d_tag, "name", "description",
                      c.d_isFlag ? Type(&flag) : Type(&number));
        std::ostringstream out;
        EXPECT_EQ(c.d_valid, kiva_CommandLine::validateTag(row, out))
            << '"' << c.d_tag << '"';
        EXPECT_EQ(c.d_messages, out.str()) << '"' << c.d_tag << '"';
    }

    CoutCapture capture;
    EXPECT_FALSE(kiva_CommandLine::validateLongTag("-"));
    EXPECT_TRUE(kiva_CommandLine::validateLongTag("port"));
    EXPECT_EQ("Long tag cannot begin with '-'.\n"
              "Long tag must be 2 or more characters.\n",
              capture.text());
}

// ---------------------------------------------------------------------------
// Table validation

struct InvalidTable {
    const char       *d_what;
    std::vector<Row>  d_rows;
    const char       *d_output;
};

TEST(CommandLineTest, InvalidTablesAreReportedAndRefused)
{
    int                   n = 0, m = 0;
    bool                  f = false;
    std::pmr::string      s;
    std::pmr::vector<int> v;
    auto isPositive = [](const int *value, std::ostream &stream) {
        return *value > 0 || !(stream << "Not positive." << std::endl);
    };

    const InvalidTable cases[] = {
        {"names cut at '=' and then equal",
         {Row("a|alpha", "count=N", "d", Type(&n)),
          Row("b|beta", "count", "d", Type(&m))},
         "Error: The names for the 2nd and 1st options are equal.\n"},
        {"bad tag",
         {Row("a|alpha", "a", "d", Type(&n)),
          Row("b|x y", "b", "d", Type(&m))},
         "Tag cannot contain spaces.\n"
         "The error occurred while validating the 2nd option.\n"},
        {"empty name and description",
         {Row("a|alpha", "", "", Type(&n))},
         "Name cannot be an empty string.\n"
         "The error occurred while validating the 1st option.\n"
         "Description cannot be an empty string.\n"
         "The error occurred while validating the 1st option.\n"},
        {"flag with a default",
         {Row("f|flag", "f", "d", Type(&f), Occurrence(true))},
         "No default value is allowed for the flag.\n"
         "The error occurred while validating the 1st option.\n"},
        {"default of another type",
         {Row("a|alpha", "a", "d", Type(&n), Occurrence("5"))},
         "The type of default value does not match the type specified for "
         "the option.\n"
         "The error occurred while validating the 1st option.\n"},
        {"equal short and long tags",
         {Row("a|alpha", "a", "d", Type(&n)),
          Row("a|other", "b", "d", Type(&m)),
          Row("alpha", "c", "d", Type(&f))},
         "Error: short tags for the 2nd and 1st options are equal.\n"
         "Error: long tags for the 3rd and 1st options are equal.\n"},
        {"hidden non-option",
         {Row("", "file", "d", Type(&s), Occurrence(Occurrence::e_HIDDEN))},
         "Error: A non-option cannot be hidden.\n"
         "The error occurred while validating the 1st option.\n"},
        {"default that fails the predicate",
         {Row("a|alpha", "a", "d", Type(&n, isPositive), Occurrence(0))},
         "Not positive.\n"
         "The error occurred while validating the 1st option.\n"},
        {"array non-option before another",
         {Row("", "files", "d", Type(&v)), Row("", "last", "d", Type(&s))},
         "Error: A multi-valued non-option was already specified as the 1st "
         "option.\n"
         "The error occurred while validating the 2nd option.\n"},
        {"default on an earlier non-option only",
         {Row("x|xx", "x", "d", Type(&f)),
          Row("", "first", "d", Type(&s), Occurrence("a")),
          Row("", "second", "d", Type(&n))},
         "Error: A default value was provided for the previous non-option, "
         "specified as\n"
         "the 2nd option, but not for this non-option.\n"
         "The error occurred while validating the 3rd option.\n"},
    };
    for (const InvalidTable &c : cases) {
        SCOPED_TRACE(c.d_what);
        kyrs::ViolationRecorder recorder;
        CoutCapture             capture;
        kiva_CommandLine        commandLine(c.d_rows.data(),
                                            static_cast<int>(c.d_rows.size()));
        EXPECT_EQ(c.d_output, capture.text());
        EXPECT_EQ(k_INVALID_TEXTS, recorder.texts());
        EXPECT_EQ(k_INVALID_FILES, recorder.files());
        EXPECT_FALSE(commandLine.isValid());

        std::string errors;
        n = 7;
        EXPECT_EQ(-1, parse(&commandLine, {"-a", "1"}, &errors));
        EXPECT_EQ(7, n) << "an invalid table writes no variable";
    }
}

TEST(CommandLineDeathTest, InvalidTableEndsTheProcessUnderTheDefaultHandler)
{
    int       n = 0;
    const Row table[] = {Row("n|number", "number", "d", Type(&n)),
                         Row("n|other", "other", "d", Type(&n))};
    EXPECT_DEATH(kiva_CommandLine commandLine(table),
                 "INVALID_COMMAND_LINE_SPEC");
}

TEST(CommandLineTest, NamesAreStoredCutAtTheEqualsSign)
{
    int       n = 0;
    const Row table[] = {Row("c|count", "count=N", "how many", Type(&n)),
                         Row("", "=", "odd, but a name", Type(&n))};
    kyrs::ViolationRecorder recorder;
    CoutCapture             capture;
    kiva_CommandLine        commandLine(table);
    EXPECT_EQ("count", commandLine.option(0).name());
    EXPECT_EQ("count=N", table[0].name()) << "the caller's row is a copy";
    EXPECT_EQ("", commandLine.option(1).name());
    EXPECT_EQ("Name cannot be an empty string.\n"
              "The error occurred while validating the 2nd option.\n",
              capture.text());
    EXPECT_EQ(k_INVALID_TEXTS, recorder.texts());
    EXPECT_EQ(k_INVALID_FILES, recorder.files());
}

TEST(CommandLineTest, ValidTableIsSilent)
{
    bool                               f = false;
    int                                n = 0;
    std::pmr::string                   s;
    std::pmr::vector<std::pmr::string> rest;
    const Row                          table[] = {
        Row("f|flag", "flag", "d", Type(&f), Occurrence(Occurrence::e_HIDDEN)),
        Row("number", "number", "d", Type(&n), Occurrence(3)),
        Row("", "first", "d", Type(&s), Occurrence("a")),
        Row("", "rest", "d", Type(&rest),
            Occurrence(std::pmr::vector<std::pmr::string>{"x"})),
    };
    kyrs::ViolationRecorder recorder;
    CoutCapture             capture;
    kiva_CommandLine        commandLine(table);
    EXPECT_TRUE(commandLine.isValid());
    EXPECT_EQ("", capture.text());
    EXPECT_EQ(0, recorder.count());
    EXPECT_EQ(4, commandLine.values().length());
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(commandLine.values().elemRef(i).isNull()) << i;
    }
}

// ---------------------------------------------------------------------------
// Sorvel's own options

class SorvelOptionsTest : public ::testing::Test {
  protected:
    int          d_port  = 55777;
    std::int64_t d_shmem = -1;
    int          d_ypgs  = 0;
    const Row    d_table[3] = {
        Row("p|port", "port", "loopback port of Ostrel", Type(&d_port)),
        Row("s|shmem", "shmem", "shared-memory handle", Type(&d_shmem)),
        Row("y|ypgs", "ypgs", "integer for the shared-memory socket",
            Type(&d_ypgs)),
    };
    kiva_CommandLine d_commandLine{d_table};
    std::string      d_errors;

    int run(std::initializer_list<const char *> arguments)
    {
        return parse(&d_commandLine, arguments, &d_errors);
    }
};

TEST_F(SorvelOptionsTest, NoArgumentsLeaveTheVariablesAlone)
{
    EXPECT_EQ(0, run({}));
    EXPECT_EQ("", d_errors);
    EXPECT_EQ(55777, d_port);
    EXPECT_EQ(-1, d_shmem);
    EXPECT_EQ(0, d_ypgs);
}

TEST_F(SorvelOptionsTest, AllOptions)
{
    EXPECT_EQ(0, run({"--port=4000", "-s", "123456789012", "-y7"}));
    EXPECT_EQ("", d_errors);
    EXPECT_EQ(4000, d_port);
    EXPECT_EQ(123456789012, d_shmem);
    EXPECT_EQ(7, d_ypgs);
    EXPECT_EQ(std::pmr::vector<int>{1}, d_commandLine.positions(0));
    EXPECT_EQ(std::pmr::vector<int>{2}, d_commandLine.positions(1));
    EXPECT_EQ(std::pmr::vector<int>{4}, d_commandLine.positions(2));
}

// Each form of giving the port stores 1234.
TEST(SorvelOptionsForms, EveryValueFormStoresThePort)
{
    const std::vector<std::vector<const char *>> forms = {
        {"-p", "1234"}, {"-p1234"}, {"-p=1234"},
        {"--port", "1234"}, {"--port=1234"},
    };
    for (const auto &form : forms) {
        int          port  = 55777;
        std::int64_t shmem = 0;
        const Row    table[] = {
            Row("p|port", "port", "loopback port", Type(&port)),
            Row("s|shmem", "shmem", "shared memory", Type(&shmem)),
        };
        kiva_CommandLine          commandLine(table);
        std::vector<const char *> argv{"sorvel"};
        argv.insert(argv.end(), form.begin(), form.end());
        std::ostringstream out;
        EXPECT_EQ(0, commandLine.parse(static_cast<int>(argv.size()),
                                       argv.data(), out))
            << form[0];
        EXPECT_EQ("", out.str());
        EXPECT_EQ(1234, port) << form[0];
        EXPECT_EQ(0, shmem);
    }
}

struct ErrorCase {
    std::vector<const char *> d_arguments;
    const char               *d_errors;
};

TEST(SorvelOptionsErrors, MalformedCommandLinesAreReportedExactly)
{
    const ErrorCase cases[] = {
        {{"-p"},
         "Error: No value has been provided for the option \"p|port\".\n"},
        {{"--port"},
         "Error: No value has been provided for the option \"p|port\".\n"},
        {{"-p", "1", "-p", "2"},
         "Only one value can be provided for the option \"-p|port\".\n"
         "The error occurred while parsing the 1st character of the 4th "
         "argument.\n"},
        {{"-p1", "-p2"},
         "Only one value can be provided for the option \"-p|port\".\n"
         "The error occurred while parsing the 3rd character of the 2nd "
         "argument.\n"},
        {{"-p1", "--port=2"},
         "Only one value can be provided for the option \"p|port\".\n"
         "The error occurred while parsing the 3rd to 6th characters of the "
         "2nd argument.\n"},
        {{"--prt=5"},
         "The string \"prt\" does not match any long tag.\n"
         "The error occurred while parsing the 3rd to 5th characters of the "
         "1st argument.\n"},
        {{"--port=abc"},
         "An integer value was expected, instead of \"abc\"\n"
         "The error occurred while parsing the 8th to 10th characters of the "
         "1st argument.\n"},
        {{"--port", "abc"},
         "An integer value was expected, instead of \"abc\"\n"
         "The error occurred while parsing the 1st to 3rd characters of the "
         "2nd argument.\n"},
        {{"-pabc"},
         "An integer value was expected, instead of \"abc\"\n"
         "The error occurred while parsing the 3rd to 5th characters of the "
         "1st argument.\n"},
        {{"-p=abc"},
         "An integer value was expected, instead of \"abc\"\n"
         "The error occurred while parsing the 4th to 6th characters of the "
         "1st argument.\n"},
        {{"-s", "12", "-p", "x"},
         "An integer value was expected, instead of \"x\"\n"
         "The error occurred while parsing the 1st to 1st characters of the "
         "4th argument.\n"},
        {{"-x"},
         "The character \"x\" does not match any short tag.\n"
         "The error occurred while parsing the 2nd character of the 1st "
         "argument.\n"},
        {{"-p5", "-"},
         "The character \"-\" was unexpected.\n"
         "The error occurred while parsing the 2nd argument.\n"},
        {{"---x"},
         "Long option expected, instead of \"---\".\n"
         "(Note: long options may not begin with '-'.)\n"
         "The error occurred while parsing the 1st argument.\n"},
        {{"file"},
         "The argument \"file\" was unexpected.\n"
         "The error occurred while parsing the 1st argument.\n"},
        {{""},
         "The argument \"\" was unexpected.\n"
         "The error occurred while parsing the 1st argument.\n"},
        {{"--"},
         "The argument \"--\" was unexpected.\n"
         "The error occurred while parsing the 1st argument.\n"},
        {{"--=5"},
         "The string \"\" does not match any long tag.\n"
         "The error occurred while parsing the 3rd to 2nd characters of the "
         "1st argument.\n"},
        {{"-p", ""},
         "An integer value was expected, instead of \"\"\n"
         "The error occurred while parsing the 1st character of the 2nd "
         "argument.\n"},
    };
    for (const ErrorCase &c : cases) {
        std::string trace;
        for (const char *argument : c.d_arguments) {
            trace += std::string(" '") + argument + "'";
        }
        SCOPED_TRACE(trace);
        int          port  = 55777;
        std::int64_t shmem = -1;
        int          ypgs  = 0;
        const Row    table[] = {
            Row("p|port", "port", "loopback port of Ostrel", Type(&port)),
            Row("s|shmem", "shmem", "shared-memory handle", Type(&shmem)),
            Row("y|ypgs", "ypgs", "integer for the shared-memory socket",
                Type(&ypgs)),
        };
        kiva_CommandLine          commandLine(table);
        std::vector<const char *> argv{"sorvel"};
        argv.insert(argv.end(), c.d_arguments.begin(), c.d_arguments.end());
        std::ostringstream out;
        EXPECT_EQ(-1, commandLine.parse(static_cast<int>(argv.size()),
                                        argv.data(), out));
        EXPECT_EQ(c.d_errors, out.str());
        EXPECT_EQ(55777, port) << "no variable is written on failure";
        EXPECT_EQ(-1, shmem);
        EXPECT_EQ(0, ypgs);
    }
}

// ---------------------------------------------------------------------------
// Flags, arrays, non-options, requirements and defaults

TEST(CommandLineTest, FlagBundlesAndLongFlags)
{
    struct Case {
        std::vector<const char *> d_arguments;
        bool                      d_a, d_b, d_verbose;
        const char               *d_o;
    } cases[] = {
        {{"-abo5"}, true, true, false, "5"},
        {{"-ab"}, true, true, false, "unset"},
        {{"-ba", "-o", "x y"}, true, true, false, "x y"},
        {{"-o=", "-a"}, true, false, false, ""},
        {{"--verbose=no"}, false, false, true, "unset"},
        {{"--verbose", "-a", "--verbose", "-aa"}, true, false, true, "unset"},
        {{"-ao", "-b"}, true, false, false, "-b"},
    };
    for (const Case &c : cases) {
        bool             a = false, b = false, verbose = false;
        std::pmr::string o("unset");
        const Row        table[] = {
            Row("a|aa", "a", "flag a", Type(&a)),
            Row("b|bb", "b", "flag b", Type(&b)),
            Row("o|out", "o", "an option", Type(&o)),
            Row("verbose", "verbose", "a long flag", Type(&verbose)),
        };
        kiva_CommandLine commandLine(table);
        std::vector<const char *> argv{"prog"};
        argv.insert(argv.end(), c.d_arguments.begin(), c.d_arguments.end());
        std::ostringstream out;
        EXPECT_EQ(0, commandLine.parse(static_cast<int>(argv.size()),
                                       argv.data(), out))
            << c.d_arguments[0] << out.str();
        EXPECT_EQ(c.d_a, a) << c.d_arguments[0];
        EXPECT_EQ(c.d_b, b) << c.d_arguments[0];
        EXPECT_EQ(c.d_verbose, verbose) << c.d_arguments[0];
        EXPECT_EQ(c.d_o, o) << c.d_arguments[0];
    }
}

TEST(CommandLineTest, ArrayOptionsCollectEveryValueInOrder)
{
    std::pmr::vector<int> numbers{99};
    const Row table[] = {Row("n|number", "number", "d", Type(&numbers))};
    kiva_CommandLine commandLine(table);
    std::string      errors;
    EXPECT_EQ(0, parse(&commandLine,
                       {"-n", "1", "-n2", "--number=3", "--number", "4",
                        "-n=5"},
                       &errors));
    EXPECT_EQ("", errors);
    EXPECT_EQ((std::pmr::vector<int>{1, 2, 3, 4, 5}), numbers)
        << "the whole vector is assigned";
    EXPECT_EQ((std::pmr::vector<int>{1, 3, 4, 5, 7}),
              commandLine.positions(0));
}

TEST(CommandLineTest, ScalarNonOptionAndTheEndOfOptions)
{
    struct Case {
        std::vector<const char *> d_arguments;
        int                       d_rc;
        const char               *d_file;
        const char               *d_errors;
    } cases[] = {
        {{"a"}, 0, "a", ""},
        {{"--", "-x"}, 0, "-x", ""},
        {{"--", "a", "b"}, -1, "unset",
         "The argument \"b\" was unexpected.\n"
         "The error occurred while parsing the 3rd argument.\n"},
        {{"a", "--"}, -1, "unset",
         "The argument \"--\" was unexpected.\n"
         "The error occurred while parsing the 2nd argument.\n"},
        {{"-v", "a", "b"}, -1, "unset",
         "The argument \"b\" was unexpected.\n"
         "The error occurred while parsing the 3rd argument.\n"},
        {{"--", "--", "-v"}, -1, "unset",
         "The argument \"-v\" was unexpected.\n"
         "The error occurred while parsing the 3rd argument.\n"},
        {{"--"}, 0, "unset", ""},
    };
    for (const Case &c : cases) {
        bool             verbose = false;
        std::pmr::string file("unset");
        const Row        table[] = {
            Row("v|verbose", "verbose", "d", Type(&verbose)),
            Row("", "file", "the file", Type(&file)),
        };
        kiva_CommandLine          commandLine(table);
        std::vector<const char *> argv{"prog"};
        argv.insert(argv.end(), c.d_arguments.begin(), c.d_arguments.end());
        std::ostringstream out;
        EXPECT_EQ(c.d_rc, commandLine.parse(static_cast<int>(argv.size()),
                                            argv.data(), out))
            << c.d_arguments.size();
        EXPECT_EQ(c.d_errors, out.str());
        EXPECT_EQ(c.d_file, file);
    }
}

TEST(CommandLineTest, ArrayNonOptionTakesTheRest)
{
    int                                count = 0;
    std::pmr::string                   first;
    std::pmr::vector<std::pmr::string> rest;
    const Row                          table[] = {
        Row("", "first", "d", Type(&first)),
        Row("c|count", "count", "d", Type(&count)),
        Row("", "rest", "d", Type(&rest)),
    };
    kiva_CommandLine commandLine(table);
    std::string      errors;
    EXPECT_EQ(0, parse(&commandLine, {"a", "b", "-c", "3", "c", "--", "-d"},
                       &errors));
    EXPECT_EQ("", errors);
    EXPECT_EQ("a", first);
    EXPECT_EQ(3, count);
    EXPECT_EQ((std::pmr::vector<std::pmr::string>{"b", "c", "-d"}), rest);
}

TEST(CommandLineTest, NonOptionValuesAreParsedByTheirConstraint)
{
    int       number = 5;
    const Row table[] = {Row("", "number", "a number", Type(&number))};
    kiva_CommandLine commandLine(table);
    std::string      errors;
    EXPECT_EQ(-1, parse(&commandLine, {"x"}, &errors));
    EXPECT_EQ("An integer value was expected, instead of \"x\"\n"
              "The error occurred while parsing the 1st argument.\n",
              errors);
    EXPECT_EQ(5, number);
}

TEST(CommandLineTest, RequiredRows)
{
    struct Case {
        std::vector<const char *> d_arguments;
        int                       d_rc;
        const char               *d_errors;
    } cases[] = {
        {{}, -1, "Error: No value supplied for the option \"r|required\".\n"},
        {{"in"}, -1,
         "Error: No value supplied for the option \"r|required\".\n"},
        {{"-r", "1"}, -1,
         "Error: No value supplied for the non-option \"input\".\n"},
        {{"--", "in"}, -1,
         "No value supplied for the option \"r|required\".\n"},
        {{"-r", "1", "--", "in"}, 0, ""},
        {{"in", "-r1"}, 0, ""},
    };
    for (const Case &c : cases) {
        bool             flag = false;
        int              required = 0;
        std::pmr::string input;
        const Row        table[] = {
            Row("f|flag", "flag", "a required flag is never missing",
                Type(&flag), Occurrence(Occurrence::e_REQUIRED)),
            Row("r|required", "required", "d", Type(&required),
                Occurrence(Occurrence::e_REQUIRED)),
            Row("", "input=FILE", "d", Type(&input),
                Occurrence(Occurrence::e_REQUIRED)),
        };
        kiva_CommandLine          commandLine(table);
        std::vector<const char *> argv{"prog"};
        argv.insert(argv.end(), c.d_arguments.begin(), c.d_arguments.end());
        std::ostringstream out;
        EXPECT_EQ(c.d_rc, commandLine.parse(static_cast<int>(argv.size()),
                                            argv.data(), out))
            << c.d_arguments.size();
        EXPECT_EQ(c.d_errors, out.str()) << c.d_arguments.size();
        EXPECT_EQ(0 == c.d_rc ? 1 : 0, required);
    }
}

TEST(CommandLineTest, DefaultsReachVariablesOfRowsNotGiven)
{
    int              port = 0, given = 0, untouched = 42;
    bool             flag = false;
    std::pmr::string config;
    kemt::Date       date;
    const Row        table[] = {
        Row("p|port", "port", "d", Type(&port), Occurrence(55777)),
        Row("g|given", "given", "d", Type(&given), Occurrence(1)),
        Row("u|untouched", "untouched", "d", Type(&untouched)),
        Row("f|flag", "flag", "d", Type(&flag)),
        Row("d|date", "date", "d", Type(&date),
            Occurrence(kemt::Date(2020, 2, 29))),
        Row("", "config", "d", Type(&config), Occurrence("default.config")),
        Row("x|unlinked", "unlinked", "d", Type(static_cast<int *>(nullptr)),
            Occurrence(3)),
    };
    kiva_CommandLine commandLine(table);
    std::string      errors;
    EXPECT_EQ(0, parse(&commandLine, {"-g", "2", "-x", "9"}, &errors));
    EXPECT_EQ("", errors);
    EXPECT_EQ(55777, port);
    EXPECT_EQ(2, given);
    EXPECT_EQ(42, untouched);
    EXPECT_FALSE(flag);
    EXPECT_EQ(kemt::Date(2020, 2, 29), date);
    EXPECT_EQ("default.config", config);
    EXPECT_EQ(9, *static_cast<const int *>(
                     commandLine.values().elemRef(6).data()));
}

TEST(CommandLineTest, TypedValuesOfEveryKind)
{
    char             c = 0;
    short            s = 0;
    double           d = 0;
    float            f = 0;
    kemt::Datetime   when;
    kemt::Time       time;
    std::pmr::vector<kemt::Date> dates;
    const Row table[] = {
        Row("c|char", "char", "d", Type(&c)),
        Row("s|short", "short", "d", Type(&s)),
        Row("d|double", "double", "d", Type(&d)),
        Row("f|float", "float", "d", Type(&f)),
        Row("w|when", "when", "d", Type(&when)),
        Row("t|time", "time", "d", Type(&time)),
        Row("", "dates", "d", Type(&dates)),
    };
    kiva_CommandLine commandLine(table);
    std::string      errors;
    EXPECT_EQ(0, parse(&commandLine,
                       {"-cxyz", "-s", "-12", "--double=2.5", "-f0.25",
                        "--when", "2021/03/04_05:06:07", "-t=23:59",
                        "2000/01/01", "1999/12/31"},
                       &errors));
    EXPECT_EQ("", errors);
    EXPECT_EQ('x', c);
    EXPECT_EQ(-12, s);
    EXPECT_EQ(2.5, d);
    EXPECT_EQ(0.25f, f);
    EXPECT_EQ(kemt::Datetime(2021, 3, 4, 5, 6, 7), when);
    EXPECT_EQ(kemt::Time(23, 59), time);
    EXPECT_EQ((std::pmr::vector<kemt::Date>{kemt::Date(2000, 1, 1),
                                            kemt::Date(1999, 12, 31)}),
              dates);
}

TEST(CommandLineTest, PredicatesRejectArguments)
{
    int port = 1;
    const Row table[] = {Row(
        "p|port", "port", "d",
        Type(&port, [](const int *value, std::ostream &stream) {
            if (*value > 0 && *value < 65536) {
                return true;
            }
            stream << "The port must be between 1 and 65535." << std::endl;
            return false;
        }))};
    kiva_CommandLine commandLine(table);
    std::string      errors;
    EXPECT_EQ(-1, parse(&commandLine, {"-p", "70000"}, &errors));
    EXPECT_EQ("The port must be between 1 and 65535.\n"
              "The error occurred while parsing the 1st to 5th characters of "
              "the 2nd argument.\n",
              errors);
    EXPECT_EQ(1, port);
}

// ---------------------------------------------------------------------------
// Outside input and resources

TEST(CommandLineTest, DegenerateArgumentVectors)
{
    int       n = 3;
    const Row table[] = {Row("n|number", "number", "d", Type(&n))};
    {
        kiva_CommandLine   commandLine(table);
        std::ostringstream out;
        EXPECT_EQ(0, commandLine.parse(0, nullptr, out));
        EXPECT_EQ("", out.str());
    }
    {
        kiva_CommandLine   commandLine(table);
        const char        *argv[] = {"prog", nullptr};
        std::ostringstream out;
        EXPECT_EQ(0, commandLine.parse(1, argv, out));
    }
    {
        kiva_CommandLine   commandLine(table);
        const char        *argv[] = {"prog", "-n", nullptr};
        std::ostringstream out;
        EXPECT_EQ(-1, commandLine.parse(3, argv, out))
            << "a null argument reads as the empty text";
        EXPECT_EQ("An integer value was expected, instead of \"\"\n"
                  "The error occurred while parsing the 1st character of "
                  "the 2nd argument.\n",
                  out.str());
    }
    {
        kiva_CommandLine   commandLine(table);
        const std::string  huge(100000, '9');
        const std::string  option = "-n" + huge;
        const char        *argv[] = {"prog", option.c_str()};
        std::ostringstream out;
        EXPECT_EQ(0, commandLine.parse(2, argv, out));
        EXPECT_EQ(999999999, n) << "digits stop inside the range";
    }
    {
        kiva_CommandLine   commandLine(table);
        const char        *argv[] = {"prog", "-\xc3\xa9", "--n\xc3\xa9"};
        std::ostringstream out;
        EXPECT_EQ(-1, commandLine.parse(3, argv, out));
        EXPECT_EQ("The character \"\xc3\" does not match any short tag.\n"
                  "The error occurred while parsing the 2nd character of "
                  "the 1st argument.\n",
                  out.str());
    }
}

TEST(CommandLineTest, EverythingComesFromAndReturnsToItsAllocator)
{
    kyrma::TestAllocator ta;
    {
        std::pmr::vector<std::pmr::string> rest;
        std::pmr::string                   name;
        const Row table[] = {
            Row("n|name", "name of a length that needs its own block",
                "description of a length that needs its own block",
                Type(&name), Occurrence("a default that needs a block too")),
            Row("", "rest", "d", Type(&rest)),
        };
        const std::int64_t before = ta.numAllocations();
        kiva_CommandLine   commandLine(table, &ta);
        EXPECT_LT(before, ta.numAllocations());
        std::string errors;
        EXPECT_EQ(0, parse(&commandLine,
                           {"first argument long enough for a block",
                            "--name", "second argument long enough too",
                            "third"},
                           &errors));
        EXPECT_EQ(&ta, commandLine.values().contentsAllocator());
        EXPECT_EQ(2u, rest.size());
        EXPECT_EQ("second argument long enough too", name);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(CommandLineTest, ParsingTwiceIsAContractViolation)
{
    int              n = 0;
    const Row        table[] = {Row("n|number", "number", "d", Type(&n))};
    kiva_CommandLine commandLine(table);
    std::string      errors;
    EXPECT_EQ(0, parse(&commandLine, {"-n1"}, &errors));
    kyrs::ViolationRecorder recorder;
    EXPECT_EQ(-1, parse(&commandLine, {"-n2"}, &errors));
    EXPECT_EQ(1, recorder.count());
    EXPECT_EQ(1, n);
}

}  // namespace
