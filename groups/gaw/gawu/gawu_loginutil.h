#ifndef INCLUDED_GAWU_LOGINUTIL
#define INCLUDED_GAWU_LOGINUTIL

// The login helpers of the terminal's sign-on screens, published to
// scripts by the kernel: two credential packers and the flashing pattern.
//
// `prepareLoginCredentials` and `prepareOvalinkCredentials` lay their
// fields into a block of spaces (48 and 70 bytes; layouts below), encrypt
// the block with the RSA public key of the PEM certificate the script
// gives (PKCS #1 v1.5, so every call gives a different text) and return
// the ciphertext as one line of Base64.  Texts are copied as bytes and cut
// to their field, never terminated; numbers contribute their low 8 bits,
// at most 16 of them.  A certificate that holds no readable RSA key, or a
// key too short for the block (the modulus must be at least the block
// plus 11 bytes), fails the call with code 1 "Error in preparing
// credentials".
//
//   login block:    [0,16) text1  [16,32) text2  [32,48) numbers
//   ovalink block:  [0,6) text1   [6,22) text3   [22,38) text4
//                   [38,54) text2 [54,70) numbers
//
// `getPovaFlasher` turns the 16-bit code in the first two bytes of a text
// (little-endian, missing bytes 0) into 96 brightness levels (0, 3 or 6):
// word = code << 16 | check, where check is the CRC-16/CCITT-FALSE of
// 00 00 lo hi 00 00 00 00 XORed with the device constant; the 32 bits of
// the word are sent three times, least significant first, each bit moving
// the level one (0) or two (1) steps on.  The device constant is what the
// receiving device expects: a process-wide setting, 0 until configured
// (0 leaves the check unchanged).  The code and the values derived from it
// are never logged.
//
// Logs to "gawu.terminalutil".  Thread safety: stateless but for the
// device constant (atomic); any thread.
//
//   kemd::ManagedDatum result(allocator);
//   gawu::LoginUtil::prepareLoginCredentials(&result, user, password,
//                                            numbers, certificatePem);
//   std::vector<int> levels = gawu::LoginUtil::getPovaFlasher("4\x12");

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}

namespace gawu {

struct LoginUtil {
    static constexpr int k_LOGIN_BLOCK_SIZE   = 48;
    static constexpr int k_OVALINK_BLOCK_SIZE = 70;
    static constexpr int k_FLASH_LENGTH       = 96;

    // Stores in `*result`, and returns, the Base64 text of the encrypted
    // login block, or the error (see the class comment).
    static kemd::Datum prepareLoginCredentials(
                                      kemd::ManagedDatum           *result,
                                      std::string_view              text1,
                                      std::string_view              text2,
                                      const std::pmr::vector<int>  &numbers,
                                      std::string_view              certificate);

    // The same for the ovalink block (note: `text2` goes last).
    static kemd::Datum prepareOvalinkCredentials(
                                      kemd::ManagedDatum           *result,
                                      std::string_view              text1,
                                      std::string_view              text2,
                                      std::string_view              text3,
                                      std::string_view              text4,
                                      const std::pmr::vector<int>  &numbers,
                                      std::string_view              certificate);

    // The 96 levels of the flashing pattern of `text`'s code.
    static std::vector<int> getPovaFlasher(std::string_view text);

    // The blocks before encryption, for the functions above and tests.
    static std::vector<unsigned char> loginBlock(
                                       std::string_view             text1,
                                       std::string_view             text2,
                                       const std::pmr::vector<int> &numbers);
    static std::vector<unsigned char> ovalinkBlock(
                                       std::string_view             text1,
                                       std::string_view             text2,
                                       std::string_view             text3,
                                       std::string_view             text4,
                                       const std::pmr::vector<int> &numbers);

    // CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF, no reflection,
    // no final XOR) of `length` bytes.
    static std::uint16_t crc16(const unsigned char *bytes, int length);

    // The flash word of the code in `text` (with the device constant).
    static std::uint32_t flashWord(std::string_view text);

    // The device constant XORed into the check value; 0 by default.
    static std::uint16_t deviceConstant();
    static void          setDeviceConstant(std::uint16_t value);

    // Encrypts `block` with the key of `certificate` into `*result` as
    // Base64 (or the error) and returns it.
    static kemd::Datum encryptCredentials(
                                   kemd::ManagedDatum                *result,
                                   const std::vector<unsigned char>  &block,
                                   std::string_view                   certificate);
};

}  // namespace gawu

#endif
