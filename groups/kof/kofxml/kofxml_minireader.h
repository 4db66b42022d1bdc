#ifndef INCLUDED_KOFXML_MINIREADER
#define INCLUDED_KOFXML_MINIREADER

// The system's XML pull reader: small and non-validating.  It reads from a
// file, a caller's memory block or a caller's stream buffer, keeps the
// namespace prefix bindings of the open elements, tracks line and column,
// and reports the most severe problem of the current step in its error
// record.  Names, values and attribute texts point into the reader's own
// input buffer, which it edits in place (NUL-terminating texts, replacing
// entity references); a node larger than the buffer makes it grow, and
// every text handed out stays valid until the next step.
//
// Requires: one thread at a time; a caller's stream buffer, memory block
// and installed bindings outlive the reading.
//
//   kofxml::MiniReader reader;
//   reader.openBuffer(text, size, "doc.xml", nullptr);
//   while (0 == reader.readNext()) { visit(reader.currentKind()); }

#include <kofxml_attributerecord.h>
#include <kofxml_namespaceregistry.h>
#include <kofxml_prefixbindings.h>
#include <kofxml_reader.h>
#include <kofxml_readererror.h>

#include <cstdint>
#include <fstream>
#include <memory_resource>
#include <string>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace kofxml {

class MiniReader : public Reader {
  public:
    // The step states.
    enum State {
        e_INITIAL   = 0,   // nothing read yet
        e_AFTER_LT  = 1,   // a '<' has just been consumed
        e_AFTER_TAG = 2,   // after a complete tag or markup
        e_END       = 3,   // end of input reached
        e_FAILED    = 4,
        e_CLOSED    = 5
    };

    static constexpr int k_INITIAL_BUFFER_SIZE = 8192;
    static constexpr int k_MIN_READ_SIZE       = 1024;

    // A closed reader over `basicAllocator` (null: the default).
    explicit MiniReader(kyrma::Allocator *basicAllocator = nullptr);
    MiniReader(const MiniReader &) = delete;
    MiniReader &operator=(const MiniReader &) = delete;
    ~MiniReader() override;

    void setPrefixBindings(PrefixBindings *bindings) override;
    void setEntityResolver(const EntityResolver &resolver) override;

    // -1 when the reader is not closed or `streamBuffer` is null, or when
    // the first read gets no byte (the reader is then closed).
    int openStream(std::streambuf *streamBuffer,
                   const char     *url,
                   const char     *encoding) override;

    // -1 when the reader is not closed, `data` is null or `size` is 0.
    // The block is copied into the reader's buffer as it is read.
    int openBuffer(const char  *data,
                   std::size_t  size,
                   const char  *url,
                   const char  *encoding) override;

    // -1 when the reader is not closed or the file cannot be read; the
    // path is the URL.
    int openFile(const char *path, const char *encoding) override;

    void close() override;
    int  readNext() override;

    int findAttribute(AttributeRecord *result,
                      const char      *localName,
                      int              namespaceId) const override;
    int findAttribute(AttributeRecord *result,
                      const char      *localName,
                      const char      *namespaceUri) const override;
    int findAttribute(AttributeRecord *result,
                      const char      *qualifiedName) const override;
    int attributeAt(AttributeRecord *result, int index) const override;

    void setFlags(int flags) override { d_flags = flags; }

    const char        *encoding() const override { return d_encoding.c_str(); }
    EntityResolver     entityResolver() const override { return d_resolver; }
    bool               isOpen() const override { return d_state != e_CLOSED; }
    const ReaderError &lastError() const override { return d_error; }
    int                lineNumber() const override;
    int                columnNumber() const override;
    PrefixBindings    *prefixBindings() const override;

    int         currentKind() const override { return d_kind; }
    const char *currentName() const override { return d_name; }
    const char *currentLocalName() const override { return d_localName; }
    const char *currentPrefix() const override { return d_prefix; }
    int         currentNamespaceId() const override { return d_namespaceId; }
    const char *currentNamespaceUri() const override { return d_namespaceUri; }
    const char *baseUrl() const override { return d_url.c_str(); }
    bool        currentHasValue() const override;
    const char *currentValue() const override { return d_value; }
    int         currentDepth() const override;
    int         attributeCount() const override { return d_numAttributes; }
    bool        isSelfClosing() const override { return d_selfClosing; }
    int         flags() const override { return d_flags; }

    // The step state (for tests and diagnostics).
    int state() const { return d_state; }

    // Bytes the input buffer holds now (it grows for large nodes).
    std::size_t bufferSize() const { return d_buffer.size(); }

  private:
    struct OpenElement {
        std::pmr::string name;
        int              numBindings;
    };

    static constexpr int k_RESTART = 2;   // skipped markup: step again

    // Opening, shared by the three forms.
    int  open(const char *url, const char *encoding);
    void clearNode();

    // Input.
    std::size_t refill();
    bool        ensure();
    bool        ensure(std::size_t count);
    void        consumeTo(char *position);
    int         skipBlanks();
    int         scanName(const bool *stops);
    bool        findChar(char c);
    bool        findSequence(const char *sequence, std::size_t length);
    bool        lookingAt(const char *text, std::size_t length);
    void        consumeDelimiter(int delimiter);

    // Steps.
    void commit();
    int  readContent();
    int  readMarkup();
    int  readBang();
    int  readProcessingInstruction();
    int  readStartTag();
    int  readAttributes();
    int  classifyAttribute(AttributeRecord *record);
    int  resolveAttributes();
    int  readEndTag();
    int  resolveElementNamespace();
    int  reportEnd();

    // Problems: `fail` records an error and fails the reader (-1);
    // `problem` records a warning (returning 0) or, when the caller's
    // bindings are active, fails.
    int fail(const char *message,
             const char *context       = nullptr,
             std::size_t contextLength = std::size_t(-1));
    int bindingProblem(const std::string &message);

    PrefixBindings &bindings() { return *d_bindings_p; }

    kyrma::Allocator *d_allocator_p;
    int               d_state = e_CLOSED;
    unsigned          d_status = 0;

    std::pmr::vector<char> d_buffer;
    char                  *d_start          = nullptr;
    char                  *d_end            = nullptr;
    char                  *d_cursor         = nullptr;
    char                  *d_mark           = nullptr;
    char                  *d_tokenStart     = nullptr;
    char                  *d_attrNameStart  = nullptr;
    char                  *d_attrValueStart = nullptr;
    std::intptr_t          d_lineStart      = 0;
    long                   d_numNewlines    = 0;

    std::filebuf    d_file;
    std::streambuf *d_streamBuffer_p = nullptr;
    const char     *d_memory_p       = nullptr;
    std::size_t     d_memoryLeft     = 0;

    ReaderError       d_error;
    EntityResolver    d_resolver;
    NamespaceRegistry d_registry;
    PrefixBindings    d_ownBindings;
    PrefixBindings   *d_bindings_p;

    int         d_kind          = e_NODE_TYPE_NONE;
    const char *d_name          = nullptr;
    const char *d_prefix        = nullptr;
    const char *d_localName     = nullptr;
    const char *d_value         = nullptr;
    int         d_namespaceId   = -1;
    const char *d_namespaceUri  = nullptr;
    bool        d_selfClosing   = false;
    int         d_elementBindings = 0;

    std::pmr::vector<AttributeRecord> d_attributes;
    int                               d_numAttributes   = 0;
    int                               d_numDeclarations = 0;
    std::pmr::vector<int>             d_unresolved;

    std::pmr::vector<OpenElement> d_elements;
    int                           d_depth = 0;

    std::pmr::string d_url;
    std::pmr::string d_encoding;
    int              d_flags = 0;
};

}  // namespace kofxml

#endif
