#include <nire_aesdecryptbuf2.h>

#include <nire_testcipher.t.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace {

using namespace nire_test;

// The buffer together with the memory stream buffer it reads.
struct OverMemory {
    std::stringbuf       source;
    nire::AesDecryptBuf2 buffer;

    OverMemory(const Bytes &cipher, const epht::EncryptionScheme &scheme)
    : source(std::string(cipher.begin(), cipher.end()), std::ios_base::in)
    , buffer(&source, scheme)
    {
    }
};

struct Handle {
    std::unique_ptr<OverMemory> d_owner;
    nire::AesDecryptBuf2       *operator->() const { return &d_owner->buffer; }
    nire::AesDecryptBuf2       *get() const { return &d_owner->buffer; }
};

Handle openInMemory(const Bytes &cipher, const epht::EncryptionScheme &scheme)
{
    return Handle{std::make_unique<OverMemory>(cipher, scheme)};
}

TEST(AesDecryptBuf2Test, ReadsEveryKindAndSize)
{
    // The CBC single-block contents exercise the probe's retry one block
    // before the end (a memory buffer refuses a seek before its start).
    checkReadsEveryKindAndSize(openInMemory);
}

TEST(AesDecryptBuf2Test, UndecryptableTailGivesSizeMinusOneAndNoContent)
{
    checkUndecryptableTails(openInMemory);
}

TEST(AesDecryptBuf2Test, ShortKeyReadsNothing)
{
    checkShortKeysReadNothing(openInMemory);
}

TEST(AesDecryptBuf2Test, SeeksBlockWiseInTheEcbKinds)
{
    checkSeeking(openInMemory);
}

TEST(AesDecryptBuf2Test, OtherKindsAnswerEverySeekWithMinusOne)
{
    checkOnlyEcbSeeks(openInMemory);
}

}  // namespace
