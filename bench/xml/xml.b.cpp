// Pulling every node of an XML document through kofxml::MiniReader, beside
// expat with namespace processing on the same bytes, in one run.  The
// document (about 4 MB) is a generated trade log: namespaced elements,
// several attributes per element (some prefixed), text with entity and
// character references, comments.  Both sides visit the same things:
// every element's local name and namespace URI, every attribute's local
// name, namespace URI and value, every text's bytes; each adds their
// lengths to a checksum, so that nothing is optimised away.
// Benchmarks (throughput per byte of input):
//   xml/ours       MiniReader over the memory block, readNext to the end
//   xml/expat      XML_Parse with namespace processing and handlers
//   xml/pair       the two back to back (alternating order), for the ratio
// The ratio ours / expat (the median of the paired runs) is printed at the
// end.  The goal is within 1.5x.

#include <kofxml_attributerecord.h>
#include <kofxml_minireader.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>
#include <benchsupport_textpair.h>

#include <expat.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace bench_xml {
namespace {

std::string makeDocument()
{
    std::mt19937 rng(7);
    std::string  d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<t:log xmlns:t=\"urn:sorvel:trades\" "
                    "xmlns=\"urn:sorvel:default\" "
                    "xmlns:m=\"urn:sorvel:meta\">\n";
    const char *symbols[] = {"ABC", "XYZW", "QRS", "LMNOP", "DEF"};
    while (d.size() < 4 * 1024 * 1024) {
        const unsigned n = rng();
        d += "  <t:trade id=\"" + std::to_string(n % 1000000) +
             "\" m:source=\"feed-" + std::to_string(n % 7) +
             "\" side=\"" + (n & 1 ? "buy" : "sell") + "\">\n";
        d += "    <symbol>" + std::string(symbols[n % 5]) + "</symbol>\n";
        d += "    <price currency=\"USD\">" + std::to_string(n % 10000) +
             "." + std::to_string(n % 100) + "</price>\n";
        d += "    <m:note>fill &amp; settle &lt;T+2&gt; &#233;t&#x00E9; "
             "for account " +
             std::to_string(n % 4096) + "</m:note>\n";
        if (n % 5 == 0) {
            d += "    <!-- amended -->\n";
        }
        d += "  </t:trade>\n";
    }
    d += "</t:log>\n";
    return d;
}

const std::string &document()
{
    static const std::string s_document = makeDocument();
    return s_document;
}

std::size_t pullOurs(const std::string &text)
{
    kofxml::MiniReader reader;
    if (0 != reader.openBuffer(text.data(), text.size(), "bench.xml",
                               nullptr)) {
        std::abort();
    }
    std::size_t sum = 0;
    int         rc;
    while (0 == (rc = reader.readNext())) {
        switch (reader.currentKind()) {
          case kofxml::Reader::e_NODE_TYPE_ELEMENT: {
            sum += std::strlen(reader.currentLocalName()) +
                   std::strlen(reader.currentNamespaceUri());
            const int count = reader.attributeCount();
            for (int i = 0; i < count; ++i) {
                kofxml::AttributeRecord attribute;
                reader.attributeAt(&attribute, i);
                if (attribute.flags() &
                    kofxml::AttributeRecord::e_NAMESPACE_DECLARATION) {
                    continue;   // expat does not report them either
                }
                sum += std::strlen(attribute.localName()) +
                       std::strlen(attribute.namespaceUri()) +
                       std::strlen(attribute.value());
            }
          } break;
          case kofxml::Reader::e_NODE_TYPE_END_ELEMENT:
            sum += std::strlen(reader.currentLocalName());
            break;
          case kofxml::Reader::e_NODE_TYPE_TEXT:
            sum += std::strlen(reader.currentValue());
            break;
          case kofxml::Reader::e_NODE_TYPE_WHITESPACE:
            // expat reports no character data outside the root.
            if (reader.currentDepth() > 1) {
                sum += std::strlen(reader.currentValue());
            }
            break;
          default:
            break;
        }
    }
    if (rc != 1) {
        std::abort();
    }
    return sum;
}

// expat's names come as "uri|local" with namespace processing.
std::size_t nameLengths(const XML_Char *name)
{
    const char *bar = std::strchr(name, '|');
    return bar ? std::size_t(bar - name) + std::strlen(bar + 1)
               : std::strlen(name);
}

void XMLCALL onStart(void *data, const XML_Char *name, const XML_Char **atts)
{
    std::size_t &sum = *static_cast<std::size_t *>(data);
    sum += nameLengths(name);
    for (int i = 0; atts[i]; i += 2) {
        sum += nameLengths(atts[i]) + std::strlen(atts[i + 1]);
    }
}

void XMLCALL onEnd(void *data, const XML_Char *name)
{
    const char *bar = std::strchr(name, '|');
    *static_cast<std::size_t *>(data) += std::strlen(bar ? bar + 1 : name);
}

void XMLCALL onText(void *data, const XML_Char *, int length)
{
    *static_cast<std::size_t *>(data) += std::size_t(length);
}

std::size_t pullExpat(const std::string &text)
{
    XML_Parser  parser = XML_ParserCreateNS(nullptr, '|');
    std::size_t sum    = 0;
    XML_SetUserData(parser, &sum);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    if (XML_Parse(parser, text.data(), int(text.size()), 1) !=
        XML_STATUS_OK) {
        std::abort();
    }
    XML_ParserFree(parser);
    return sum;
}

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void registerAll()
{
    benchsupport::registerTextPair(document(), {"xml/ours", &pullOurs},
                                   {"xml/expat", &pullExpat}, "xml/pair",
                                   "pull every node", &pairedRatios());
}

}  // namespace
}  // namespace bench_xml

int main(int argc, char **argv)
{
    using namespace bench_xml;
    // Both sides must visit the same bytes.
    const std::size_t ours = pullOurs(document());
    const std::size_t theirs = pullExpat(document());
    if (ours != theirs) {
        std::fprintf(stderr, "checksums differ: %zu / %zu\n", ours, theirs);
        return 1;
    }
    if (int rc = benchsupport::Runner::run(argc, argv, registerAll)) {
        return rc;
    }
    pairedRatios().print("ours / expat", 22);
    return 0;
}
