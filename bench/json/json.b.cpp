// JSON to datums and datums to JSON, beside RapidJSON's DOM on the same
// bytes, in one run.  Three documents:
//   config   a pretty-printed configuration file (about 10 KB)
//   objects  a large array of small objects (about 2 MB)
//   strings  a string-heavy document with escapes (about 2 MB)
// Benchmarks, per document:
//   <doc>/read/ours          decodeFromString into a managed datum on the
//                            new/delete allocator, then its destruction
//   <doc>/read/ours-seq      the same on a sequential allocator released
//                            after each parse (a pool, as RapidJSON's)
//   <doc>/read/rapidjson     Document::Parse (its memory pool), destruction
//   <doc>/read/rapidjson-crt the same with malloc for every block
//   <doc>/write/ours         encodeToString (compact) of the parsed datum
//   <doc>/write/rapidjson    Writer over a StringBuffer, copied to a string
// The ratios ours / rapidjson (time per byte of input) are printed at the
// end.  The goal is within 2x for reading and for writing.

#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <kemma_sequentialallocator.h>
#include <kyrma_newdeleteallocator.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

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

void registerAll()
{
    for (const Document &doc : documents()) {
        const std::string &text = doc.text;
        const std::string  name = doc.name;
        const auto bytes = std::int64_t(text.size());

        benchmark::RegisterBenchmark(
            (name + "/read/ours").c_str(), [&text, bytes](benchmark::State &s) {
                for (auto _ : s) {
                    kemd::ManagedDatum value(newDelete());
                    checkedParse(text, &value);
                    benchmark::DoNotOptimize(value.datum());
                }
                s.SetBytesProcessed(s.iterations() * bytes);
            });
        benchmark::RegisterBenchmark(
            (name + "/read/ours-seq").c_str(),
            [&text, bytes](benchmark::State &s) {
                kemma::SequentialAllocator pool(newDelete());
                for (auto _ : s) {
                    {
                        kemd::ManagedDatum value(&pool);
                        checkedParse(text, &value);
                        benchmark::DoNotOptimize(value.datum());
                    }
                    pool.release();
                }
                s.SetBytesProcessed(s.iterations() * bytes);
            });
        benchmark::RegisterBenchmark(
            (name + "/read/rapidjson").c_str(),
            [&text, bytes](benchmark::State &s) {
                for (auto _ : s) {
                    rapidjson::Document d;
                    d.Parse(text.data(), text.size());
                    if (d.HasParseError()) {
                        std::abort();
                    }
                    benchmark::DoNotOptimize(d);
                }
                s.SetBytesProcessed(s.iterations() * bytes);
            });
        benchmark::RegisterBenchmark(
            (name + "/read/rapidjson-crt").c_str(),
            [&text, bytes](benchmark::State &s) {
                typedef rapidjson::GenericDocument<rapidjson::UTF8<>,
                                                   rapidjson::CrtAllocator>
                    CrtDocument;
                for (auto _ : s) {
                    CrtDocument d;
                    d.Parse(text.data(), text.size());
                    if (d.HasParseError()) {
                        std::abort();
                    }
                    benchmark::DoNotOptimize(d);
                }
                s.SetBytesProcessed(s.iterations() * bytes);
            });
        benchmark::RegisterBenchmark(
            (name + "/write/ours").c_str(), [&text, bytes](benchmark::State &s) {
                kemd::ManagedDatum value(newDelete());
                checkedParse(text, &value);
                std::string out;
                for (auto _ : s) {
                    if (0 != kemd::DatumJsonUtil::encodeToString(
                                                      &out, value.datum())) {
                        std::abort();
                    }
                    benchmark::DoNotOptimize(out.data());
                }
                s.SetBytesProcessed(s.iterations() * bytes);
            });
        benchmark::RegisterBenchmark(
            (name + "/write/rapidjson").c_str(),
            [&text, bytes](benchmark::State &s) {
                rapidjson::Document d;
                d.Parse(text.data(), text.size());
                std::string out;
                for (auto _ : s) {
                    rapidjson::StringBuffer                    buffer;
                    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                    d.Accept(writer);
                    out.assign(buffer.GetString(), buffer.GetSize());
                    benchmark::DoNotOptimize(out.data());
                }
                s.SetBytesProcessed(s.iterations() * bytes);
            });
    }
}

// Keeps the time per byte of each benchmark to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // The median over repetitions when there are several, else the
        // single run.
        for (const Run &run : runs) {
            const std::string &name = run.run_name.function_name;
            const double       ns   = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate
                && run.aggregate_name == "median") {
                d_ns[name]         = ns;
                d_haveMedian[name] = true;
            }
            else if (run.run_type == Run::RT_Iteration && !d_haveMedian[name]) {
                d_ns[name] = ns;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        struct Pair {
            const char *label;
            const char *ours;
            const char *theirs;
        } pairs[] = {
            {"read", "read/ours", "read/rapidjson"},
            {"read (pools)", "read/ours-seq", "read/rapidjson"},
            {"read (malloc)", "read/ours", "read/rapidjson-crt"},
            {"write", "write/ours", "write/rapidjson"},
        };
        std::printf("\n%-9s %-14s %12s %12s %7s\n", "document", "ratio",
                    "ours (us)", "rapidjson", "ours/rj");
        for (const Document &doc : documents()) {
            for (const Pair &p : pairs) {
                const auto ours =
                    d_ns.find(std::string(doc.name) + "/" + p.ours);
                const auto theirs =
                    d_ns.find(std::string(doc.name) + "/" + p.theirs);
                if (ours == d_ns.end() || theirs == d_ns.end()) {
                    continue;
                }
                std::printf("%-9s %-14s %12.1f %12.1f %7.2f\n", doc.name,
                            p.label, ours->second / 1000,
                            theirs->second / 1000,
                            ours->second / theirs->second);
            }
        }
    }

  private:
    std::map<std::string, double> d_ns;
    std::map<std::string, bool>   d_haveMedian;
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (const Document &doc : documents()) {
        std::printf("%s: %zu bytes\n", doc.name, doc.text.size());
    }
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
