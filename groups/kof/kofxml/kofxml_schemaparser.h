#ifndef INCLUDED_KOFXML_SCHEMAPARSER
#define INCLUDED_KOFXML_SCHEMAPARSER

// Reads XML Schema text (the subset that maps onto records, choices, arrays,
// scalar element types and string enumerations), follows its `include` and
// `import` references through the reader's entity resolver, and builds the
// record and enumeration definitions of a `konm_Schema` from what it read.
// The text comes from scripts: the first problem ends the reading with a
// message, line and column in the error record.
//
// Requires: the reader is closed when `parse` is called and outlives the
// parser; one thread at a time uses a parser, its reader and the schema.
// Guarantees: a failure while reading leaves the schema untouched; the
// caller's prefix bindings are reinstalled after every document; nothing of
// a parse outlives it but the definitions in the schema.
//
//   kofxml::MiniReader   reader;
//   kofxml::SchemaParser parser(&reader, &error);
//   if (0 != parser.parse(&text, &schema, "order.xsd")) { report(error); }

#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

class konm_ElemRef;
class konm_EnumerationDef;
class konm_RecordDef;
class konm_Schema;

namespace kofxml {

class PrefixBindings;
class Reader;
class ReaderError;
class SchemaParser_Context;

// A name in a namespace: the registry's namespace id (-1 for none) and the
// local name.  Ordered by id, then by the unsigned bytes of the name (a
// prefix first).
struct SchemaParser_QName {
    int              namespaceId = -1;
    std::pmr::string localName;

    SchemaParser_QName() = default;
    SchemaParser_QName(int                         id,
                       std::string_view            name,
                       std::pmr::memory_resource  *resource)
    : namespaceId(id), localName(name, resource)
    {
    }

    friend bool operator<(const SchemaParser_QName &lhs,
                          const SchemaParser_QName &rhs)
    {
        if (lhs.namespaceId != rhs.namespaceId) {
            return lhs.namespaceId < rhs.namespaceId;
        }
        return lhs.localName < rhs.localName;   // char_traits: unsigned bytes
    }
};

// A row of the built-in type table: an XML Schema type name, its element
// type (-1: unsupported), maximum value and formatting mode.
struct SchemaParser_BuiltInType {
    const char  *name;
    int          elemType;
    std::int64_t maxValue;
    int          formattingMode;

    // The 47 rows, and the complex-type marker (registered under no name).
    static const SchemaParser_BuiltInType *table(int *count);
    static const SchemaParser_BuiltInType *complexType();
};

struct SchemaParser_ElementDecl;

// A simple or complex type, named or anonymous.  Defined once it has a
// built-in row or a base; a type only referenced so far has neither.
struct SchemaParser_TypeDecl {
    struct Field {
        std::pmr::string          name;
        SchemaParser_ElementDecl *decl;
    };
    struct Enumerator {
        std::pmr::string name;
        int              id;
    };

    SchemaParser_QName              name;
    SchemaParser_QName              overrideName;   // empty local name: unset
    SchemaParser_TypeDecl          *base = nullptr;
    const SchemaParser_BuiltInType *builtIn = nullptr;
    bool                            isList = false;
    bool                            isChoice = false;
    std::int64_t                    maxValue = 0;
    std::pmr::vector<Field>         fields;
    konm_RecordDef                 *recordDef = nullptr;
    konm_EnumerationDef            *enumerationDef = nullptr;
    std::pmr::vector<Enumerator>    enumerators;
    bool                            preserveEnumOrder = false;

    explicit SchemaParser_TypeDecl(std::pmr::memory_resource *resource)
    : name(-1, {}, resource)
    , overrideName(-1, {}, resource)
    , fields(resource)
    , enumerators(resource)
    {
    }

    bool isDefined() const { return builtIn || base; }

    // The id that numbers an enumerator after the last one.
    static constexpr int k_NEXT_ID = int(0x80000000u);

    // Appends the enumerator `name`.  `id` k_NEXT_ID numbers it 0 when it
    // is the first and the last one's id plus 1 otherwise (staying at the
    // int maximum rather than overflowing); any other id is kept and marks
    // the order as given (`preserveEnumOrder`).
    void addEnumerator(std::string_view name, int id);

    // Appends the member `name` described by `decl` (null: none yet) and
    // makes this a complex type.
    void addMember(std::string_view name, SchemaParser_ElementDecl *decl);

    // The first built-in row, list flag and choice flag along the chain of
    // this type and its bases.
    const SchemaParser_BuiltInType *builtInAlongChain() const;
    bool                            isListAlongChain() const;
    bool                            isChoiceAlongChain() const;
};

// An element or attribute declaration.
struct SchemaParser_ElementDecl {
    static constexpr int k_UNTAGGED  = 0x10000;
    static constexpr int k_ATTRIBUTE = 0x20000;
    static constexpr int k_NILLABLE  = 0x80000;
    static constexpr int k_NO_ID     = int(0x80000000u);
    static constexpr int k_UNBOUNDED = 0x7FFFFFFF;

    SchemaParser_TypeDecl    *type = nullptr;
    SchemaParser_ElementDecl *ref = nullptr;
    int                       formattingMode = 0;
    std::pmr::string          defaultValue;
    int                       id = k_NO_ID;
    int                       minOccurs = 1;
    int                       maxOccurs = 1;

    explicit SchemaParser_ElementDecl(std::pmr::memory_resource *resource)
    : defaultValue(resource)
    {
    }

    // The last declaration reached through `ref` from this one.
    const SchemaParser_ElementDecl *finalDecl() const;
};

// One schema document of a parse: the main one (kind 0), an included (1)
// or an imported (2) one.
struct SchemaParser_Document {
    enum Kind { e_MAIN = 0, e_INCLUDED = 1, e_IMPORTED = 2 };

    int                    kind;
    SchemaParser_Document *parent;
    std::pmr::string       location;
    PrefixBindings        *bindings;          // arena-owned
    int                    targetNamespaceId;
};

// The operations on type descriptions and documents that the parser is
// built from, each usable alone.
struct SchemaParser_Util {
    // The element type `type` stands for: the element type of the first
    // built-in row along its base chain (-1 when there is none), in its
    // array form when the type or one along the chain is a list and that
    // form exists.
    static int elementTypeOf(const SchemaParser_TypeDecl &type);

    // Converts the default-value `text` into `element` (by its scalar
    // type: CHAR, SHORT within -32768 .. 32767, INT, INT64, FLOAT, DOUBLE,
    // STRING as it is, BOOL, DECIMAL64 not empty, and the ISO 8601 dates
    // and times, the plain forms converting a zone to UTC) and makes it
    // non-null: 0, or -1 for bad text or any other type.
    static int parseDefaultValue(std::string_view    text,
                                 const konm_ElemRef &element);

    // The diagnostic form of `type`: "{", the "Symbol    = ",
    // "Override  = " (when set), "XML Type  = ", "konm Type = " and
    // "max value = " lines, the "Fields = [" block when it has members,
    // and "}", lines separated by LF, no LF after the last.
    static void dumpType(std::ostream &stream, const SchemaParser_TypeDecl &type);

    // Whether the document at `location` with target namespace
    // `targetNamespaceId` is still to be read, given the `documents` read
    // so far and the document `current` being read: 1 when no listed
    // document has that location (same bytes) and namespace, -1 when the
    // match is `current` or a document that named it (directly or
    // through others), 0 for any other match.
    static int isNewDocument(
                      const std::pmr::vector<SchemaParser_Document *> &documents,
                      const SchemaParser_Document                     *current,
                      std::string_view                                 location,
                      int targetNamespaceId);
};

// The XML schema parser.  Holds no state between parses; see the file
// comment for the contract.
class SchemaParser {
  public:
    // A parser over `reader`; `error` (optional) receives a parse's most
    // severe problem when it is more severe than what it holds; `verbose`
    // (optional) receives a trace and one line per problem.
    explicit SchemaParser(Reader       *reader,
                          ReaderError  *error   = nullptr,
                          std::ostream *verbose = nullptr);
    SchemaParser(const SchemaParser &) = delete;
    SchemaParser &operator=(const SchemaParser &) = delete;

    // Reads the schema document at `location` from `streamBuffer` and the
    // documents it includes or imports, and builds `schema` from them.
    // Returns 0 when the schema was built with nothing worse than a warning,
    // -1 otherwise.  A failure while reading leaves `schema` untouched; a
    // failure while building leaves it partly rebuilt.
    int parse(std::streambuf *streamBuffer,
              konm_Schema    *schema,
              const char     *location);

  private:
    Reader       *d_reader_p;
    ReaderError  *d_error_p;
    std::ostream *d_verbose_p;
};

}  // namespace kofxml

#endif
