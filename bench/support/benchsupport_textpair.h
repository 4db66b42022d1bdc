#ifndef INCLUDED_BENCHSUPPORT_TEXTPAIR
#define INCLUDED_BENCHSUPPORT_TEXTPAIR

// The registration of a reader benchmark over one text: our reader and the
// other library's, each alone (its bytes per iteration reported) and both
// as a paired benchmark (`runPairs`), its ratios kept in a `PairedRatios`
// row.  A reader is a function of the text returning a checksum of what it
// visited (kept from the optimizer).
//
// Requires: `text` outlives the benchmarks; registration before they run.
//
//   benchsupport::registerTextPair(text, {"xml/ours", &pullOurs},
//                                  {"xml/expat", &pullExpat},
//                                  "xml/pair", "pull every node", &table);

#include <benchsupport_pairedratios.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace benchsupport {

struct TextReader {
    typedef std::size_t (*Function)(const std::string &text);

    const char *name;      // the benchmark's name
    Function    function;
};

inline void registerTextReader(const std::string &text, TextReader reader)
{
    const auto                 bytes    = std::int64_t(text.size());
    const TextReader::Function function = reader.function;
    benchmark::RegisterBenchmark(
        reader.name, [&text, bytes, function](benchmark::State &s) {
            for (auto _ : s) {
                benchmark::DoNotOptimize(function(text));
            }
            s.SetBytesProcessed(s.iterations() * bytes);
        });
}

inline void registerTextPair(const std::string &text,
                             TextReader         ours,
                             TextReader         theirs,
                             const char        *pairName,
                             const char        *label,
                             PairedRatios      *table)
{
    registerTextReader(text, ours);
    registerTextReader(text, theirs);
    std::vector<double>       *ratios = &table->row(label);
    const TextReader::Function first  = ours.function;
    const TextReader::Function second = theirs.function;
    benchmark::RegisterBenchmark(
        pairName, [&text, ratios, first, second](benchmark::State &s) {
            runPairs(
                s, ratios,
                [&text, first] { benchmark::DoNotOptimize(first(text)); },
                [&text, second] { benchmark::DoNotOptimize(second(text)); });
        });
}

}  // namespace benchsupport

#endif
