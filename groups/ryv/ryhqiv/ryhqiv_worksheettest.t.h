/*
 * Each fixture owns its runtime, listener and worksheet, so a test writes through the sheet, reads
 * back through the fixture and compares the rectangles gathered on the way. The listener
 * accumulates until it is cleared, so a test that looks at one step clears it just before. The
 * error readers give an empty string for a value that is no error, so they can be compared without
 * a check first.
 */
#ifndef INCLUDED_RYHQIV_WORKSHEETTEST_T
#define INCLUDED_RYHQIV_WORKSHEETTEST_T

// What the worksheet tests share: a neighbourhood, a worksheet in its root
// namespace with a listener that records every rectangle it hears, and
// readers of cell values.
//
//   ryhqiv::worksheettest::SheetFixture fx(5, 3);
//   fx.sheet->setCellText(0, 1, "40 + 2");
//   EXPECT_EQ(fx.number(0, 1), 42);

#include <ryhqiv_neighborhood.h>
#include <ryhqiv_worksheet.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ryhqiv {
namespace worksheettest {

class RecordingListener : public Worksheet_Listener {
  public:
    void worksheetChanged(Worksheet             *,
                          const ChangeRectangle *rectangles,
                          std::size_t            count) override
    {
        // One call may carry several rectangles. After a call with 2 and a call with 1, d_calls is
        // 2, d_last holds one rectangle and d_all holds three.
        ++d_calls;
        d_last.assign(rectangles, rectangles + count);
        d_all.insert(d_all.end(), rectangles, rectangles + count);
    }

    void clear()
    {
        d_calls = 0;
        d_last.clear();
        d_all.clear();
    }

    int                          d_calls = 0;
    std::vector<ChangeRectangle> d_last;
    std::vector<ChangeRectangle> d_all;
};

inline std::string printedValue(const ryhzx::Value &value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

inline std::string firstMessage(const ryhzx::Value &value)
{
    // An error may come without a frame, so the frame is tested before its message is read.
    return value.isError() && value.error().frame()
               ? std::string(value.error().frame()->message)
               : std::string();
}

inline std::string firstFunction(const ryhzx::Value &value)
{
    return value.isError() && value.error().frame()
               ? std::string(value.error().frame()->function)
               : std::string();
}

struct SheetFixture {
    explicit SheetFixture(std::uint32_t rows = 6, std::uint32_t columns = 4)
    : sheet(std::make_unique<Worksheet>(&runtime, runtime.rootNamespaceId(),
                                        rows, columns, &listener))
    {
    }

    ryhzx::Value value(std::uint32_t row, std::uint32_t column, bool previous = false)
    {
        return sheet->cellValue(nullptr, row, column, previous);
    }

    // The cell's number, NaN when it holds no number.
    double number(std::uint32_t row, std::uint32_t column)
    {
        const ryhzx::Value v = value(row, column);
        // NaN is unequal to every number and to itself, so an equality check on a cell that holds
        // no number fails instead of matching by chance.
        return v.kind() == ryhzx::Value::e_NUMBER
                   ? v.number()
                   : std::numeric_limits<double>::quiet_NaN();
    }

    std::string text(std::uint32_t row, std::uint32_t column)
    {
        std::string result;
        sheet->cellText(&result, row, column);
        return result;
    }

    // The order matters: the sheet is built from the runtime and the listener, and being last it
    // is destroyed first, while both still exist.
    Neighborhood               runtime;
    RecordingListener          listener;
    std::unique_ptr<Worksheet> sheet;
};

}  // namespace worksheettest
}  // namespace ryhqiv

#endif
