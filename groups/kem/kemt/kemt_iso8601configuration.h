#ifndef INCLUDED_KEMT_ISO8601CONFIGURATION
#define INCLUDED_KEMT_ISO8601CONFIGURATION

// How `kemt::Iso8601Util` writes ISO 8601 text: the number of fraction
// digits of a second (0 to 6), the decimal sign ('.' or ','), the zone
// designator with or without its colon (+hh:mm or +hhmm), and "Z" or
// +00:00 for a zero offset.  One 32-bit word of flags, whose value is part
// of outside contracts (callers pass literal words such as 35: three
// digits and "Z"):
//   bits 0..2  fraction digits (0..6);
//   bit 3 (8)  omit the colon of the zone designator;
//   bit 4 (16) use ',' as the decimal sign;
//   bit 5 (32) write "Z" for a zero offset.
//
// A plain value; any thread may use its own copies.
//
//   kemt::Iso8601Configuration config;
//   config.setFractionalSecondPrecision(3);
//   config.setUseZAbbreviationForUtc(true);      // config.flags() == 35

#include <cstdint>

namespace kemt {

class Iso8601Configuration {
  public:
    static constexpr std::uint32_t k_PRECISION_MASK = 0x07;
    static constexpr std::uint32_t k_OMIT_COLON     = 0x08;
    static constexpr std::uint32_t k_USE_COMMA      = 0x10;
    static constexpr std::uint32_t k_USE_Z_FOR_UTC  = 0x20;

    // Precision 0, '.', +hh:mm, +00:00 for a zero offset.
    constexpr Iso8601Configuration() noexcept : d_flags(0) {}

    // The configuration whose word is `flags`.
    constexpr explicit Iso8601Configuration(std::uint32_t flags) noexcept
    : d_flags(flags)
    {
    }

    // Sets the number of fraction digits; requires 0 <= `precision` <= 6.
    void setFractionalSecondPrecision(int precision) noexcept
    {
        d_flags = (d_flags & ~k_PRECISION_MASK)
                | (std::uint32_t(precision) & k_PRECISION_MASK);
    }

    void setOmitColonInZoneDesignator(bool value) noexcept
    {
        setFlag(k_OMIT_COLON, value);
    }

    void setUseCommaForDecimalSign(bool value) noexcept
    {
        setFlag(k_USE_COMMA, value);
    }

    void setUseZAbbreviationForUtc(bool value) noexcept
    {
        setFlag(k_USE_Z_FOR_UTC, value);
    }

    constexpr int fractionalSecondPrecision() const noexcept
    {
        return int(d_flags & k_PRECISION_MASK);
    }

    constexpr bool omitColonInZoneDesignator() const noexcept
    {
        return d_flags & k_OMIT_COLON;
    }

    constexpr bool useCommaForDecimalSign() const noexcept
    {
        return d_flags & k_USE_COMMA;
    }

    constexpr bool useZAbbreviationForUtc() const noexcept
    {
        return d_flags & k_USE_Z_FOR_UTC;
    }

    // The whole word.
    constexpr std::uint32_t flags() const noexcept { return d_flags; }

    friend constexpr bool operator==(const Iso8601Configuration &,
                                     const Iso8601Configuration &) = default;

  private:
    void setFlag(std::uint32_t flag, bool value) noexcept
    {
        d_flags = value ? d_flags | flag : d_flags & ~flag;
    }

    std::uint32_t d_flags;
};

}  // namespace kemt

#endif
