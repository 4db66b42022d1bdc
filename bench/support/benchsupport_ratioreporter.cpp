#include <benchsupport_ratioreporter.h>

namespace benchsupport {

RatioReporter::RatioReporter(double unitsPerIteration, Aggregate aggregate)
: d_unitsPerIteration(unitsPerIteration)
, d_aggregateName(aggregate == e_MEAN ? "mean" : "median")
{
}

void RatioReporter::ReportRuns(const std::vector<Run> &runs)
{
    // The iterations of a benchmark come before its aggregates: the single
    // run's figure stands until an aggregate replaces it, and a later
    // iteration never replaces an aggregate.
    for (const Run &run : runs) {
        const std::string &name = run.run_name.function_name;
        if (run.run_type == Run::RT_Aggregate
            && run.aggregate_name == d_aggregateName) {
            d_times[name]         = run.GetAdjustedRealTime() / d_unitsPerIteration;
            d_haveAggregate[name] = true;
        }
        else if (run.run_type == Run::RT_Iteration && !d_haveAggregate[name]) {
            d_times[name] = run.GetAdjustedRealTime() / d_unitsPerIteration;
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

std::optional<double> RatioReporter::time(const std::string &name) const
{
    const auto found = d_times.find(name);
    if (found == d_times.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<RatioReporter::Pair>
RatioReporter::pair(const std::string &ours, const std::string &theirs) const
{
    const std::optional<double> oursTime   = time(ours);
    const std::optional<double> theirsTime = time(theirs);
    if (!oursTime || !theirsTime) {
        return std::nullopt;
    }
    return Pair{*oursTime, *theirsTime};
}

}  // namespace benchsupport
