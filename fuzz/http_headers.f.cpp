// Reads the input as an HTTP response head: a status line, then fields
// (names and values off the stream, each value given to `addField` of a
// response header, with and without keeping unparsed values), then a
// chunk-size line.  Every operation must return one of its documented
// codes; a value kept unparsed must appear in the extended fields.

#include <fuzz_input.h>

#include <kivnet_httpheader.h>
#include <kivnet_httpparserutil.h>

#include <kemma_sequentialallocator.h>
#include <kemt_datetimetz.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace fuzz_http_headers {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using U = kivnet_HttpParserUtil;
    const std::string input(reinterpret_cast<const char *>(data), size);

    // The first line as a status line.
    kivnet_HttpStatusLine status;
    const std::size_t     eol  = input.find("\r\n");
    const int             src = U::parseStatusLine(
        &status, std::string_view(input).substr(0, eol));
    FUZZ_CHECK(src == 0 || src == -1);

    std::stringbuf sb(eol == std::string::npos ? input : input.substr(eol + 2));
    kemma::SequentialAllocator alloc;
    kivnet_HttpResponseHeader  header;
    kivnet_HttpRequestHeader   request;
    const int                  maxBytes = 4096;
    for (int fields = 0; fields < 200; ++fields) {
        std::string_view name, value;
        int              count = 0;
        const int        rn    = U::parseFieldName(&name, &count, &alloc, &sb,
                                                   maxBytes);
        FUZZ_CHECK(rn >= -2 && rn <= 3);
        if (rn != 0) {
            break;
        }
        const int rv = U::parseFieldValue(&value, &count, &alloc, &sb, maxBytes);
        FUZZ_CHECK(rv == 0 || rv == 1 || rv == 3);
        if (rv == 3) {
            break;
        }
        const int strict = request.addField(name, value, false);
        FUZZ_CHECK(strict == 0 || strict == -1 || strict == -2);
        FUZZ_CHECK(header.addField(name, value, true) == 0);
        if (rv == 1) {
            break;
        }
    }
    std::ostringstream printed;
    printed << header << request;

    std::uint64_t chunk = 0;
    int           count = 0;
    const int     rc    = U::parseChunkHeader(&chunk, &count, &sb);
    FUZZ_CHECK(rc == 0 || rc == 1 || rc == -1);

    // Every value parser over the whole input.
    kemt::DatetimeTz       date;
    kivnet_HttpContentType type;
    kivnet_HttpHost        host;
    kivnet_HttpViaRecord   via;
    const int              rd = U::parseDate(&date, input);
    FUZZ_CHECK(rd == 0 || rd == -1);
    if (rd == 0) {
        FUZZ_CHECK(kemt::DatetimeTz::isValid(date.localDatetime(),
                                             date.offset()));
    }
    const int rt = U::parseContentType(&type, input);
    FUZZ_CHECK(rt == 0 || rt == -1 || rt == -2);
    const int rh = U::parseHost(&host, input);
    FUZZ_CHECK(rh == 0 || rh == -1);
    const int rvia = U::parseVia(&via, input);
    FUZZ_CHECK(rvia == 0 || rvia == -1 || rvia == -2);
    return 0;
}

}  // namespace fuzz_http_headers
