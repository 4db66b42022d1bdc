// Connectors and ranges over an array source against a model of its rows:
// random insertions, removals, moves and value changes of a source whose
// rows carry identities.  A sticky connector reads its own row's value
// until that row is removed, then "destroyed"; a plain one reads whatever
// row is at its position, "out of bounds" past the end; ranges read no
// further than the source holds.  Whenever what a connector or a range
// shows changes, its node has been marked dirty since it was last read.
// Destroying the source leaves every connector "destroyed" and every range
// empty.

#include <fuzz_input.h>

#include <ryhqiv_arrayconnector.h>
#include <ryhqiv_arrayrange.h>
#include <ryhqiv_testarraysource.t.h>

#include <ryhzee_compiledexpression.h>
#include <ryhzee_evaluationmachine.h>
#include <ryhzx_runtime.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_formula_connectors {

namespace {

// Holds because the first insert adds at most 16 rows and the insert step skips a batch that would
// pass 48: with 46 rows, 2 more go in and 3 do not.
constexpr std::uint32_t k_MAX_ROWS = 48;
// Counts connections and windows together; both steps that add a reader test it first.
constexpr std::size_t   k_MAX_READERS = 12;

// What a reader shows, as text: numbers, "nil", or the error's message.
std::string shown(const ryhzx::Value &value)
{
    // A report without a frame still gives text, so it compares unequal to the model's "destroyed"
    // and "out of bounds" instead of dereferencing null.
    if (value.isError()) {
        const ryhzx::Error::StackFrame *frame = value.error().frame();
        return frame ? std::string(frame->message) : std::string("error");
    }
    if (value.kind() == ryhzx::Value::e_NUMBER) {
        return std::to_string(value.number());
    }
    // Whatever is neither an error nor a number ends up here, not just an unset value.
    return "nil";
}

// Held by unique_ptr because the compiled connector is given the address of `node`; growing or
// erasing from the vector moves the pointers and leaves the counter where it is.
struct Connection {
    ryhzee::EvaluationMachine::Evaluator evaluator;
    ryhqiv::DirtyCounter                 node;
    bool                                 sticky;
    std::uint32_t                        identity;   // sticky: its row's
    std::uint32_t                        position;   // plain: its index
    // Text from the latest read, set by connect() and then by each check(); a difference from it
    // is what calls for a dirty mark.
    std::string                          last;
};

// Kept on the heap for the same reason as a Connection: the range is made with the address of
// `node`.
struct Window {
    std::shared_ptr<ryhqiv::ArrayRange> range;
    ryhqiv::DirtyCounter                node;
    std::string                         last;
};

// Runs the same edits on two plain vectors and on the real source, then compares what readers
// show. d_rows and d_values are parallel, so each edit must change both, and the source too,
// before check() runs. The edits do not test their positions; the caller must pass ranges that lie
// inside the rows.
class Model {
  public:
    explicit Model(ryhzx::Runtime *runtime) : d_runtime_p(runtime) {}

    // New rows get fresh identities and start as nil. Inserting 2 rows at position 1 into
    // identities [1, 2] gives [1, 3, 4, 2].
    void insert(std::uint32_t position, std::uint32_t count)
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            d_rows.insert(d_rows.begin() + position + i, d_nextIdentity);
            d_values.insert(d_values.begin() + position + i, -1);
            ++d_nextIdentity;
        }
        d_source->insert(position, count);
    }

    // The erased identities are not issued again by insert(), so a sticky connection to a removed
    // row stays "destroyed" in the model even when another row takes its place.
    void remove(std::uint32_t position, std::uint32_t count)
    {
        d_rows.erase(d_rows.begin() + position, d_rows.begin() + position + count);
        d_values.erase(d_values.begin() + position,
                       d_values.begin() + position + count);
        d_source->remove(position, count);
    }

    // `to` is the index of the block's first row after the move, not an index in the old order, so
    // `to + count` must not exceed the number of rows.
    void move(std::uint32_t from, std::uint32_t count, std::uint32_t to)
    {
        rotate(&d_rows, from, count, to);
        rotate(&d_values, from, count, to);
        d_source->move(from, count, to);
    }

    // `value` must not be negative, since the model keeps -1 for nil and number() would turn it
    // into "nil".
    void set(std::uint32_t row, int value)
    {
        d_values[row] = value;
        d_source->setNumber(row, value);
    }

    // A sticky connection needs `row` below the row count: past the end it gets identity 0, which
    // no row has, and expected() would say "destroyed" from the start. A plain one may be past the
    // end.
    void connect(std::uint32_t row, bool sticky)
    {
        auto connection      = std::make_unique<Connection>();
        connection->sticky   = sticky;
        connection->position = row;
        connection->identity = row < d_rows.size() ? d_rows[row] : 0;
        ryhzee::CompiledExpression node;
        (sticky ? ryhqiv::compileStickyConnection : ryhqiv::compileConnection)(
            &node, d_source.get(), row, d_runtime_p->allocatorStore(), nullptr,
            &connection->node, false);
        connection->evaluator =
            ryhzee::EvaluationMachine::makeEvaluator(node, d_runtime_p);
        // This first read sets the baseline; with `last` left empty, the next check() would demand
        // a mark although nothing had changed.
        connection->last = read(*connection);
        d_connections.push_back(std::move(connection));
    }

    // Kind 0 makes a range without a given length, 1 one with a fixed length, and any other kind a
    // sticky range. As in connect(), the text read at the end is the baseline for check().
    void span(std::uint32_t start, std::uint32_t length, int kind)
    {
        auto window = std::make_unique<Window>();
        if (kind == 0) {
            window->range = ryhqiv::makeArrayRange(d_source.get(), start, std::nullopt,
                                                   d_runtime_p->allocatorStore(),
                                                   &window->node, false);
        }
        else if (kind == 1) {
            window->range = ryhqiv::makeArrayRange(d_source.get(), start, length,
                                                   d_runtime_p->allocatorStore(),
                                                   &window->node, false);
        }
        else {
            window->range = ryhqiv::makeStickyArrayRange(
                d_source.get(), start, length, d_runtime_p->allocatorStore(),
                &window->node, false);
        }
        window->last = contents(*window->range);
        d_windows.push_back(std::move(window));
    }

    // One index runs over both lists, connections first: with 3 connections and 2 windows, index 4
    // drops the second window. An index past both does nothing.
    void drop(std::size_t index)
    {
        if (index < d_connections.size()) {
            d_connections.erase(d_connections.begin() + index);
        }
        else if (index - d_connections.size() < d_windows.size()) {
            d_windows.erase(d_windows.begin() + (index - d_connections.size()));
        }
    }

    // Every reader as the model says, and marked when what it shows changed.
    void check()
    {
        for (const auto &connection : d_connections) {
            const std::string now = read(*connection);
            FUZZ_CHECK(now == expected(*connection));
            // When the text is unchanged the short circuit skips take(), so the call below takes
            // any mark left over; otherwise it could vouch for a later change that was not marked.
            // A mark without a change is accepted.
            FUZZ_CHECK(now == connection->last || connection->node.take() > 0);
            connection->node.take();
            connection->last = now;
        }
        for (const auto &window : d_windows) {
            // Windows have no expected text in the model: only their size bound, and that a change
            // in their contents came with a mark, are checked.
            FUZZ_CHECK(window->range->size() <= d_source->size());
            const std::string now = contents(*window->range);
            FUZZ_CHECK(now == window->last || window->node.take() > 0);
            window->node.take();
            window->last = now;
        }
    }

    std::uint32_t size() const { return std::uint32_t(d_rows.size()); }
    std::size_t   readers() const { return d_connections.size() + d_windows.size(); }

    // Destroys the source: every reader is marked and shows that it is gone.
    void destroySource()
    {
        // Recorded before the reset, because only ranges that still had a source up to then must
        // be marked by its destruction.
        std::vector<bool> alive;
        for (const auto &window : d_windows) {
            alive.push_back(window->range->source() != nullptr);
        }
        d_source.reset();
        for (const auto &connection : d_connections) {
            FUZZ_CHECK(read(*connection) == "destroyed");
            // A sticky connection whose row was removed earlier already showed "destroyed", so
            // nothing changes for it and no mark is required.
            FUZZ_CHECK(connection->node.take() > 0 || connection->last == "destroyed");
            connection->last = "destroyed";
        }
        for (std::size_t i = 0; i < d_windows.size(); ++i) {
            FUZZ_CHECK(d_windows[i]->range->size() == 0);
            FUZZ_CHECK(!alive[i] || d_windows[i]->node.take() > 0);
        }
    }

    // Leaves `last` and the dirty counter alone; callers compare and update them.
    std::string read(Connection &connection) const
    {
        const ryhzx::CallContext context{true, d_runtime_p, nullptr, 0, nullptr,
                                         nullptr};
        ryhzx::Value result;
        connection.evaluator->call(&result, context);
        return shown(result);
    }

    // Reads one index past the end on purpose, so a range of size 2 gives three entries and an
    // empty one gives one. A change of size therefore changes the text even if the elements left
    // are the same.
    static std::string contents(ryhqiv::ArrayRange &range)
    {
        std::string all;
        for (unsigned i = 0; i < range.size() + 1; ++i) {
            ryhzx::Value value;
            range.element(&value, nullptr, i);
            all += shown(value) + ",";
        }
        return all;
    }

  private:
    // std::rotate brings its middle element to the front, so a move is a rotation of just the span
    // between the old and new places. For [a b c d e], moving 2 from 3 to 1 gives [a d e b c], and
    // moving 2 from 0 to 3 gives [c d e a b].
    template <class VECTOR>
    static void rotate(VECTOR *v, std::uint32_t from, std::uint32_t count,
                       std::uint32_t to)
    {
        if (to < from) {
            std::rotate(v->begin() + to, v->begin() + from, v->begin() + from + count);
        }
        else {
            std::rotate(v->begin() + from, v->begin() + from + count,
                        v->begin() + to + count);
        }
    }

    // Goes through a Value and shown() so that the model's numbers are formatted exactly as a
    // reader's are.
    std::string number(int value) const
    {
        ryhzx::Value v;
        if (value >= 0) {
            v.setNumber(value);
        }
        return shown(v);
    }

    // A sticky connection is found by identity wherever its row has moved: identity 2 in [1, 3, 2]
    // reads d_values[2]. A plain one keeps its index, so it can go out of bounds after a removal
    // and come back after an insertion.
    std::string expected(const Connection &connection) const
    {
        if (connection.sticky) {
            const auto found =
                std::find(d_rows.begin(), d_rows.end(), connection.identity);
            if (found == d_rows.end()) {
                return "destroyed";
            }
            return number(d_values[std::size_t(found - d_rows.begin())]);
        }
        if (connection.position >= d_rows.size()) {
            return "out of bounds";
        }
        return number(d_values[connection.position]);
    }

    ryhzx::Runtime                          *d_runtime_p;
    // Starts without rows, in step with the empty vectors below; the first insert() fills all
    // three.
    std::unique_ptr<ryhqiv::TestArraySource> d_source =
        std::make_unique<ryhqiv::TestArraySource>();
    std::vector<std::uint32_t>               d_rows;     // identities
    std::vector<int>                         d_values;   // -1: nil
    // Starts at 1 so that 0 can stand for "no row" in connect().
    std::uint32_t                            d_nextIdentity = 1;
    std::vector<std::unique_ptr<Connection>> d_connections;
    std::vector<std::unique_ptr<Window>>     d_windows;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput       in(data, size);
    // Declared before the model, which keeps a plain pointer to it, and so destroyed after it.
    ryhzx::Runtime runtime;
    auto            model = std::make_unique<Model>(&runtime);
    model->insert(0, std::uint32_t(in.takeInRange(0, 16)));
    while (in.remaining()) {
        const std::uint32_t rows = model->size();
        switch (in.takeInRange(0, 7)) {
          case 0: {
            // The upper bound is the row count itself, so rows can also be appended.
            const auto position = std::uint32_t(in.takeInRange(0, int(rows)));
            const auto count    = std::uint32_t(in.takeInRange(1, 4));
            if (rows + count <= k_MAX_ROWS) {
                model->insert(position, count);
            }
          } break;
          case 1:
            if (rows) {
                const auto position = std::uint32_t(in.takeInRange(0, int(rows) - 1));
                // Capped by the rows left from `position`: with 10 rows and position 8, at most 2
                // are removed.
                const auto count    = std::uint32_t(
                    in.takeInRange(1, int(std::min<std::uint32_t>(4, rows - position))));
                model->remove(position, count);
            }
            break;
          case 2:
            if (rows) {
                // The count is drawn first because it bounds both ends of the move: with 10 rows
                // and a count of 4, `from` and `to` lie in 0 to 6.
                const auto count = std::uint32_t(in.takeInRange(1, int(rows)));
                const auto from  = std::uint32_t(in.takeInRange(0, int(rows - count)));
                const auto to    = std::uint32_t(in.takeInRange(0, int(rows - count)));
                model->move(from, count, to);
            }
            break;
          case 3:
            if (rows) {
                model->set(std::uint32_t(in.takeInRange(0, int(rows) - 1)),
                           in.takeInRange(0, 99));
            }
            break;
          case 4:
          case 5:
            if (model->readers() < k_MAX_READERS) {
                // A sticky connector follows a row; a plain one may stand
                // past the end.
                const auto row    = std::uint32_t(in.takeInRange(0, int(rows) + 1));
                // A row at or past the end always gets a plain connector, as there is no row to
                // follow.
                const bool sticky = in.takeBool() && row < rows;
                model->connect(row, sticky);
            }
            break;
          case 6:
            if (model->readers() < k_MAX_READERS) {
                // A window may start right at the end, and its length is not cut to the rows that
                // exist, so ranges reaching past the source are covered.
                const auto start  = std::uint32_t(in.takeInRange(0, int(rows)));
                const auto length = std::uint32_t(in.takeInRange(1, 8));
                model->span(start, length, in.takeInRange(0, 2));
            }
            break;
          default:
            // Without readers the upper bound of the draw would be -1.
            if (model->readers()) {
                model->drop(std::size_t(in.takeInRange(0, int(model->readers()) - 1)));
            }
        }
        // Runs after every step, even one that was skipped, so a mismatch shows up right after the
        // edit that caused it.
        model->check();
    }
    // The source goes while readers still exist; they are released later with the model, so their
    // teardown without a source is exercised too.
    model->destroySource();
    return 0;
}

}  // namespace fuzz_formula_connectors
