// Fuzzes the XML pull reader: the input is read to its end (or failure)
// from memory and again through a stream buffer that delivers a few bytes
// at a time; both must give the same node sequence.  Every text handed
// out is read, and the attributes' lazily computed fields too.

#include <kofxml_attributerecord.h>
#include <kofxml_minireader.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <streambuf>
#include <string>

namespace fuzz_xmlreader {

namespace {

class TrickleBuf : public std::streambuf {
  public:
    TrickleBuf(const char *data, std::size_t size, std::size_t chunk)
    : d_data(data), d_size(size), d_chunk(chunk)
    {}

  protected:
    std::streamsize xsgetn(char *out, std::streamsize count) override
    {
        std::size_t n =
            std::min({std::size_t(count), d_chunk, d_size - d_position});
        std::memcpy(out, d_data + d_position, n);
        d_position += n;
        return std::streamsize(n);
    }

  private:
    const char *d_data;
    std::size_t d_size;
    std::size_t d_chunk;
    std::size_t d_position = 0;
};

std::string walk(kofxml::Reader &reader)
{
    std::string trace;
    int         rc;
    while (0 == (rc = reader.readNext())) {
        trace += char('A' + reader.currentKind());
        trace += std::to_string(reader.currentDepth());
        for (const char *text : {reader.currentName(), reader.currentValue(),
                                 reader.currentLocalName(),
                                 reader.currentNamespaceUri()}) {
            if (text) {
                trace += text;
            }
        }
        for (int i = 0; i < reader.attributeCount(); ++i) {
            kofxml::AttributeRecord attribute;
            reader.attributeAt(&attribute, i);
            trace += attribute.qualifiedName();
            trace += attribute.value();
            trace += attribute.prefix();
            trace += attribute.namespaceUri();
        }
    }
    trace += std::to_string(rc) + reader.lastError().message();
    return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const char        *text = reinterpret_cast<const char *>(data);
    kofxml::MiniReader fromMemory;
    if (0 != fromMemory.openBuffer(text, size, "fuzz.xml", nullptr)) {
        return 0;
    }
    const std::string expected = walk(fromMemory);
    TrickleBuf         trickle(text, size, 1 + size % 7);
    kofxml::MiniReader fromStream;
    if (0 != fromStream.openStream(&trickle, "fuzz.xml", nullptr) ||
        walk(fromStream) != expected) {
        std::abort();
    }
    return 0;
}

}  // namespace fuzz_xmlreader
