#ifndef INCLUDED_KIVA_COMMANDLINE
#define INCLUDED_KIVA_COMMANDLINE

// A program's command line: a validated copy of its table of rows
// (kiva_CommandLineOptionInfo) and the parser of the process arguments.
//
// Syntax.  After the program name, each argument is
// - a long option "--name value" or "--name=value" (a flag takes no value,
//   and ignores anything after '=');
// - a bundle of short options "-abc": flags are taken one by one until an
//   option, whose value is the next argument ("-p 8080"), the text after
//   '=' ("-p=8080") or the rest of the argument ("-p8080");
// - "--": every later argument is a non-option, whatever it looks like;
// - anything else (including the empty argument) is the next non-option,
//   in table order; the last non-option may be an array, which takes every
//   remaining one.
//
// Table rules (checked on construction): valid tags (`validateTag`),
// non-empty names and descriptions, unique names (compared after the cut
// at '='), unique short and long tags, no default for flags, defaults of
// the row's type that pass the row's constraint, no hidden non-option,
// only the last non-option an array, and once a non-option has a default,
// every later one too.  Complaints go to standard output, then the
// contract check "INVALID_COMMAND_LINE_SPEC" fails: a table is part of the
// program, and a wrong one is a programming error.  Should the violation
// handler return, `parse` refuses to run.
//
// The arguments themselves are outside input: every error is written to
// the caller's stream as one or more lines naming the argument and the
// characters concerned (1-based), and `parse` returns -1 without writing
// any linked variable.  On success the given values, or the defaults of
// rows not given, are copied into the linked variables (others are left
// untouched) and `parse` returns 0.
//
// Thread safety: one thread builds, parses and destroys a command line.
//
//   kiva_CommandLineOptionInfo table[] = {
//       {"p|port", "port", "TCP port", kiva_CommandLineTypeInfo(&port)}};
//   kiva_CommandLine(table).parse(argc, argv, std::cerr);

#include <kiva_commandlineoptioninfo.h>

#include <konm_list.h>

#include <iosfwd>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma { class Allocator; }

class kiva_CommandLine {
  public:
    // Copies and validates the `length` rows at `table` (see above).
    kiva_CommandLine(const kiva_CommandLineOptionInfo *table,
                     int                               length,
                     kyrma::Allocator                 *basicAllocator
                                                                   = nullptr);

    // Copies and validates the rows of `table`.
    template <int LENGTH>
    explicit kiva_CommandLine(
                         const kiva_CommandLineOptionInfo (&table)[LENGTH],
                         kyrma::Allocator                 *basicAllocator
                                                                   = nullptr)
    : kiva_CommandLine(table, LENGTH, basicAllocator)
    {
    }

    kiva_CommandLine(const kiva_CommandLine &) = delete;
    kiva_CommandLine &operator=(const kiva_CommandLine &) = delete;

    ~kiva_CommandLine();

    // Parses the `argc` NUL-terminated UTF-8 strings at `argv`, the first
    // being the program name, writing every error to `stream` (each line
    // ended by a newline and a flush).  Returns 0 on success, -1 on
    // failure.  Call once per object.
    int parse(int argc, const char *const *argv, std::ostream &stream);

    // Whether the table passed validation.
    bool isValid() const { return d_isValid; }

    // The number of rows.
    int numOptions() const { return static_cast<int>(d_rows.size()); }

    // The stored row `index` (its name cut at '=').
    const kiva_CommandLineOptionInfo &option(int index) const
    {
        return d_rows[index];
    }

    // The values parsed so far: one element per row, null for a row not
    // given.
    const konm_List &values() const { return d_values; }

    // The argument indexes at which row `index` was given, in order.
    const std::pmr::vector<int> &positions(int index) const
    {
        return d_positions[index];
    }

    // Parses `text` (NUL-terminated) as a value of the scalar `type`
    // (CHAR .. TIME) into `*value`, a live object of that type's value
    // type; text after the value is not examined.  Returns false, leaving
    // `*value` unchanged, when the text does not start with such a value
    // or `type` is not scalar.
    static bool parseValue(int type, const char *text, void *value);

    // Writes the 1-based ordinal of the 0-based `index` ("1st", "2nd",
    // "3rd", "4th", "11th", "12th", "13th", "21st", "111th").
    static std::ostream &printOrdinal(std::ostream &stream, int index);

    // Whether the tag of `row` is well formed; complaints go to standard
    // output (or `stream`), one flushed line each.
    static bool validateTag(const kiva_CommandLineOptionInfo &row);
    static bool validateTag(const kiva_CommandLineOptionInfo &row,
                            std::ostream                     &stream);

    // Whether `text` is a well-formed long tag (no leading '-', no '|',
    // at least 2 characters); complaints as for `validateTag`.
    static bool validateLongTag(std::string_view text);
    static bool validateLongTag(std::string_view text, std::ostream &stream);

  private:
    // The first tagged row whose long tag is `name`, or -1.
    int findLongTag(std::string_view name) const;

    // The first tagged row whose short tag is `character`, or -1.
    int findShortTag(char character) const;

    // The first row not given that is required and not a flag, counting
    // non-options only when `includeNonOptions`; -1 when there is none.
    int missingRequired(bool includeNonOptions) const;

    // Writes the line locating an error in argument `argumentIndex`:
    // characters `first` to `last` (0-based; -1 for none) of it.
    static void reportLocation(std::ostream &stream,
                               int           argumentIndex,
                               int           first,
                               int           last);

    // Validation: checks every row, then builds positions and values.
    void validateRows();
    void buildValues();

    // Writes the line that names row `index` after a validation error.
    static void reportRow(int index);

    // Marks the table invalid and fails the contract check.
    void invalidate();

    // Parses argument `index` as the next non-option, advancing
    // `*nextNonOption`.
    bool parseNonOption(int index, int *nextNonOption, std::ostream &stream);

    // Parses the long option at `*index`, moving `*index` past a value
    // taken from the next argument.
    bool parseLongOption(int *index, std::ostream &stream);

    // Parses the short options at `*index`, moving `*index` past a value
    // taken from the next argument.
    bool parseShortOptions(int *index, std::ostream &stream);

    // Parses `text` into row `row`'s value with its constraint.
    bool parseInto(int row, const char *text, std::ostream &stream);

    // Copies values, or defaults, into the linked variables.
    void copyToLinkedVariables() const;

    kyrma::Allocator                           *d_allocator_p;
    std::pmr::vector<kiva_CommandLineOptionInfo> d_rows;
    std::pmr::vector<std::pmr::vector<int>>     d_positions;
    std::pmr::vector<int>                       d_nonOptions;
    std::pmr::vector<std::pmr::string>          d_arguments;
    konm_List                                   d_values;
    bool                                        d_isValid;
    bool                                        d_isParsed;
};

#endif
