/*
 * Renders a provider's cells as an aligned text table or as comma-separated lines. `printTable`
 * checks the header tree first, then measures everything into one vector of widths per header
 * level, and only then prints title, headers, rule and rows from those widths. `computeWidths`
 * works from the data columns upward and relies on the parent indexes having been checked, since
 * it uses them to index the vectors. `printCsv` needs no widths and trims each cell instead.
 */
#include <moxu_tableutil.h>

#include <moxu_tableinfoprovider.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <memory_resource>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace moxu {
namespace {

KIVL_LOG_SET_CATEGORY("MOXU.TABLEUTIL");

typedef std::pmr::vector<int>    Widths;
typedef std::pmr::vector<Widths> LevelWidths;

int columnsAt(const TableInfoProvider &provider, int level)
{
    // The result becomes a vector size, where a negative number would turn into a huge one.
    const int count = provider.columnCount(level);
    return count < 0 ? 0 : count;
}

// The first parent index that does not name a column of the next level,
// checked before anything is printed; true when all are sound.
bool checkParents(std::ostream &stream, const TableInfoProvider &provider, int levels)
{
    // Level k holds the parents of level k - 1, so the top level has none to check.
    for (int k = 1; k < levels; ++k) {
        const int parents = columnsAt(provider, k);
        const int columns = columnsAt(provider, k - 1);
        for (int c = 0; c < columns; ++c) {
            const int p = provider.parentHeaderIndex(k - 1, c);
            if (p < 0 || p >= parents) {
                KIVL_LOGF_ERROR("Bad parentHeaderIndex: %d (level %d, column %d)", p, k - 1, c);
                stream << "Bad parentHeaderIndex: " << p << std::endl;
                return false;
            }
        }
    }
    return true;
}

// Widens the run [begin, end) of `below` when its parent's header needs
// more than the run gives it; the rightmost columns take the remainder.
void fitRun(Widths *below, int begin, int end, int *parentWidth, int headerWidth)
{
    if (headerWidth <= *parentWidth || end <= begin) {
        return;
    }
    const int d = headerWidth - *parentWidth;
    const int n = end - begin;
    *parentWidth = headerWidth;
    // Each column gets d / n, and the last d % n get one more: 5 extra over 3 columns adds 1, 2
    // and 2.
    for (int i = begin; i < end; ++i) {
        (*below)[i] += d / n + (i >= end - d % n ? 1 : 0);
    }
}

void computeWidths(LevelWidths *widths, const TableInfoProvider &provider, int levels, int rows)
{
    Widths &base = (*widths)[0];
    for (int c = 0; c < int(base.size()); ++c) {
        // A data column is as wide as its own header or its widest cell, whichever is larger.
        int width = provider.headerWidth(0, c);
        for (int r = 0; r < rows; ++r) {
            width = std::max(width, provider.cellWidth(r, c));
        }
        base[c] = width;
    }
    for (int k = 1; k < levels; ++k) {
        Widths &below = (*widths)[k - 1];
        Widths &level = (*widths)[k];
        int     runStart = 0;
        int     previous = -1;
        for (int c = 0; c < int(below.size()); ++c) {
            const int p = provider.parentHeaderIndex(k - 1, c);
            // A change of parent ends the run of neighbouring columns [runStart, c), whose sum is
            // now complete and can be compared with the header.
            if (c > 0 && p != previous) {
                fitRun(&below, runStart, c, &level[previous],
                       provider.headerWidth(k, previous));
                runStart = c;
            }
            level[p] += below[c];
            if (c > 0 && p == previous) {
                // Room for the "| " between two columns of one parent: widths 4 and 6 make 12. If
                // the header needs 15, `fitRun` turns them into 5 and 8, and 5 + 8 + 2 is 15
                // again.
                level[p] += 2;
            }
            previous = p;
        }
        // No later column closes the last run, so it is done here. Without columns `previous` is
        // still -1 and must not be used as an index.
        if (!below.empty()) {
            fitRun(&below, runStart, int(below.size()), &level[previous],
                   provider.headerWidth(k, previous));
        }
    }
}

}  // namespace

int TableUtil::printTable(std::ostream &stream, const TableInfoProvider &provider)
{
    const int rows   = provider.rowCount();
    const int levels = provider.headerLevelCount();
    if (levels < 1) {
        stream << "Bad numHeaderLevels: " << levels << std::endl;
        return -1;
    }
    // Comes before the measuring, which would otherwise write outside the width vectors on a bad
    // index.
    if (!checkParents(stream, provider, levels)) {
        return -1;
    }

    // Declared before `widths`, which takes its memory from it and so must be destroyed first.
    kemma::LocalSequentialAllocator<5120> buffer;
    LevelWidths                           widths(&buffer);
    widths.reserve(levels);
    for (int k = 0; k < levels; ++k) {
        widths.emplace_back(std::size_t(columnsAt(provider, k)), 0);
    }
    computeWidths(&widths, provider, levels, rows);
    const Widths &base = widths[0];

    if (provider.hasTitle()) {
        int total = 0;
        for (int w : base) {
            total += w;
        }
        // Two characters for each gap: columns of 4, 6 and 5 give 15 + 2 * 2 = 19.
        total += 2 * (int(base.size()) - 1);
        stream << "\n";
        stream.width(total);
        stream.fill(' ');
        provider.printTitle(stream);
        stream << "\n";
        stream.width(total);
        stream.fill('-');
        // An empty string padded to `total` with the '-' fill draws the line under the title.
        stream << "";
    }

    stream.fill(' ');
    // The outermost groups come first and the data columns last. Each line begins with the line
    // break, which also ends the title's rule.
    for (int k = levels - 1; k >= 0; --k) {
        stream << std::endl;
        for (int c = 0; c < int(widths[k].size()); ++c) {
            if (c > 0) {
                stream << "| ";
            }
            // A stream forgets its width after one formatted output, so it is set again for every
            // cell.
            stream.width(widths[k][c]);
            provider.printHeader(stream, k, c, widths[k][c]);
        }
    }

    stream << std::endl;
    stream.fill('-');
    for (int c = 0; c < int(base.size()); ++c) {
        if (c > 0) {
            stream.width(1);
            // As wide as the "| " in the other lines, so the crossings fall under the bars.
            stream << "+-";
        }
        stream.width(base[c]);
        stream << "";
    }
    // The fill, unlike the width, stays set; without this the cells would be padded with dashes.
    stream.fill(' ');
    stream << std::endl;

    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < int(base.size()); ++c) {
            if (c > 0) {
                stream << "| ";
            }
            stream.width(base[c]);
            provider.printCell(stream, r, c, base[c]);
        }
        stream << std::endl;
    }
    return 0;
}

void TableUtil::printCsv(std::ostream &stream, const TableInfoProvider &provider)
{
    typedef std::basic_ostringstream<char, std::char_traits<char>,
                                     std::pmr::polymorphic_allocator<char>>
        ScratchStream;

    const int rows    = provider.rowCount();
    const int columns = columnsAt(provider, 0);

    for (int i = 0; i < columns; ++i) {
        if (i > 0) {
            stream << ',';
        }
        // Width 0 means no padding. Only level 0 is written; the title and the group headers are
        // left out.
        provider.printHeader(stream, 0, i, 0);
    }
    stream << '\n';

    kemma::LocalSequentialAllocator<128> buffer;
    ScratchStream scratch(std::ios_base::out, std::pmr::polymorphic_allocator<char>(&buffer));
    // Blank and the codes 9 to 13, that is tab, line feed, vertical tab, form feed and carriage
    // return, whatever the locale.
    auto isSpace = [](char ch) { return ch == ' ' || (ch >= 9 && ch <= 13); };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (c > 0) {
                stream << ',';
            }
            scratch.str(std::pmr::string(&buffer));
            // `str` replaces the text but not the error state, which a failed cell would otherwise
            // pass on to the next.
            scratch.clear();
            provider.printCell(scratch, r, c, 0);
            // A view into the scratch stream's own buffer, valid until the next cell is written
            // there.
            const std::string_view text = scratch.view();
            std::size_t begin = 0;
            std::size_t end   = text.size();
            // For "  7.5 " the loops stop at begin 2 and end 5, leaving "7.5". An all-blank cell
            // stops with begin equal to end and gives an empty field.
            while (begin < end && isSpace(text[begin])) {
                ++begin;
            }
            while (end > begin && isSpace(text[end - 1])) {
                --end;
            }
            stream << text.substr(begin, end - begin);
        }
        stream << '\n';
    }
}

}  // namespace moxu
