/*
 * Exercises typed argument lists: which argument feeds which parameter, what a missing argument
 * reads as, and in what order elements are made and destroyed. A test builds a list over an array
 * of datums and, where the values matter, looks at them from a function passed to `apply`. For the
 * order of events a logging parameter type with its own converter writes to one static log, which
 * has to be cleared before each list under test.
 */
#include <zuku_adaptedvaluelist.h>

#include <zuku_reader.h>

#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_scriptvalue.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zukutest {

// A parameter type that logs its conversion and destruction, and fails on
// the argument 'fail'.
struct Probe {
    // Shared by all probes, since a probe dropped during unwinding can no longer be asked; entries
    // stand in the order the events happened.
    static std::vector<std::string> s_log;

    explicit Probe(int index) : d_index(index)
    {
        s_log.push_back("make " + std::to_string(index));
    }
    ~Probe() { s_log.push_back("drop " + std::to_string(d_index)); }

    // Kept from construction so that the drop entry names the same argument as the make entry.
    int d_index;
};

std::vector<std::string> Probe::s_log;

}  // namespace zukutest

namespace zuku {
// Specialized in the library's namespace, so a list with a `Probe` parameter finds this converter
// just as it finds those for the native types.
template <>
struct ArgumentConverter<zukutest::Probe> {
    static zukutest::Probe *convert(void              *storage,
                                    int                index,
                                    const kemd::Datum *argument,
                                    kyrma::Allocator  *allocator)
    {
        // Raises before anything is constructed in `storage`, so a failed probe leaves neither a
        // make nor a drop entry. Any other argument converts, a missing one too.
        if (argument->type() == kemd::Datum::e_STRING
            && argument->theString() == "fail") {
            zukt::ConversionException::raise(nullptr, -1, "probe failed",
                                             allocator);
        }
        return new (storage) zukutest::Probe(index);
    }
};
}  // namespace zuku

namespace {

using zukutest::Probe;
using zuku::AdaptedValueList;
using zuku::TypeList;

// The callers pass literals, which live for the whole program, so a datum that only refers to its
// characters stays valid.
kemd::Datum text(const char *value)
{
    return kemd::Datum::createStringRef(value, int(std::strlen(value)),
                                        nullptr);
}

TEST(AdaptedValueListTest, NumberingSkipsTheInjectedElement)
{
    kemma::LocalSequentialAllocator<1024> arena;
    kemd::ManagedDatum                    result(&arena);
    const kemd::Datum arguments[] = {text("name"), kemd::Datum::createInteger(3),
                                     kemd::Datum::createBoolean(true)};
    // The result slot uses up no argument: the string reads argument 0, the datum argument 1 and
    // the flag argument 2.
    AdaptedValueList<TypeList<kemd::ManagedDatum *, std::string_view,
                              const kemd::Datum &, bool>>
        list(&result, arguments, 3, &arena);
    EXPECT_TRUE(list.k_INJECTS);
    list.apply([&](kemd::ManagedDatum *slot, std::string_view name,
                   const kemd::Datum &value, bool flag) {
        EXPECT_EQ(&result, slot);
        EXPECT_EQ("name", name);
        EXPECT_EQ(arguments[0].theString().data(), name.data())
            << "a string reference points into the argument";
        // The list stores its own copy of the datum, so the words are compared and not the
        // addresses.
        EXPECT_EQ(arguments[1].word(), value.word());
        EXPECT_TRUE(flag);
    });

    zukt::CallContext context(&arena);
    // Starting one datum further on makes the integer 3 argument 0 of this list.
    AdaptedValueList<TypeList<zukt::CallContext *, int>> withContext(
        &context, arguments + 1, 1, &arena);
    withContext.apply([&](zukt::CallContext *given, int value) {
        EXPECT_EQ(&context, given);
        EXPECT_EQ(3, value);
    });

    const kemd::Datum names[] = {text("a"), text("b"), text("c"), text("d")};
    // With no injected first parameter the first constructor argument is a `std::nullptr_t`, which
    // is why a bare nullptr is passed.
    AdaptedValueList<TypeList<std::string_view, std::string_view,
                              std::string_view, std::string_view>>
        four(nullptr, names, 4, &arena);
    EXPECT_FALSE(four.k_INJECTS);
    four.apply([](std::string_view a, std::string_view b, std::string_view c,
                  std::string_view d) {
        EXPECT_EQ("abcd", std::string(a) + std::string(b) + std::string(c)
                              + std::string(d));
    });
}

TEST(AdaptedValueListTest, MissingArgumentsReadUndefined)
{
    kemma::LocalSequentialAllocator<1024> arena;
    const kemd::Datum                     one = kemd::Datum::createInteger(1);
    // The count is 1, so only the first parameter has an argument. The other two read undefined,
    // which becomes an empty optional and the undefined datum itself.
    AdaptedValueList<TypeList<int, std::optional<int>, const kemd::Datum &>>
        list(nullptr, &one, 1, &arena);
    list.apply([](int first, std::optional<int> second,
                  const kemd::Datum &third) {
        EXPECT_EQ(1, first);
        EXPECT_FALSE(second.has_value());
        EXPECT_TRUE(zukt::ScriptValue::isUndefined(third));
    });

    try {
        // A count of 0 hides `one`, so both strings are missing. The error names arguments[0]
        // because the elements convert in order and the first one already fails.
        AdaptedValueList<TypeList<std::string_view, std::string_view>> two(
            nullptr, &one, 0, &arena);
        ADD_FAILURE() << "a missing string converted";
    }
    catch (const zukt::ConversionException &e) {
        EXPECT_EQ("Type Error: expected 'string', but received 'undefined'"
                  " from arguments[0]",
                  e.message());
    }
}

TEST(AdaptedValueListTest, ConvertsInOrderAndUndoesOnFailure)
{
    kemma::LocalSequentialAllocator<1024> arena;
    const kemd::Datum arguments[] = {kemd::Datum::createInteger(0),
                                     kemd::Datum::createInteger(1),
                                     text("fail"),
                                     kemd::Datum::createInteger(3)};
    Probe::s_log.clear();
    {
        // The count of 2 keeps the third probe away from the text "fail" at index 2: it reads
        // undefined and converts.
        AdaptedValueList<TypeList<Probe, Probe, const Probe &>> list(
            nullptr, arguments, 2, &arena);
        EXPECT_EQ((std::vector<std::string>{"make 0", "make 1", "make 2"}),
                  Probe::s_log);
    }
    EXPECT_EQ((std::vector<std::string>{"make 0", "make 1", "make 2",
                                        "drop 2", "drop 1", "drop 0"}),
              Probe::s_log)
        << "elements go from the last to the first";

    Probe::s_log.clear();
    // The list's constructor throws, so its destructor does not run; the drops come from unwinding
    // the elements that were complete.
    EXPECT_THROW((AdaptedValueList<TypeList<Probe, Probe, Probe, Probe>>(
                     nullptr, arguments, 4, &arena)),
                 zukt::ConversionException);
    EXPECT_EQ((std::vector<std::string>{"make 0", "make 1", "drop 1",
                                        "drop 0"}),
              Probe::s_log)
        << "the third failed: nothing after it was made";
}

TEST(AdaptedValueListTest, ReaderElementsNameTheirArgument)
{
    kemma::LocalSequentialAllocator<1024> arena;
    zukt::CallContext                     context(&arena);
    const kemd::Datum arguments[] = {text("x"), kemd::Datum::createInteger(5)};
    // The injected context has no argument number, so the reader, third in the list, belongs to
    // arguments[1].
    AdaptedValueList<TypeList<zukt::CallContext *, std::string_view,
                              zuku::Reader>>
        list(&context, arguments, 2, &arena);
    list.apply([](zukt::CallContext *, std::string_view, zuku::Reader reader) {
        EXPECT_EQ(5, reader.asInt());
        try {
            reader.asString();
            ADD_FAILURE() << "an int read as a string";
        }
        catch (const zukt::ConversionException &e) {
            std::ostringstream printed;
            printed << e;
            EXPECT_NE(std::string::npos,
                      printed.str().find("from: arguments[1]"))
                << printed.str();
        }
    });
}

}  // namespace
