#ifndef INCLUDED_NYQT_VALUECHOICE
#define INCLUDED_NYQT_VALUECHOICE

// The fifteen selections shared by the recorded value `nyqt::Value` and its
// writer-side twin `nyqt::NamedValue`: the scalars, texts, dates and times
// with offsets, the error, and the two recursive lists, an object of
// MEMBERs (arguments, by cookie or by name) and an array of the value type
// itself.  The selection table (id, name, name length, annotation,
// formatting mode) is the same for both.
//
// A choice (corvane_choice.h): at most one selection (-1: none); making a
// selection destroys the previous one and default-constructs the new one
// (making the current one again resets it); `makeSelection(-1)` clears the
// value and returns 0; an unknown id returns -1 and changes nothing.
// Allocator-aware: texts and lists use the value's allocator.
// Thread safety: a value; one thread at a time per object.
//
//   value.makeObject().emplace_back();   // one member
//   value.makeString("text");            // replaces the object

#include <nyqt_error.h>

#include <corvane_choice.h>

#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_timetz.h>

#include <kofber_memberinfo.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace nyqt {

struct ValueChoiceUtil {
    static constexpr int k_NUM_SELECTIONS = 15;

    // The selections, in id order.
    static const kofber::MemberInfo k_SELECTION_INFO[k_NUM_SELECTIONS];
};

template <class DERIVED, class MEMBER>
class ValueChoice : public corvane::Choice<DERIVED,
                                   int,
                                   bool,
                                   std::pmr::string,
                                   double,
                                   kemt::DateTz,
                                   kemt::TimeTz,
                                   kemt::DatetimeTz,
                                   std::int64_t,
                                   std::int64_t,
                                   std::pmr::string,
                                   Error,
                                   std::pmr::string,
                                   std::pmr::string,
                                   std::pmr::vector<MEMBER>,
                                   std::pmr::vector<DERIVED>> {
    typedef corvane::Choice<DERIVED,
                            int,
                            bool,
                            std::pmr::string,
                            double,
                            kemt::DateTz,
                            kemt::TimeTz,
                            kemt::DatetimeTz,
                            std::int64_t,
                            std::int64_t,
                            std::pmr::string,
                            Error,
                            std::pmr::string,
                            std::pmr::string,
                            std::pmr::vector<MEMBER>,
                            std::pmr::vector<DERIVED>>
        Base;

  public:
    typedef std::pmr::vector<MEMBER>  Members;
    typedef std::pmr::vector<DERIVED> Elements;

    static constexpr const kofber::MemberInfo *k_SELECTION_INFO =
                                             ValueChoiceUtil::k_SELECTION_INFO;

    enum {
        e_SELECTION_ID_UNDEFINED = -1,
        e_SELECTION_ID_INTEGER = 0,
        e_SELECTION_ID_BOOLEAN = 1,
        e_SELECTION_ID_STRING = 2,
        e_SELECTION_ID_REAL = 3,
        e_SELECTION_ID_DATE = 4,
        e_SELECTION_ID_TIME = 5,
        e_SELECTION_ID_DATETIME = 6,
        e_SELECTION_ID_DATETIME_INTERVAL = 7,
        e_SELECTION_ID_INTEGER64 = 8,
        e_SELECTION_ID_DECIMAL64 = 9,
        e_SELECTION_ID_ERROR = 10,
        e_SELECTION_ID_BINARY = 11,
        e_SELECTION_ID_UDT = 12,
        e_SELECTION_ID_OBJECT = 13,
        e_SELECTION_ID_ARRAY = 14
    };

    // No selection, or a copy of `original`, in the allocator given (the
    // default one when none is).
    using Base::Base;

    // Makes the selection `id` at its default and returns 0; -1 clears the
    // value and returns 0; any other id returns -1 and changes nothing.
    int makeSelection(int id)
    {
        if (id == e_SELECTION_ID_UNDEFINED) {
            this->reset();
            return 0;
        }
        return Base::makeSelection(id);
    }
    using Base::makeSelection;

    // Destroys the current selection (or resets it, when it is the named
    // one) and makes the named one, at its default or from `value`;
    // returns it.
    int &makeInteger() { return this->template make<0>(); }
    int &makeInteger(int value) { return this->template make<0>(value); }
    bool &makeBoolean() { return this->template make<1>(); }
    bool &makeBoolean(bool value) { return this->template make<1>(value); }
    std::pmr::string &makeString() { return this->template make<2>(); }
    std::pmr::string &makeString(std::string_view value)
    {
        return this->template make<2>(value);
    }
    double &makeReal() { return this->template make<3>(); }
    double &makeReal(double value) { return this->template make<3>(value); }
    kemt::DateTz &makeDate() { return this->template make<4>(); }
    kemt::DateTz &makeDate(const kemt::DateTz &value)
    {
        return this->template make<4>(value);
    }
    kemt::TimeTz &makeTime() { return this->template make<5>(); }
    kemt::TimeTz &makeTime(const kemt::TimeTz &value)
    {
        return this->template make<5>(value);
    }
    kemt::DatetimeTz &makeDatetime() { return this->template make<6>(); }
    kemt::DatetimeTz &makeDatetime(const kemt::DatetimeTz &value)
    {
        return this->template make<6>(value);
    }
    std::int64_t &makeDatetimeInterval() { return this->template make<7>(); }
    std::int64_t &makeDatetimeInterval(std::int64_t value) { return this->template make<7>(value); }
    std::int64_t &makeInteger64() { return this->template make<8>(); }
    std::int64_t &makeInteger64(std::int64_t value) { return this->template make<8>(value); }
    std::pmr::string &makeDecimal64() { return this->template make<9>(); }
    std::pmr::string &makeDecimal64(std::string_view value)
    {
        return this->template make<9>(value);
    }
    Error &makeError() { return this->template make<10>(); }
    Error &makeError(const Error &value)
    {
        return this->template make<10>(value);
    }
    std::pmr::string &makeBinary() { return this->template make<11>(); }
    std::pmr::string &makeBinary(std::string_view value)
    {
        return this->template make<11>(value);
    }
    std::pmr::string &makeUdt() { return this->template make<12>(); }
    std::pmr::string &makeUdt(std::string_view value)
    {
        return this->template make<12>(value);
    }
    Members &makeObject() { return this->template make<13>(); }
    Members &makeObject(const Members &value)
    {
        return this->template make<13>(value);
    }
    Elements &makeArray() { return this->template make<14>(); }
    Elements &makeArray(const Elements &value)
    {
        return this->template make<14>(value);
    }

    // The current selection.  Requires: it is the named one.
    int &integer() { return this->template selection<0>(); }
    const int &integer() const
    {
        return this->template selection<0>();
    }
    bool &boolean() { return this->template selection<1>(); }
    const bool &boolean() const
    {
        return this->template selection<1>();
    }
    std::pmr::string &string() { return this->template selection<2>(); }
    const std::pmr::string &string() const
    {
        return this->template selection<2>();
    }
    double &real() { return this->template selection<3>(); }
    const double &real() const
    {
        return this->template selection<3>();
    }
    kemt::DateTz &date() { return this->template selection<4>(); }
    const kemt::DateTz &date() const
    {
        return this->template selection<4>();
    }
    kemt::TimeTz &time() { return this->template selection<5>(); }
    const kemt::TimeTz &time() const
    {
        return this->template selection<5>();
    }
    kemt::DatetimeTz &datetime() { return this->template selection<6>(); }
    const kemt::DatetimeTz &datetime() const
    {
        return this->template selection<6>();
    }
    std::int64_t &datetimeInterval() { return this->template selection<7>(); }
    const std::int64_t &datetimeInterval() const
    {
        return this->template selection<7>();
    }
    std::int64_t &integer64() { return this->template selection<8>(); }
    const std::int64_t &integer64() const
    {
        return this->template selection<8>();
    }
    std::pmr::string &decimal64() { return this->template selection<9>(); }
    const std::pmr::string &decimal64() const
    {
        return this->template selection<9>();
    }
    Error &error() { return this->template selection<10>(); }
    const Error &error() const
    {
        return this->template selection<10>();
    }
    std::pmr::string &binary() { return this->template selection<11>(); }
    const std::pmr::string &binary() const
    {
        return this->template selection<11>();
    }
    std::pmr::string &udt() { return this->template selection<12>(); }
    const std::pmr::string &udt() const
    {
        return this->template selection<12>();
    }
    Members &object() { return this->template selection<13>(); }
    const Members &object() const
    {
        return this->template selection<13>();
    }
    Elements &array() { return this->template selection<14>(); }
    const Elements &array() const
    {
        return this->template selection<14>();
    }
};

}  // namespace nyqt

#endif
