// A record template definition built from the input (cells, nested
// properties, switch cells with alternatives, literals, expressions taken
// from the input, column bindings by index and by name, logical-row flags
// and counts, secondary marks), compiled by the basic factory, bound to a
// small table, rendered from scratch, updated after a cell write and
// walked by iterators.  Nothing may crash, and the cells an iterator
// yields as changed are a subset of those a full iteration yields.  Each
// template is made twice, one refreshing through the fast paths and one
// through the plain algorithm: every sink call, every bag, every value
// cached and every cell an iterator yields must agree (unless a text may
// read the clock or draw a random number).

#include <fuzz_input.h>

#include <tujg_basicrecordtemplate.h>
#include <tujg_basicrecordtemplatefactory.h>
#include <tujg_cellfilter.h>
#include <tujg_columnset.h>
#include <tujg_recordtemplatecellsink.h>

#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <ryhqiv_neighborhood.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace fuzz_template_definition {
namespace {

using kemd::Datum;
typedef tujg::RecordTemplatePropertyDefinition Prop;
typedef tujg::RecordTemplateCellDefinition     CellDef;
typedef std::variant<std::monostate, int, std::string> Extra;

const char *const k_TEXTS[] = {"A + 1", "B * 2", "Price", "Qty & Name",
                               "__logicalRowNumber", "1/0", "IF(A > 1, 1, 2)",
                               "Missing + 1", "\"x\""};

// Whether a text taken may give another value at each evaluation (the
// clock's functions, random numbers; names are matched without case).
bool g_unsteady = false;

void noteText(const std::string &text)
{
    std::string upper(text);
    for (char &c : upper) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const char *word : {"NOW", "TIME", "TODAY", "RAND"}) {
        g_unsteady = g_unsteady || upper.find(word) != std::string::npos;
    }
}

std::string takeText(FuzzInput &in)
{
    if (in.takeByte() % 2) {
        return k_TEXTS[in.takeInRange(0, int(sizeof k_TEXTS / sizeof *k_TEXTS) - 1)];
    }
    std::string text = in.takeUntil('\x01');
    text             = text.substr(0, 64);
    noteText(text);
    return text;
}

Prop::List takeProperties(FuzzInput &in, int depth);

Prop takeProperty(FuzzInput &in, int depth)
{
    static const int k_NAMES[] = {1, 2, 79, 80, 110, 120, 147, 5};
    const int        name      = k_NAMES[in.takeInRange(0, 7)];
    Prop             result;
    switch (in.takeInRange(0, 6)) {
      case 0: result = Prop::literal(name, Datum::createInteger(in.takeInRange(-3, 9))); break;
      case 1: result = Prop::literal(name, Datum::createBoolean(in.takeByte() % 2)); break;
      case 2: result = Prop::literal(name, Datum::createDouble(in.takeDouble())); break;
      case 3:
        result = depth < 3 ? Prop::nested(name, takeProperties(in, depth + 1))
                           : Prop::literal(name, Datum::createNull());
        break;
      case 4: {
        const int extra = in.takeInRange(0, 2);
        Extra extraValue;
        if (extra == 1) {
            extraValue = in.takeInRange(-2, 6);
        }
        else if (extra == 2) {
            extraValue = takeText(in);
        }
        const std::string text = in.takeByte() % 4 ? takeText(in) : std::string();
        result                 = Prop::expression(name, text, extraValue);
      } break;
      case 5: result = Prop::column(name, in.takeInRange(-2, 6)); break;
      default:
        result = Prop::column(name, std::string(in.takeByte() % 2 ? "Qty" : "Nope"));
        break;
    }
    result.secondary = in.takeByte() % 5 == 0;
    if (in.takeByte() % 3 == 0) {
        result.writeBackColumn = in.takeInRange(-1, 4);
    }
    return result;
}

Prop::List takeProperties(FuzzInput &in, int depth)
{
    Prop::List list;
    const int  count = in.takeInRange(0, 4);
    for (int i = 0; i < count && in.remaining(); ++i) {
        list.push_back(takeProperty(in, depth));
    }
    return list;
}

CellDef takeCell(FuzzInput &in, int depth)
{
    const int type = in.takeInRange(0, 6);
    if (depth < 2 && in.takeByte() % 4 == 0) {
        std::vector<CellDef::Alternative> alternatives;
        const int                         count = in.takeInRange(0, 3);
        for (int a = 0; a < count && in.remaining(); ++a) {
            CellDef::Alternative alternative;
            const int            cells = in.takeInRange(0, 3);
            for (int c = 0; c < cells && in.remaining(); ++c) {
                alternative.push_back(takeCell(in, depth + 1));
            }
            alternatives.push_back(alternative);
        }
        return CellDef::switchCell(type, takeText(in), alternatives);
    }
    return CellDef::plain(type, takeProperties(in, 0));
}

// A bag as text: every value with its type, nested bags, the marks.
std::string bagText(const tujt::PropertyBag &bag)
{
    std::ostringstream out;
    for (const auto &p : bag.properties()) {
        if (p->isBag()) {
            out << "{" << bagText(*p->bag()) << "}";
        }
        else {
            out << p->value().type() << ' ' << p->value();
        }
        out << (p->changed() ? "* " : " ");
    }
    out << (bag.changed() ? "[*]" : "[]");
    return out.str();
}

// The sink's calls as text.
class TextSink : public tujg::RecordTemplateCellSink {
  public:
    std::string calls;

    void initCell(int row, int column, int type, tujt::PropertyBag *bag) override
    {
        calls += "init " + std::to_string(row) + "," + std::to_string(column) + ","
                 + std::to_string(type) + " " + bagText(*bag) + "|";
    }
    void setCellProperties(int row, int column, tujt::PropertyBag *bag) override
    {
        calls += "set " + std::to_string(row) + "," + std::to_string(column) + " "
                 + bagText(*bag) + "|";
    }
};

typedef std::set<std::tuple<int, int, int>> CellSet;

// The cells an iterator yields, and as text with their bags.
CellSet walk(tujg::RecordTemplateIterator *it, std::string *text)
{
    CellSet cells;
    while (it->next()) {
        const auto &cell = it->cell();
        FUZZ_CHECK(cell.properties() != nullptr);
        cells.emplace(cell.row(), cell.column(), cell.typeIndex());
        *text += std::to_string(cell.row()) + "," + std::to_string(cell.column()) + ","
                 + std::to_string(cell.typeIndex()) + " " + bagText(*cell.properties()) + "|";
    }
    return cells;
}

// The template's own bags and the values it cached, as text.
std::string stateText(const tujg::RecordTemplate                              &made,
                      const std::shared_ptr<tujg::RecordTemplate::ValueCache> &values)
{
    std::ostringstream out;
    out << "records " << made.numRecords() << " bags";
    for (const auto &row : dynamic_cast<const tujg::BasicRecordTemplate &>(made).rows()) {
        for (const auto &cell : row) {
            out << ' ' << (cell->bag ? bagText(*cell->bag) : std::string("-"));
        }
    }
    out << " cache";
    if (values) {
        for (const kemd::ManagedDatum &value : *values) {
            out << ' ' << value.datum().type() << ' ' << value.datum();
        }
    }
    return out.str();
}

std::shared_ptr<tuzz::LumoEnvironment> &environment()
{
    static std::shared_ptr<tuzz::LumoEnvironment> env =
        std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    auto     &env  = environment();
    g_unsteady     = false;
    const int rows = in.takeInRange(0, 3);
    std::vector<std::pair<int, CellDef>> definitions;
    const int                            cells = in.takeInRange(0, 6);
    for (int i = 0; i < cells && in.remaining(); ++i) {
        const int row = in.takeInRange(-1, rows);
        definitions.emplace_back(row, takeCell(in, 0));
    }

    tukb::BasicTable       table;
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("Price", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("Qty", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("Name", tukp::ColumnType::e_UNKNOWN)};
    table.insertCols(0, columns, 3);
    table.appendRows(3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            table.setValue(r, c, Datum::createInteger(in.takeInRange(-2, 5)));
        }
    }

    // [0] through the fast paths, [1] through the plain algorithm.
    kyrma::ManagedPtr<tujg::RecordTemplate> made[2];
    for (int i = 0; i < 2; ++i) {
        tujg::BasicRecordTemplateFactory factory(rows, env->neighborhood().rootNamespaceId(),
                                                 nullptr, env);
        for (const auto &[row, definition] : definitions) {
            factory.addCell(row, definition);
        }
        made[i] = factory.createTemplate();
        made[i]->setTable(&table);
    }
    dynamic_cast<tujg::BasicRecordTemplate &>(*made[1]).setFastPaths(false);
    std::string logs[2];
    const auto  compare = [&logs] {
        FUZZ_CHECK(g_unsteady || logs[0] == logs[1]);
    };

    const int row = in.takeInRange(-1, 3);
    std::shared_ptr<tujg::RecordTemplate::ValueCache>     values[2];
    std::shared_ptr<tujg::RecordTemplate::SelectionCache> selection[2];
    int                                                   records[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        TextSink sink;
        made[i]->updateSelections(&selection[i], row, 0);
        made[i]->initRecord(&records[i], &sink, 0, row, &values[i], selection[i], 0, true,
                            true);
        logs[i] = sink.calls + std::to_string(records[i]) + " " + stateText(*made[i], values[i]);
    }
    compare();

    const int column = in.takeInRange(0, 2);
    if (row >= 0 && row < 3) {
        table.setValue(row, column, Datum::createInteger(in.takeInRange(-2, 5)));
    }
    const std::uint32_t mask[1] = {1u << (31 - column)};
    const bool          primary = in.takeByte() % 2;
    for (int i = 0; i < 2; ++i) {
        TextSink sink;
        made[i]->updateCells(&records[i], &sink, 0, row, mask, 1, &values[i], selection[i], 1,
                             true, primary);
        logs[i] = sink.calls + std::to_string(records[i]) + " " + stateText(*made[i], values[i]);
    }
    compare();

    tujg::RecordTemplate::SlotStates states[2];
    tujg::ColumnSet                  known;
    for (int c = 0; c < 3; ++c) {
        known.insert(c);
    }
    tujg::CellFilter filter;
    for (int i = 0; i < 2; ++i) {
        logs[i].clear();
        CellSet changed;
        {
            auto it = made[i]->createIterator(0, made[i]->numRecords(), row, mask, 1,
                                              &values[i], selection[i], &states[i], known, 1,
                                              filter, "", true, nullptr);
            changed = walk(it.get(), &logs[i]);
        }
        logs[i] += " all ";
        auto    full = made[i]->createIterator(0, made[i]->numRecords(), row, mask, 1,
                                               &values[i], selection[i], &states[i], known, 1,
                                               filter, "", false, nullptr);
        CellSet all  = walk(full.get(), &logs[i]);
        for (const auto &cell : changed) {
            FUZZ_CHECK(all.count(cell) == 1);
        }
        logs[i] += " " + stateText(*made[i], values[i]);
    }
    compare();

    const int cellId = in.takeInRange(0, 9);
    const int name   = in.takeInRange(0, 5);
    for (int i = 0; i < 2; ++i) {
        made[i]->applyEdits(row, 0, cellId,
                            {std::make_shared<tujt::Property>(name, Datum::createInteger(3))});
        logs[i] = stateText(*made[i], values[i]);
    }
    compare();
    return 0;
}

}  // namespace fuzz_template_definition
