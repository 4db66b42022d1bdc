#ifndef INCLUDED_BENCHSUPPORT_DOCUMENTOPERATIONS
#define INCLUDED_BENCHSUPPORT_DOCUMENTOPERATIONS

// The registration of codec benchmarks over sample documents: for one
// document, each single operation as "<document>/<name>" (its bytes per
// iteration reported) and each pair of ours and theirs as
// "<document>/<name>", run with `runPairs`, its ratios kept in a
// `PairedRatios` row labelled by the document (8 columns) and the pair's
// label (`labelWidth` columns).  An operation is a member function of
// `OPERATIONS`, an object made afresh in each benchmark run from the
// document's input.
//
// Requires: `input` outlives the benchmarks; registration before they run.
//
//   benchsupport::DocumentOperations<Ops, std::string>::registerDocument(
//       "small", text, text.size(), singles, pairs, &ratios, 13);

#include <benchsupport_pairedratios.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace benchsupport {

template <class OPERATIONS, class INPUT>
struct DocumentOperations {
    typedef void (OPERATIONS::*Operation)();

    struct Single {
        const char *name;
        Operation   op;
    };

    struct Pair {
        const char *name;
        const char *label;
        Operation   ours;
        Operation   theirs;
    };

    // The row label of the pair `label` of `document`.
    static std::string rowLabel(const char *document,
                                const char *label,
                                int         labelWidth)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%-8s %-*s", document, labelWidth,
                      label);
        return text;
    }

    static void registerDocument(const char              *document,
                                 const INPUT             &input,
                                 std::int64_t             bytes,
                                 std::span<const Single>  singles,
                                 std::span<const Pair>    pairs,
                                 PairedRatios            *table,
                                 int                      labelWidth)
    {
        const std::string name = document;
        for (const Single &single : singles) {
            const Operation op = single.op;
            benchmark::RegisterBenchmark(
                (name + "/" + single.name).c_str(),
                [&input, bytes, op](benchmark::State &s) {
                    OPERATIONS ops(input);
                    for (auto _ : s) {
                        (ops.*op)();
                    }
                    s.SetBytesProcessed(s.iterations() * bytes);
                });
        }
        for (const Pair &pair : pairs) {
            std::vector<double> *ratios =
                &table->row(rowLabel(document, pair.label, labelWidth));
            const Operation      ours   = pair.ours;
            const Operation      theirs = pair.theirs;
            benchmark::RegisterBenchmark(
                (name + "/" + pair.name).c_str(),
                [&input, ratios, ours, theirs](benchmark::State &s) {
                    OPERATIONS ops(input);
                    runPairs(
                        s, ratios, [&ops, ours] { (ops.*ours)(); },
                        [&ops, theirs] { (ops.*theirs)(); });
                });
        }
    }
};

}  // namespace benchsupport

#endif
