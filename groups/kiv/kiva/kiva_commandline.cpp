#include <kiva_commandline.h>

#include <kemb_numericparseutil.h>
#include <kemb_parseutil.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeparseutil.h>
#include <kemt_time.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <limits>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <ostream>

namespace {

typedef konm_ElemType ElemType;

// Reads an integer of the bounds of `INTEGER` after white space and
// comments.
template <class INTEGER>
bool parseInteger(const char *text, void *value)
{
    const char *position;
    kemb::ParseUtil::skipWhitespaceAndComments(&position, text);
    std::int64_t result;
    if (0 != kemb::NumericParseUtil::parseSignedInteger(
                 &position, &result, position, 10,
                 std::numeric_limits<INTEGER>::min(),
                 std::numeric_limits<INTEGER>::max())) {
        return false;                                                 // RETURN
    }
    *static_cast<INTEGER *>(value) = static_cast<INTEGER>(result);
    return true;
}

// Reads a value with `PARSER` (cursor, value, text) after white space and
// comments.
template <class VALUE, int (*PARSER)(const char **, VALUE *, const char *)>
bool parseAfterSpace(const char *text, void *value)
{
    const char *position;
    kemb::ParseUtil::skipWhitespaceAndComments(&position, text);
    return 0 == PARSER(&position, static_cast<VALUE *>(value), position);
}

bool isArray(const kiva_CommandLineOptionInfo &row)
{
    return ElemType::isArrayType(row.typeInfo().type());
}

void writeLine(std::ostream &stream, const char *text)
{
    stream << text << std::endl;
}

}  // namespace

// CREATORS

kiva_CommandLine::kiva_CommandLine(const kiva_CommandLineOptionInfo *table,
                                   int                               length,
                                   kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_rows(d_allocator_p)
, d_positions(d_allocator_p)
, d_nonOptions(d_allocator_p)
, d_arguments(d_allocator_p)
, d_values(d_allocator_p)
, d_isValid(true)
, d_isParsed(false)
{
    KYRS_ASSERT(0 <= length);
    KYRS_ASSERT(table || 0 >= length);
    const int numRows = table ? length : 0;
    d_rows.reserve(numRows > 0 ? numRows : 0);
    for (int i = 0; i < numRows; ++i) {
        d_rows.emplace_back(table[i], d_allocator_p);
        kiva_CommandLineOptionInfo &row  = d_rows.back();
        const std::size_t           cut  = row.name().find('=');
        if (std::string_view::npos != cut) {
            row.setName(std::string_view(row.name()).substr(0, cut));
        }
    }
    validateRows();
    buildValues();
}

kiva_CommandLine::~kiva_CommandLine() = default;

// VALIDATION

void kiva_CommandLine::reportRow(int index)
{
    std::cout << "The error occurred while validating the ";
    printOrdinal(std::cout, index);
    std::cout << " option." << std::endl;
}

void kiva_CommandLine::invalidate()
{
    d_isValid = false;
    kyrs::Assert::invokeViolationHandler("INVALID_COMMAND_LINE_SPEC",
                                         __FILE_NAME__, __LINE__);
}

void kiva_CommandLine::validateRows()
{
    bool          valid = true;
    std::ostream &out   = std::cout;
    for (int i = 0; i < numOptions(); ++i) {
        const kiva_CommandLineOptionInfo     &row        = d_rows[i];
        const kiva_CommandLineOccurrenceInfo &occurrence =
                                                        row.occurrenceInfo();
        if (!validateTag(row, out)) {
            reportRow(i);
            valid = false;
        }
        if (row.name().empty()) {
            writeLine(out, "Name cannot be an empty string.");
            reportRow(i);
            valid = false;
        }
        if (row.description().empty()) {
            writeLine(out, "Description cannot be an empty string.");
            reportRow(i);
            valid = false;
        }
        if (row.isFlag() && !row.isNonOption()
         && occurrence.hasDefaultValue()) {
            writeLine(out, "No default value is allowed for the flag.");
            reportRow(i);
            valid = false;
        }
        if (occurrence.hasDefaultValue()
         && occurrence.defaultValue().elemRef(0).type()
                                                  != row.typeInfo().type()) {
            writeLine(out, "The type of default value does not match the "
                           "type specified for the option.");
            reportRow(i);
            valid = false;
        }
        for (int j = 0; j < i; ++j) {
            if (d_rows[j].name() == row.name()) {
                out << "Error: The names for the ";
                printOrdinal(out, i) << " and ";
                printOrdinal(out, j) << " options are equal." << std::endl;
                valid = false;
            }
        }
        if (!row.isNonOption()) {
            for (int j = 0; j < i; ++j) {
                const kiva_CommandLineOptionInfo &other = d_rows[j];
                if (other.isNonOption()) {
                    continue;
                }
                if (row.hasShortTag() && other.hasShortTag()
                 && row.shortTag() == other.shortTag()) {
                    out << "Error: short tags for the ";
                    printOrdinal(out, i) << " and ";
                    printOrdinal(out, j) << " options are equal."
                                         << std::endl;
                    valid = false;
                }
                if (row.longTag() == other.longTag()) {
                    out << "Error: long tags for the ";
                    printOrdinal(out, i) << " and ";
                    printOrdinal(out, j) << " options are equal."
                                         << std::endl;
                    valid = false;
                }
            }
        }
        if (row.isNonOption() && occurrence.isHidden()) {
            writeLine(out, "Error: A non-option cannot be hidden.");
            reportRow(i);
            valid = false;
        }
    }
    if (!valid) {
        invalidate();
    }
}

void kiva_CommandLine::buildValues()
{
    std::ostream &out = std::cout;
    d_positions.reserve(d_rows.size());
    for (int i = 0; i < numOptions(); ++i) {
        const kiva_CommandLineOptionInfo     &row        = d_rows[i];
        const kiva_CommandLineOccurrenceInfo &occurrence =
                                                        row.occurrenceInfo();
        const int                             type = row.typeInfo().type();
        d_positions.emplace_back();
        d_values.appendNullElement(konm_Descriptor::forType(type));

        // A default of another type was reported above; its predicate
        // would read the value as the wrong type, so it is not consulted.
        const konm_ConstElemRef defaultValue =
                                       occurrence.hasDefaultValue()
                                       ? occurrence.defaultValue().elemRef(0)
                                       : konm_ConstElemRef();
        if (defaultValue.isBound() && defaultValue.type() == type
         && !row.typeInfo().constraint()->validate(defaultValue, out)) {
            reportRow(i);
            invalidate();
        }

        if (row.isNonOption() && !d_nonOptions.empty()) {
            const int                         last     = d_nonOptions.back();
            const kiva_CommandLineOptionInfo &previous = d_rows[last];
            if (isArray(previous)) {
                out << "Error: A multi-valued non-option was already "
                       "specified as the ";
                printOrdinal(out, last) << " option." << std::endl;
                reportRow(i);
                invalidate();
            }
            if (!occurrence.hasDefaultValue()
             && previous.occurrenceInfo().hasDefaultValue()) {
                out << "Error: A default value was provided for the previous "
                       "non-option, specified as\nthe ";
                printOrdinal(out, last) << " option, but not for this "
                                           "non-option." << std::endl;
                reportRow(i);
                invalidate();
            }
        }
        if (row.isNonOption()) {
            d_nonOptions.push_back(i);
        }
    }
}

bool kiva_CommandLine::validateTag(const kiva_CommandLineOptionInfo &row)
{
    return validateTag(row, std::cout);
}

bool kiva_CommandLine::validateTag(const kiva_CommandLineOptionInfo &row,
                                   std::ostream                     &stream)
{
    const std::string_view tag(row.tag());
    if (tag.empty()) {
        if (row.isFlag()) {
            writeLine(stream, "Flags cannot have an empty tag.");
            return false;                                             // RETURN
        }
        return true;                                                  // RETURN
    }

    const bool hasSpace = std::string_view::npos != tag.find(' ');
    if (hasSpace) {
        writeLine(stream, "Tag cannot contain spaces.");
    }

    if (std::string_view::npos == tag.find('|')) {
        return validateLongTag(tag, stream) && !hasSpace;             // RETURN
    }

    if ('|' == tag[0]) {
        const std::string_view rest = tag.substr(1);
        writeLine(stream, std::string_view::npos != rest.find('|')
                              ? "Too many '|' in tag string."
                              : "Short tag cannot be empty if '|' present.");
        validateLongTag(rest, stream);
        return false;                                                 // RETURN
    }

    const bool isDash = '-' == tag[0];
    if (isDash) {
        writeLine(stream, "Short tag cannot be '-'.");
    }
    if ('|' != tag[1]) {
        writeLine(stream,
                  "Short tag must be exactly one character, followed by '|'.");
        return false;                                                 // RETURN
    }
    if (hasSpace || isDash) {
        return false;                                                 // RETURN
    }
    return validateLongTag(tag.substr(2), stream);
}

bool kiva_CommandLine::validateLongTag(std::string_view text)
{
    return validateLongTag(text, std::cout);
}

bool kiva_CommandLine::validateLongTag(std::string_view text,
                                       std::ostream    &stream)
{
    bool valid = true;
    if (!text.empty() && '-' == text[0]) {
        writeLine(stream, "Long tag cannot begin with '-'.");
        valid = false;
    }
    if (std::string_view::npos != text.find('|')) {
        writeLine(stream, "Long tag cannot contain '|'.");
        valid = false;
    }
    if (text.size() < 2) {
        writeLine(stream, "Long tag must be 2 or more characters.");
        valid = false;
    }
    return valid;
}

// TEXT

bool kiva_CommandLine::parseValue(int type, const char *text, void *value)
{
    if (!text) {
        text = "";
    }
    switch (type) {
      case ElemType::CHAR: {
        if ('\0' == text[0]) {
            return false;                                             // RETURN
        }
        *static_cast<char *>(value) = text[0];
        return true;                                                  // RETURN
      }
      case ElemType::SHORT:  return parseInteger<short>(text, value);
      case ElemType::INT:    return parseInteger<int>(text, value);
      case ElemType::INT64:  return parseInteger<std::int64_t>(text, value);
      case ElemType::FLOAT:
        return parseAfterSpace<float, &kemb::NumericParseUtil::parseFloat>(
                                                                 text, value);
      case ElemType::DOUBLE:
        return parseAfterSpace<double, &kemb::NumericParseUtil::parseDouble>(
                                                                 text, value);
      case ElemType::STRING: {
        *static_cast<std::pmr::string *>(value) = text;
        return true;                                                  // RETURN
      }
      case ElemType::DATETIME:
        return parseAfterSpace<kemt::Datetime,
                               &kemt::DatetimeParseUtil::parseDatetime>(text,
                                                                        value);
      case ElemType::DATE:
        return parseAfterSpace<kemt::Date,
                               &kemt::DatetimeParseUtil::parseDate>(text,
                                                                    value);
      case ElemType::TIME:
        return parseAfterSpace<kemt::Time,
                               &kemt::DatetimeParseUtil::parseTime>(text,
                                                                    value);
      default:
        return false;                                                 // RETURN
    }
}

std::ostream &kiva_CommandLine::printOrdinal(std::ostream &stream, int index)
{
    const long long number   = static_cast<long long>(index) + 1;
    const long long twoDigit = std::llabs(number) % 100;
    const char     *suffix   = "th";
    if (twoDigit < 11 || twoDigit > 13) {
        switch (twoDigit % 10) {
          case 1: suffix = "st"; break;
          case 2: suffix = "nd"; break;
          case 3: suffix = "rd"; break;
          default: break;
        }
    }
    return stream << number << suffix;
}

void kiva_CommandLine::reportLocation(std::ostream &stream,
                                      int           argumentIndex,
                                      int           first,
                                      int           last)
{
    stream << "The error occurred while parsing the ";
    if (-1 != last) {
        printOrdinal(stream, first) << " to ";
        printOrdinal(stream, last) << " characters of the ";
    }
    else if (-1 != first) {
        printOrdinal(stream, first) << " character of the ";
    }
    printOrdinal(stream, argumentIndex - 1) << " argument." << std::endl;
}

// LOOKUPS

int kiva_CommandLine::findLongTag(std::string_view name) const
{
    for (int i = 0; i < numOptions(); ++i) {
        if (!d_rows[i].isNonOption() && d_rows[i].longTag() == name) {
            return i;                                                 // RETURN
        }
    }
    return -1;
}

int kiva_CommandLine::findShortTag(char character) const
{
    for (int i = 0; i < numOptions(); ++i) {
        const kiva_CommandLineOptionInfo &row = d_rows[i];
        if (!row.isNonOption() && row.hasShortTag()
         && row.shortTag() == character) {
            return i;                                                 // RETURN
        }
    }
    return -1;
}

int kiva_CommandLine::missingRequired(bool includeNonOptions) const
{
    for (int i = 0; i < numOptions(); ++i) {
        const kiva_CommandLineOptionInfo &row = d_rows[i];
        if (d_positions[i].empty() && row.occurrenceInfo().isRequired()
         && !row.isFlag() && (includeNonOptions || !row.isNonOption())) {
            return i;                                                 // RETURN
        }
    }
    return -1;
}

// PARSING

int kiva_CommandLine::parse(int                argc,
                            const char *const *argv,
                            std::ostream      &stream)
{
    KYRS_ASSERT(!d_isParsed);
    if (d_isParsed) {
        writeLine(stream, "The command line was already parsed.");
        return -1;                                                    // RETURN
    }
    d_isParsed = true;
    if (!d_isValid) {
        writeLine(stream, "The command-line table is invalid.");
        return -1;                                                    // RETURN
    }

    const int numArguments = argv && argc > 0 ? argc : 0;
    d_arguments.reserve(numArguments);
    for (int i = 0; i < numArguments; ++i) {
        d_arguments.emplace_back(argv[i] ? argv[i] : "");
    }

    int nextNonOption = 0;
    for (int i = 1; i < numArguments; ++i) {
        const std::pmr::string &argument = d_arguments[i];
        if (argument.empty() || '-' != argument[0]) {
            if (!parseNonOption(i, &nextNonOption, stream)) {
                return -1;                                            // RETURN
            }
        }
        else if ("-" == argument) {
            writeLine(stream, "The character \"-\" was unexpected.");
            reportLocation(stream, i, -1, -1);
            return -1;                                                // RETURN
        }
        else if ("--" == argument) {
            if (nextNonOption == static_cast<int>(d_nonOptions.size())) {
                writeLine(stream, "The argument \"--\" was unexpected.");
                reportLocation(stream, i, -1, -1);
                return -1;                                            // RETURN
            }
            const int missing = missingRequired(false);
            if (-1 != missing) {
                stream << "No value supplied for the option \""
                       << d_rows[missing].tag() << "\"." << std::endl;
                return -1;                                            // RETURN
            }
            for (++i; i < numArguments; ++i) {
                if (!parseNonOption(i, &nextNonOption, stream)) {
                    return -1;                                        // RETURN
                }
            }
        }
        else if (0 == argument.compare(0, 3, "---")) {
            writeLine(stream, "Long option expected, instead of \"---\".\n"
                              "(Note: long options may not begin with '-'.)");
            reportLocation(stream, i, -1, -1);
            return -1;                                                // RETURN
        }
        else if ('-' == argument[1]) {
            if (!parseLongOption(&i, stream)) {
                return -1;                                            // RETURN
            }
        }
        else if (!parseShortOptions(&i, stream)) {
            return -1;                                                // RETURN
        }
    }

    const int missing = missingRequired(true);
    if (-1 != missing) {
        const kiva_CommandLineOptionInfo &row = d_rows[missing];
        if (row.isNonOption()) {
            stream << "Error: No value supplied for the non-option \""
                   << row.name() << "\"." << std::endl;
        }
        else {
            stream << "Error: No value supplied for the option \""
                   << row.tag() << "\"." << std::endl;
        }
        return -1;                                                    // RETURN
    }
    copyToLinkedVariables();
    return 0;
}

bool kiva_CommandLine::parseInto(int row, const char *text,
                                 std::ostream &stream)
{
    return d_rows[row].typeInfo().constraint()->parse(d_values.elemRef(row),
                                                      stream,
                                                      text);
}

bool kiva_CommandLine::parseNonOption(int           index,
                                      int          *nextNonOption,
                                      std::ostream &stream)
{
    const std::pmr::string &argument = d_arguments[index];
    if (*nextNonOption == static_cast<int>(d_nonOptions.size())) {
        stream << "The argument \"" << argument << "\" was unexpected."
               << std::endl;
        reportLocation(stream, index, -1, -1);
        return false;                                                 // RETURN
    }
    const int row = d_nonOptions[*nextNonOption];
    d_positions[row].push_back(index);
    if (!parseInto(row, argument.c_str(), stream)) {
        reportLocation(stream, index, -1, -1);
        return false;                                                 // RETURN
    }
    if (!isArray(d_rows[row])) {
        ++*nextNonOption;
    }
    return true;
}

bool kiva_CommandLine::parseLongOption(int *index, std::ostream &stream)
{
    const std::pmr::string &argument = d_arguments[*index];
    const std::size_t       equals   = argument.find('=', 2);
    const std::size_t       nameEnd  =
                   std::string::npos == equals ? argument.size() : equals;
    const std::string_view  name =
                         std::string_view(argument).substr(2, nameEnd - 2);
    const int               nameLast = static_cast<int>(name.size()) + 1;

    const int row = findLongTag(name);
    if (-1 == row) {
        stream << "The string \"" << name
               << "\" does not match any long tag." << std::endl;
        reportLocation(stream, *index, 2, nameLast);
        return false;                                                 // RETURN
    }
    const kiva_CommandLineOptionInfo &option = d_rows[row];

    const char *value         = "";
    int         valueArgument = *index;
    if (std::string::npos != equals) {
        if (!option.isFlag()) {
            value = argument.c_str() + equals + 1;
        }
    }
    else if (!option.isFlag()) {
        if (*index + 1 >= static_cast<int>(d_arguments.size())) {
            stream << "Error: No value has been provided for the option \""
                   << option.tag() << "\"." << std::endl;
            return false;                                             // RETURN
        }
        valueArgument = *index + 1;
        value         = d_arguments[valueArgument].c_str();
    }

    if (!option.isFlag() && !isArray(option) && !d_positions[row].empty()) {
        stream << "Only one value can be provided for the option \""
               << option.tag() << "\"." << std::endl;
        reportLocation(stream, *index, 2, nameLast);
        return false;                                                 // RETURN
    }

    if (!parseInto(row, value, stream)) {
        if (valueArgument == *index) {
            reportLocation(stream, *index, static_cast<int>(equals) + 1,
                           static_cast<int>(argument.size()) - 1);
        }
        else {
            reportLocation(stream, valueArgument, 0,
                   static_cast<int>(d_arguments[valueArgument].size()) - 1);
        }
        return false;                                                 // RETURN
    }
    d_positions[row].push_back(*index);
    *index = valueArgument;
    return true;
}

bool kiva_CommandLine::parseShortOptions(int *index, std::ostream &stream)
{
    const std::pmr::string &argument = d_arguments[*index];
    for (std::size_t offset = 1; offset < argument.size(); ++offset) {
        const char character = argument[offset];
        const int  row       = findShortTag(character);
        if (-1 != row && d_rows[row].isFlag()) {
            if (!parseInto(row, "", stream)) {
                return false;                                         // RETURN
            }
            d_positions[row].push_back(*index);
            continue;
        }
        if (-1 == row) {
            stream << "The character \"" << character
                   << "\" does not match any short tag." << std::endl;
            reportLocation(stream, *index, static_cast<int>(offset), -1);
            return false;                                             // RETURN
        }

        const kiva_CommandLineOptionInfo &option = d_rows[row];
        int                               valueArgument = *index;
        std::size_t                       valueOffset   = offset + 1;
        if (offset + 1 == argument.size()) {
            if (*index + 1 >= static_cast<int>(d_arguments.size())) {
                stream << "Error: No value has been provided for the option \""
                       << option.tag() << "\"." << std::endl;
                return false;                                         // RETURN
            }
            valueArgument = *index + 1;
            valueOffset   = 0;
        }
        else if ('=' == argument[offset + 1]) {
            valueOffset = offset + 2;
        }
        const std::pmr::string &holder = d_arguments[valueArgument];

        if (!isArray(option) && !d_positions[row].empty()) {
            stream << "Only one value can be provided for the option \"-"
                   << option.tag() << "\"." << std::endl;
            reportLocation(stream, valueArgument,
                           static_cast<int>(valueOffset), -1);
            return false;                                             // RETURN
        }
        if (!parseInto(row, holder.c_str() + valueOffset, stream)) {
            reportLocation(stream, valueArgument,
                           static_cast<int>(valueOffset),
                           static_cast<int>(holder.size()) - 1);
            return false;                                             // RETURN
        }
        d_positions[row].push_back(*index);
        *index = valueArgument;
        return true;                                                  // RETURN
    }
    return true;
}

void kiva_CommandLine::copyToLinkedVariables() const
{
    for (int i = 0; i < numOptions(); ++i) {
        const kiva_CommandLineOptionInfo &row = d_rows[i];
        void *variable = row.typeInfo().linkedVariable();
        if (!variable) {
            continue;
        }
        const konm_Descriptor  *descriptor =
                             konm_Descriptor::forType(row.typeInfo().type());
        const konm_ConstElemRef value = d_values.elemRef(i);
        if (!value.isNull()) {
            descriptor->assign(variable, value.data());
        }
        else if (row.occurrenceInfo().hasDefaultValue()) {
            descriptor->assign(variable,
                               row.occurrenceInfo().defaultValue()
                                                       .elemRef(0).data());
        }
    }
}
