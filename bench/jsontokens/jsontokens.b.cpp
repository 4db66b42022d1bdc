// Tokenizing a JSON document with kofjsn::TokenReader, beside RapidJSON's
// SAX reader on the same bytes, in one run.  The document (about 4 MB) is
// an array of records as the typed decoder reads them: names, strings with
// escapes, numbers, booleans, nulls, nested objects and arrays.  Both
// sides visit every token and add the length of each name and value text
// to a checksum.  RapidJSON reads numbers as strings here
// (kParseNumbersAsStringsFlag), since the token reader does not convert
// them either; it still decodes string escapes, which the token reader
// leaves to `kofjsn::ValueParserUtil`.
// Benchmarks (throughput per byte of input):
//   tokens/ours        TokenReader over an input stream buffer on the text
//   tokens/rapidjson   rapidjson::Reader::Parse with a counting handler
//   tokens/pair        the two back to back (alternating order)
// The ratio ours / rapidjson (the median of the paired runs) is printed at
// the end.  The goal is within 2x.

#include <kofjsn_tokenreader.h>

#include <kemsb_fixedmeminstreambuf.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>
#include <benchsupport_textpair.h>

#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace bench_jsontokens {
namespace {

std::string makeDocument()
{
    std::mt19937 rng(11);
    std::string  d = "[";
    bool         first = true;
    while (d.size() < 4 * 1024 * 1024) {
        const unsigned n = rng();
        d += first ? "\n  " : ",\n  ";
        first = false;
        d += "{\"id\": " + std::to_string(n % 1000000) +
             ", \"symbol\": \"SYM" + std::to_string(n % 977) +
             "\", \"price\": " + std::to_string(n % 10000) + "." +
             std::to_string(n % 100) + "e-1, \"active\": " +
             (n & 1 ? "true" : "false") +
             ", \"note\": \"fill \\\"partial\\\" at\\tdesk \\u00e9\", "
             "\"tags\": [\"a\", \"bb\", \"ccc\"], \"parent\": null, "
             "\"limits\": {\"low\": -" +
             std::to_string(n % 50) + ", \"high\": " +
             std::to_string(n % 5000) + "}}";
    }
    d += "\n]";
    return d;
}

const std::string &document()
{
    static const std::string s_document = makeDocument();
    return s_document;
}

std::size_t tokenizeOurs(const std::string &text)
{
    kemsb::FixedMemInStreamBuf buffer(text.data(), text.size());
    kofjsn::TokenReader        reader;
    reader.reset(&buffer);
    std::size_t sum = 0;
    int         depth = 0;
    do {
        if (0 != reader.advance()) {
            std::abort();
        }
        const char *begin;
        const char *end;
        switch (reader.tokenKind()) {
          case kofjsn::TokenReader::e_MEMBER_NAME:
          case kofjsn::TokenReader::e_VALUE:
            if (0 == reader.tokenValue(&begin, &end)) {
                sum += std::size_t(end - begin);
            }
            break;
          case kofjsn::TokenReader::e_OBJECT_START:
          case kofjsn::TokenReader::e_ARRAY_START:
            ++depth;
            break;
          default:
            --depth;
            break;
        }
    } while (depth > 0);   // stop at the end of the document
    return sum;
}

struct CountingHandler
    : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CountingHandler> {
    std::size_t sum = 0;
    bool Default() { return true; }
    bool RawNumber(const char *, rapidjson::SizeType length, bool)
    {
        sum += length;
        return true;
    }
    bool String(const char *, rapidjson::SizeType length, bool)
    {
        sum += length;
        return true;
    }
    bool Key(const char *, rapidjson::SizeType length, bool)
    {
        sum += length;
        return true;
    }
};

std::size_t tokenizeRapidJson(const std::string &text)
{
    rapidjson::Reader       reader;
    rapidjson::StringStream stream(text.c_str());
    CountingHandler         handler;
    if (!reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream,
                                                             handler)) {
        std::abort();
    }
    return handler.sum;
}

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void registerAll()
{
    benchsupport::registerTextPair(
        document(), {"tokens/ours", &tokenizeOurs},
        {"tokens/rapidjson", &tokenizeRapidJson}, "tokens/pair", "tokenize",
        &pairedRatios());
}

}  // namespace
}  // namespace bench_jsontokens

int main(int argc, char **argv)
{
    using namespace bench_jsontokens;
    if (int rc = benchsupport::Runner::run(argc, argv, registerAll)) {
        return rc;
    }
    pairedRatios().print("ours / rapidjson", 22);
    return 0;
}
