/*
 * Checks the unknown defaults, field-by-field equality, and that assignment and `swap` transfer
 * values without changing a frame's allocator. `fullFrame` supplies a frame with every field set,
 * and test allocators show where the strings live.
 */
#include <kofst_stackframe.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(StackFrameTest, DefaultsAreUnknown)
{
    kyrma::TestAllocator ta;
    kofst::StackFrame    frame(&ta);
    EXPECT_EQ(nullptr, frame.address());
    EXPECT_EQ(-1, frame.lineNumber());
    EXPECT_EQ(~std::uintptr_t(0), frame.symbolOffset());
    EXPECT_FALSE(frame.isAddressKnown() || frame.isModuleFileNameKnown() ||
                 frame.isLineNumberKnown() || frame.isRawSymbolNameKnown() ||
                 frame.isSymbolOffsetKnown() || frame.isSourceFileNameKnown() ||
                 frame.isSymbolNameKnown());
    // Known line numbers start at 1, so 0 is as unknown as the default -1.
    frame.setLineNumber(0);
    EXPECT_FALSE(frame.isLineNumberKnown());
    // Offset 0 is a real value, the start of a symbol; only the all-ones default means unknown.
    frame.setSymbolOffset(0);
    EXPECT_TRUE(frame.isSymbolOffsetKnown());
    EXPECT_EQ(&ta, frame.resource());
}

// The single named result can be built directly in the caller's object, keeping `allocator`; a
// plain one-argument copy would draw from the default allocator instead.
kofst::StackFrame fullFrame(kyrma::Allocator *allocator)
{
    kofst::StackFrame frame(allocator);
    frame.setAddress(reinterpret_cast<const void *>(0x7f0012345678ULL));
    frame.setModuleFileName("/usr/lib/a-module-name-long-enough-to-leave-sso.so");
    frame.setLineNumber(12);
    frame.setRawSymbolName("_ZN3foo3barEv_long_enough_to_leave_the_small_buffer");
    frame.setSymbolOffset(0x1234);
    frame.setSourceFileName("/src/foo.cpp");
    frame.setSymbolName("foo::bar()");
    return frame;
}

TEST(StackFrameTest, EqualityCoversEveryField)
{
    kyrma::TestAllocator ta;
    const kofst::StackFrame base = fullFrame(&ta);
    const std::function<void(kofst::StackFrame *)> changes[] = {
        [](kofst::StackFrame *f) { f->setAddress(nullptr); },
        [](kofst::StackFrame *f) { f->setModuleFileName("x"); },
        [](kofst::StackFrame *f) { f->setLineNumber(13); },
        [](kofst::StackFrame *f) { f->setRawSymbolName("x"); },
        [](kofst::StackFrame *f) { f->setSymbolOffset(1); },
        [](kofst::StackFrame *f) { f->setSourceFileName("x"); },
        [](kofst::StackFrame *f) { f->setSymbolName("x"); },
    };
    int index = 0;
    for (const auto &change : changes) {
        kofst::StackFrame copy(base, &ta);
        EXPECT_TRUE(copy == base) << index;
        change(&copy);
        EXPECT_FALSE(copy == base) << "field " << index;
        ++index;
    }
}

TEST(StackFrameTest, CopyAssignmentAndSwapKeepTheirAllocators)
{
    kyrma::TestAllocator a;
    kyrma::TestAllocator b;
    kofst::StackFrame    source = fullFrame(&a);
    kofst::StackFrame    target(&b);

    target = source;
    EXPECT_TRUE(target == source);
    EXPECT_EQ(&b, target.resource());
    // The module and raw names are too long for a small buffer, so the copy must hold blocks from
    // `b`.
    EXPECT_LT(0, b.numBlocksInUse());

    // Assigning an equal value allocates nothing.
    const auto before = b.numAllocations();
    target            = source;
    EXPECT_EQ(before, b.numAllocations());

    kofst::StackFrame other(&b);
    other.setLineNumber(5);
    source.swap(other);  // different allocators: values move, allocators stay
    EXPECT_EQ(5, source.lineNumber());
    EXPECT_EQ(&a, source.resource());
    // `other` now holds what `source` held, which `target` copied earlier.
    EXPECT_TRUE(other == target);
    EXPECT_EQ(&b, other.resource());
}

}  // namespace
