/*
 * Keeps a caller's key in one variant and builds checked reads, hashing, printing and equality on
 * it. The variant's index is the kind, which steers hash, print and operator==, while the readers
 * ask the variant directly. A wrong-kind read, or hashing or printing an unset id, goes to the
 * contract handler first and then, if that returns, yields a fixed fallback. The only mutable
 * state shared between ids is the atomic counter behind AutoValue::next.
 */
#include <sqeat_correlationid.h>

#include <kyrs_assert.h>

#include <atomic>
#include <ostream>

namespace sqeat {
namespace {

std::atomic<int> correlationIdCounter{0};

void correlationIdViolation(const char *text, int line)
{
    kyrs::Assert::invokeViolationHandler(text, __FILE_NAME__, line);
}

}  // namespace

CorrelationId::AutoValue CorrelationId::AutoValue::next()
{
    // fetch_add gives the count before the addition, so 1 is added again: the first call reads 0
    // and returns 1. Being one atomic step, it cannot hand two threads the same count.
    return AutoValue{correlationIdCounter.fetch_add(1) + 1};
}

CorrelationId::CorrelationId(std::int64_t handle)
: d_variant(handle)
{
}

CorrelationId::CorrelationId(void *pointer)
: d_variant(pointer)
{
}

CorrelationId::CorrelationId(std::shared_ptr<void> object)
: d_variant(std::move(object))
{
}

CorrelationId::CorrelationId(AutoValue value)
: d_variant(value)
{
}

std::int64_t CorrelationId::asInt64() const
{
    if (const auto *v = std::get_if<std::int64_t>(&d_variant)) {
        return *v;
    }
    // The handler may return, as the one in the tests does, so a fallback value must follow.
    correlationIdViolation("d_variant.is<kyrs_Types::Int64>()", __LINE__);
    return 0;
}

void *CorrelationId::asPointer() const
{
    if (const auto *v = std::get_if<void *>(&d_variant)) {
        return *v;
    }
    correlationIdViolation("d_variant.is<void*>()", __LINE__);
    return nullptr;
}

const std::shared_ptr<void> &CorrelationId::asSharedPointer() const
{
    if (const auto *v = std::get_if<std::shared_ptr<void>>(&d_variant)) {
        return *v;
    }
    correlationIdViolation("d_variant.is<kyr::shared_ptr<void> >()", __LINE__);
    // The result is a reference, so the empty pointer needs static storage; a local one would
    // dangle.
    static const std::shared_ptr<void> k_EMPTY;
    return k_EMPTY;
}

CorrelationId::AutoValue CorrelationId::asAutoValue() const
{
    if (const auto *v = std::get_if<AutoValue>(&d_variant)) {
        return *v;
    }
    correlationIdViolation("d_variant.is<AutoValue>()", __LINE__);
    return AutoValue{0};
}

std::size_t CorrelationId::hash() const
{
    // kind() is the variant's index cast to Kind, so the enumerators must keep the order of the
    // variant's alternatives.
    switch (kind()) {
      case e_INT64:
        // The narrowing drops the high half: 0x0123456789ABCDEF hashes to 0x89ABCDEF.
        return std::uint32_t(std::get<std::int64_t>(d_variant));
      case e_POINTER:
        return std::size_t(std::uintptr_t(std::get<void *>(d_variant)));
      case e_SHARED_POINTER:
        return std::size_t(std::uintptr_t(
            std::get<std::shared_ptr<void>>(d_variant).get()));
      case e_AUTO_VALUE:
        return std::uint32_t(std::get<AutoValue>(d_variant).value);
      default:
        correlationIdViolation("Unknown Correlation ID value type !",
                               __LINE__);
        return 0;
    }
}

std::ostream &CorrelationId::print(std::ostream &stream) const
{
    switch (kind()) {
      case e_INT64:
        return stream << "Handle: " << std::get<std::int64_t>(d_variant);
      case e_POINTER:
        return stream << "Pointer: " << std::get<void *>(d_variant);
      case e_SHARED_POINTER:
        return stream << "SharedPointer: "
                      << std::get<std::shared_ptr<void>>(d_variant).get();
      case e_AUTO_VALUE:
        return stream << "AutoValue: " << std::get<AutoValue>(d_variant).value;
      default:
        correlationIdViolation("Unknown Correlation ID value type !",
                               __LINE__);
        return stream;
    }
}

bool operator==(const CorrelationId &lhs, const CorrelationId &rhs)
{
    // Integer 5 and AutoValue 5 share a hash, so this test is what keeps them apart as map keys.
    if (lhs.kind() != rhs.kind()) {
        return false;
    }
    // Ownership plays no part: two shared pointers to one address are equal, and hash() uses that
    // same address, so equal ids hash alike.
    if (CorrelationId::e_SHARED_POINTER == lhs.kind()) {
        return std::get<std::shared_ptr<void>>(lhs.d_variant).get() ==
               std::get<std::shared_ptr<void>>(rhs.d_variant).get();
    }
    // Two unset ids also get here and are equal, since monostate values compare equal.
    return lhs.d_variant == rhs.d_variant;
}

std::ostream &operator<<(std::ostream &stream, const CorrelationId &id)
{
    return id.print(stream);
}

}  // namespace sqeat
