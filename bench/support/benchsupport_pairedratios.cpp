/*
 * Stores ratios by label and prints their medians. Rows are created only through `row`, whose
 * reference the benchmarks append to; goals live in a separate map under the same label, joined to
 * the rows in `print`.
 */
#include <benchsupport_pairedratios.h>

#include <algorithm>

namespace benchsupport {

std::vector<double> &PairedRatios::row(const std::string &label)
{
    for (auto &row : d_rows) {
        if (row.first == label) {
            return row.second;
        }
    }
    d_rows.emplace_back(label, std::vector<double>());
    return d_rows.back().second;
}

void PairedRatios::setGoal(const std::string &label, double goal)
{
    // `print` walks `d_rows` alone, so a goal without a row would never show.
    row(label);
    d_goals[label] = goal;
}

void PairedRatios::print(std::string_view title,
                         int              labelWidth,
                         std::FILE       *out) const
{
    // The precision bounds the read, since a `string_view` need not end in a null character.
    std::fprintf(out, "\n%-*.*s %8s %6s\n", labelWidth, int(title.size()),
                 title.data(), "median", "pairs");
    for (const auto &row : d_rows) {
        if (row.second.empty()) {
            continue;
        }
        std::vector<double> ratios = row.second;
        std::sort(ratios.begin(), ratios.end());
        const double median = ratios[ratios.size() / 2];
        std::fprintf(out, "%-*s %8.2f %6zu", labelWidth, row.first.c_str(),
                     median, ratios.size());
        const auto goal = d_goals.find(row.first);
        if (goal != d_goals.end()) {
            // The unrounded median is compared: 1.304 against a goal of 1.30 prints as 1.30 but is
            // missed.
            std::fprintf(out, "  goal <= %.2f %s", goal->second,
                         median <= goal->second ? "met" : "missed");
        }
        std::fputc('\n', out);
    }
}

}  // namespace benchsupport
