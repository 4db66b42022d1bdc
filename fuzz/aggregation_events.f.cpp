// The aggregation view (tuzx::AggregationTableTransformer) over a basic
// table with two grouping levels (g1, then g2) and a count summary in the
// header of each level (and the footer of the first), driven by fuzzed base
// edits (row inserts with values, deletes, moves in both encodings, cell
// writes alone and in transactions), expand and collapse calls by id and by
// key path, and writes into the view's cells (own rows, footers, and
// headers that store, write down, expand, collapse or refuse).  After every step:
// - a shadow that replays the view's events on its own copy equals the
//   view (no change left out, none misplaced);
// - the view equals a fresh view bound to the base's current contents with
//   the same buckets collapsed;
// - every visible count equals a brute-force count of the base rows with
//   that bucket's keys.

#include <fuzz_input.h>

#include <tuzx_aggregationtabletransformer.h>

#include <tuzg_aggregaterowdescriptor.h>
#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>
#include <tuzg_bucketrow.h>
#include <tuzg_columnbucketizer.h>
#include <tuzg_literalsummaryoperation.h>
#include <tuzg_summaryoperation.h>

#include <tukx_testtableshadow.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_tableerror.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_aggregation_events {

namespace {

using kemd::Datum;
using tuzg::AggregateRowDescriptor;
using tuzg::BasicBucketDescriptor;
using tuzg::Bucket;
using tuzg::BucketDescriptor;
using tuzg::Bucketizer;
using tuzg::ColumnBucketizer;
using tuzg::LiteralSummaryOperation;
using tuzg::SummaryOperation;
using tuzx::AggregationTableTransformer;

// The cap on base rows. Only insertRows adds rows after the start, and it gives up rather than
// pass this limit, so the full comparisons made after every step stay cheap.
const int k_MAX_ROWS = 30;

// Adds the bucket's own rows to those of its children, recursively. A bucket split further may
// hold no rows itself: with children of 2 and 3 rows and none of its own, the result is 5.
int rowsBelow(const Bucket *bucket)
{
    int n = int(bucket->d_rows.size());
    for (const auto &child : bucket->d_children) {
        n += rowsBelow(child.get());
    }
    return n;
}

// The count comes from the bucket tree and not from any cell, which lets checkCounts recompute it
// from the base rows alone. It declares column 2 as its one dependency.
class Count : public SummaryOperation {
  public:
    void evaluate(kemd::ManagedDatum *result, Bucket *bucket) override
    {
        result->assign(Datum::createInteger(rowsBelow(bucket)));
    }
    int numDependentColumns() const override { return 1; }
    int dependentColumn(int) const override { return 2; }
};

// Shows the bucket's key. It is declared constant and data independent because a bucket's key does
// not follow from the values of the rows below it.
class Key : public SummaryOperation {
  public:
    void evaluate(kemd::ManagedDatum *result, Bucket *bucket) override
    {
        result->assign(bucket->d_key.datum());
    }
    bool isConstant() const override { return true; }
    bool isDataIndependent() const override { return true; }
};

// Written 1: down to the rows; 2: expand; 3: collapse; else refused.
class Toggle : public SummaryOperation {
  public:
    void evaluate(kemd::ManagedDatum *result, Bucket *) override
    {
        result->assign(Datum::createInteger(0));
    }
    // The type is tested first, so that theInteger is only called on an integer. 1, 2 and 3 are
    // returned unchanged as the action; 0, 4 or a string gives -1. writeView sends 0 to 3 here, so
    // the refusal is reached as well.
    int writeAction(const kemd::Datum &value) override
    {
        return value.type() == Datum::e_INTEGER && value.theInteger() >= 1
                       && value.theInteger() <= 3
                   ? value.theInteger()
                   : -1;
    }
    bool isConstant() const override { return true; }
    bool isDataIndependent() const override { return true; }
};

// Takes an object fresh from new and gives up the caller's ownership of it along with the returned
// pointer.
template <class TYPE>
kyrma::ManagedPtr<TYPE> own(TYPE *object)
{
    return kyrma::ManagedPtr<TYPE>(object, nullptr);
}

// Builds both the view under test and the fresh one in checkAgainstFresh. Sharing one
// configuration means that a difference between them comes from the edits and calls a view went
// through.
std::unique_ptr<AggregationTableTransformer> makeView()
{
    auto view = std::make_unique<AggregationTableTransformer>(
        0, 0, false, nullptr,
        own<Bucketizer>(new ColumnBucketizer(0, Datum::createInteger(1))), nullptr);
    // The descriptor stays a raw pointer while it is filled in, and is handed over in addTemplate
    // below. The indices returned by addSummary are what addCell takes, so summaries must be added
    // before the rows that show them.
    auto l1 = new BasicBucketDescriptor(
        own<Bucketizer>(new ColumnBucketizer(1, Datum::createInteger(2))), 0, false, 1,
        0, nullptr, nullptr);
    const int key1   = l1->addSummary(own<SummaryOperation>(new Key()));
    const int count1 = l1->addSummary(own<SummaryOperation>(new Count()));
    // A summary whose stored value can be overwritten through the header cell. A fresh view starts
    // again from 0, which is why checkAgainstFresh skips this column in first-level headers.
    const int note   = l1->addSummary(
        own<SummaryOperation>(new LiteralSummaryOperation(Datum::createInteger(0))));
    const int toggle = l1->addSummary(own<SummaryOperation>(new Toggle()));
    AggregateRowDescriptor header1;
    header1.addCell(0, key1);
    header1.addCell(1, toggle);
    header1.addCell(2, count1);
    header1.addCell(3, note);
    l1->addHeaderRow(header1);
    // The footer reuses the header's count summary, so both cells show the same value.
    AggregateRowDescriptor footer1;
    footer1.addCell(2, count1);
    l1->addFooterRow(footer1);
    // Collapsed, a second-level bucket keeps its header and first row.
    auto l2 = new BasicBucketDescriptor(0, false, 2, 0, nullptr, nullptr);
    const int key2   = l2->addSummary(own<SummaryOperation>(new Key()));
    const int count2 = l2->addSummary(own<SummaryOperation>(new Count()));
    AggregateRowDescriptor header2;
    header2.addCell(1, key2);
    header2.addCell(2, count2);
    l2->addHeaderRow(header2);
    // The names given here are the ones collectPlaces writes into its paths; the two must stay in
    // step.
    view->addTemplate(1, "L1", own<BucketDescriptor>(l1));
    view->addTemplate(2, "L2", own<BucketDescriptor>(l2));
    return view;
}

// Only four values per level, null among them, so that rows often share a bucket and single edits
// often create, empty or merge one. The second level mixes strings with an integer, so keys of
// different types meet there. The strings are literals and outlive any datum that refers to them.
Datum groupValue(FuzzInput &in, bool level1)
{
    switch (in.takeInRange(0, 3)) {
      case 0:
        return Datum::createNull();
      case 1:
        return level1 ? Datum::createInteger(1) : Datum::createStringRef("a", nullptr);
      case 2:
        return level1 ? Datum::createInteger(2) : Datum::createStringRef("b", nullptr);
      default:
        return level1 ? Datum::createInteger(3) : Datum::createInteger(7);
    }
}

// The row must exist; callers draw it from 0 to n - 1 after checking that n is positive. Writing
// column 0 or 1 can move the row to another bucket, while columns 2 and 3 leave the grouping
// alone.
void writeCell(FuzzInput &in, tukb::BasicTable *base, int row)
{
    const int column = in.takeInRange(0, 3);
    if (column < 2) {
        base->setValue(row, column, groupValue(in, column == 0));
    }
    else {
        base->setValue(row, column, Datum::createInteger(in.takeInRange(0, 9)));
    }
}

void insertRows(FuzzInput &in, tukb::BasicTable *base)
{
    const int n     = base->numRows();
    const int count = in.takeInRange(1, 3);
    // With 28 rows and a count of 3 nothing is inserted, since 31 is over the limit; the step then
    // only consumes input.
    if (n + count > k_MAX_ROWS) {
        return;
    }
    // The position may equal n, which appends.
    const int at = in.takeInRange(0, n);
    // The transaction joins the insertion with the writes that give the new rows their keys. The
    // default step of the main loop calls this inside its own transaction, so nesting is exercised
    // too.
    base->beginTransaction();
    base->insertRows(tukt::IndexRange{at, count});
    for (int i = 0; i < count; ++i) {
        base->setValue(at + i, 0, groupValue(in, true));
        base->setValue(at + i, 1, groupValue(in, false));
        base->setValue(at + i, 2, Datum::createInteger(in.takeInRange(0, 9)));
    }
    base->endTransaction();
}

void moveRows(FuzzInput &in, tukb::BasicTable *base)
{
    const int n = base->numRows();
    if (n < 2) {
        return;
    }
    if (in.takeBool()) {
        // At most n - 1 rows move, so that another position exists. Both starts go up to n -
        // count: with 5 rows and a count of 2 they range from 0 to 3, and the last block covers
        // rows 3 and 4.
        const int count = in.takeInRange(1, n - 1);
        const int from  = in.takeInRange(0, n - count);
        const int to    = in.takeInRange(0, n - count);
        if (to != from) {
            base->moveRows(tukt::IndexMove{to, from, count});
        }
        return;
    }
    // A range order: the rows cut into blocks, the blocks shuffled.
    std::vector<tukt::IndexRange> blocks;
    // The blocks cover every row exactly once, so any order of them is a valid permutation. With 7
    // rows and two draws of 4 the blocks are 0 to 3 and 4 to 6, the second cut to 3 rows.
    for (int start = 0; start < n;) {
        const int count = std::min(n - start, in.takeInRange(1, 4));
        blocks.push_back(tukt::IndexRange{start, count});
        start += count;
    }
    // Swaps each block, from the last down, with one at or before its place, so the order changes
    // but no block is lost or repeated.
    for (std::size_t i = blocks.size(); i > 1; --i) {
        std::swap(blocks[i - 1], blocks[std::size_t(in.takeInRange(0, int(i) - 1))]);
    }
    base->moveRows(tukt::Span<tukt::IndexRange>(blocks.data(), blocks.size()));
}

// One bucket's place: the keys and template names from the root down.
struct Place {
    std::vector<kemd::ManagedDatum> keys;
    std::vector<std::string>        types;
};

// Walks the tree depth first, with the path passed by value so that siblings do not see each
// other's keys. The root itself is never recorded, so a caller that cares about it must handle it
// separately.
void collectPlaces(Bucket *bucket, Place path, bool collapsedOnly, std::vector<Place> *out)
{
    for (const auto &child : bucket->d_children) {
        Place below = path;
        below.keys.emplace_back();
        below.keys.back().assign(child->d_key.datum());
        below.types.push_back(child->d_template_p->ordinal() == 2 ? "L1" : "L2");
        collectPlaces(child.get(), below, collapsedOnly, out);
        // Children first: a collapse below stays recorded under its parent.
        if (!collapsedOnly
            || (child->d_collapse & Bucket::e_COLLAPSED_BY_REQUEST)) {
            out->push_back(below);
        }
    }
}

// The counts a view shows must be the base's.
void checkCounts(AggregationTableTransformer &view, const tukb::BasicTable &base)
{
    kemd::ManagedDatum value;
    for (const auto &one : view.root().d_children) {
        // Counts base rows by reading the cells directly, without the view's bucketizers. A null
        // argument counts the whole first-level bucket; otherwise the second key must match too.
        const auto expected = [&](const Bucket *b2) {
            int n = 0;
            for (int r = 0; r < base.numRows(); ++r) {
                base.getValue(&value, r, 0);
                kemd::ManagedDatum k1;
                // A null cell is counted under the key 0, so a cell holding a real 0 falls into
                // the same bucket as a null one.
                k1.assign(value.datum().type() == kemd::Datum::e_NIL
                              ? Datum::createInteger(0)
                              : value.datum());
                if (!(k1.datum() == one->d_key.datum())) {
                    continue;
                }
                if (b2) {
                    base.getValue(&value, r, 1);
                    kemd::ManagedDatum k2;
                    k2.assign(value.datum().type() == kemd::Datum::e_NIL
                                  ? Datum::createInteger(0)
                                  : value.datum());
                    if (!(k2.datum() == b2->d_key.datum())) {
                        continue;
                    }
                }
                ++n;
            }
            return std::to_string(n);
        };
        // A bucket that is hidden or has no first row shows no header, hence no count to compare.
        if (one->d_firstRow >= 0 && one->isVisible()) {
            FUZZ_CHECK(tukx::TestTableShadow::cellText(view, one->d_firstRow, 2)
                       == expected(nullptr));
        }
        for (const auto &two : one->d_children) {
            if (two->isVisible() && two->d_firstRow >= 0) {
                FUZZ_CHECK(tukx::TestTableShadow::cellText(view, two->d_firstRow, 2)
                           == expected(two.get()));
            }
        }
    }
}

void checkAgainstFresh(AggregationTableTransformer      &view,
                       const std::shared_ptr<tukb::BasicTable> &base)
{
    std::unique_ptr<AggregationTableTransformer> fresh = makeView();
    fresh->setBaseTable(base);
    std::vector<Place> collapsed;
    // Only the collapsed state is carried over to the fresh view. The list has children before
    // parents, so inner collapses are replayed before the outer ones that hide them.
    collectPlaces(&view.root(), Place(), true, &collapsed);
    for (const Place &place : collapsed) {
        fresh->collapsePath(place.keys, place.types, false);
    }
    // The root is not among the collected places; the empty key path stands for it.
    if (view.root().isCollapsed()) {
        fresh->collapseKeyPath({}, false);
    }
    // What headers of the first level store (the note, the toggle) is
    // the view's own state; every other cell must match.
    FUZZ_CHECK(view.numRows() == fresh->numRows());
    for (int r = 0; r < view.numRows(); ++r) {
        const Bucket *bucket = view.root().findBucketForRow(r);
        // True for the first row of a bucket whose parent is the root: it has a parent but no
        // grandparent.
        const bool    stored = bucket && bucket->d_parent_p && !bucket->d_parent_p->d_parent_p
                            && r == bucket->d_firstRow;
        for (int c = 0; c < view.numColumns(); ++c) {
            if (stored && (c == 1 || c == 3)) {
                continue;
            }
            FUZZ_CHECK(tukx::TestTableShadow::cellText(view, r, c)
                       == tukx::TestTableShadow::cellText(*fresh, r, c));
        }
    }
    // The fresh view is destroyed on return while the base lives on, so it must stop observing
    // first.
    base->removeObserver(fresh.get());
}

void expandOrCollapse(FuzzInput &in, AggregationTableTransformer &view)
{
    const bool all = in.takeBool();
    switch (in.takeInRange(0, 3)) {
      case 0:
        // The id is drawn without looking at the tree, so it can also name no bucket at all.
        view.collapseNode(in.takeInRange(0, 12), all);
        break;
      case 1:
        view.expandNode(in.takeInRange(0, 12), all);
        break;
      default: {
        // Collected anew on each call, so the chosen path names a bucket that exists now. This
        // branch takes two of the four draws.
        std::vector<Place> places;
        collectPlaces(&view.root(), Place(), false, &places);
        if (places.empty()) {
            return;
        }
        const Place &place = places[std::size_t(in.takeInRange(0, int(places.size()) - 1))];
        if (in.takeBool()) {
            view.togglePath(place.keys, place.types, all);
        }
        else if (in.takeBool()) {
            view.collapseKeyPath(place.keys, all);
        }
        else {
            view.expandKeyPath(place.keys, all);
        }
      }
    }
}

void writeView(FuzzInput &in, AggregationTableTransformer &view)
{
    if (view.numRows() == 0) {
        return;
    }
    tukp::TableError error;
    // The upper bound is one past the last row on purpose, to try a write outside the view.
    const int        row    = in.takeInRange(0, view.numRows());
    const int        column = in.takeInRange(0, 3);
    const int        result = view.setValueChecked(
        &error, row, column,
        column == 3 ? Datum::createInteger(in.takeInRange(0, 9))
                    : Datum::createInteger(in.takeInRange(0, 3)));
    FUZZ_CHECK(result == 0 || result == -1 || result == -2 || result == -3);
    // The row count is read again here, after a write that may itself have expanded or collapsed
    // something; the result is therefore tested as well.
    if (row == view.numRows() && result == -1) {
        FUZZ_CHECK(error.message.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    auto      base = std::make_shared<tukb::BasicTable>();
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("g1", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("g2", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("note", tukp::ColumnType::e_UNKNOWN)};
    base->insertCols(0, columns, 4);
    const int initial = in.takeInRange(0, 8);
    base->appendRows(initial);
    for (int r = 0; r < initial; ++r) {
        base->setValue(r, 0, groupValue(in, true));
        base->setValue(r, 1, groupValue(in, false));
    }
    std::unique_ptr<AggregationTableTransformer> view = makeView();
    // The base is bound before the shadow is made, so the shadow starts from the filled view and
    // then follows only later events.
    view->setBaseTable(base);
    tukx::TestTableShadow shadow(view.get());
    view->appendObserver(&shadow);

    for (int step = 0; step < 60 && in.remaining() > 0; ++step) {
        const int n = base->numRows();
        switch (in.takeInRange(0, 7)) {
          case 0:
            insertRows(in, base.get());
            break;
          case 1:
            if (n > 0) {
                const int at = in.takeInRange(0, n - 1);
                // The count is limited by the rows left: at row 3 of 5 it is 1 or 2. Starting at 0
                // it can empty the table.
                base->removeRows(tukt::IndexRange{at, in.takeInRange(1, n - at)});
            }
            break;
          case 2:
            moveRows(in, base.get());
            break;
          case 3:
            if (n > 0) {
                writeCell(in, base.get(), in.takeInRange(0, n - 1));
            }
            break;
          case 4:
            if (n > 0) {
                base->beginTransaction();
                for (int k = in.takeInRange(1, 4); k > 0; --k) {
                    writeCell(in, base.get(), in.takeInRange(0, n - 1));
                }
                base->endTransaction();
            }
            break;
          case 5:
            expandOrCollapse(in, *view);
            break;
          case 6:
            writeView(in, *view);
            break;
          default:
            if (n > 0 && in.takeBool()) {
                base->beginTransaction();
                // The write comes before the insertion because its row was drawn from the row
                // count taken at the start of the step.
                writeCell(in, base.get(), in.takeInRange(0, n - 1));
                insertRows(in, base.get());
                base->endTransaction();
            }
            else {
                moveRows(in, base.get());
            }
        }
        // Checked after every step, even one that changed nothing, so a failure points at the step
        // that caused it.
        FUZZ_CHECK(shadow.failure().empty());
        checkAgainstFresh(*view, base);
        checkCounts(*view, *base);
    }
    // The shadow is destroyed before the view, being declared later, so it is detached while both
    // still exist.
    view->removeObserver(&shadow);
    return 0;
}

}  // namespace fuzz_aggregation_events
