#ifndef INCLUDED_KOFXML_READER
#define INCLUDED_KOFXML_READER

// The pull-reader interface through which every XML consumer of the system
// reads a document one node at a time: open a source, call `readNext`
// until it returns 1 (end) or -1 (failure, see `lastError`), and inspect
// the current node between steps.  Texts handed out stay valid until the
// next step.  `kofxml::MiniReader` is the implementation.
//
// Requires: one thread at a time per reader.
//
//   reader.openBuffer(text, size, "doc.xml", nullptr);
//   while (0 == reader.readNext()) {
//       if (reader.currentKind() == kofxml::Reader::e_NODE_TYPE_ELEMENT) {...} }

#include <kyrma_managedptr.h>

#include <functional>
#include <iosfwd>
#include <streambuf>

namespace kofxml {

class AttributeRecord;
class PrefixBindings;
class ReaderError;

class Reader {
  public:
    enum NodeKind {
        e_NODE_TYPE_NONE                   = 0,
        e_NODE_TYPE_ELEMENT                = 1,
        e_NODE_TYPE_TEXT                   = 2,
        e_NODE_TYPE_CDATA                  = 3,
        e_NODE_TYPE_ENTITY_REFERENCE       = 4,
        e_NODE_TYPE_ENTITY                 = 5,
        e_NODE_TYPE_PROCESSING_INSTRUCTION = 6,
        e_NODE_TYPE_COMMENT                = 7,
        e_NODE_TYPE_DOCUMENT               = 8,
        e_NODE_TYPE_DOCUMENT_TYPE          = 9,
        e_NODE_TYPE_DOCUMENT_FRAGMENT      = 10,
        e_NODE_TYPE_NOTATION               = 11,
        e_NODE_TYPE_WHITESPACE             = 12,
        e_NODE_TYPE_SIGNIFICANT_WHITESPACE = 13,
        e_NODE_TYPE_END_ELEMENT            = 14,
        e_NODE_TYPE_END_ENTITY             = 15,
        e_NODE_TYPE_XML_DECLARATION        = 16
    };

    // Opens the document an include or import names: called with (location,
    // namespace URI); returns a stream buffer at the start of the document,
    // or an empty pointer when it cannot be found.  The reader only stores
    // it.
    using EntityResolver = std::function<kyrma::ManagedPtr<std::streambuf>(
        const char *location, const char *namespaceUri)>;

    // "NODE_TYPE_..." for a kind, "(* UNKNOWN NODE TYPE *)" for any other
    // value.
    static const char *nodeKindName(int kind);

    virtual ~Reader();

    // Makes `bindings` active; null reinstalls the reader's own.
    virtual void setPrefixBindings(PrefixBindings *bindings) = 0;

    virtual void setEntityResolver(const EntityResolver &resolver) = 0;

    // Open forms: 0, or -1 when the reader is not closed or the input is
    // unusable (see the implementation).  `url` and `encoding` may be null.
    virtual int openStream(std::streambuf *streamBuffer,
                           const char     *url,
                           const char     *encoding) = 0;
    virtual int openBuffer(const char  *data,
                           std::size_t  size,
                           const char  *url,
                           const char  *encoding) = 0;
    virtual int openFile(const char *path, const char *encoding) = 0;

    virtual void close() = 0;

    // 0: a node is current; 1: end of document; -1: failure (every later
    // call fails too until the reader is closed and opened again).
    virtual int readNext() = 0;

    // Attribute lookups: 0 and a copy of the first match in `*result`, or 1.
    virtual int findAttribute(AttributeRecord *result,
                              const char      *localName,
                              int              namespaceId) const = 0;
    virtual int findAttribute(AttributeRecord *result,
                              const char      *localName,
                              const char      *namespaceUri) const = 0;
    virtual int findAttribute(AttributeRecord *result,
                              const char      *qualifiedName) const = 0;
    virtual int attributeAt(AttributeRecord *result, int index) const = 0;

    virtual void setFlags(int flags) = 0;

    virtual const char        *encoding() const = 0;
    virtual EntityResolver     entityResolver() const = 0;
    virtual bool               isOpen() const = 0;
    virtual const ReaderError &lastError() const = 0;
    virtual int                lineNumber() const = 0;
    virtual int                columnNumber() const = 0;

    // The caller's active bindings, or null when the reader's own are.
    virtual PrefixBindings *prefixBindings() const = 0;

    virtual int         currentKind() const = 0;
    virtual const char *currentName() const = 0;
    virtual const char *currentLocalName() const = 0;
    virtual const char *currentPrefix() const = 0;
    virtual int         currentNamespaceId() const = 0;
    virtual const char *currentNamespaceUri() const = 0;
    virtual const char *baseUrl() const = 0;
    virtual bool        currentHasValue() const = 0;
    virtual const char *currentValue() const = 0;

    // Open elements, plus 1 unless the kind is NONE or END_ELEMENT.
    virtual int  currentDepth() const = 0;
    virtual int  attributeCount() const = 0;
    virtual bool isSelfClosing() const = 0;
    virtual int  flags() const = 0;
};

}  // namespace kofxml

#endif
