// JSON to datums and datums to JSON, beside RapidJSON's DOM on the same
// bytes, in one run.  Three documents:
//   config   a pretty-printed configuration file (about 10 KB)
//   objects  a large array of small objects (about 2.4 MB)
//   strings  a string-heavy document with escapes (about 2 MB)
// Benchmarks, per document (throughput per byte of input):
//   <doc>/read/ours          decodeFromString into a managed datum on the
//                            new/delete allocator, then its destruction
//   <doc>/read/ours-seq      the same on a sequential allocator released
//                            after each parse (a pool, as RapidJSON's)
//   <doc>/read/rapidjson     Document::Parse (its memory pool), destruction
//   <doc>/read/rapidjson-crt the same with malloc for every block
//   <doc>/write/ours         encodeToString (compact) of the parsed datum
//   <doc>/write/rapidjson    Writer over a StringBuffer, copied to a string
//   <doc>/read/pair...       the two sides of a comparison run back to back
//   <doc>/write/pair         (alternating order), for the ratios
// The ratios ours / rapidjson (the median of the paired runs) are printed
// at the end beside their goals: within 1.3x for reading the configuration
// file and the small objects on the default allocator, within 2x for the
// rest.

#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <kemma_sequentialallocator.h>
#include <kyrma_newdeleteallocator.h>

#include <benchsupport_documentoperations.h>
#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace bench_json {
namespace {

kyrma::Allocator *newDelete()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\n': out += "\\n"; break;
          case '\t': out += "\\t"; break;
          default: out += c;
        }
    }
    return out + "\"";
}

// A configuration file as people write them: nested sections, indented.
std::string configDocument()
{
    std::mt19937 rng(1);
    std::string  d = "{\n";
    d += "  \"application\": {\n"
         "    \"name\": \"sorvel-desktop\",\n"
         "    \"version\": \"2.14.3\",\n"
         "    \"build\": 48213,\n"
         "    \"debug\": false,\n"
         "    \"bundle\": \"dashboard/main\",\n"
         "    \"arguments\": {\"theme\": \"dark\", \"refresh\": 2.5, "
         "\"panels\": [\"quotes\", \"news\", \"charts\"]}\n"
         "  },\n";
    d += "  \"logging\": {\n"
         "    \"directory\": \"C:\\\\Users\\\\trader\\\\AppData\\\\Local\\\\logs\",\n"
         "    \"maxFiles\": 5,\n"
         "    \"categories\": [\n";
    const char *levels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    for (int i = 0; i < 40; ++i) {
        d += "      {\"name\": \"CATEGORY.NUMBER" + std::to_string(i)
             + "\", \"level\": \"" + levels[rng() % 5]
             + "\", \"enabled\": " + (rng() % 2 ? "true" : "false") + "}"
             + (i < 39 ? ",\n" : "\n");
    }
    d += "    ]\n  },\n";
    d += "  \"network\": {\n"
         "    \"port\": 55777,\n"
         "    \"timeoutSeconds\": 30.5,\n"
         "    \"retry\": {\"count\": 3, \"backoffSeconds\": 1.5, "
         "\"maxBackoffSeconds\": 60},\n"
         "    \"hosts\": [";
    for (int i = 0; i < 30; ++i) {
        d += std::string(i ? ", " : "") + "\"host" + std::to_string(i)
             + ".datacentre-" + std::to_string(i % 4) + ".example.net\"";
    }
    d += "]\n  },\n";
    d += "  \"windows\": [\n";
    for (int i = 0; i < 30; ++i) {
        d += "    {\"id\": \"window" + std::to_string(i)
             + "\", \"x\": " + std::to_string(rng() % 1920)
             + ", \"y\": " + std::to_string(rng() % 1080)
             + ", \"width\": " + std::to_string(400 + rng() % 1000)
             + ", \"height\": " + std::to_string(300 + rng() % 700)
             + ", \"opacity\": 0." + std::to_string(rng() % 100)
             + ", \"title\": \"Window title number " + std::to_string(i)
             + "\", \"visible\": true, \"owner\": null}"
             + (i < 29 ? ",\n" : "\n");
    }
    d += "  ],\n";
    d += "  \"features\": {\n";
    for (int i = 0; i < 50; ++i) {
        d += "    \"feature" + std::to_string(i) + "\": "
             + (rng() % 2 ? "true" : "false") + (i < 49 ? ",\n" : "\n");
    }
    d += "  }\n}\n";
    return d;
}

// A payload of many small records.
std::string objectsDocument()
{
    std::mt19937 rng(2);
    const char  *tags[] = {"red", "green", "blue", "urgent", "archived"};
    std::string  d      = "[";
    for (int i = 0; i < 20000; ++i) {
        char price[32];
        std::snprintf(price, sizeof price, "%d.%02d", int(rng() % 1000),
                      int(rng() % 100));
        d += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i)
             + ",\"name\":\"item-" + std::to_string(rng() % 100000)
             + "\",\"price\":" + price + ",\"quantity\":"
             + std::to_string(rng() % 500) + ",\"active\":"
             + (rng() % 2 ? "true" : "false") + ",\"tags\":[\""
             + tags[rng() % 5] + "\",\"" + tags[rng() % 5]
             + "\"],\"ratio\":0." + std::to_string(rng()) + "}";
    }
    return d + "]";
}

// Articles: long texts with the occasional escape.
std::string stringsDocument()
{
    std::mt19937 rng(3);
    const char  *words[] = {"market", "desk", "price", "quote", "order",
                            "risk",   "café", "\"limit\"", "yield", "spread",
                            "tab\there", "line\nbreak", "volatility",
                            "settlement", "C:\\path"};
    auto text = [&](int numWords) {
        std::string t;
        for (int i = 0; i < numWords; ++i) {
            t += std::string(i ? " " : "") + words[rng() % 15];
        }
        return t;
    };
    std::string d = "{\"articles\":[";
    for (int i = 0; i < 3000; ++i) {
        d += std::string(i ? "," : "") + "{\"title\":" + jsonString(text(6))
             + ",\"author\":" + jsonString(text(2))
             + ",\"url\":\"https://news.example.com/articles/"
             + std::to_string(rng()) + "/index.html\""
             + ",\"summary\":" + jsonString(text(20))
             + ",\"body\":" + jsonString(text(80)) + "}";
    }
    return d + "]}";
}

struct Document {
    const char *name;
    std::string text;
};

std::vector<Document> &documents()
{
    static std::vector<Document> s_documents = {
        {"config", configDocument()},
        {"objects", objectsDocument()},
        {"strings", stringsDocument()},
    };
    return s_documents;
}

void checkedParse(const std::string &text, kemd::ManagedDatum *value)
{
    if (0 != kemd::DatumJsonUtil::decodeFromString(value, text)) {
        std::fprintf(stderr, "the benchmark document does not parse\n");
        std::abort();
    }
}

typedef rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::CrtAllocator>
    CrtDocument;

// The operations measured, each one complete call on one document.
struct Operations {
    const std::string  *text;
    kemd::ManagedDatum  parsed{newDelete()};   // what the writers print
    rapidjson::Document parsedByRapidJson;
    std::string         out;

    explicit Operations(const std::string &t)
    : text(&t)
    {
        checkedParse(t, &parsed);
        parsedByRapidJson.Parse(t.data(), t.size());
    }

    void readOurs()
    {
        kemd::ManagedDatum value(newDelete());
        checkedParse(*text, &value);
        benchmark::DoNotOptimize(value.datum());
    }

    void readOursSequential()
    {
        kemma::SequentialAllocator pool(newDelete());
        {
            kemd::ManagedDatum value(&pool);
            checkedParse(*text, &value);
            benchmark::DoNotOptimize(value.datum());
        }
    }

    template <class DOCUMENT>
    void readRapidJson()
    {
        DOCUMENT d;
        d.Parse(text->data(), text->size());
        if (d.HasParseError()) {
            std::abort();
        }
        benchmark::DoNotOptimize(d);
    }

    void writeOurs()
    {
        if (0 != kemd::DatumJsonUtil::encodeToString(&out, parsed.datum())) {
            std::abort();
        }
        benchmark::DoNotOptimize(out.data());
    }

    void writeRapidJson()
    {
        rapidjson::StringBuffer                    buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        parsedByRapidJson.Accept(writer);
        out.assign(buffer.GetString(), buffer.GetSize());
        benchmark::DoNotOptimize(out.data());
    }
};

typedef benchsupport::DocumentOperations<Operations, std::string> Registrar;

// The ratios of paired runs, by row label.
benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void registerAll()
{
    static const Registrar::Single singles[] = {
        {"read/ours", &Operations::readOurs},
        {"read/ours-seq", &Operations::readOursSequential},
        {"read/rapidjson", &Operations::readRapidJson<rapidjson::Document>},
        {"read/rapidjson-crt", &Operations::readRapidJson<CrtDocument>},
        {"write/ours", &Operations::writeOurs},
        {"write/rapidjson", &Operations::writeRapidJson},
    };
    // The machines are shared and noisy: each ratio comes from runs of the
    // two sides one right after the other (in alternating order), as the
    // median of the per-pair ratios.
    static const Registrar::Pair pairs[] = {
        {"read/pair", "read", &Operations::readOurs,
         &Operations::readRapidJson<rapidjson::Document>},
        {"read/pair-pools", "read (pools)", &Operations::readOursSequential,
         &Operations::readRapidJson<rapidjson::Document>},
        {"read/pair-malloc", "read (malloc)", &Operations::readOurs,
         &Operations::readRapidJson<CrtDocument>},
        {"write/pair", "write", &Operations::writeOurs,
         &Operations::writeRapidJson},
    };
    for (const Document &doc : documents()) {
        Registrar::registerDocument(doc.name, doc.text,
                                    std::int64_t(doc.text.size()), singles, pairs,
                                    &pairedRatios(), 13);
        for (const Registrar::Pair &pair : pairs) {
            const bool tight = std::string(pair.label) == "read"
                            && std::string(doc.name) != "strings";
            pairedRatios().setGoal(
                Registrar::rowLabel(doc.name, pair.label, 13),
                tight ? 1.3 : 2.0);
        }
    }
}

}  // namespace
}  // namespace bench_json

int main(int argc, char **argv)
{
    using namespace bench_json;
    return benchsupport::Runner::runPaired(
        argc, argv,
        [] {
            for (const Document &doc : documents()) {
                std::printf("%s: %zu bytes\n", doc.name, doc.text.size());
            }
            registerAll();
        },
        pairedRatios(), "ours / rapidjson", 22);
}
