#include <gawu_loginutil.h>

#include <gaxa_base64util.h>

#include <nire_rsautil.h>

#include <zuku_callutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>

namespace gawu {
namespace {

KIVL_LOG_SET_CATEGORY("gawu.terminalutil");

const char k_PREPARE_ERROR[] = "Error in preparing credentials";
const unsigned char k_BLANK  = 0x20;
const int k_FIELD            = 16;
const int k_WORD_BITS        = 32;

std::atomic<std::uint16_t> s_deviceConstant{0};

// Copies at most `width` bytes of `text` to `field`; the rest stays blank.
void putText(unsigned char *field, std::string_view text, int width)
{
    const std::size_t n = std::min<std::size_t>(text.size(), std::size_t(width));
    std::memcpy(field, text.data(), n);
}

// The low 8 bits of the first 16 numbers.
void putNumbers(unsigned char *field, const std::pmr::vector<int> &numbers)
{
    const std::size_t n = std::min<std::size_t>(numbers.size(), k_FIELD);
    for (std::size_t i = 0; i < n; ++i) {
        field[i] = static_cast<unsigned char>(numbers[i] & 0xFF);
    }
}

// The standard table of the polynomial 0x1021, most significant bit first.
const std::array<std::uint16_t, 256> &crcTable()
{
    static const std::array<std::uint16_t, 256> k_TABLE = [] {
        std::array<std::uint16_t, 256> table{};
        for (int i = 0; i < 256; ++i) {
            std::uint16_t crc = std::uint16_t(i << 8);
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021)
                                     : std::uint16_t(crc << 1);
            }
            table[std::size_t(i)] = crc;
        }
        return table;
    }();
    return k_TABLE;
}

}  // close unnamed namespace

std::vector<unsigned char> LoginUtil::loginBlock(
                                       std::string_view             text1,
                                       std::string_view             text2,
                                       const std::pmr::vector<int> &numbers)
{
    std::vector<unsigned char> block(k_LOGIN_BLOCK_SIZE, k_BLANK);
    putText(&block[0], text1, k_FIELD);
    putText(&block[16], text2, k_FIELD);
    putNumbers(&block[32], numbers);
    return block;
}

std::vector<unsigned char> LoginUtil::ovalinkBlock(
                                       std::string_view             text1,
                                       std::string_view             text2,
                                       std::string_view             text3,
                                       std::string_view             text4,
                                       const std::pmr::vector<int> &numbers)
{
    std::vector<unsigned char> block(k_OVALINK_BLOCK_SIZE, k_BLANK);
    putText(&block[0], text1, 6);
    putText(&block[6], text3, k_FIELD);
    putText(&block[22], text4, k_FIELD);
    putText(&block[38], text2, k_FIELD);
    putNumbers(&block[54], numbers);
    return block;
}

kemd::Datum LoginUtil::encryptCredentials(
                                   kemd::ManagedDatum               *result,
                                   const std::vector<unsigned char> &block,
                                   std::string_view                  certificate)
{
    std::shared_ptr<EVP_PKEY> key;
    if (0 != nire::RsaUtil::loadPublicKey(&key, certificate.data(),
                                          int(certificate.size()))) {
        zuku::CallUtil::setUnspecifiedError(result, k_PREPARE_ERROR);
        return result->datum();                                       // RETURN
    }
    // The ciphertext is exactly one modulus long.
    std::vector<unsigned char> cipher(std::size_t(EVP_PKEY_get_size(key.get())));
    const int length = nire::RsaUtil::publicEncrypt(cipher.data(), block.data(),
                                                    int(block.size()), key);
    if (length < 0) {
        zuku::CallUtil::setUnspecifiedError(result, k_PREPARE_ERROR);
        return result->datum();                                       // RETURN
    }
    return gaxa::Base64Util::encode(
        result, std::string_view(reinterpret_cast<const char *>(cipher.data()),
                                 std::size_t(length)));
}

kemd::Datum LoginUtil::prepareLoginCredentials(
                                      kemd::ManagedDatum          *result,
                                      std::string_view             text1,
                                      std::string_view             text2,
                                      const std::pmr::vector<int> &numbers,
                                      std::string_view             certificate)
{
    return encryptCredentials(result, loginBlock(text1, text2, numbers),
                              certificate);
}

kemd::Datum LoginUtil::prepareOvalinkCredentials(
                                      kemd::ManagedDatum          *result,
                                      std::string_view             text1,
                                      std::string_view             text2,
                                      std::string_view             text3,
                                      std::string_view             text4,
                                      const std::pmr::vector<int> &numbers,
                                      std::string_view             certificate)
{
    return encryptCredentials(
        result, ovalinkBlock(text1, text2, text3, text4, numbers), certificate);
}

std::uint16_t LoginUtil::crc16(const unsigned char *bytes, int length)
{
    const std::array<std::uint16_t, 256> &table = crcTable();
    std::uint16_t                         crc   = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        crc = std::uint16_t((crc << 8) ^ table[((crc >> 8) ^ bytes[i]) & 0xFF]);
    }
    return crc;
}

std::uint32_t LoginUtil::flashWord(std::string_view text)
{
    const unsigned lo = text.size() > 0 ? static_cast<unsigned char>(text[0]) : 0;
    const unsigned hi = text.size() > 1 ? static_cast<unsigned char>(text[1]) : 0;
    const std::uint32_t code = lo | (hi << 8);
    // (code << 16) in little-endian order, then four zero bytes.
    const unsigned char message[8] = {0, 0, static_cast<unsigned char>(lo),
                                      static_cast<unsigned char>(hi),
                                      0, 0, 0, 0};
    const std::uint16_t check = crc16(message, 8) ^ deviceConstant();
    return code << 16 | check;
}

std::vector<int> LoginUtil::getPovaFlasher(std::string_view text)
{
    // The code and everything derived from it open the door: only the
    // shape of the computation is logged.
    KIVL_LOGF_DEBUG("**********************************> scode_hi : 0");
    KIVL_LOGF_DEBUG("**********************************> num bits : %d",
                    k_WORD_BITS);
    const std::uint32_t word = flashWord(text);
    std::vector<int>    levels;
    levels.reserve(k_FLASH_LENGTH);
    int state = 0;
    for (int i = 0; i < k_FLASH_LENGTH; ++i) {
        const int bit = int((word >> (i % k_WORD_BITS)) & 1u);
        state         = (bit + state + 1) % 3;
        levels.push_back(3 * state);
    }
    return levels;
}

std::uint16_t LoginUtil::deviceConstant()
{
    return s_deviceConstant.load(std::memory_order_relaxed);
}

void LoginUtil::setDeviceConstant(std::uint16_t value)
{
    s_deviceConstant.store(value, std::memory_order_relaxed);
}

}  // namespace gawu
