/*
 * Writes element values, rows, choices and tables as text, over several indented lines or, with a
 * negative spacing, on one line. Containers share a pair of helpers: openContainer derives the
 * inner level and spacing, the body prints with them, and closeContainer ends the block at the
 * outer level. Nested values go through their descriptor's print function, which may lead back
 * here for another container. A negative level means that the text continues a line already begun,
 * so nested values receive the inner level negated after a label.
 */
#include <konm_printutil.h>

#include <konm_choice.h>
#include <konm_choicearray.h>
#include <konm_choiceheader.h>
#include <konm_descriptor.h>
#include <konm_elemtype.h>
#include <konm_rowdata.h>
#include <konm_rowlayout.h>
#include <konm_table.h>

#include <kemdfp_decimalnumput.h>

#include <kemb_printutil.h>

#include <cstdint>
#include <ostream>
#include <type_traits>

namespace {

typedef kemb::PrintUtil PrintUtil;

// Recovers the real depth from a level whose sign only says that the first line is not indented.
int absolute(int value)
{
    return value < 0 ? -value : value;
}

// The value's text alone: no indentation, no newline.
void printValueText(std::ostream &stream, char value) { stream << value; }
void printValueText(std::ostream &stream, short value) { stream << value; }
void printValueText(std::ostream &stream, int value) { stream << value; }
void printValueText(std::ostream &stream, std::int64_t value)
{
    stream << value;
}
void printValueText(std::ostream &stream, float value)
{
    stream << double(value);
}
void printValueText(std::ostream &stream, double value) { stream << value; }
void printValueText(std::ostream &stream, const std::pmr::string &value)
{
    stream << value;
}
void printValueText(std::ostream &stream, bool value) { stream << value; }
void printValueText(std::ostream &stream, unsigned char value)
{
    // Converted because an unsigned char would be written as a character. With default stream
    // flags 0 prints as 0 and any other value as 1.
    stream << bool(value);   // a BOOL_ARRAY element
}
void printValueText(std::ostream &stream, kemdfp::Decimal64 value)
{
    // The qualified call names the inserter directly, so finding it does not depend on the
    // argument's namespace.
    kemdfp::operator<<(stream, value);
}
// Takes the date and time types. The plain overloads above win for their own types, since a
// non-template is preferred when both match equally well.
template <class TIME_VALUE>
void printValueText(std::ostream &stream, const TIME_VALUE &value)
{
    // Level 0 and spacing -1 ask for the one-line form, so that the caller decides about
    // indentation and line ends.
    value.print(stream, 0, -1);
}

// The "Selection Types: [ ... ]" and "Column Types: [ ... ]" line, at
// level `d` with `spacing` (negative: single-line).
template <class TYPE_AT>
void printTypeList(std::ostream  &stream,
                   const char    *label,
                   int            count,
                   const TYPE_AT &typeAt,
                   int            d,
                   int            spacing)
{
    // On one line two types give "[ INT STRING ]" after the label, and an empty list gives "[ ]".
    // Over several lines each type stands one level deeper than the label, and the closing bracket
    // returns to the label's level.
    PrintUtil::indent(stream, d, spacing);
    stream << label << '[';
    for (int i = 0; i < count; ++i) {
        if (spacing >= 0) {
            stream << '\n';
            PrintUtil::indent(stream, d + 1, spacing);
        }
        else {
            stream << ' ';
        }
        // `typeAt` is called with 0 to count - 1, which lets catalogs of descriptors and table
        // columns share this code.
        stream << konm_ElemType::toAscii(typeAt(i));
    }
    if (spacing >= 0) {
        stream << '\n';
        PrintUtil::indent(stream, d, spacing);
    }
    else {
        stream << ' ';
    }
    stream << ']';
    PrintUtil::endLine(stream, spacing);
    stream.flush();
}

// Opens a container: indentation and "{"; sets the inner level `d` and
// spacing.
void openContainer(std::ostream &stream,
                   int           level,
                   int           spacesPerLevel,
                   int          *d,
                   int          *spacing)
{
    // With level -2 and spacing 4 the brace follows the text already on the line, while the
    // elements go to level 3 and the closing brace to level 2. On one line the inner values are
    // always 1 and -1, whatever the outer level, so that the indent before each element becomes a
    // single blank.
    PrintUtil::indent(stream, level, spacesPerLevel);
    stream << '{';
    if (spacesPerLevel >= 0) {
        stream << '\n';
        *d       = absolute(level) + 1;
        *spacing = spacesPerLevel;
    }
    else {
        *d       = 1;
        *spacing = -1;
    }
}

// Closes a container opened by `openContainer`.
void closeContainer(std::ostream &stream, int level, int spacesPerLevel)
{
    // The one-line form adds no line end, so an enclosing container can go on with the same line.
    if (spacesPerLevel < 0) {
        stream << " }";
    }
    else {
        PrintUtil::indent(stream, absolute(level), spacesPerLevel);
        stream << "}\n";
    }
    stream.flush();
}

}  // namespace

template <class TYPE>
std::ostream &konm_PrintUtil::printScalar(std::ostream &stream,
                                          const TYPE   &value,
                                          int           level,
                                          int           spacesPerLevel)
{
    // Tests for bad() alone; a stream with just its fail bit set goes on, and its output
    // operations do nothing.
    if (stream.bad()) {
        return stream;
    }
    PrintUtil::indent(stream, level, spacesPerLevel);
    printValueText(stream, value);
    PrintUtil::endLine(stream, spacesPerLevel);
    return stream;
}

template <class TYPE>
std::ostream &konm_PrintUtil::printArray(std::ostream                 &stream,
                                         const std::pmr::vector<TYPE> &value,
                                         int                           level,
                                         int spacesPerLevel)
{
    if (stream.bad()) {
        return stream;
    }
    PrintUtil::indent(stream, level, spacesPerLevel);
    // An array of char is written as one quoted string instead of an element list. It is written
    // by length, so null characters inside it are kept; quotes inside it are not escaped.
    if constexpr (std::is_same_v<TYPE, char>) {
        stream << '"';
        stream.write(value.data(), std::streamsize(value.size()));
        stream << '"';
        PrintUtil::endLine(stream, spacesPerLevel);
        return stream;
    }
    else {
        if (spacesPerLevel < 0) {
            // The elements 1 and 2 give "[ 1 2 ]" and an empty array gives "[ ]": each element
            // brings its own trailing blank.
            stream << "[ ";
            for (const TYPE &element : value) {
                printValueText(stream, element);
                stream << ' ';
            }
            stream << ']';
        }
        else {
            // The level may be negative for an array that follows a label; its elements and
            // closing bracket still need the true depth. Level -1 puts elements at 2 and the
            // bracket at 1.
            const int absLevel = absolute(level);
            stream << "[\n";
            for (const TYPE &element : value) {
                PrintUtil::indent(stream, absLevel + 1, spacesPerLevel);
                printValueText(stream, element);
                stream << '\n';
            }
            PrintUtil::indent(stream, absLevel, spacesPerLevel);
            stream << "]\n";
        }
        stream.flush();
        return stream;
    }
}

// The template bodies are visible in this source file alone, so each element type used elsewhere
// needs an instantiation here; a type left out shows up as an unresolved symbol when linking.
#define KONM_PRINT_INSTANTIATE(TYPE)                                         \
    template std::ostream &konm_PrintUtil::printScalar<TYPE>(                \
                                  std::ostream &, const TYPE &, int, int);   \
    template std::ostream &konm_PrintUtil::printArray<TYPE>(                 \
                 std::ostream &, const std::pmr::vector<TYPE> &, int, int)

KONM_PRINT_INSTANTIATE(char);
KONM_PRINT_INSTANTIATE(short);
KONM_PRINT_INSTANTIATE(int);
KONM_PRINT_INSTANTIATE(std::int64_t);
KONM_PRINT_INSTANTIATE(float);
KONM_PRINT_INSTANTIATE(double);
KONM_PRINT_INSTANTIATE(std::pmr::string);
KONM_PRINT_INSTANTIATE(kemt::Datetime);
KONM_PRINT_INSTANTIATE(kemt::Date);
KONM_PRINT_INSTANTIATE(kemt::Time);
KONM_PRINT_INSTANTIATE(bool);
KONM_PRINT_INSTANTIATE(kemt::DatetimeTz);
KONM_PRINT_INSTANTIATE(kemt::DateTz);
KONM_PRINT_INSTANTIATE(kemt::TimeTz);
KONM_PRINT_INSTANTIATE(kemdfp::Decimal64);
// Stands apart from the macro because unsigned char is instantiated as an array element and not as
// a scalar.
template std::ostream &konm_PrintUtil::printArray<unsigned char>(
               std::ostream &, const std::pmr::vector<unsigned char> &, int,
               int);

#undef KONM_PRINT_INSTANTIATE

// Takes no level and writes no indentation, so the caller has to position the text.
std::ostream &konm_PrintUtil::printVoid(std::ostream &stream,
                                        int           spacesPerLevel)
{
    stream << "<Void>";
    PrintUtil::endLine(stream, spacesPerLevel);
    return stream;
}

std::ostream &konm_PrintUtil::printRow(std::ostream       &stream,
                                       const konm_RowData &row,
                                       int                 level,
                                       int                 spacesPerLevel,
                                       bool                withTypeNames)
{
    int d;
    int spacing;
    // A row with INT 5 and a null INT prints as "{ INT 5 INT NULL }" on one line. With spacing 4
    // at level 0 each element has its own line, indented by four blanks.
    openContainer(stream, level, spacesPerLevel, &d, &spacing);
    const konm_RowLayout &layout = *row.layout();
    for (int i = 0; i < layout.length(); ++i) {
        PrintUtil::indent(stream, d, spacing);
        if (withTypeNames) {
            stream << konm_ElemType::toAscii(layout.type(i)) << ' ';
        }
        // The null bit is tested first, because the data of a null element is just its type's
        // unset value and would print like a real one.
        if (row.isNull(i)) {
            stream << "NULL";
            PrintUtil::endLine(stream, spacing);
        }
        else {
            // The negated level keeps the value on the line that the indentation and type name
            // have begun. A nested container still finds its depth from it.
            layout.descriptor(i)->print(row.elementData(i), stream, -d,
                                        spacing);
        }
    }
    closeContainer(stream, level, spacesPerLevel);
    return stream;
}

std::ostream &konm_PrintUtil::printChoiceHeader(
                                          std::ostream            &stream,
                                          const konm_ChoiceHeader &header,
                                          int                      level,
                                          int spacesPerLevel)
{
    int d;
    int spacing;
    openContainer(stream, level, spacesPerLevel, &d, &spacing);
    PrintUtil::indent(stream, d, spacing);
    const int type = header.selectionType();
    // A negative selector means that nothing is selected, and this is decided before the type is
    // looked at.
    if (header.selector() < 0) {
        stream << "VOID";
    }
    else if (0 <= type && type <= konm_ElemType::k_MAX_TYPE) {
        stream << konm_ElemType::toAscii(type);
    }
    else {
        // A type outside 0 to k_MAX_TYPE has no name to look up, so its number is printed.
        stream << type;
    }
    stream << ' ';
    if (header.isSelectionNull()) {
        stream << "NULL";
        // The one-line form is closed here, giving for instance "{ INT NULL }". In the other form
        // the line end must be written first, so that the closing brace gets its own line.
        if (spacing < 0) {
            stream << " }";
            stream.flush();
            return stream;
        }
        stream << '\n';
    }
    else {
        // The selection ends its own line in the multi-line form, so no line end is added here.
        header.selectionDescriptor()->print(header.selection(), stream, -d,
                                            spacing);
    }
    closeContainer(stream, level, spacesPerLevel);
    return stream;
}

std::ostream &konm_PrintUtil::printChoice(std::ostream      &stream,
                                          const konm_Choice &choice,
                                          int                level,
                                          int                spacesPerLevel)
{
    int d;
    int spacing;
    openContainer(stream, level, spacesPerLevel, &d, &spacing);
    const konm_Choice::DescriptorCatalog &catalog = choice.catalog();
    // The lambda holds the catalog by reference, which is sound because printTypeList calls it
    // before returning and does not keep it.
    printTypeList(stream, "Selection Types: ", int(catalog.size()),
                  [&](int i) { return catalog[i]->type(); }, d, spacing);
    // The level is positive here, unlike after a label: the header opens an indented block of its
    // own below the type list.
    printChoiceHeader(stream, choice.header(), d, spacing);
    closeContainer(stream, level, spacesPerLevel);
    return stream;
}

std::ostream &konm_PrintUtil::printChoiceArray(std::ostream           &stream,
                                               const konm_ChoiceArray &array,
                                               int                     level,
                                               int spacesPerLevel)
{
    int d;
    int spacing;
    openContainer(stream, level, spacesPerLevel, &d, &spacing);
    const konm_ChoiceArray::DescriptorCatalog &catalog = array.catalog();
    printTypeList(stream, "Selection Types: ", int(catalog.size()),
                  [&](int i) { return catalog[i]->type(); }, d, spacing);
    for (int i = 0; i < array.length(); ++i) {
        PrintUtil::indent(stream, d, spacing);
        stream << "Item " << i << ": ";
        // A null item has no header to print, so the braces are written out to keep the shape of
        // the other items.
        if (array.isNull(i)) {
            stream << "{ NULL }";
            PrintUtil::endLine(stream, spacing);
        }
        else {
            // The negated level puts the header's opening brace right after "Item 0: " while its
            // contents are indented below.
            printChoiceHeader(stream, array.item(i), -d, spacing);
        }
        stream.flush();
    }
    closeContainer(stream, level, spacesPerLevel);
    return stream;
}

std::ostream &konm_PrintUtil::printTable(std::ostream     &stream,
                                         const konm_Table &table,
                                         int               level,
                                         int               spacesPerLevel)
{
    int d;
    int spacing;
    openContainer(stream, level, spacesPerLevel, &d, &spacing);
    // The column types are listed once for the whole table, which is why the rows below are
    // printed without type names.
    printTypeList(stream, "Column Types: ", table.numColumns(),
                  [&](int i) { return table.columnType(i); }, d, spacing);
    for (int r = 0; r < table.length(); ++r) {
        PrintUtil::indent(stream, d, spacing);
        stream << "Row " << r << ": ";
        // Must come before theRow is dereferenced for this index. A null row prints as "Row 0:
        // NULL".
        if (table.isRowNull(r)) {
            stream << "NULL";
            PrintUtil::endLine(stream, spacing);
        }
        else {
            // On one line at level 0, a table with one INT column and one row holding 5 prints as
            // "{ Column Types: [ INT ] Row 0: { 5 }}".
            printRow(stream, *table.theRow(r), -d, spacing, false);
        }
        stream.flush();
    }
    // Unlike the other containers: no blank before a one-line closing
    // brace, and the indentation uses |spacesPerLevel| in both modes.
    PrintUtil::indent(stream, absolute(level), spacesPerLevel);
    stream << '}';
    PrintUtil::endLine(stream, spacesPerLevel);
    stream.flush();
    return stream;
}

// The print members of the row, choice-header and table types are the print
// utility's walks: they live here so that those types never call back into
// the printer that reads them.

std::ostream &konm_ChoiceHeader::print(std::ostream &stream,
                                       int           level,
                                       int           spacesPerLevel) const
{
    // Level and spacing pass through unchanged, so a negated level from an enclosing container
    // keeps its meaning.
    return konm_PrintUtil::printChoiceHeader(stream, *this, level,
                                             spacesPerLevel);
}

std::ostream &konm_RowData::print(std::ostream &stream,
                                  int           level,
                                  int           spacesPerLevel) const
{
    // Type names are switched on, as in the list's print, so a list and its row produce the same
    // text. Table rows bypass this member to leave the names out.
    return konm_PrintUtil::printRow(stream, *this, level, spacesPerLevel,
                                    true);
}

std::ostream &konm_Table::print(std::ostream &stream,
                                int           level,
                                int           spacesPerLevel) const
{
    return konm_PrintUtil::printTable(stream, *this, level, spacesPerLevel);
}
