/*
 * Reads an XML schema and the documents it includes or imports, and builds the records,
 * enumerations and fields of a `konm_Schema` from them. `run` first reads the queued documents one
 * after another: for each element `startStep` and `endStep` consult a tag table and keep three
 * stacks of open tags, types and elements, filling maps of declarations that may point at each
 * other before they are defined. Only when that ends without an error does `buildSchema` turn what
 * the root elements reach into schema objects. Declarations live in the arena of one context, so
 * they stay valid for the whole parse, and the first error ends the reading.
 */
#include <kofxml_schemaparser.h>

#include <kofxml_attributerecord.h>
#include <kofxml_namespaceregistry.h>
#include <kofxml_prefixbindings.h>
#include <kofxml_reader.h>
#include <kofxml_readererror.h>
#include <kofxml_typesparserutil.h>

#include <kemdfp_decimal64.h>
#include <kemma_sequentialallocator.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_iso8601util.h>
#include <kemt_time.h>
#include <kemt_timetz.h>
#include <konm_elemref.h>
#include <konm_elemtype.h>
#include <konm_enumerationdef.h>
#include <konm_fielddef.h>
#include <konm_fielddesc.h>
#include <konm_recorddef.h>
#include <konm_schema.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <utility>

namespace kofxml {
namespace {


// What `startStep` does for a tag. NOOP accepts the element and still handles its children, SKIP
// ignores the element with its whole subtree, and UNSUPPORTED reports an error.
enum StartAction {
    e_START_UNSUPPORTED, e_START_NOOP, e_START_SKIP, e_START_ATTRIBUTE,
    e_START_GROUP, e_START_TYPE, e_START_ELEMENT, e_START_ENUMERATION,
    e_START_MODEL_GROUP, e_START_IMPORT, e_START_INCLUDE, e_START_LIST,
    e_START_RESTRICTION, e_START_SCHEMA
};
// What `endStep` undoes for a tag. GENERIC pops nothing but the tag itself; the others match the
// start actions that pushed an element, a type or both.
enum EndAction {
    e_END_GENERIC, e_END_ELEMENT, e_END_GROUP, e_END_TYPE, e_END_SCHEMA
};

// Each value is both the index of the tag's row in `k_TAGS` and the number of its bit in the
// `allowedChildren` masks, so the order here must follow the table exactly. A new tag shifts the
// rows after it and also needs the limits 42 and 43 below raised.
enum Row {
    r_NONE, r_ALL, r_ANNOTATION, r_ANY, r_ANY_ATTRIBUTE, r_APPINFO,
    r_ATTRIBUTE, r_ATTRIBUTE_GROUP, r_CHOICE, r_COMPLEX_CONTENT,
    r_COMPLEX_TYPE, r_DOCUMENTATION, r_ELEMENT, r_ENUMERATION, r_EXTENSION,
    r_FIELD, r_FRACTION_DIGITS, r_GROUP, r_IMPORT, r_INCLUDE, r_KEY,
    r_KEYREF, r_LENGTH, r_LIST, r_MAX_EXCLUSIVE, r_MAX_INCLUSIVE,
    r_MAX_LENGTH, r_MIN_EXCLUSIVE, r_MIN_INCLUSIVE, r_MIN_LENGTH,
    r_NOTATION, r_PATTERN, r_REDEFINE, r_RESTRICTION, r_SCHEMA, r_SELECTOR,
    r_SEQUENCE, r_SIMPLE_CONTENT, r_SIMPLE_TYPE, r_TOTAL_DIGITS, r_UNION,
    r_UNIQUE, r_WHITE_SPACE,
    r_ANY_ELEMENT   // bit 43: any element, beyond the last row
};

// Ends the recursion of the variadic form. Bit 0 stands for an element without a row; having it in
// each mask lets foreign markup nest inside a skipped subtree, while outside one `startStep` has
// rejected row 0 before the mask is asked.
constexpr std::uint64_t bits() { return 1; }   // every mask has bit 0
template <class... ROWS>
constexpr std::uint64_t bits(Row row, ROWS... rest)
{
    // One bit per row, in 64 bits because rows go past 31. For example `bits(r_ALL, r_ANNOTATION)`
    // is 2 | 4 | 1 = 7.
    return (std::uint64_t(1) << row) | bits(rest...);
}

// One schema tag: its local name, the actions at its start and end, and the set of rows that may
// appear directly under it.
struct Tag {
    const char   *name;
    StartAction   start;
    EndAction     end;
    std::uint64_t allowedChildren;
};

// Row 0 is the state with no open element, so its mask admits `schema` alone as the document's
// root. A child can be allowed by a mask and still be unsupported: `any` within `sequence` passes
// `isAllowed` and then fails on its start action, which gives the more exact message.
constexpr Tag k_TAGS[] = {
    {"", e_START_UNSUPPORTED, e_END_GENERIC, bits(r_SCHEMA)},
    {"all", e_START_NOOP, e_END_GENERIC, bits(r_ANNOTATION, r_ELEMENT)},
    {"annotation", e_START_SKIP, e_END_GENERIC,
     bits(r_APPINFO, r_DOCUMENTATION)},
    {"any", e_START_UNSUPPORTED, e_END_GENERIC, bits(r_ANNOTATION)},
    {"anyAttribute", e_START_UNSUPPORTED, e_END_GENERIC, bits(r_ANNOTATION)},
    {"appinfo", e_START_SKIP, e_END_GENERIC, bits(r_ANY_ELEMENT)},
    {"attribute", e_START_ATTRIBUTE, e_END_ELEMENT,
     bits(r_ANNOTATION, r_SIMPLE_TYPE)},
    {"attributeGroup", e_START_SKIP, e_END_GENERIC,
     bits(r_ANNOTATION, r_ANY_ATTRIBUTE, r_ATTRIBUTE, r_ATTRIBUTE_GROUP)},
    {"choice", e_START_GROUP, e_END_GROUP,
     bits(r_ANNOTATION, r_ANY, r_CHOICE, r_ELEMENT, r_GROUP, r_SEQUENCE)},
    {"complexContent", e_START_NOOP, e_END_GENERIC,
     bits(r_ANNOTATION, r_EXTENSION, r_RESTRICTION)},
    {"complexType", e_START_TYPE, e_END_TYPE,
     bits(r_ALL, r_ANNOTATION, r_ANY_ATTRIBUTE, r_ATTRIBUTE,
          r_ATTRIBUTE_GROUP, r_CHOICE, r_COMPLEX_CONTENT, r_GROUP,
          r_SEQUENCE, r_SIMPLE_CONTENT)},
    {"documentation", e_START_SKIP, e_END_GENERIC, bits(r_ANY_ELEMENT)},
    {"element", e_START_ELEMENT, e_END_ELEMENT,
     bits(r_ANNOTATION, r_COMPLEX_TYPE, r_KEY, r_KEYREF, r_SIMPLE_TYPE,
          r_UNIQUE)},
    {"enumeration", e_START_ENUMERATION, e_END_GENERIC, bits(r_ANNOTATION)},
    {"extension", e_START_UNSUPPORTED, e_END_GENERIC,
     bits(r_ALL, r_ANNOTATION, r_ANY_ATTRIBUTE, r_ATTRIBUTE,
          r_ATTRIBUTE_GROUP, r_CHOICE, r_GROUP, r_SEQUENCE)},
    {"field", e_START_SKIP, e_END_GENERIC, bits(r_ANNOTATION)},
    {"fractionDigits", e_START_SKIP, e_END_GENERIC, bits(r_ANNOTATION)},
    {"group", e_START_MODEL_GROUP, e_END_GENERIC,
     bits(r_ALL, r_ANNOTATION, r_CHOICE, r_SEQUENCE)},
    {"import", e_START_IMPORT, e_END_GENERIC, bits(r_ANNOTATION)},
    {"include", e_START_INCLUDE, e_END_GENERIC, bits(r_ANNOTATION)},
    {"key", e_START_SKIP, e_END_GENERIC,
     bits(r_ANNOTATION, r_FIELD, r_SELECTOR)},
    {"keyref", e_START_SKIP, e_END_GENERIC,
     bits(r_ANNOTATION, r_FIELD, r_SELECTOR)},
    {"length", e_START_SKIP, e_END_GENERIC, bits(r_ANNOTATION)},
    {"list", e_START_LIST, e_END_GENERIC, bits(r_ANNOTATION, r_SIMPLE_TYPE)},
    {"maxExclusive", e_START_SKIP, e_END_GENERIC, bits(r_ANNOTATION)},
    {"maxInclusive", e_START_SKIP, e_END_GENERIC, bits(r_ANNOTATION)},
    {"maxLength", e_START_SKIP, e_END_GENERIC, bits(r_ANNOTATION)},
    {"minExclusive", e_START_SKIP, e_END_GENERIC, bits(r_ANNOTATION)},
    {"minInclusive", e_START_SKIP, e_END_GENERIC, bits(r_ANNOTATION)},
    {"minLength", e_START_SKIP, e_END_GENERIC, bits(r_ANNOTATION)},
    {"notation", e_START_SKIP, e_END_GENERIC, bits(r_ANNOTATION)},
    {"pattern", e_START_SKIP, e_END_GENERIC, bits(r_ANNOTATION)},
    {"redefine", e_START_UNSUPPORTED, e_END_GENERIC,
     bits(r_ANNOTATION, r_ATTRIBUTE_GROUP, r_COMPLEX_TYPE, r_GROUP,
          r_SIMPLE_TYPE)},
    {"restriction", e_START_RESTRICTION, e_END_GENERIC,
     bits(r_ALL, r_ANNOTATION, r_ANY_ATTRIBUTE, r_ATTRIBUTE,
          r_ATTRIBUTE_GROUP, r_CHOICE, r_ENUMERATION, r_FRACTION_DIGITS,
          r_GROUP, r_LENGTH, r_MAX_EXCLUSIVE, r_MAX_INCLUSIVE, r_MAX_LENGTH,
          r_MIN_EXCLUSIVE, r_MIN_INCLUSIVE, r_MIN_LENGTH, r_PATTERN,
          r_SEQUENCE, r_TOTAL_DIGITS, r_WHITE_SPACE)},
    {"schema", e_START_SCHEMA, e_END_SCHEMA,
     bits(r_ANNOTATION, r_ATTRIBUTE, r_ATTRIBUTE_GROUP, r_COMPLEX_TYPE,
          r_ELEMENT, r_GROUP, r_IMPORT, r_INCLUDE, r_NOTATION, r_REDEFINE,
          r_SIMPLE_TYPE)},
    {"selector", e_START_SKIP, e_END_GENERIC, bits(r_ANNOTATION)},
    {"sequence", e_START_GROUP, e_END_GROUP,
     bits(r_ANNOTATION, r_ANY, r_CHOICE, r_ELEMENT, r_GROUP, r_SEQUENCE)},
    {"simpleContent", e_START_NOOP, e_END_GENERIC,
     bits(r_ANNOTATION, r_EXTENSION, r_RESTRICTION)},
    {"simpleType", e_START_TYPE, e_END_TYPE,
     bits(r_ANNOTATION, r_LIST, r_RESTRICTION, r_UNION)},
    {"totalDigits", e_START_SKIP, e_END_GENERIC, bits(r_ANNOTATION)},
    {"union", e_START_UNSUPPORTED, e_END_GENERIC,
     bits(r_ANNOTATION, r_SIMPLE_TYPE)},
    {"unique", e_START_SKIP, e_END_GENERIC,
     bits(r_ANNOTATION, r_FIELD, r_SELECTOR)},
    {"whiteSpace", e_START_SKIP, e_END_GENERIC, bits(r_ANNOTATION)},
};
// Catches a row added or dropped without the matching change in the limits; it does not see a row
// whose place differs from its `Row` value.
static_assert(sizeof k_TAGS / sizeof *k_TAGS == 43);

constexpr bool tagsSorted()
{
    // Starts at 2 because row 0 is the empty name, which is not part of the searched range. Strict
    // order also rules out a name listed twice.
    for (int i = 2; i < 43; ++i) {
        if (!(std::string_view(k_TAGS[i - 1].name) <
              std::string_view(k_TAGS[i].name))) {
            return false;
        }
    }
    return true;
}
static_assert(tagsSorted(), "binary search needs rows 1..42 in byte order");

// Row 1..42 of `name`, or 0 when the table has none.
int findTag(std::string_view name)
{
    // Binary search over rows 1 to 42. For "element" the probes are 21 (keyref), 10 (complexType),
    // 15 (field) and 12, which matches. Case matters, since the names are compared byte by byte.
    int low = 1, high = 42;
    while (low <= high) {
        const int mid = (low + high) / 2;
        const int cmp = name.compare(k_TAGS[mid].name);
        if (0 == cmp) return mid;
        if (cmp < 0) high = mid - 1; else low = mid + 1;
    }
    return 0;
}

bool isAllowed(int parentRow, int row)
{
    // The second test is for parents such as `documentation` that take anything: their mask has
    // bit 43, so the child's own row no longer matters.
    const std::uint64_t mask = k_TAGS[parentRow].allowedChildren;
    return (mask >> row & 1) || (mask >> r_ANY_ELEMENT & 1);
}

// "<tag> is not valid ..." with the allowed, supported children of
// `parentRow`: "<a>." / "<a> or <b>." / "<a>, <b>, or <c>." / "NOTHING.".
std::string notValidMessage(const char *tag, int parentRow, bool topLevel)
{
    std::string message = "<";
    message += tag;
    // With no open element there is no parent whose children could be listed, so the text names
    // the one possible root.
    if (topLevel) {
        return message + "> is not valid at the top level.  Expected <schema>.";
    }
    message += "> is not valid within <";
    message += k_TAGS[parentRow].name;
    message += ">.  Expected ";
    // Room for each searchable row once, so the count cannot pass the end of the array.
    int names[42];
    int count = 0;
    for (int row = 1; row <= 42; ++row) {
        // Children that the grammar allows but this parser rejects are left out, so the message
        // does not suggest them: under `simpleType` it lists <annotation>, <list> and
        // <restriction> but not <union>.
        if ((k_TAGS[parentRow].allowedChildren >> row & 1)
            && k_TAGS[row].start != e_START_UNSUPPORTED) {
            names[count++] = row;
        }
    }
    if (0 == count) {
        return message + "NOTHING.";
    }
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            // Two names are joined by " or " alone; with three or more the last one gets ", or "
            // and the others a comma.
            message += count == 2 ? " or " : i + 1 == count ? ", or " : ", ";
        }
        message += '<';
        message += k_TAGS[names[i]].name;
        message += '>';
    }
    return message + '.';
}

// The lenient decimal reading of attribute numbers: leading blanks and a
// sign, digits up to the first non-digit, 0 without digits; a long digit
// string saturates at the int32 range instead of overflowing.
int lenientDecimal(const char *text)
{
    // Null reads as 0, the same as text without digits.
    if (!text) return 0;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r'
           || *text == '\f' || *text == '\v') {
        ++text;
    }
    bool negative = false;
    // A single sign is consumed here, so in "--5" the second one stops the digit loop and the
    // result is 0.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::int64_t value = 0;
    // The negative range reaches one further than the positive one, so "-2147483648" comes out
    // exact and "2147483648" becomes 2147483647.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Clamping on each digit keeps the next step far inside 64 bits: at most 2147483648 * 10 +
        // 9. The loop then runs on through the remaining digits, and "12abc" gives 12.
        if (value > limit) value = limit;   // saturate, keep consuming
    }
    return int(negative ? -value : value);
}

// " 000000_ANON", " 000001_ANON", ...: the leading blank marks the name as
// made up; namespace id 0x3FFFFC18.
constexpr int k_ANONYMOUS_NAMESPACE_ID = 0x40000000 - 1000;
// Takes the next number from the context's counter, so two made-up names in one parse differ.
// `createEnumeration` later recognizes such a name by its leading blank.
std::string anonymousName(int *counter)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, " %06d_ANON", (*counter)++);
    return buffer;
}

using BuiltInType = SchemaParser_BuiltInType;

using ET = konm_ElemType;
// The columns are the XML name, the element type, the largest value and the formatting mode. An
// element type of -1 marks a type that is known but cannot be used; `resolveType` reports it.
// Where the signed type of the same width would be too small a wider one is taken: `unsignedShort`
// goes up to 65535 and so is an INT, not a SHORT. The rows need no order, since `run` loads them
// into the type map.
constexpr std::int64_t k_U32 = 4294967295LL, k_I32 = 2147483647LL;
constexpr BuiltInType k_BUILT_IN_TYPES[] = {
    {"ENTITIES", ET::STRING_ARRAY, k_U32, 0x100000},
    {"ENTITY", ET::STRING, k_U32, 0},
    {"ID", ET::STRING, k_U32, 0},
    {"IDREF", ET::STRING, k_U32, 0},
    {"IDREFS", ET::STRING_ARRAY, k_U32, 0x100000},
    {"NCName", ET::STRING, k_U32, 0},
    {"NMTOKEN", ET::STRING, k_U32, 0},
    {"NMTOKENS", ET::STRING_ARRAY, k_U32, 0x100000},
    {"NOTATION", -1, 0, 0},
    {"QName", ET::STRING, k_U32, 0},
    {"anySimpleType", -1, 0, 0},
    {"anyType", -1, 0, 0},
    {"anyURI", ET::STRING, k_U32, 0},
    {"base64Binary", ET::CHAR_ARRAY, k_I32, 3},
    {"boolean", ET::BOOL, 1, 0},
    {"byte", ET::CHAR, 127, 1},
    {"date", ET::DATETZ, k_I32, 0},
    {"dateTime", ET::DATETIMETZ, k_I32, 0},
    {"decimal", ET::DOUBLE, k_I32, 1},
    {"precisionDecimal", ET::DECIMAL64, k_I32, 0},
    {"double", ET::DOUBLE, k_I32, 0},
    {"duration", -1, 0, 0},
    {"float", ET::FLOAT, k_I32, 0},
    {"gDay", -1, 0, 0},
    {"gMonth", -1, 0, 0},
    {"gMonthDay", -1, 0, 0},
    {"gYear", -1, 0, 0},
    {"gYearMonth", -1, 0, 0},
    {"hexBinary", ET::CHAR_ARRAY, k_I32, 2},
    {"int", ET::INT, k_I32, 0},
    {"integer", ET::INT64, k_U32, 0},
    {"language", ET::STRING, k_U32, 0},
    {"long", ET::INT64, k_U32, 0},
    {"Name", ET::STRING, k_U32, 0},
    {"negativeInteger", ET::INT64, k_U32, 0},
    {"nonNegativeInteger", ET::INT64, k_U32, 0},
    {"nonPositiveInteger", ET::INT64, k_U32, 0},
    {"normalizedString", ET::STRING, k_U32, 0},
    {"positiveInteger", ET::INT64, k_U32, 0},
    {"short", ET::SHORT, 32767, 0},
    {"string", ET::STRING, k_U32, 0},
    {"time", ET::TIMETZ, k_I32, 0},
    {"token", ET::STRING, k_U32, 0},
    {"unsignedByte", ET::SHORT, 255, 0},
    {"unsignedInt", ET::INT64, k_U32, 0},
    {"unsignedLong", ET::INT64, k_U32, 0},
    {"unsignedShort", ET::INT, 65535, 0},
};
// The marker of a complex type; registered under no name.
constexpr BuiltInType k_COMPLEX_TYPE = {"complexType", ET::LIST, k_I32, 0};



// The deepest nesting of records that the build step follows.
constexpr int k_MAX_NESTING = 500;

constexpr int k_XSD_ID            = NamespaceRegistry::e_XMLSCHEMA;
constexpr int k_ELEMENT_MODEL_ID  = NamespaceRegistry::e_ELEMENT_MODEL;

// Lets attribute texts that may be null go straight into strings and streams, where a null pointer
// is not allowed.
const char *orEmpty(const char *text) { return text ? text : ""; }

std::string quoted(std::string_view text)
{
    std::string result = "\"";
    result += text;
    result += '"';
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Declarations

const SchemaParser_BuiltInType *SchemaParser_BuiltInType::table(int *count)
{
    *count = int(sizeof k_BUILT_IN_TYPES / sizeof *k_BUILT_IN_TYPES);
    // The rows are static, so pointers to them may be stored in declarations and compared by
    // address.
    return k_BUILT_IN_TYPES;
}

const SchemaParser_BuiltInType *SchemaParser_BuiltInType::complexType()
{
    // `createType` and `buildSchema` tell complex types apart by comparing with this very address,
    // not by name.
    return &k_COMPLEX_TYPE;
}

const SchemaParser_BuiltInType *
SchemaParser_TypeDecl::builtInAlongChain() const
{
    // A chain that loops back (caught as recursive restriction, but a
    // forward reference can close a loop later) ends at the first repeat.
    const SchemaParser_TypeDecl *type = this;
    // The nearest row wins, so a type with a row of its own hides that of its base. For a
    // restriction of `xs:string` the walk passes the type and finds the row on its base. Null
    // means that the chain ends in a type that was named but not defined.
    for (int steps = 0; type && steps < 10000; type = type->base, ++steps) {
        if (type->builtIn) return type->builtIn;
    }
    return nullptr;
}

bool SchemaParser_TypeDecl::isListAlongChain() const
{
    const SchemaParser_TypeDecl *type = this;
    // A restriction of a list type is a list as well, so the flag is looked for on each base, with
    // the same bound on the walk as above.
    for (int steps = 0; type && steps < 10000; type = type->base, ++steps) {
        if (type->isList) return true;
    }
    return false;
}

bool SchemaParser_TypeDecl::isChoiceAlongChain() const
{
    const SchemaParser_TypeDecl *type = this;
    // A type derived from a choice counts as a choice even though its own flag is unset.
    for (int steps = 0; type && steps < 10000; type = type->base, ++steps) {
        if (type->isChoice) return true;
    }
    return false;
}

void SchemaParser_TypeDecl::addEnumerator(std::string_view name, int id)
{
    // Without an explicit id the value follows the one before it, and the first gets 0. Thus the
    // ids "none, 7, none" become 0, 7, 8.
    if (id == k_NEXT_ID) {
        // At the int maximum the id stays there (the duplicate is dropped
        // when the enumeration is built) rather than overflowing on text
        // from scripts.
        const int previous = enumerators.empty() ? -1 : enumerators.back().id;
        id = previous == 0x7FFFFFFF ? previous : previous + 1;
    }
    else {
        // An explicit id fixes the order: `createEnumeration` then leaves out the alphabetical
        // sort.
        preserveEnumOrder = true;
    }
    // The string is built on the vector's own memory resource, so its text lands in the arena
    // together with the declaration.
    enumerators.push_back(
        {std::pmr::string(name, enumerators.get_allocator().resource()), id});
}

void SchemaParser_TypeDecl::addMember(std::string_view          name,
                                      SchemaParser_ElementDecl *decl)
{
    fields.push_back(
        {std::pmr::string(name, fields.get_allocator().resource()), decl});
    // Having a member makes the type a record, whatever its base says, because the type's own row
    // is found first. Without this a type that gains members would still look like its base to
    // `elementTypeOf`.
    builtIn = SchemaParser_BuiltInType::complexType();
}

const SchemaParser_ElementDecl *SchemaParser_ElementDecl::finalDecl() const
{
    const SchemaParser_ElementDecl *decl = this;
    // Follows `ref` links to the declaration that carries the type. The result is never null, but
    // its `type` can be when the referenced element was not defined; the step bound ends a loop of
    // references.
    for (int steps = 0; decl->ref && steps < 10000; ++steps) {
        decl = decl->ref;
    }
    return decl;
}

// ---------------------------------------------------------------------------
// The context of one parse

class SchemaParser_Context {
  public:
    // One context serves one call of `parse`: the maps, the stacks and the error are not reset
    // between runs, so it must not be used for a second document set.
    SchemaParser_Context(Reader *reader, std::ostream *verbose);
    SchemaParser_Context(const SchemaParser_Context &) = delete;
    SchemaParser_Context &operator=(const SchemaParser_Context &) = delete;

    int run(std::streambuf *streamBuffer,
            konm_Schema    *schema,
            const char     *location);

    const ReaderError &error() const { return d_error; }

  private:
    using TypeMap = std::pmr::map<SchemaParser_QName, SchemaParser_TypeDecl *>;
    using DeclMap =
        std::pmr::map<SchemaParser_QName, SchemaParser_ElementDecl *>;

    // reading
    void parseDocument(std::streambuf *streamBuffer);
    // The reading methods that return int give -1 after reporting an error and 0 otherwise.
    // `startStep` ignores the value, because the loop in `parseDocument` looks at the recorded
    // severity instead.
    void startStep();
    void endStep();
    void trace(std::string_view line);
    void traceAttributes();
    int  reportError(std::string_view message);
    void copyReaderError();

    const char *getAttribute(const char *localName, int namespaceId) const;
    bool getQNameAttribute(SchemaParser_QName *result, const char *localName);
    SchemaParser_TypeDecl *resolveType(const SchemaParser_QName &name);
    SchemaParser_TypeDecl *findOrInsertType(const SchemaParser_QName &name,
                                            bool *inserted);
    SchemaParser_ElementDecl *newElement();
    SchemaParser_QName makeAnonymousName();
    SchemaParser_ElementDecl *addNestedGroupElement(
                                          SchemaParser_TypeDecl *enclosing);
    void addDocument(int kind, std::string_view location, std::string_view uri);
    std::string namespaceText(int id) const;

    int startSchema();
    int startElement(bool isAttribute);
    int startType(int row);
    int startGroup(int row);
    int startRestriction();
    int startList();
    int startEnumeration();
    int startIncludeOrImport(int row);

    // building
    int  buildSchema(konm_Schema *schema);
    // The create methods return nothing; a failure shows in the recorded error, which
    // `buildSchema` checks at its end.
    void createType(SchemaParser_TypeDecl *type);
    void createRecord(SchemaParser_TypeDecl *type);
    void createEnumeration(SchemaParser_TypeDecl *type);
    int  checkOccurrences(std::string_view                recordName,
                          std::string_view                fieldName,
                          const SchemaParser_ElementDecl *decl);
    void reportNameClash(std::string_view name);

    // The tag-table row of the innermost open schema element, 0 when none
    // is open.
    int currentElementKind() const
    {
        return d_tagStack.empty() ? 0 : d_tagStack.back();
    }

    // Declared before the containers and the registry that draw from it, so that it is destroyed
    // after them.
    kemma::SequentialAllocator                d_arena;
    NamespaceRegistry                         d_registry;
    // The work list of `run`: documents are appended while others are read and are not removed,
    // which also makes it the record of what has been seen. `d_currentIndex` is the place of the
    // one being read.
    std::pmr::vector<SchemaParser_Document *> d_documents;
    // The document being read; null while the schema is built, when `reportError` names the main
    // document instead.
    SchemaParser_Document                    *d_current_p = nullptr;
    std::size_t                               d_currentIndex = 0;
    Reader                                   *d_reader_p;
    ReaderError                               d_error;
    std::ostream                              d_trace;
    // Top-level declarations by qualified name. A `ref` may enter a name first as an empty
    // declaration, which the definition then fills in, so pointers taken early stay right.
    DeclMap                                   d_elements;
    DeclMap                                   d_attributes;
    TypeMap                                   d_types;
    // The open elements and attributes. Together with `d_typeStack` it tells what the next start
    // tag belongs to: a type attaches to the top element, and an element or attribute becomes a
    // member of the top type.
    std::pmr::vector<SchemaParser_ElementDecl *> d_elementStack;
    std::pmr::vector<SchemaParser_TypeDecl *>    d_typeStack;
    // The row of each open tag, skipped ones included. It is pushed and popped for each accepted
    // element, while the other two stacks change only for some tags.
    std::pmr::vector<int>                        d_tagStack;
    // The number of open elements inside a skipped subtree, counting its root; 0 means that
    // elements are being interpreted.
    int                                       d_skipDepth = 0;
    int                                       d_anonymousCounter = 0;
    int                                       d_buildDepth = 0;
    konm_Schema                              *d_schema_p = nullptr;
};

SchemaParser_Context::SchemaParser_Context(Reader *reader,
                                           std::ostream *verbose)
: d_arena()
, d_registry(&d_arena)
, d_documents(&d_arena)
, d_reader_p(reader)
, d_trace(nullptr)
, d_elements(&d_arena)
, d_attributes(&d_arena)
, d_types(&d_arena)
, d_elementStack(&d_arena)
, d_typeStack(&d_arena)
, d_tagStack(&d_arena)
{
    // The trace writes to the caller's buffer through a stream of its own, so the caller's
    // formatting state is left alone. Without a verbose stream the bad bit keeps `good()` false,
    // which each trace method tests before writing.
    if (verbose) {
        d_trace.rdbuf(verbose->rdbuf());   // clears the state; bad when null
    }
    else {
        d_trace.setstate(std::ios::badbit);
    }
}

void SchemaParser_Context::trace(std::string_view line)
{
    if (d_trace.good()) {
        d_trace << line << '\n';
        d_trace.flush();
    }
}

int SchemaParser_Context::reportError(std::string_view message)
{
    // The main document stands in as the source when none is being read, as in the build step.
    const char *source = "";
    if (d_current_p) {
        source = d_current_p->location.c_str();
    }
    else if (!d_documents.empty()) {
        source = d_documents.front()->location.c_str();
    }
    // The problem is built apart from `d_error` because `d_error` keeps only the first one of the
    // highest severity; the trace must still show the new one.
    ReaderError problem;
    problem.set(ReaderError::e_ERROR, d_reader_p->lineNumber(),
                d_reader_p->columnNumber(), source, message);
    d_error.set(problem.severity(), problem.lineNumber(),
                problem.columnNumber(), problem.source(), problem.message());
    if (d_trace.good()) {
        problem.print(d_trace);
        d_trace << '\n';
        d_trace.flush();
    }
    // Constant -1, so that a caller can report and fail in one statement.
    return -1;
}

void SchemaParser_Context::copyReaderError()
{
    const ReaderError &readerError = d_reader_p->lastError();
    // A reader without a problem has severity 0 and changes nothing here. Called after good steps
    // as well, this brings warnings over without stopping the parse.
    d_error.set(readerError.severity(), readerError.lineNumber(),
                readerError.columnNumber(), readerError.source(),
                readerError.message());
}

std::string SchemaParser_Context::namespaceText(int id) const
{
    // Predefined ids are tried first because they lie outside the registered range. The range test
    // then keeps -1, the id of no namespace, from reaching the registry and yields an empty text
    // for it.
    if (const char *uri = NamespaceRegistry::predefinedUri(id)) return uri;
    if (id >= 0 && id < d_registry.numRegistered()) {
        return d_registry.lookup(id);
    }
    return std::string();
}

const char *SchemaParser_Context::getAttribute(const char *localName,
                                               int         namespaceId) const
{
    // Null means that the attribute is absent, which callers tell apart from an empty value. The
    // text belongs to the current node, so whatever must outlast the next `readNext` has to be
    // copied.
    AttributeRecord attribute;
    if (0 != d_reader_p->findAttribute(&attribute, localName, namespaceId)) {
        return nullptr;
    }
    return attribute.value();
}

bool SchemaParser_Context::getQNameAttribute(SchemaParser_QName *result,
                                             const char         *localName)
{
    // A missing and an empty attribute both give false and leave `*result` as it was.
    const char *value = getAttribute(localName, -1);
    if (!value || !*value) return false;
    const char *colon = std::strchr(value, ':');
    PrefixBindings *bindings = d_current_p->bindings;
    // Attribute values are split here, since the reader resolves prefixes in names only:
    // "xs:string" becomes the id bound to "xs" and the local name "string". Without a colon the
    // default namespace applies. The lookup must happen while the element is current, because the
    // bindings are those in scope at this point of the document.
    if (colon) {
        result->namespaceId = bindings->lookupNamespaceId(
                                   std::string_view(value, colon - value));
        result->localName.assign(colon + 1);
    }
    else {
        result->namespaceId = bindings->lookupNamespaceId("");
        result->localName.assign(value);
    }
    return true;
}

SchemaParser_TypeDecl *
SchemaParser_Context::findOrInsertType(const SchemaParser_QName &name,
                                       bool                     *inserted)
{
    // Inserting on first mention is what permits forward references: the later definition finds
    // the same object and fills it in, so earlier pointers need no repair. The object is owned by
    // the arena.
    auto it = d_types.find(name);
    *inserted = it == d_types.end();
    if (*inserted) {
        std::pmr::polymorphic_allocator<> alloc(&d_arena);
        auto *type = alloc.new_object<SchemaParser_TypeDecl>(&d_arena);
        type->name = name;
        it = d_types.emplace(name, type).first;
    }
    return it->second;
}

SchemaParser_TypeDecl *
SchemaParser_Context::resolveType(const SchemaParser_QName &name)
{
    // Looks a type up and enters it when it is new. A new name is accepted as a forward reference
    // only in the current target namespace or when made up; a name of another namespace must
    // already be in the map. Whether a forward reference was ever defined is checked in the build
    // step.
    bool inserted;
    SchemaParser_TypeDecl *type = findOrInsertType(name, &inserted);
    if (inserted && name.namespaceId != d_current_p->targetNamespaceId
        && name.namespaceId != k_ANONYMOUS_NAMESPACE_ID) {
        reportError("No such type: " + quoted(name.localName)
                    + ".  Missing or incorrect namespace prefix?");
        // The type is returned even after an error, so callers can go on without a null check; the
        // recorded error ends the parse anyway.
        return type;
    }
    const SchemaParser_BuiltInType *row = type->builtInAlongChain();
    // Looks along the whole chain, so a type derived from `duration` is reported as well as
    // `duration` itself. A forward reference has no row yet and passes.
    if (row && row->elemType == -1) {
        reportError(std::string("Unsupported built-in XML type: ")
                    + std::string(name.localName));
    }
    return type;
}

SchemaParser_ElementDecl *SchemaParser_Context::newElement()
{
    std::pmr::polymorphic_allocator<> alloc(&d_arena);
    return alloc.new_object<SchemaParser_ElementDecl>(&d_arena);
}

SchemaParser_QName SchemaParser_Context::makeAnonymousName()
{
    return SchemaParser_QName(k_ANONYMOUS_NAMESPACE_ID,
                              anonymousName(&d_anonymousCounter), &d_arena);
}

SchemaParser_ElementDecl *
SchemaParser_Context::addNestedGroupElement(SchemaParser_TypeDecl *enclosing)
{
    // A group within a group becomes a member of the enclosing type: an anonymous record type held
    // by an untagged element. Both are pushed, so the group's children become members of the new
    // type, and the end of the group pops both again.
    SchemaParser_TypeDecl *type = resolveType(makeAnonymousName());
    type->builtIn = &k_COMPLEX_TYPE;
    d_typeStack.push_back(type);
    SchemaParser_ElementDecl *element = newElement();
    element->type = type;
    element->formattingMode |= SchemaParser_ElementDecl::k_UNTAGGED;
    enclosing->addMember("UNTAGGED", element);
    d_elementStack.push_back(element);
    return element;
}

void SchemaParser_Context::traceAttributes()
{
    // Tested before the loop so that nothing is looked up when tracing is off.
    if (!d_trace.good()) return;
    const int count = d_reader_p->attributeCount();
    for (int i = 0; i < count; ++i) {
        AttributeRecord attribute;
        if (0 == d_reader_p->attributeAt(&attribute, i)) {
            d_trace << "    Attribute " << orEmpty(attribute.qualifiedName())
                    << "=\"" << orEmpty(attribute.value()) << "\"\n";
            d_trace.flush();
        }
    }
}

// ----- reading -------------------------------------------------------------

int SchemaParser_Context::run(std::streambuf *streamBuffer,
                              konm_Schema    *schema,
                              const char     *location)
{
    d_schema_p = schema;
    // The main document comes first and must be there before any error can name a source.
    addDocument(SchemaParser_Document::e_MAIN, orEmpty(location), "");
    d_current_p = d_documents.front();
    int count;
    const SchemaParser_BuiltInType *rows = SchemaParser_BuiltInType::table(
                                                                    &count);
    // The built-in types go into the same map as the schema's own, under the schema namespace's
    // id, so that `resolveType` finds both in one lookup. `maxValue` is copied for `dumpType`,
    // which reads it from the declarations.
    for (int i = 0; i < count; ++i) {
        bool inserted;
        SchemaParser_TypeDecl *type = findOrInsertType(
                  SchemaParser_QName(k_XSD_ID, rows[i].name, &d_arena),
                  &inserted);
        type->builtIn  = &rows[i];
        type->maxValue = rows[i].maxValue;
    }
    const Reader::EntityResolver resolver = d_reader_p->entityResolver();
    parseDocument(streamBuffer);
    // Each pass ends with one document read; includes and imports found there have been appended
    // by then. The build starts only when the list is used up, so after an error while reading the
    // caller's schema is untouched. Warnings do not stop the loop.
    while (d_error.severity() < ReaderError::e_ERROR) {
        if (++d_currentIndex >= d_documents.size()) {
            d_current_p = nullptr;
            buildSchema(schema);
            break;
        }
        d_current_p = d_documents[d_currentIndex];
        const std::string uri = namespaceText(d_current_p->targetNamespaceId);
        // Owns the buffer for the length of this pass, which covers the whole of `parseDocument`.
        kyrma::ManagedPtr<std::streambuf> stream;
        if (resolver) {
            stream = resolver(d_current_p->location.c_str(), uri.c_str());
        }
        // Also reached when no resolver is set, so a schema without includes or imports can be
        // parsed without one.
        if (!stream) {
            const std::string message =
                "Unable to resolve external schema for the schemaLocation = "
                + std::string(d_current_p->location);
            trace(message);
            reportError(message);
            break;
        }
        parseDocument(stream.get());
    }
    // Warnings alone still count as success.
    return d_error.severity() > ReaderError::e_WARNING ? -1 : 0;
}

void SchemaParser_Context::parseDocument(std::streambuf *streamBuffer)
{
    // The document's own bindings replace the caller's while it is read, so that prefixes get ids
    // from this context's registry and can be compared across documents. They are set before
    // opening and exchanged back after closing on each path out of the loop.
    PrefixBindings *callers = d_reader_p->prefixBindings();
    d_reader_p->setPrefixBindings(d_current_p->bindings);
    if (0 != d_reader_p->openStream(streamBuffer,
                                    d_current_p->location.c_str(), nullptr)) {
        // No return is needed: the error keeps the loop below from starting, and the reader is
        // still closed and given back its bindings.
        reportError("Unable to open schema document '"
                    + std::string(d_current_p->location) + "' for parsing");
    }
    while (d_error.severity() < ReaderError::e_ERROR) {
        const int rc = d_reader_p->readNext();
        if (rc < 0) {
            // The reader's error goes in first, because the first of equal severity is kept. The
            // general message after it therefore counts only if the reader left nothing as severe.
            copyReaderError();
            reportError("Schema parser error");
            break;
        }
        if (rc > 0) break;
        copyReaderError();
        const int kind = d_reader_p->currentKind();
        if (kind == Reader::e_NODE_TYPE_ELEMENT) {
            startStep();
            // A self-closing element gets its end step at once. The severity is tested before,
            // because a failed start step may have returned without pushing the tag that `endStep`
            // would pop.
            if (d_reader_p->isSelfClosing()) {
                if (d_error.severity() > ReaderError::e_WARNING) break;
                endStep();
            }
        }
        else if (kind == Reader::e_NODE_TYPE_END_ELEMENT) {
            endStep();
        }
    }
    d_reader_p->close();
    d_reader_p->setPrefixBindings(callers);
}

void SchemaParser_Context::startStep()
{
    // Checks the namespace, the tag and the place of the element before pushing it, then runs the
    // tag's start action. A rejected element is not pushed, which does no harm because the error
    // ends the reading.
    const char *tag = orEmpty(d_reader_p->currentLocalName());
    const int namespaceId = d_reader_p->currentNamespaceId();
    if (namespaceId != k_XSD_ID && 0 == d_skipDepth) {
        reportError(std::string("Unknown schema element namespace: ")
                    + orEmpty(d_reader_p->currentNamespaceUri()) + ":" + tag);
        return;
    }
    // In a skipped subtree a foreign element gets row 0 even when its local name is that of a
    // schema tag, so it cannot be mistaken for one.
    int row = namespaceId == k_XSD_ID ? findTag(tag) : 0;
    if (0 == row && 0 == d_skipDepth) {
        reportError(std::string("Unknown schema element tag: ") + tag);
        return;
    }
    const int parent = currentElementKind();
    if (!isAllowed(parent, row)) {
        reportError(notValidMessage(tag, parent, d_tagStack.empty()));
        return;
    }
    // Pushed before the action runs: `startGroup` looks for the parent one below the top.
    d_tagStack.push_back(row);
    // Inside a skipped subtree only the depth is kept. For <annotation><documentation><b/> it goes
    // 1, 2, 3, and the three end steps bring it back to 0.
    if (d_skipDepth >= 1) {
        ++d_skipDepth;
        return;
    }
    switch (k_TAGS[row].start) {
      case e_START_SCHEMA:      startSchema(); break;
      case e_START_ELEMENT:     startElement(false); break;
      case e_START_ATTRIBUTE:   startElement(true); break;
      case e_START_TYPE:        startType(row); break;
      case e_START_GROUP:       startGroup(row); break;
      case e_START_RESTRICTION: startRestriction(); break;
      case e_START_LIST:        startList(); break;
      case e_START_ENUMERATION: startEnumeration(); break;
      case e_START_INCLUDE:
      case e_START_IMPORT:      startIncludeOrImport(row); break;
      case e_START_SKIP:
        // The depth becomes 1 here, so the children are passed over and the element's own end step
        // only counts down again.
        trace(std::string("[Skipping ") + tag + "]");
        ++d_skipDepth;
        break;
      case e_START_MODEL_GROUP:
        reportError("Groups are not yet supported");
        ++d_skipDepth;
        break;
      case e_START_NOOP:
        trace(std::string("[Noop ") + tag + "]");
        break;
      case e_START_UNSUPPORTED:
        reportError(std::string("Unsupported schema element: ") + tag);
        ++d_skipDepth;
        break;
    }
}

void SchemaParser_Context::endStep()
{
    if (d_tagStack.empty()) return;   // only after an error, which ends it
    const int row = d_tagStack.back();
    // The end of a skipped element undoes the depth alone, since its start action pushed no type
    // or element.
    if (d_skipDepth >= 1) {
        --d_skipDepth;
    }
    else {
        switch (k_TAGS[row].end) {
          case e_END_SCHEMA:
            trace("[Ending schema definition]");
            break;
          case e_END_ELEMENT:
            trace("[Ending element definition]");
            if (!d_elementStack.empty()) {
                SchemaParser_ElementDecl *decl = d_elementStack.back();
                // By now the type must have come from the `type` attribute, a nested type or a
                // `ref`. This is the first moment to tell, as a nested type follows the start tag.
                if (!decl->type && !decl->ref) {
                    reportError("Element definition has no type");
                }
                else {
                    d_elementStack.pop_back();
                }
            }
            break;
          case e_END_TYPE:
            trace("[Ending type definition]");
            // Pops what `startType` pushed; the element that holds an anonymous type stays open
            // until its own end tag.
            if (!d_typeStack.empty()) d_typeStack.pop_back();
            break;
          case e_END_GROUP:
            trace("[Ending record definition]");
            // Only a group that went through `addNestedGroupElement` has an untagged element on
            // top, and only then is there something to pop. A group that uses its complex type
            // directly pushed nothing, and popping would close the type too early.
            if (!d_elementStack.empty()
                && (d_elementStack.back()->formattingMode
                    & SchemaParser_ElementDecl::k_UNTAGGED)) {
                d_elementStack.pop_back();
                if (!d_typeStack.empty()) d_typeStack.pop_back();
            }
            break;
          case e_END_GENERIC:
            trace(std::string("[Ending ") + k_TAGS[row].name + "]");
            break;
        }
    }
    d_tagStack.pop_back();
}

int SchemaParser_Context::startSchema()
{
    trace("[Starting schema definition]");
    const char *text = orEmpty(getAttribute("targetNamespace", -1));
    // An absent attribute and an empty one both give the id of no namespace, -1.
    const int id = d_registry.lookupOrRegister(text);
    SchemaParser_Document *doc = d_current_p;
    bool bad = false;
    // The main document sets its own target namespace. An included one may leave it out and then
    // takes that of the includer, but must not name another. An imported one must state exactly
    // the namespace that the import asked for.
    switch (doc->kind) {
      case SchemaParser_Document::e_MAIN:
        if (id != -1) doc->targetNamespaceId = id;
        break;
      case SchemaParser_Document::e_INCLUDED:
        bad = id != -1 && id != doc->targetNamespaceId;
        break;
      default:
        bad = id != doc->targetNamespaceId;
        break;
    }
    if (bad) {
        reportError("Bad target namespace: got '" + std::string(text)
                    + "', expected '" + namespaceText(doc->targetNamespaceId)
                    + "' schemaLocation='" + std::string(doc->location)
                    + "'");
    }
    trace("-- Got Target namespace: '" + std::string(text) + "', expected '"
          + namespaceText(doc->targetNamespaceId) + "', schemaLocation '"
          + std::string(doc->location) + "'\n"
          + "-- targetNamespace ID=" + std::to_string(doc->targetNamespaceId));
    return bad ? -1 : 0;
}

int SchemaParser_Context::startElement(bool isAttribute)
{
    trace(isAttribute ? "[Starting attribute definition]"
                      : "[Starting element definition]");
    traceAttributes();
    const char *what = isAttribute ? "attribute" : "element";
    DeclMap &topLevel = isAttribute ? d_attributes : d_elements;
    // Copied because a `ref` replaces it further down, by the local name of the element referred
    // to.
    std::pmr::string name(orEmpty(getAttribute("name", -1)), &d_arena);
    SchemaParser_ElementDecl *decl;
    // With no open type the declaration stands directly under the schema and is entered in the map
    // of its kind. Otherwise it is a member and needs no entry there, so the same member name may
    // occur in different types.
    const bool isTopLevel = d_typeStack.empty();
    if (isTopLevel) {
        SchemaParser_QName key(d_current_p->targetNamespaceId, name,
                               &d_arena);
        auto it = topLevel.find(key);
        // An entry can exist already because a `ref` came first; it is then empty and is filled in
        // here. One that has a type or a `ref` was defined before and makes this a duplicate.
        if (it == topLevel.end()) {
            it = topLevel.emplace(key, newElement()).first;
        }
        decl = it->second;
        if (decl->type || decl->ref) {
            return reportError(std::string("Duplicate definition of ") + what
                               + ", " + quoted(name) + ".");
        }
    }
    else {
        decl = newElement();
    }
    if (isAttribute) decl->formattingMode |= SchemaParser_ElementDecl::k_ATTRIBUTE;
    // Pushed before the remaining checks, so that a nested type finds its element on top and the
    // end tag has something to pop.
    d_elementStack.push_back(decl);

    SchemaParser_QName refName(-1, {}, &d_arena);
    if (getQNameAttribute(&refName, "ref")) {
        if (isTopLevel) {
            return reportError(std::string("Top level ") + what
                               + "s may not have " + quoted("ref")
                               + " attributes");
        }
        // The target may not be defined yet; an empty entry keeps the place for it. That is
        // accepted only in the current target namespace, just as for types.
        auto it = topLevel.find(refName);
        if (it == topLevel.end()) {
            it = topLevel.emplace(refName, newElement()).first;
        }
        SchemaParser_ElementDecl *target = it->second;
        if (!target->type && !target->ref
            && refName.namespaceId != d_current_p->targetNamespaceId) {
            return reportError(std::string("No such ") + what + ": "
                               + quoted(refName.localName)
                               + ".  Missing or incorrect namespace prefix?");
        }
        decl->ref = target;
        // A reference has no name of its own, so the member is named after its target.
        name = refName.localName;
    }
    else {
        SchemaParser_QName typeName(-1, {}, &d_arena);
        // Leaving out `type` is no error here, because a nested type may follow; the end step
        // checks for it.
        if (getQNameAttribute(&typeName, "type")) {
            trace("   Setting type to " + std::to_string(typeName.namespaceId)
                  + ":" + std::string(typeName.localName));
            decl->type = resolveType(typeName);
        }
    }
    // Tested after `ref`, which may have supplied the name.
    if (!isAttribute && name.empty()) {
        return reportError("Element is missing name");
    }
    if (!isAttribute) {
        if (const char *text = getAttribute("minOccurs", -1)) {
            decl->minOccurs = lenientDecimal(text);
            trace("   Setting minOccurs to " + std::to_string(decl->minOccurs));
        }
        if (const char *text = getAttribute("maxOccurs", -1)) {
            const int value = 0 == std::strcmp(text, "unbounded")
                                  ? SchemaParser_ElementDecl::k_UNBOUNDED
                                  : lenientDecimal(text);
            // The larger value is kept, so the attribute can raise the limit that the declaration
            // starts with but not lower it.
            decl->maxOccurs = std::max(decl->maxOccurs, value);
            trace("   Setting maxOccurs to " + std::to_string(decl->maxOccurs));
        }
        const char *nillable = getAttribute("nillable", -1);
        // Only the two exact spellings of true count; other text leaves the element not nillable
        // without an error.
        if (nillable && (0 == std::strcmp(nillable, "true")
                         || 0 == std::strcmp(nillable, "1"))) {
            trace("   Setting nillable to true");
            decl->formattingMode |= SchemaParser_ElementDecl::k_NILLABLE;
        }
    }
    else {
        const char *use = getAttribute("use", -1);
        // An attribute is optional unless it says `required`, which is why a missing `use` sets
        // minOccurs to 0 as well. `prohibited` is treated like `optional`.
        if (!use || !*use || 0 == std::strcmp(use, "optional")
            || 0 == std::strcmp(use, "prohibited")) {
            decl->minOccurs = 0;
            trace("   Setting minOccurs to 0");
        }
        else if (0 == std::strcmp(use, "required")) {
            decl->minOccurs = 1;
            trace("   Setting minOccurs to 1");
        }
        else {
            reportError("'use' attribute must have value 'optional', "
                        "'prohibited', or 'required'.");
        }
    }
    const char *defaultText = getAttribute("default", -1);
    const char *fixedText   = getAttribute("fixed", -1);
    if (defaultText && fixedText) {
        reportError("Mutually-exclusive attributes 'default' and 'fixed' are "
                    "both specified");
    }
    // `fixed` is handled as a default: the text is stored and not enforced here. Since the default
    // stands in for a missing value, the field may be absent, which overrides a minOccurs set
    // above. The text is converted in `createRecord`, once the type is known.
    if (const char *value = defaultText ? defaultText : fixedText) {
        decl->defaultValue.assign(value);
        trace(std::string("   Setting default to ") + value);
        decl->minOccurs = 0;
        trace("   Setting minOccurs to 0");
    }
    if (const char *text = getAttribute("id", k_ELEMENT_MODEL_ID)) {
        trace(std::string("   Setting id to ") + text);
        // The id is read leniently, so "12x" gives 12 and text without digits gives 0.
        decl->id = lenientDecimal(text);
    }
    if (isAttribute && name.empty()) {
        return reportError("Attribute is missing a name");
    }
    // Members are added last, when name, occurrences and default are settled. A top-level
    // declaration is reached through its map instead.
    if (!isTopLevel) {
        SchemaParser_TypeDecl *owner = d_typeStack.back();
        if (isAttribute) {
            // A choice holds one of its members, so an attribute next to it would have no place,
            // and a scalar type has no fields at all. The chain is asked, so a type derived from a
            // choice is refused as well.
            if (owner->isChoiceAlongChain()
                || konm_ElemType::isScalarType(
                       SchemaParser_Util::elementTypeOf(*owner))) {
                return reportError("Attributes are supported only on "
                                   "<sequence> and <all> types.");
            }
            trace("   Adding attribute to type.");
        }
        else {
            trace("   Adding element to type.");
        }
        owner->addMember(name, decl);
    }
    return 0;
}

int SchemaParser_Context::startType(int row)
{
    trace("[Starting type definition]");
    traceAttributes();
    const char *name = getAttribute("name", -1);
    SchemaParser_TypeDecl *type;
    // An open element means that the type is written inside it: it gets a made-up name and becomes
    // that element's type. Otherwise it is a top-level type, which needs a name to be found by.
    if (!d_elementStack.empty()) {
        if (name) {
            return reportError("Only top-level types may have names.");
        }
        type = resolveType(makeAnonymousName());
        d_elementStack.back()->type = type;
    }
    else {
        if (!name) {
            return reportError("Top-level type is missing name.");
        }
        type = resolveType(SchemaParser_QName(d_current_p->targetNamespaceId,
                                              name, &d_arena));
        // An entry that exists only through forward references is not yet defined and passes.
        if (type->isDefined()) {
            return reportError("Duplicate definition of type, "
                               + quoted(name) + ".");
        }
    }
    if (row == r_COMPLEX_TYPE) {
        // Set at the start, so that a complex type without any members still has a row and counts
        // as defined.
        type->builtIn = &k_COMPLEX_TYPE;
    }
    else {
        const char *preserve = getAttribute("preserveEnumOrder",
                                            k_ELEMENT_MODEL_ID);
        if (preserve && (0 == std::strcmp(preserve, "true")
                         || 0 == std::strcmp(preserve, "1"))) {
            type->preserveEnumOrder = true;
        }
    }
    // Stays on top until the matching end tag, and restrictions, lists, enumerators, members and
    // groups in between apply to it.
    d_typeStack.push_back(type);
    return 0;
}

// Decides whether a <choice> or <sequence> can be the enclosing complex type itself or needs a
// nested anonymous record, then applies its kind and its occurrences to whatever was chosen.
int SchemaParser_Context::startGroup(int row)
{
    trace("[Start choice or sequence record]");
    const char *tag = k_TAGS[row].name;
    const char *name = getAttribute("name", -1);
    if (name && *name) {
        return reportError("<choice> or <sequence> can not have a name");
    }
    int minOccurs = 1, maxOccurs = 1;
    if (const char *text = getAttribute("minOccurs", -1)) {
        minOccurs = lenientDecimal(text);
        trace("   Setting minOccurs to " + std::to_string(minOccurs));
    }
    if (const char *text = getAttribute("maxOccurs", -1)) {
        maxOccurs = 0 == std::strcmp(text, "unbounded")
                        ? SchemaParser_ElementDecl::k_UNBOUNDED
                        : lenientDecimal(text);
        trace("   Setting maxOccurs to " + std::to_string(maxOccurs));
    }
    // The top of the stack is the group itself, so the parent is the entry below it.
    const int parent = d_tagStack.size() >= 2
                           ? d_tagStack[d_tagStack.size() - 2]
                           : r_NONE;
    SchemaParser_TypeDecl    *target;
    SchemaParser_ElementDecl *owner;
    // A group in a group is a record of its own: <choice> within <sequence> adds one untagged
    // member of a choice type to the sequence.
    if (parent == r_CHOICE || parent == r_SEQUENCE) {
        owner  = addNestedGroupElement(d_typeStack.back());
        target = d_typeStack.back();
    }
    else if (parent == r_COMPLEX_TYPE) {
        target = d_typeStack.back();
        owner  = d_elementStack.empty() ? nullptr : d_elementStack.back();
        // Attributes or elements already added would turn into alternatives of the choice.
        if (row == r_CHOICE && !target->fields.empty()) {
            return reportError("Cannot define a <choice> with "
                               "previously-defined elements or attributes.");
        }
        // The type itself has no occurrence counts, only the element that uses it. A repeated
        // group must therefore be a nested member: with maxOccurs="5" the type gets one untagged
        // field that repeats. The same goes for an optional group in a named type, where no
        // element is at hand to take the 0.
        if ((!owner && minOccurs < 1) || maxOccurs > 1) {
            owner  = addNestedGroupElement(target);
            target = d_typeStack.back();
        }
    }
    else {
        return reportError(std::string("<") + tag + "> is valid only in "
                           "<complexType>, <sequence>, or <choice>.");
    }
    target->isChoice = row == r_CHOICE;
    if (owner) {
        // Widens the owner's range rather than replacing it: an element with minOccurs 1 around a
        // sequence with minOccurs 0 ends up with 0. No owner is left only for a named type whose
        // group occurs exactly once or has limits that need no member.
        owner->minOccurs = std::min(owner->minOccurs, minOccurs);
        owner->maxOccurs = std::max(owner->maxOccurs, maxOccurs);
    }
    return 0;
}

int SchemaParser_Context::startRestriction()
{
    trace("[Starting restriction definition]");
    if (d_typeStack.empty()) {
        return reportError("Attempted to restrict a non-type");
    }
    SchemaParser_QName baseName(-1, {}, &d_arena);
    if (!getQNameAttribute(&baseName, "base")) {
        return reportError("No base type specified in extension/restriction");
    }
    trace("   Base type = " + std::to_string(baseName.namespaceId) + ":"
          + std::string(baseName.localName));
    SchemaParser_TypeDecl *top  = d_typeStack.back();
    SchemaParser_TypeDecl *base = resolveType(baseName);
    // Walks to the far end of the base's chain. If that end is the type being defined, linking it
    // would close a loop: with B already based on A, a restriction of B inside A stops here. The
    // comparison with `base` covers a type that restricts itself.
    const SchemaParser_TypeDecl *root = base;
    for (int steps = 0; root->base && steps < 10000; ++steps) {
        root = root->base;
    }
    if (base == top || root == top) {
        return reportError("Recursive extension or restriction of type "
                           + quoted(top->name.localName) + ".");
    }
    // Linked only after the check; the chain walks elsewhere read the type's properties through
    // this pointer.
    top->base = base;
    return 0;
}

int SchemaParser_Context::startList()
{
    trace("[list]");
    SchemaParser_QName itemName(-1, {}, &d_arena);
    if (!getQNameAttribute(&itemName, "itemType")) {
        return reportError("No itemType specified for list");
    }
    SchemaParser_TypeDecl *item = resolveType(itemName);
    if (d_typeStack.empty()) return 0;   // the tag table puts list in a type
    // A list is stored as its item type plus a flag, and `elementTypeOf` turns the pair into the
    // array type. A list with a nested item type instead of `itemType` is reported above.
    d_typeStack.back()->base   = item;
    d_typeStack.back()->isList = true;
    return 0;
}

int SchemaParser_Context::startEnumeration()
{
    trace("[Starting enumeration definition]");
    if (d_typeStack.empty()) {
        return reportError("Attempted to add enumeration to a non-type");
    }
    SchemaParser_TypeDecl *type = d_typeStack.back();
    // Enumerators are collected only when the direct base has the local name "string"; for other
    // bases the element is accepted and its value dropped, so the type stays a plain restriction.
    if (!type->base || type->base->name.localName != "string") {
        return 0;
    }
    traceAttributes();
    const char *value = orEmpty(getAttribute("value", -1));
    // The marker asks `addEnumerator` to number the value after the one before it.
    int         id    = SchemaParser_TypeDecl::k_NEXT_ID;
    if (const char *text = getAttribute("id", k_ELEMENT_MODEL_ID)) {
        id = lenientDecimal(text);
        type->preserveEnumOrder = true;   // even for an id that reads as next
    }
    type->addEnumerator(value, id);
    return 0;
}

void SchemaParser_Context::addDocument(int              kind,
                                       std::string_view location,
                                       std::string_view uri)
{
    std::pmr::polymorphic_allocator<> alloc(&d_arena);
    // Declarations and documents live in the arena and are never
    // destroyed one by one: every string in them must draw from the arena
    // too (a copy would take the default resource and leak), hence the
    // explicit resources and moves here and below.
    auto *doc = alloc.new_object<SchemaParser_Document>(SchemaParser_Document{
        kind,
        kind == SchemaParser_Document::e_MAIN ? nullptr : d_current_p,
        std::pmr::string(location, &d_arena),
        alloc.new_object<PrefixBindings>(
            &d_registry, static_cast<kyrma::Allocator *>(&d_arena)),
        -1});
    if (kind != SchemaParser_Document::e_MAIN) {
        // The expected namespace becomes the default binding at the bottom of the document's
        // stack, so unprefixed type names resolve to it even if the document declares no default.
        // A declaration in the document itself lies above it and wins.
        doc->bindings->bind("", uri);
        // Known before the document is read, so that `isNewDocument` can compare it and
        // `startSchema` can check the document's own claim against it. The main document starts
        // with -1.
        doc->targetNamespaceId = d_registry.lookupOrRegister(uri);
    }
    d_documents.push_back(doc);
}

int SchemaParser_Util::isNewDocument(
                      const std::pmr::vector<SchemaParser_Document *> &documents,
                      const SchemaParser_Document                     *current,
                      std::string_view                                 location,
                      int targetNamespaceId)
{
    // Returns 1 for a document not yet listed, 0 for one that is listed, and -1 for one that is
    // still open above `current`. Location and namespace must both match: the same file included
    // into two namespaces is two documents, as its names get different ids.
    for (const SchemaParser_Document *doc : documents) {
        if (std::string_view(doc->location) != location
            || doc->targetNamespaceId != targetNamespaceId) {
            continue;
        }
        // The chain of documents being read: reading the match again would
        // include it in itself.
        int steps = 0;
        // The chain cannot hold more links than there are documents, so the step bound only
        // matters for a chain that does not end.
        for (const SchemaParser_Document *open = current;
             open && steps <= int(documents.size());
             open = open->parent, ++steps) {
            if (open == doc) {
                return -1;
            }
        }
        return 0;
    }
    return 1;
}

int SchemaParser_Context::startIncludeOrImport(int row)
{
    const char *tag = k_TAGS[row].name;
    trace(std::string("[") + tag + "]");
    // Open types or elements mean that the tag sits inside a definition, where changing documents
    // has no meaning.
    if (!d_typeStack.empty() || !d_elementStack.empty()) {
        return reportError(std::string("Constuct <") + tag
                           + "> must be directly under the root");
    }
    const std::string location = orEmpty(getAttribute("schemaLocation", -1));
    const std::string outerUri = namespaceText(d_current_p->targetNamespaceId);
    std::string uri;
    int kind;
    if (row == r_INCLUDE) {
        // Without a location there is nothing to open. For an import it may be empty; the resolver
        // is then asked with the namespace alone.
        if (location.empty()) {
            return reportError("attribute 'schemaLocation' is empty");
        }
        kind = SchemaParser_Document::e_INCLUDED;
        uri  = outerUri;
    }
    else {
        const char *ns = getAttribute("namespace", -1);
        // A missing `namespace` is an error, while an empty one is accepted as long as the outer
        // schema has a target namespace.
        if (!ns) {
            return reportError(
                       "attribute 'namespace' must be specified for <import>");
        }
        // Declarations of the same namespace must come in by <include>.
        if (outerUri == ns) {
            return reportError("attribute 'namespace' may not match outer "
                               "schema's target namespace");
        }
        kind = SchemaParser_Document::e_IMPORTED;
        uri  = ns;
    }
    const int id = d_registry.lookupOrRegister(uri);
    // Listed and still open are treated alike: the document is not queued again. This is what ends
    // two schemas that include each other.
    const bool listed = 1 != SchemaParser_Util::isNewDocument(
                                    d_documents, d_current_p, location, id);
    if (kind == SchemaParser_Document::e_INCLUDED) {
        trace(listed ? "  Schema already included. Ignored schemaLocation='"
                           + location + "' targetNamespace=" + uri + "'"
                     : "  included schemaLocation='" + location
                           + "' targetNamespace='" + uri + "'");
    }
    else {
        trace(listed ? "  Schema already included. Ignored schemaLocation="
                           + location + " targetNamespace=" + outerUri
                     : "  imported schemaLocation=" + location
                           + " targetNamespace=" + uri);
    }
    if (!listed) {
        // Only queued; `run` opens it after the current document, since the one reader is still in
        // the middle of that.
        addDocument(kind, location, uri);
    }
    return 0;
}

// ----- building --------------------------------------------------------------

int SchemaParser_Util::elementTypeOf(const SchemaParser_TypeDecl &type)
{
    // Gives the element type that a value of this type has, or -1 when the chain has no row or the
    // row is unsupported.
    const SchemaParser_BuiltInType *row = type.builtInAlongChain();
    if (!row) return -1;
    int elemType = row->elemType;
    // A list of `int` becomes the array type of INT. A built-in list such as NMTOKENS has an array
    // type in its row already and is left as it is, as is an element type for which there is no
    // array form.
    if (elemType >= 0 && type.isListAlongChain()
        && !konm_ElemType::isArrayType(elemType)) {
        const int array = konm_ElemType::toArrayType(elemType);
        if (array >= 0) elemType = array;
    }
    return elemType;
}

void SchemaParser_Context::reportNameClash(std::string_view name)
{
    const std::string n(name);
    reportError("A type and a root element both have the name, \"" + n
                + ",\" but element " + quoted(n) + " is not of type \"" + n
                + ".\"");
}

int SchemaParser_Context::checkOccurrences(
                                      std::string_view                rn,
                                      std::string_view                f,
                                      const SchemaParser_ElementDecl *decl)
{
    const std::string element = "element \"" + std::string(rn) + "."
                                + std::string(f) + "\"";
    // The checks run from the declaration to its type and then to its limits, because each needs
    // what the one before it has proved. Afterwards the type and its row can be used without a
    // null check.
    if (!decl->type && !decl->ref) {
        return reportError("No type specified for " + element + ".");
    }
    // The type is taken from the end of the `ref` chain, the occurrences from the declaration
    // itself, since each use of a referenced element has its own.
    const SchemaParser_TypeDecl *type = decl->finalDecl()->type;
    if (!type) {
        return reportError("No type definition found for (indirect) "
                           + element + ".");
    }
    const SchemaParser_BuiltInType *row = type->builtInAlongChain();
    if (!row) {
        return reportError("Undefined type " + quoted(type->name.localName)
                           + " referenced from " + element + ".");
    }
    if (decl->minOccurs < 0) {
        return reportError("Invalid value of 'minOccurs' attribute for "
                           + element + ".");
    }
    if (decl->maxOccurs < decl->minOccurs) {
        return reportError("'maxOccurs' value must be greater or equal to "
                           "'minOccurs' value for " + element + ".");
    }
    // A repeated field is stored as an array, and there is no array of arrays: NMTOKENS with
    // maxOccurs="2" is refused.
    if (decl->maxOccurs >= 2 && row->elemType >= 0
        && konm_ElemType::isArrayType(row->elemType)) {
        return reportError("'maxOccurs' is not supported for array types on "
                           + element + ".");
    }
    return 0;
}

namespace {

// The conversion of `parseDefaultValue`, without the nullness.
int parseDefaultInto(std::string_view text, const konm_ElemRef &element)
{
    const char *data   = text.data();
    const int   length = int(text.size());
    // Points at the storage of the default value; each case casts it to the type that
    // `element.type()` names, so a case with the wrong cast would write past it.
    void       *target = element.data();
    using TP = TypesParserUtil;
    switch (element.type()) {   // the scalar form already
      case konm_ElemType::CHAR:
        return TP::parseChar(static_cast<char *>(target), data, length);
      case konm_ElemType::SHORT: {
        int value;
        // The parser yields an int, so the SHORT range must be tested before narrowing; "40000"
        // fails instead of wrapping to a negative number.
        if (0 != TP::parseInt(&value, data, length) || value < -32768
            || value > 32767) {
            return -1;
        }
        *static_cast<short *>(target) = short(value);
        return 0;
      }
      case konm_ElemType::INT:
        return TP::parseInt(static_cast<int *>(target), data, length);
      case konm_ElemType::INT64:
        return TP::parseDecimalInt(static_cast<std::int64_t *>(target), data,
                                   length);
      case konm_ElemType::FLOAT: {
        double value;
        if (0 != TP::parseDouble(&value, data, length, false)) return -1;
        *static_cast<float *>(target) = float(value);
        return 0;
      }
      case konm_ElemType::DOUBLE:
        return TP::parseDouble(static_cast<double *>(target), data, length,
                               false);
      case konm_ElemType::STRING:
        static_cast<std::pmr::string *>(target)->assign(text.data(),
                                                        text.size());
        return 0;
      case konm_ElemType::DATE:
        return kemt::Iso8601Util::parseDate(static_cast<kemt::Date *>(target),
                                            data, length);
      case konm_ElemType::TIME:
        return kemt::Iso8601Util::parseTime(static_cast<kemt::Time *>(target),
                                            data, length);
      case konm_ElemType::DATETIME:
        return kemt::Iso8601Util::parseDatetime(
                   static_cast<kemt::Datetime *>(target), data, length);
      case konm_ElemType::DATETZ:
        return kemt::Iso8601Util::parseDateTz(
                   static_cast<kemt::DateTz *>(target), data, length);
      case konm_ElemType::TIMETZ:
        return kemt::Iso8601Util::parseTimeTz(
                   static_cast<kemt::TimeTz *>(target), data, length);
      case konm_ElemType::DATETIMETZ:
        return kemt::Iso8601Util::parseDatetimeTz(
                   static_cast<kemt::DatetimeTz *>(target), data, length);
      case konm_ElemType::BOOL:
        return TP::parseBoolean(static_cast<bool *>(target), data, length);
      case konm_ElemType::DECIMAL64:
        return TP::parseDecimal64(static_cast<kemdfp::Decimal64 *>(target),
                                  data, length);
      default:
        // Arrays, records and other types without a case have no default text and count as a
        // failure.
        return -1;
    }
}

}  // namespace

int SchemaParser_Util::parseDefaultValue(std::string_view    text,
                                         const konm_ElemRef &element)
{
    const int rc = parseDefaultInto(text, element);
    // The value is marked as present only after the conversion worked, so a bad text leaves its
    // nullness alone.
    if (rc == 0) {
        element.makeNonNull();
    }
    return rc;
}

void SchemaParser_Context::createType(SchemaParser_TypeDecl *type)
{
    const SchemaParser_BuiltInType *row = type->builtInAlongChain();
    if (!row) {
        reportError("No definition for type " + quoted(type->name.localName)
                    + ".");
        return;
    }
    // Compared by address with the one marker row. Running the partition again on a type reached a
    // second time leaves the order as it is.
    if (row == &k_COMPLEX_TYPE) {
        // Attribute fields first, each group in declaration order.
        std::stable_partition(
            type->fields.begin(), type->fields.end(),
            [](const SchemaParser_TypeDecl::Field &field) {
                return field.decl->formattingMode
                       & SchemaParser_ElementDecl::k_ATTRIBUTE;
            });
        createRecord(type);
    }
    else if (!type->enumerators.empty()) {
        createEnumeration(type);
    }
}

void SchemaParser_Context::createEnumeration(SchemaParser_TypeDecl *type)
{
    // The type may be reached through several fields; the first visit creates the definition and
    // the others share it.
    if (type->enumerationDef) return;
    const SchemaParser_QName &q = type->overrideName.localName.empty()
                                      ? type->name
                                      : type->overrideName;
    const std::pmr::string &local = q.localName;
    // Made-up names begin with a blank and are not passed on; the schema gets null and so an
    // unnamed definition. Names with the prefix ENUMERATION_ are handled the same way.
    const bool unnamed = local.empty() || local[0] == ' '
                         || local.starts_with("ENUMERATION_");
    konm_EnumerationDef *def = d_schema_p->createEnumeration(
                                       unnamed ? nullptr : local.c_str());
    if (!def) {
        reportNameClash(local);
        return;
    }
    type->enumerationDef = def;
    for (const auto &enumerator : type->enumerators) {
        def->addEnumerator(enumerator.name.c_str(), enumerator.id);
    }
    // Sorted only when no id was given and no order was asked for.
    if (!type->preserveEnumOrder) {
        def->alphabetize();
    }
}

void SchemaParser_Context::createRecord(SchemaParser_TypeDecl *type)
{
    // Works in two passes: the first creates the records and enumerations that the fields need,
    // the second appends the fields, which can then point at them. This test makes a type used by
    // many fields one shared record.
    if (type->recordDef) return;
    const SchemaParser_QName &q = type->overrideName.localName.empty()
                                      ? type->name
                                      : type->overrideName;
    const std::string rn(q.localName);
    const bool unnamed = rn.empty()
                         || q.namespaceId == k_ANONYMOUS_NAMESPACE_ID
                         || rn.starts_with("RECORD_");
    konm_RecordDef *record = d_schema_p->createRecord(
                               unnamed ? nullptr : rn.c_str(),
                               type->isChoiceAlongChain()
                                   ? konm_RecordDef::CHOICE
                                   : konm_RecordDef::SEQUENCE);
    if (!record) {
        reportNameClash(rn);
        return;
    }
    // Stored before the fields are followed. A type that contains itself through another one finds
    // its record here on the way back and stops, where it would otherwise recurse until the depth
    // limit.
    type->recordDef = record;

    // Nested records and enumerations first, depth first.
    for (const auto &field : type->fields) {
        const SchemaParser_ElementDecl *e = field.decl->finalDecl();
        // A direct reference to itself needs nothing created, and its record is set already.
        if (e->type == type) continue;
        // Must come before `createType`, which uses the type without a null check.
        if (0 != checkOccurrences(rn, field.name, field.decl)) return;
        // Nested records are built depth first by recursion; text from
        // scripts may nest without bound, so the depth is capped well
        // below what the stack holds.
        if (d_buildDepth >= k_MAX_NESTING) {
            reportError("Records nested too deeply at element "
                        + quoted(rn + "." + std::string(field.name)) + ".");
            return;
        }
        ++d_buildDepth;
        createType(e->type);
        --d_buildDepth;
    }

    for (const auto &field : type->fields) {
        const SchemaParser_ElementDecl *d  = field.decl;
        const SchemaParser_TypeDecl    *te = d->finalDecl()->type;
        const std::string f(field.name);
        // A field made for a nested group has the name "UNTAGGED" only inside the parser; in the
        // schema it has no name. The same holds for an empty name and for the prefix FIELD_.
        const bool noName = (d->formattingMode
                             & SchemaParser_ElementDecl::k_UNTAGGED)
                            || f.empty() || f.starts_with("FIELD_");
        if (!te) continue;
        int m = SchemaParser_Util::elementTypeOf(*te);
        // A repeating field becomes an array: `int` with maxOccurs="3" turns from INT into its
        // array type.
        if (m >= 0 && d->maxOccurs >= 2) {
            const int array = konm_ElemType::toArrayType(m);
            if (array >= 0) m = array;
        }
        if (m == -1) {
            reportError(rn + "." + f + " has no type.");
            continue;
        }
        // A record type replaces what was worked out above, as only the created record knows
        // whether it is a choice or a list. The repeated form is its array type.
        if (te->recordDef) {
            const bool choice = te->recordDef->recordType()
                                == konm_RecordDef::CHOICE;
            m = choice ? konm_ElemType::CHOICE : konm_ElemType::LIST;
            if (d->maxOccurs != 1) m = konm_ElemType::toArrayType(m);
        }
        const SchemaParser_BuiltInType *row = te->builtInAlongChain();
        if (!row) continue;
        // The flags of the built-in row and of the declaration are joined. The bit added for a
        // list is the one that the rows of built-in lists such as NMTOKENS carry, so a list
        // defined in the schema is marked like them.
        int w = row->formattingMode | d->formattingMode;
        if (te->isListAlongChain()) w |= 0x100000;

        konm_FieldDesc spec(m);
        // The field starts out with a null default; the flag is taken away only when a default
        // text was converted.
        spec.setFlags(konm_FieldDesc::k_DEFAULT_VALUE_IS_NULL);
        if (!d->defaultValue.empty()
            && !konm_ElemType::isAggregateType(m)) {
            if (0 == SchemaParser_Util::parseDefaultValue(d->defaultValue,
                                       spec.defaultValue())) {
                spec.setFlags(spec.flags()
                              & ~konm_FieldDesc::k_DEFAULT_VALUE_IS_NULL);
            }
            else {
                reportError("Invalid default value "
                            + std::string(d->defaultValue) + " specified for "
                            + rn + "." + f);
            }
        }
        // An optional single field without a default may be null. With a default the missing value
        // is supplied, and a repeated field shows absence by being empty.
        const bool nullable = d->minOccurs == 0 && d->maxOccurs <= 1
                              && !spec.hasDefaultValue();
        spec.setIsNullable(nullable);

        const konm_RecordDef *recordConstraint = nullptr;
        const konm_EnumerationDef *enumConstraint = nullptr;
        const int scalar = konm_ElemType::fromArrayType(m);
        // An array of scalars has no place for a flag on each item, so a repeated nillable scalar
        // becomes a table. Its rows are an unnamed record with one unnamed field, which carries
        // the nillable mode and any enumeration. A field with a default text keeps the array form.
        if ((w & SchemaParser_ElementDecl::k_NILLABLE)
            && konm_ElemType::isArrayType(m)
            && konm_ElemType::isScalarType(scalar)
            && d->defaultValue.empty()) {
            konm_RecordDef *item = d_schema_p->createRecord(
                                           nullptr, konm_RecordDef::SEQUENCE);
            konm_FieldDesc itemSpec(scalar);
            itemSpec.setFlags(konm_FieldDesc::k_DEFAULT_VALUE_IS_NULL);
            itemSpec.setFormattingMode(SchemaParser_ElementDecl::k_NILLABLE);
            if (te->enumerationDef) {
                item->appendField(itemSpec, te->enumerationDef, nullptr,
                                  SchemaParser_ElementDecl::k_NO_ID);
            }
            else {
                item->appendField(itemSpec,
                                  static_cast<const konm_RecordDef *>(nullptr),
                                  nullptr, SchemaParser_ElementDecl::k_NO_ID);
            }
            spec.setElemType(konm_ElemType::TABLE);
            // Written as a whole after the type has changed, so the nullable flag must be added
            // again from the value worked out above.
            spec.setFlags(konm_FieldDesc::k_DEFAULT_VALUE_IS_NULL
                          | (nullable ? konm_FieldDesc::k_NULLABLE : 0));
            recordConstraint = item;
        }
        else if (te->enumerationDef && !te->recordDef) {
            enumConstraint = te->enumerationDef;
        }
        else {
            recordConstraint = te->recordDef;
        }
        spec.setFormattingMode(w);
        konm_FieldDef *added =
            enumConstraint
                ? record->appendField(spec, enumConstraint,
                                      noName ? nullptr : f.c_str(), d->id)
                : record->appendField(spec, recordConstraint,
                                      noName ? nullptr : f.c_str(), d->id);
        // Null means that the record has the name already, as when an attribute and an element of
        // one type share a name.
        if (!added) {
            reportError(rn + "." + f + " is defined twice.");
        }
        else if (spec.elemType() == konm_ElemType::LIST
                 && recordConstraint == record) {
            // A record that had to contain itself would have no finite value, so the field must be
            // able to be null. A repeated one needs no such help, since an array can be empty.
            added->setIsNullable(true);
        }
    }
}

void SchemaParser_Util::dumpType(std::ostream                &stream,
                                 const SchemaParser_TypeDecl &type)
{
    // Types are shown by namespace id and local name, which tells equal names in different
    // namespaces apart.
    auto qname = [](const SchemaParser_QName &name) {
        return std::to_string(name.namespaceId) + ":"
               + std::string(name.localName);
    };
    stream << "{\n    Symbol    = " << qname(type.name) << '\n';
    if (!type.overrideName.localName.empty()) {
        stream << "    Override  = " << qname(type.overrideName) << '\n';
    }
    const SchemaParser_BuiltInType *row = type.builtInAlongChain();
    stream << "    XML Type  = " << (row ? row->name : "(null)") << '\n';
    stream << "    konm Type = "
           << konm_ElemType::toAscii(elementTypeOf(type)) << '\n';
    std::int64_t maxValue = 0;
    const SchemaParser_TypeDecl *t = &type;
    // Takes the nearest value that is not 0 along the chain, so a restriction of `byte` shows 127,
    // from its base.
    for (int steps = 0; t && steps < 10000 && 0 == maxValue;
         t = t->base, ++steps) {
        maxValue = t->maxValue;
    }
    stream << "    max value = " << maxValue << '\n';
    if (!type.fields.empty()) {
        stream << "    Fields = [\n";
        for (const auto &field : type.fields) {
            stream << "        Name = " << field.name;
            if (!field.decl) {
                stream << ", (null element)\n";
                continue;
            }
            // A field may refer to an element whose type was never given, because the dump runs
            // before the fields are checked; it then shows "(null)".
            const SchemaParser_TypeDecl *ft = field.decl->finalDecl()->type;
            stream << ", minOccurs = " << field.decl->minOccurs
                    << ", maxOccurs = " << field.decl->maxOccurs
                    << ", Type = " << (ft ? qname(ft->name) : "(null)")
                    << ", defaultValue = "
                    << (field.decl->defaultValue.empty()
                            ? std::string("(null)")
                            : std::string(field.decl->defaultValue))
                    << '\n';
        }
        stream << "    ]\n";
    }
    stream << "}";
}

int SchemaParser_Context::buildSchema(konm_Schema *schema)
{
    // Old contents go first, so a failure from here on leaves the schema empty or partly built,
    // and callers must go by the return code.
    schema->removeAll();
    // First settles the names of the root elements' records. A complex type is renamed after its
    // root element: an element "order" of type "OrderType" gives a record named "order". This must
    // be finished before anything is created, because a record takes its name at creation.
    for (auto &[name, element] : d_elements) {
        if (0 != checkOccurrences("root", name.localName, element)) {
            return -1;
        }
        SchemaParser_ElementDecl *final =
            const_cast<SchemaParser_ElementDecl *>(element->finalDecl());
        SchemaParser_TypeDecl *type = final->type;
        // Scalars need no record, and a type that already has the element's name needs no
        // override.
        if (type->builtInAlongChain() != &k_COMPLEX_TYPE
            || (type->name.namespaceId == name.namespaceId
                && type->name.localName == name.localName)) {
            continue;
        }
        // The type already carries the name of another root element. A record has one name, so
        // this element gets a copy of the type under a made-up name. Member declarations are
        // shared with the original, and the strings are built in the arena like those of other
        // types.
        if (!type->overrideName.localName.empty()) {
            std::pmr::polymorphic_allocator<> alloc(&d_arena);
            auto *copy = alloc.new_object<SchemaParser_TypeDecl>(&d_arena);
            copy->name     = makeAnonymousName();
            copy->base     = type->base;
            copy->builtIn  = type->builtIn;
            copy->isList   = type->isList;
            copy->isChoice = type->isChoice;
            copy->maxValue = type->maxValue;
            for (const auto &field : type->fields) {
                copy->fields.push_back(
                    {std::pmr::string(field.name, &d_arena), field.decl});
            }
            for (const auto &enumerator : type->enumerators) {
                copy->enumerators.push_back(
                    {std::pmr::string(enumerator.name, &d_arena),
                     enumerator.id});
            }
            copy->preserveEnumOrder = type->preserveEnumOrder;
            d_types.emplace(copy->name, copy);
            // Only this root element moves to the copy; fields of other records that use the type
            // keep the original.
            final->type = copy;
            type = copy;
        }
        type->overrideName = name;
    }
    if (d_trace.good()) {
        for (const auto &[name, type] : d_types) {
            d_trace << "Type ";
            SchemaParser_Util::dumpType(d_trace, *type);
            d_trace << '\n';
        }
        d_trace.flush();
    }
    // Creation starts from the root elements and follows their fields, so a type that none of them
    // reaches does not appear in the schema.
    for (const auto &[name, element] : d_elements) {
        SchemaParser_TypeDecl *type = element->finalDecl()->type;
        if (type && type->builtInAlongChain() == &k_COMPLEX_TYPE) {
            createType(type);
        }
    }
    return d_error.severity() > ReaderError::e_WARNING ? -1 : 0;
}

// ---------------------------------------------------------------------------

SchemaParser::SchemaParser(Reader       *reader,
                           ReaderError  *error,
                           std::ostream *verbose)
: d_reader_p(reader), d_error_p(error), d_verbose_p(verbose)
{
}

int SchemaParser::parse(std::streambuf *streamBuffer,
                        konm_Schema    *schema,
                        const char     *location)
{
    // A new context for each call, so nothing is carried over between parses. All declarations go
    // away with it, and the schema must not keep pointers to them.
    SchemaParser_Context context(d_reader_p, d_verbose_p);
    const int rc = context.run(streamBuffer, schema, location);
    // The caller's record is optional. It is merged by `set`, so a problem of equal or higher
    // severity from before the call stays; the return code is the reliable sign of failure.
    if (d_error_p) {
        const ReaderError &problem = context.error();
        d_error_p->set(problem.severity(), problem.lineNumber(),
                       problem.columnNumber(), problem.source(),
                       problem.message());
    }
    return rc;
}

}  // namespace kofxml
