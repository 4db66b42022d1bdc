/*
 * Checks the key type's equality, hashing, printing, generated values and contract violations. The
 * contract test swaps in a handler that records each violation text and returns, so the fallback
 * results can be observed too. The recorded texts sit in a file-level vector, which that test
 * clears before use.
 */
#include <sqeat_correlationid.h>

#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using sqeat::CorrelationId;

// At namespace scope because the handler is a plain function and has no object to write to.
std::vector<std::string> correlationIdViolations;

// Returns instead of stopping the program, so the code under test goes on to its fallback value.
void correlationIdRecord(const char *text, const char *, int)
{
    correlationIdViolations.push_back(text);
}

std::string correlationIdText(const CorrelationId &id)
{
    std::ostringstream out;
    out << id;
    return out.str();
}

TEST(SqeatCorrelationId, EqualityAndHash)
{
    const CorrelationId five(std::int64_t(5));
    EXPECT_EQ(five, CorrelationId(std::int64_t(5)));
    EXPECT_NE(five, CorrelationId(std::int64_t(6)));
    const CorrelationId autoFive(CorrelationId::AutoValue{5});
    EXPECT_NE(five, autoFive);
    // Both hash to 5 although the ids differ; equal hashes are allowed for unequal keys.
    EXPECT_EQ(five.hash(), autoFive.hash());
    EXPECT_EQ(CorrelationId(), CorrelationId());
    EXPECT_NE(CorrelationId(), five);

    // Kind 1 hashes its low 32 bits.
    EXPECT_EQ(0x89ABCDEFu,
              CorrelationId(std::int64_t(0x0123456789ABCDEFLL)).hash());

    int                   a = 0;
    int                   b = 0;
    const CorrelationId   pa(static_cast<void *>(&a));
    EXPECT_EQ(pa, CorrelationId(static_cast<void *>(&a)));
    EXPECT_NE(pa, CorrelationId(static_cast<void *>(&b)));
    // The integer holds the same number as the address, yet the kinds differ and so do the ids.
    EXPECT_NE(pa, CorrelationId(std::int64_t(reinterpret_cast<std::intptr_t>(&a))));

    auto                object = std::make_shared<int>(3);
    const CorrelationId shared{std::shared_ptr<void>(object)};
    // The two owners are `object` and the untyped pointer inside `shared`; converting to
    // shared_ptr<void> keeps the same count.
    EXPECT_EQ(2, object.use_count());
    {
        CorrelationId copy = shared;
        EXPECT_EQ(3, object.use_count());
        EXPECT_EQ(copy, shared);
        EXPECT_EQ(std::size_t(reinterpret_cast<std::uintptr_t>(object.get())),
                  copy.hash());
        // Assigning an integer id destroys the shared pointer held by `copy`, so the count falls
        // from 3 back to 2.
        copy = five;
        EXPECT_EQ(2, object.use_count());
    }
    // Compared by the object's address.
    EXPECT_EQ(shared, CorrelationId(std::shared_ptr<void>(object)));
    // The other object also contains 3, but at a different address: contents are not compared.
    EXPECT_NE(shared, CorrelationId(std::shared_ptr<void>(std::make_shared<int>(3))));

    std::unordered_map<CorrelationId, int> byId;
    byId[five]     = 1;
    byId[autoFive] = 2;
    // Two entries show that the map separates colliding keys by operator==.
    EXPECT_EQ(2u, byId.size());
    EXPECT_EQ(1, byId[CorrelationId(std::int64_t(5))]);
}

TEST(SqeatCorrelationId, Printing)
{
    EXPECT_EQ("Handle: -7", correlationIdText(CorrelationId(std::int64_t(-7))));
    EXPECT_EQ("AutoValue: 12",
              correlationIdText(CorrelationId(CorrelationId::AutoValue{12})));
    int                a = 0;
    std::ostringstream pointer;
    pointer << "Pointer: " << static_cast<void *>(&a);
    EXPECT_EQ(pointer.str(), correlationIdText(CorrelationId(static_cast<void *>(&a))));
    EXPECT_EQ(0u, pointer.str().find("Pointer: 0x"));
    auto               object = std::make_shared<int>(1);
    std::ostringstream shared;
    shared << "SharedPointer: " << static_cast<void *>(object.get());
    EXPECT_EQ(shared.str(),
              correlationIdText(CorrelationId(std::shared_ptr<void>(object))));
}

TEST(SqeatCorrelationId, AutoValuesCountUp)
{
    // The counter is process-wide, so the first value seen here is known only to be at least 1.
    // The next is exactly one more, as nothing else draws a value between the two calls.
    const int first  = CorrelationId::AutoValue::next().value;
    const int second = CorrelationId::AutoValue::next().value;
    EXPECT_LE(1, first);
    EXPECT_EQ(first + 1, second);
}

TEST(SqeatCorrelationId, Contracts)
{
    // The earlier handler is kept and put back below, so later tests do not run with the recording
    // one.
    const auto previous = kyrs::Assert::setViolationHandler(&correlationIdRecord);
    correlationIdViolations.clear();
    const CorrelationId unset;
    EXPECT_EQ("", correlationIdText(unset));
    EXPECT_EQ(0u, unset.hash());
    const CorrelationId five(std::int64_t(5));
    EXPECT_EQ(nullptr, five.asPointer());
    EXPECT_EQ(0, five.asAutoValue().value);
    EXPECT_EQ(nullptr, five.asSharedPointer());
    EXPECT_EQ(0, CorrelationId(CorrelationId::AutoValue{1}).asInt64());
    // A read of the right kind adds no entry to the expected list.
    EXPECT_EQ(5, five.asInt64());
    kyrs::Assert::setViolationHandler(previous);
    // The texts must appear in call order: print and hash of the unset id, then the four
    // wrong-kind reads.
    EXPECT_EQ((std::vector<std::string>{
                  "Unknown Correlation ID value type !",
                  "Unknown Correlation ID value type !",
                  "d_variant.is<void*>()", "d_variant.is<AutoValue>()",
                  "d_variant.is<kyr::shared_ptr<void> >()",
                  "d_variant.is<kyrs_Types::Int64>()"}),
              correlationIdViolations);
}

}  // namespace
