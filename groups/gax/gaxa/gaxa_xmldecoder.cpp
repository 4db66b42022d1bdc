/*
 * Reads XML text node by node and builds a nested datum map from it, one record per element.
 * Script calls end up in `decodeText`, which puts a watching buffer between the input and the
 * reader and then drives a `Decoding`. The reader's current node is the state its methods share:
 * `next` moves it, and the others act on the node it stands on, with `element` and `contents`
 * calling each other as deep as the elements nest. Each step answers with a code that its callers
 * hand up unchanged, and failures reach the script as an error datum.
 */
#include <gaxa_xmldecoder.h>

#include <kofber_codeclimits.h>
#include <kofxml_attributerecord.h>
#include <kofxml_minireader.h>
#include <kofxml_namespaceregistry.h>
#include <kofxml_prefixbindings.h>
#include <kofxml_reader.h>
#include <kofxml_readererror.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zuku_typenameutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemsb_fixedmeminstreambuf.h>
#include <kyrma_defaultallocator.h>

#include <string>

namespace gaxa {
namespace {

typedef kofxml::Reader Reader;

// Codes of one decoding step: go on, the document ended, or a failure.
enum { k_CONTINUE = 0, k_END = 1 };

// Null and the empty string count as blank. Only the four white space characters of XML are
// tested, so a no-break space counts as content.
bool isBlank(const char *text)
{
    if (!text) {
        return true;
    }
    for (; *text; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') {
            return false;
        }
    }
    return true;
}

// Null becomes the empty string, so an element without a namespace still has a string member for
// it.
kemd::Datum text(const char *value, kyrma::Allocator *allocator)
{
    return kemd::Datum::copyString(value ? value : "", allocator);
}

// Passes a stream buffer's bytes through, noting whether any of them was
// not blank: the reader refuses blank input as a document without a root,
// which the decoder answers as "no node at all".
class BlankWatch : public std::streambuf {
  public:
    explicit BlankWatch(std::streambuf *source) : d_source_p(source) {}

    bool onlyBlanksSoFar() const { return d_onlyBlanks; }

  protected:
    // The flag covers the bytes fetched, not those the reader has consumed: "  <a/>" arrives in
    // one block and clears it at once. Once cleared it stays so, and later blocks are not
    // examined.
    int_type underflow() override
    {
        const std::streamsize n = d_source_p->sgetn(d_buffer, sizeof d_buffer);
        if (n <= 0) {
            return traits_type::eof();
        }
        for (std::streamsize i = 0; d_onlyBlanks && i < n; ++i) {
            const char c = d_buffer[i];
            d_onlyBlanks = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        }
        setg(d_buffer, d_buffer, d_buffer + n);
        // The conversion keeps a byte of 0xFF apart from the end-of-file value.
        return traits_type::to_int_type(d_buffer[0]);
    }

  private:
    std::streambuf *d_source_p;
    char            d_buffer[4096];
    bool            d_onlyBlanks = true;
};

// Decodes a single document: the flag, depth and error text are not reset, so another document
// needs a new object. The reader and the watch are only referred to and must outlive it.
class Decoding {
  public:
    Decoding(kofxml::MiniReader *reader,
             const BlankWatch   *watch,
             kyrma::Allocator   *allocator)
    : d_reader(*reader)
    , d_watch(*watch)
    , d_allocator_p(allocator)
    {
    }

    int  document(kemd::DatumMapBuilder *result);
    int  next();
    const std::string &errorText() const { return d_errorText; }

  private:
    // On success the reader is left on the element's end tag, or on the tag itself if it closes
    // itself; the caller's `next` then moves past it.
    int element(kemd::DatumMapBuilder *record);
    int contents(kemd::DatumArrayBuilder *items);
    int fail(int code, std::string text)
    {
        d_errorText = std::move(text);
        return code;
    }
    int  readerFailure(int code);
    bool endsWithoutElement() const;

    kofxml::MiniReader &d_reader;
    const BlankWatch   &d_watch;
    kyrma::Allocator   *d_allocator_p;
    bool                d_sawElement = false;
    std::string         d_errorText;
    // The number of elements open around the current node: 0 at the root.
    int                 d_depth = 0;
};

// Whether the reader's failure only says that the document ended without
// an element: blank input ("No root element" before any other byte), or
// nothing but comments and declarations ("Root Element not found", its
// report at the end of the input).
bool Decoding::endsWithoutElement() const
{
    // Once an element has been seen, a reader failure is a real one, whatever its message.
    if (d_sawElement) {
        return false;
    }
    const std::string &message = d_reader.lastError().message();
    // The reader's wording is compared exactly, so a changed message there would turn blank input
    // into a reported error. For input such as "x" the watch has seen a byte that is not blank,
    // and "No root element" remains a failure.
    return message == "Root Element not found"
           || (message == "No root element" && d_watch.onlyBlanksSoFar());
}

int Decoding::readerFailure(int code)
{
    const kofxml::ReaderError &error = d_reader.lastError();
    d_errorText = "XML reader error [" + std::to_string(error.lineNumber())
                  + "," + std::to_string(error.columnNumber()) + "]: '"
                  + error.message() + "'";
    return code;
}

// Moves to the next node that is not blank text.
int Decoding::next()
{
    for (;;) {
        const int rc = d_reader.readNext();
        if (rc != 0) {
            // The condition covers both tests before the `?`. The error text is filled only for a
            // real failure, so a plain end leaves it empty.
            return rc == k_END || endsWithoutElement() ? k_END
                                                       : readerFailure(rc);
        }
        const int kind = d_reader.currentKind();
        d_sawElement |= kind == Reader::e_NODE_TYPE_ELEMENT;
        // Indentation between tags is dropped here, so "<a> <b/> </a>" has b as its only content.
        // Text with any other character keeps its blanks, and a CDATA section is kept even if
        // blank.
        if (kind == Reader::e_NODE_TYPE_WHITESPACE
            || (kind == Reader::e_NODE_TYPE_TEXT
                && isBlank(d_reader.currentValue()))) {
            continue;
        }
        return k_CONTINUE;
    }
}

int Decoding::document(kemd::DatumMapBuilder *result)
{
    bool haveRoot = false;
    for (;;) {
        const int kind = d_reader.currentKind();
        if (kind == Reader::e_NODE_TYPE_END_ELEMENT) {
            return k_CONTINUE;
        }
        if (kind == Reader::e_NODE_TYPE_ELEMENT) {
            // The root's members go straight into the one result map, so a second root has no
            // place to go.
            if (haveRoot) {
                return fail(XMLDecoder::k_STRUCTURE_ERROR,
                            "extra root element at the end of the document");
            }
            if (const int rc = element(result)) {
                return rc;
            }
            haveRoot = true;
        }
        else if (kind != Reader::e_NODE_TYPE_COMMENT) {
            return fail(XMLDecoder::k_STRUCTURE_ERROR,
                        std::string("unexpected xml node type: ")
                            + Reader::nodeKindName(kind));
        }
        // The end of the enclosing element is found at the top.
        const int rc = next();
        // After the root, k_END is the ordinary way out, and `decodeText` takes it as success.
        if (rc != k_CONTINUE) {
            return rc;
        }
    }
}

int Decoding::element(kemd::DatumMapBuilder *record)
{
    // The recursion is one level per element: outside text must not be
    // able to run the stack out.
    if (d_depth >= kofber::CodecLimits::k_MAX_DEPTH_CEILING) {
        return fail(XMLDecoder::k_TOO_DEEP,
                    "elements nested deeper than "
                        + std::to_string(
                            kofber::CodecLimits::k_MAX_DEPTH_CEILING)
                        + " levels");
    }
    // All that describes the start tag, attributes included, is taken before `next` moves the
    // reader off it.
    record->pushBack("name", text(d_reader.currentLocalName(), d_allocator_p));
    record->pushBack("namespace",
                     text(d_reader.currentNamespaceUri(), d_allocator_p));
    record->pushBack("line",
                     kemd::Datum::createDouble(d_reader.lineNumber()));
    record->pushBack("column",
                     kemd::Datum::createDouble(d_reader.columnNumber()));

    const int               count = d_reader.attributeCount();
    kemd::DatumArrayBuilder attributes(count, d_allocator_p);
    for (int i = 0; i < count; ++i) {
        kofxml::AttributeRecord attribute;
        if (const int rc = d_reader.attributeAt(&attribute, i)) {
            return readerFailure(rc);
        }
        kemd::DatumMapBuilder entry(3, d_allocator_p);
        entry.pushBack("name", text(attribute.localName(), d_allocator_p));
        entry.pushBack("value", text(attribute.value(), d_allocator_p));
        entry.pushBack("namespace",
                       text(attribute.namespaceUri(), d_allocator_p));
        const kemd::Datum made = entry.commit();
        attributes.append(&made, 1);
    }
    record->pushBack("attributes", attributes.commit());
    // No end tag follows such an element. Going on would take the nodes after it, which belong to
    // its parent, for its contents. The record gets no "contents" member, whereas "<a></a>" gets
    // an empty array.
    if (d_reader.isSelfClosing()) {
        return k_CONTINUE;
    }

    int rc = next();
    if (rc != k_CONTINUE) {
        return rc;
    }
    kemd::DatumArrayBuilder items(0, d_allocator_p);
    ++d_depth;
    rc = contents(&items);
    // Lowered before the code is looked at, so the depth balances on failure too.
    --d_depth;
    if (rc != k_CONTINUE) {
        return rc;
    }
    record->pushBack("contents", items.commit());
    return k_CONTINUE;
}

// Expects the reader on the first node after the start tag and stops on the matching end tag
// without passing it. Items keep document order, and texts are not joined: "x<!-- c -->y" gives
// two items, "x" and "y".
int Decoding::contents(kemd::DatumArrayBuilder *items)
{
    for (;;) {
        const int kind = d_reader.currentKind();
        if (kind == Reader::e_NODE_TYPE_END_ELEMENT) {
            return k_CONTINUE;
        }
        switch (kind) {
          case Reader::e_NODE_TYPE_ELEMENT: {
            // Six members at most: name, namespace, line, column, attributes and contents.
            kemd::DatumMapBuilder child(6, d_allocator_p);
            if (const int rc = element(&child)) {
                return rc;
            }
            const kemd::Datum made = child.commit();
            items->append(&made, 1);
          } break;
          case Reader::e_NODE_TYPE_TEXT: {
            const kemd::Datum made = text(d_reader.currentValue(),
                                          d_allocator_p);
            items->append(&made, 1);
          } break;
          case Reader::e_NODE_TYPE_CDATA: {
            // Wrapped in a map of its own so that a script can tell it from plain text, which is a
            // bare string.
            kemd::DatumMapBuilder cdata(1, d_allocator_p);
            cdata.pushBack("CDATA",
                           text(d_reader.currentValue(), d_allocator_p));
            const kemd::Datum made = cdata.commit();
            items->append(&made, 1);
          } break;
          case Reader::e_NODE_TYPE_COMMENT:
            break;
          default:
            // A node of any other kind, such as a processing instruction, fails the whole decoding
            // rather than being left out.
            return fail(XMLDecoder::k_STRUCTURE_ERROR,
                        std::string("unknown xml node type: ")
                            + Reader::nodeKindName(kind));
        }
        // The end of the enclosing element is found at the top.
        const int rc = next();
        if (rc != k_CONTINUE) {
            return rc;
        }
    }
}

kemd::Datum errorDatum(int code, const std::string &text,
                       kyrma::Allocator *allocator)
{
    return kemd::Datum::createError(code, text, allocator);
}

}  // close unnamed namespace

XMLDecoder::XMLDecoder(zukp::Engine *engine, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
}

kyrma::ManagedPtr<zukp::ScriptObject> XMLDecoder::tryCreate(
                                                 zukp::Engine     *engine,
                                                 kyrma::Allocator *allocator)
{
    const std::string_view name = zuku::TypeNameUtil::name<XMLDecoder>();
    // The blueprint has to be registered under this name first, since `createObject` is given only
    // the name to find it by.
    zuki::FactoryUtil::ensureBlueprint(engine, name, &XMLDecoder::blueprint);
    kyrma::ManagedPtr<zukp::GarbageCollectable> native(
        kyrma::ManagedPtrUtil::make<XMLDecoder>(allocator, engine, allocator));
    return engine->createObject(std::move(native), name);
}

void XMLDecoder::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("XMLDecoder");
    blueprint->addMethod("decode", bindMethod(&XMLDecoder::decode));
}

kemd::Datum XMLDecoder::decodeText(kyrma::Allocator *allocator,
                                   std::streambuf   *stream)
{
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    // Each of these is handed a pointer to the one before it, so the order of declaration makes
    // the reader go first at the end of the scope and the registry last.
    kofxml::NamespaceRegistry registry;
    kofxml::PrefixBindings    bindings(&registry);
    kofxml::MiniReader        reader;
    reader.setPrefixBindings(&bindings);
    if (!stream) {
        // No stream is answered like blank input: an error datum with code 1 and no text.
        return errorDatum(k_END, std::string(), allocator);
    }
    BlankWatch watch(stream);
    // The reader must read through the watch, not the stream itself; otherwise the flag would stay
    // true and input that is not blank could pass for an empty document.
    if (0 != reader.openStream(&watch, nullptr, nullptr)) {
        // Nothing to read at all: as a document without a node.
        return errorDatum(k_END, std::string(), allocator);
    }
    Decoding decoding(&reader, &watch, allocator);
    int      rc = decoding.next();
    // The declaration is passed over here, and only as the first node, because `document` refuses
    // that kind.
    if (rc == k_CONTINUE
        && reader.currentKind() == Reader::e_NODE_TYPE_XML_DECLARATION) {
        rc = decoding.next();
    }
    if (rc != k_CONTINUE) {
        return errorDatum(rc, decoding.errorText(), allocator);
    }
    kemd::DatumMapBuilder result(6, allocator);
    rc = decoding.document(&result);
    if (rc == k_CONTINUE) {
        rc = decoding.next();
    }
    // For "<a>x</a>", `next` stops on a, `document` fills the record with "x" in its contents, and
    // the step after the end tag gives k_END, so the map is committed.
    if (rc != k_CONTINUE && rc != k_END) {
        return errorDatum(rc, decoding.errorText(), allocator);
    }
    return result.commit();
}

kemd::Datum XMLDecoder::decodeString(kemd::ManagedDatum *result,
                                     std::string_view    text)
{
    kemsb::FixedMemInStreamBuf input(text.data(), text.size());
    // The datum is built with the allocator of the holder that adopts it, so the holder can
    // release it. The returned datum still belongs to `result` and is good only as long as that
    // holds it; a failed decoding takes the same path as an error datum.
    result->adopt(decodeText(result->allocator(), &input));
    return result->datum();
}

kemd::Datum XMLDecoder::decode(kemd::ManagedDatum *result,
                               std::string_view    text)
{
    return decodeString(result, text);
}

}  // namespace gaxa
