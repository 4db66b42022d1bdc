#ifndef INCLUDED_GAXA_XMLDECODER
#define INCLUDED_GAXA_XMLDECODER

// Schema-free XML decoding into plain values: `decodeText` reads a document
// with `kofxml::MiniReader` and gives its root element as a record, a map
// with, in order, "name" (local name), "namespace" (URI, or empty),
// "line" and "column" (doubles, where the start tag was read),
// "attributes" (records of "name", "value", "namespace") and "contents"
// (absent for a self-closing element): nested element records, text
// strings as they stand, and {"CDATA": text} for CDATA sections.  Text
// made only of blanks (space, tab, CR, LF) is dropped, CDATA never;
// comments are dropped everywhere; a leading XML declaration is skipped;
// a document of comments alone gives an empty map.  Nothing is converted
// (numbers stay strings).
//
// Failures are error datums (code, text):
// - the reader's failure: its code and "XML reader error [<line>,<column>]:
//   '<message>'";
// - no node at all (empty or blank input): code 1, empty text;
// - a second root element, another node at document level, or another
//   node inside an element (such as a processing instruction): code -2
//   with "extra root element at the end of the document", "unexpected xml
//   node type: <NODE_TYPE_...>" or "unknown xml node type: <...>" (rather
//   than answering part of the document as if it were all of it);
// - elements nested deeper than the codec layer's ceiling
//   (`kofber::CodecLimits::k_MAX_DEPTH_CEILING`, 1024): code -3 with
//   "elements nested deeper than 1024 levels", so that hostile text
//   cannot exhaust the stack.
//
// The script class "XMLDecoder" has the one method "decode(text)"; the
// kernel module's "xmlDecoder" is one instance.
//
// Thread safety: `decodeText` is reentrant; the object belongs to the
// script thread.
//
//   kemd::Datum record = gaxa::XMLDecoder::decodeText(allocator, &input);

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <streambuf>
#include <string_view>


namespace gaxa {

class XMLDecoder : public zuki::AdaptedObject<XMLDecoder, XMLDecoder> {
  public:
    // Codes of the decoder's own failures.
    enum { k_STRUCTURE_ERROR = -2, k_TOO_DEEP = -3 };

    explicit XMLDecoder(zukp::Engine     *engine,
                        kyrma::Allocator *basicAllocator = nullptr);

    // A new "XMLDecoder" script object, or empty when the engine cannot
    // wrap it.
    static kyrma::ManagedPtr<zukp::ScriptObject> tryCreate(
                                                 zukp::Engine     *engine,
                                                 kyrma::Allocator *allocator);

    static void blueprint(zukt::Blueprint *blueprint);

    // The root element record of the document read from `stream`, or an
    // error datum; made with `allocator` (null: the default), which the
    // caller destroys it with.
    static kemd::Datum decodeText(kyrma::Allocator *allocator,
                                  std::streambuf   *stream);

    // `decodeText` over the bytes of `text` into `*result`.
    static kemd::Datum decodeString(kemd::ManagedDatum *result,
                                    std::string_view    text);

    // ---- script method

    kemd::Datum decode(kemd::ManagedDatum *result, std::string_view text);
};

}  // namespace gaxa

#endif
