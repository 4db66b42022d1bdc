/*
 * Turns a node kind into its printable name through a table and gives the reader interface its
 * destructor.
 */
#include <kofxml_reader.h>

namespace kofxml {

Reader::~Reader() = default;

const char *Reader::nodeKindName(int kind)
{
    // Indexed by the `NodeKind` value, so the names must stay in the order of the enumerators, 0
    // to 16; the range check below relies on that length.
    static const char *const k_NAMES[] = {
        "NODE_TYPE_NONE",
        "NODE_TYPE_ELEMENT",
        "NODE_TYPE_TEXT",
        "NODE_TYPE_CDATA",
        "NODE_TYPE_ENTITY_REFERENCE",
        "NODE_TYPE_ENTITY",
        "NODE_TYPE_PROCESSING_INSTRUCTION",
        "NODE_TYPE_COMMENT",
        "NODE_TYPE_DOCUMENT",
        "NODE_TYPE_DOCUMENT_TYPE",
        "NODE_TYPE_DOCUMENT_FRAGMENT",
        "NODE_TYPE_NOTATION",
        "NODE_TYPE_WHITESPACE",
        "NODE_TYPE_SIGNIFICANT_WHITESPACE",
        "NODE_TYPE_END_ELEMENT",
        "NODE_TYPE_END_ENTITY",
        "NODE_TYPE_XML_DECLARATION",
    };
    if (kind < 0 || kind > e_NODE_TYPE_XML_DECLARATION) {
        return "(* UNKNOWN NODE TYPE *)";
    }
    return k_NAMES[kind];
}

}  // namespace kofxml
