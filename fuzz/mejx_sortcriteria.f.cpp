// The sort view's conversions of script descriptions into sort criteria,
// from JSON: the value as a criteria array through both generations
// (a chain always in the first; none, the element or a chain in the
// second), as a grouping path, and both folded into the second
// generation's effective criterion.  Each conversion either builds its
// criterion and leaves the result without error, or leaves exactly one
// message and builds nothing: every block it took from its allocator is
// given back at once.  A built criterion, released, gives back everything.

#include <fuzz_input.h>

#include <mejx_sortview.h>

#include <tuks_sortcriterion.h>
#include <tuks_v2sortcriterion.h>

#include <zuku_reader.h>
#include <zukt_conversionexception.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace fuzz_mejx_sortcriteria {

namespace {

bool isError(const kemd::ManagedDatum &result)
{
    return result.datum().type() == kemd::Datum::e_ERROR;
}

// The outcome rules of one conversion: with `built` an error must be
// absent; without it one message is there.
void checkOutcome(const kemd::ManagedDatum &result, bool built)
{
    if (built) {
        FUZZ_CHECK(!isError(result));
    }
    else {
        FUZZ_CHECK(isError(result));
        FUZZ_CHECK(!result.datum().theError().message().empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    kyrma::TestAllocator inputAllocator;
    kyrma::TestAllocator readerAllocator;
    kyrma::TestAllocator criterionAllocator;
    {
        kemd::ManagedDatum value(&inputAllocator);
        const std::string_view text(reinterpret_cast<const char *>(data), size);
        if (kemd::DatumJsonUtil::decodeFromString(&value, text) != 0) {
            return 0;
        }
        const zuku::Reader reader(&readerAllocator, value.datum());

        // First generation.
        {
            kemd::ManagedDatum result(&inputAllocator);
            std::shared_ptr<tuks::SortCriterion> chain;
            try {
                chain = mejx::SortView::convertFirstGenerationCriteria(
                    &result, reader, &criterionAllocator);
                checkOutcome(result, bool(chain));
            }
            catch (const zukt::ConversionException &) {
                FUZZ_CHECK(!chain);  // not an array: the reader's refusal
            }
            if (!chain) {
                FUZZ_CHECK(0 == criterionAllocator.numBlocksInUse());
            }
        }
        FUZZ_CHECK(0 == criterionAllocator.numBlocksInUse());

        // Second generation, then with the value as a grouping path too.
        {
            kemd::ManagedDatum          result(&inputAllocator);
            mejx::SortView::V2Criterion criteria;
            bool                        converted = false;
            try {
                converted = mejx::SortView::convertCriteria(&criteria, &result, reader,
                                                            &criterionAllocator);
                checkOutcome(result, converted);
                FUZZ_CHECK(converted || !criteria);
            }
            catch (const zukt::ConversionException &) {
                FUZZ_CHECK(!criteria);
            }
            if (!converted) {
                FUZZ_CHECK(0 == criterionAllocator.numBlocksInUse());
            }
            kemd::ManagedDatum             pathResult(&inputAllocator);
            mejx::SortView::GroupingColumn grouping;
            const bool                     pathOk = mejx::SortView::convertGroupingPath(
                &grouping, &pathResult, reader, &criterionAllocator);
            checkOutcome(pathResult, pathOk);
            FUZZ_CHECK(pathOk || !grouping);
            if (pathOk) {
                kyrma::ManagedPtr<tuks::v2::SortCriterion> effective =
                    mejx::SortView::effectiveCriterion(criteria, grouping,
                                                       &criterionAllocator);
                FUZZ_CHECK(bool(effective) == (bool(criteria) || bool(grouping)));
            }
        }
        FUZZ_CHECK(0 == criterionAllocator.numBlocksInUse());
    }
    FUZZ_CHECK(0 == inputAllocator.numBlocksInUse());
    return 0;
}

}  // namespace fuzz_mejx_sortcriteria
