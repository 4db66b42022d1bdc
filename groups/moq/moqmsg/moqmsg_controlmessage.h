/*
 * Models each kind of session message as a value class and carries one of them at a time in a
 * choice. A sender picks a selection with a make method and fills the object it gets back through
 * reference accessors; a receiver asks which selection is set and then reads through the const
 * accessors. A sequence with attributes describes itself twice, by numbered ids with an info table
 * and by a tie method that lists its fields, and both must keep the same order. Message kinds that
 * are alike or differ in one attribute share a template with an integer parameter. The accessors
 * pass values in and out unchecked, so ranges and consistency are the caller's concern.
 */
#ifndef INCLUDED_MOQMSG_CONTROLMESSAGE
#define INCLUDED_MOQMSG_CONTROLMESSAGE

// The control messages of a data-model session: the handshake's feature
// list, model-name registration, subscription requests and their answers,
// recap requests, model events, error reports, the request to stop a
// session and the commands that tune a publisher.  `ControlMessage` is the
// choice of all of them (selection id -1: undefined); every other type is
// a sequence of attributes with ids 0, 1, ... in declaration order, whose
// table (`k_ATTRIBUTE_INFO`) gives each attribute its wire name and its
// formatting mode.  The types answer the codec type protocol of
// kofber_codectype.h, which is how the BER coder reads and fills them, and
// print in the bracketed form of the message-bus types they share their
// base with (kofgen_sequence.h): `print(stream, 0, -1)` gives one line,
// for example [ unsubscribe = [ subscriptionId = 42 ] ].
//
// Defaults worth knowing: an `Error` is retryable, the two throttle
// watermarks of a `ModelNameRegistration` are -1, nullable attributes are
// null, enumerations take their value 0.
//
// Allocators: a value keeps the allocator given at construction (null: the
// process default) for all its strings and arrays.
// Thread safety: values belong to one thread at a time.
//
//   moqmsg::ControlMessage message;
//   message.makeUnsubscribe().subscriptionId() = 42;
//   message.print(std::cout, 0, -1);

#include <kofgen_choice.h>
#include <kofgen_enumeration.h>
#include <kofgen_messageutil.h>
#include <kofgen_sequence.h>

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace moqmsg {

using kofgen::Choice;
using kofgen::Sequence;
using TypeUtil = kofgen::MessageUtil;


// The code of an `Error`.
struct ErrorCode : kofgen::Enumeration<ErrorCode> {
    // A plain enum inside a struct: the enumerators are reached as ErrorCode::e_UNKNOWN and
    // convert to int implicitly. The values run from 0 without a gap, and 0 is what a fresh Error
    // holds.
    enum Value {
        e_UNKNOWN = 0,
        e_UNKNOWN_SUBSCRIBER = 1,
        e_UNKNOWN_REQUEST_ID = 2,
        e_UNSUPPORTED_MODEL = 3
    };
    // Sizes the table below. Nothing derives it from the enum, so a new enumerator needs this
    // number raised and a row added. With values 0 to 3 the count is 3 + 1 = 4.
    static constexpr int            k_NUM_ENUMERATORS = 4;
    static const kofber::MemberInfo k_ENUMERATOR_INFO[k_NUM_ENUMERATORS];

    // Writes the name of `value`, "(* UNKNOWN *)" outside the table.
    static std::ostream &print(std::ostream &stream, Value value);
};

// Sits in the enum's own namespace so that argument-dependent lookup finds it for a bare Value.
// Without this overload the unscoped enum would convert to int, and e_UNSUPPORTED_MODEL would
// print as 3.
std::ostream &operator<<(std::ostream &stream, ErrorCode::Value value);

// The status of a `ResolveResponse`.
struct ResolveStatus : kofgen::Enumeration<ResolveStatus> {
    // Success is 0, so a fresh ResolveResponse reads as successful; whoever reports a failure has
    // to set one of the other two values. Whether a retry makes sense is part of the code here,
    // while Error keeps it in a separate flag.
    enum Value {
        e_SUCCESS = 0,
        e_ERROR_RETRYABLE = 1,
        e_ERROR_NON_RETRYABLE = 2
    };
    static constexpr int            k_NUM_ENUMERATORS = 3;
    static const kofber::MemberInfo k_ENUMERATOR_INFO[k_NUM_ENUMERATORS];

    // Writes the name of `value`, "(* UNKNOWN *)" outside the table.
    static std::ostream &print(std::ostream &stream, Value value);
};

std::ostream &operator<<(std::ostream &stream, ResolveStatus::Value value);

// The code of a `ModelEvent`.
struct ModelEventCode : kofgen::Enumeration<ModelEventCode> {
    // The zero value is a real condition, not an unknown entry as in ErrorCode. A ModelEvent whose
    // code was not set therefore looks the same as one that reports e_BAD_MODELNAME.
    enum Value {
        e_BAD_MODELNAME = 0,
        e_PUBLISHER_NOT_FOUND = 1,
        e_PUBLISHER_LOST = 2,
        e_PUBLISHER_CHANGED = 3
    };
    static constexpr int            k_NUM_ENUMERATORS = 4;
    static const kofber::MemberInfo k_ENUMERATOR_INFO[k_NUM_ENUMERATORS];

    // Writes the name of `value`, "(* UNKNOWN *)" outside the table.
    static std::ostream &print(std::ostream &stream, Value value);
};

std::ostream &operator<<(std::ostream &stream, ModelEventCode::Value value);

// One name-value pair of a model.
class Tag : public Sequence<Tag> {
  public:
    // Ids double as positions: id 0 is row 0 of the info table and element 0 of the tuple from
    // tie(). Reordering just one of the three places would pair a wire name with the wrong field.
    enum {
        e_ATTRIBUTE_ID_NAME = 0,
        e_ATTRIBUTE_ID_VALUE = 1
    };
    // Must match the ids above, the table rows and the elements in tie(). One more attribute here
    // would take id 2 and raise this number to 3.
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    // Only declared here: a static array of a non-template class needs exactly one definition in
    // one source file, with this same bound.
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Takes the class's own name, so a class copied as a starting point needs this argument
    // changed as well as the one given to the Sequence base.
    KOFGEN_SEQUENCE(Tag)

    std::pmr::string &name() { return d_name; }
    // The non-const accessor hands out a reference into the object, and assigning through it is
    // how the field is set. The reference is valid no longer than the object.
    std::pmr::string &value() { return d_value; }
    const std::pmr::string &name() const { return d_name; }
    const std::pmr::string &value() const { return d_value; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        // SELF is deduced as Tag or const Tag, so one function yields either writable or read-only
        // references. No string is copied, which means the tuple must not outlive s.
        return std::tie(s.d_name, s.d_value);
    }

  private:
    // The base class is constructed before the members, so allocator() can already answer when
    // this initializer runs. Without the argument the string would take its memory from the
    // default resource.
    std::pmr::string d_name{allocator()};
    std::pmr::string d_value{allocator()};
};

// The tags of a model.
class Tags : public Sequence<Tags> {
  public:
    enum {
        e_ATTRIBUTE_ID_TAGS = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(Tags)

    std::pmr::vector<Tag> &tags() { return d_tags; }
    const std::pmr::vector<Tag> &tags() const { return d_tags; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        // With one argument std::tie still gives a tuple, of one element, so code that walks the
        // attributes can treat this class like those with several.
        return std::tie(s.d_tags);
    }

  private:
    // The tags are stored by value in a growing array: adding one can move the others and
    // invalidates references taken to them before.
    std::pmr::vector<Tag> d_tags{allocator()};
};

// A data model: its name and its tags.
class Model : public Sequence<Model> {
  public:
    enum {
        e_ATTRIBUTE_ID_MODEL_NAME = 0,
        e_ATTRIBUTE_ID_TAGS = 1
    };
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(Model)

    std::pmr::string &modelName() { return d_modelName; }
    // Returns the wrapper and not the array, so the first tag of a model is
    // model.tags().tags()[0]. The array starts empty; test its size before indexing.
    Tags &tags() { return d_tags; }
    const std::pmr::string &modelName() const { return d_modelName; }
    const Tags &tags() const { return d_tags; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_modelName, s.d_tags);
    }

  private:
    std::pmr::string d_modelName{allocator()};
    // Hands the allocator on to the nested sequence, which passes it to its own array. Left out,
    // one Model would be split over two memory resources whenever a non-default allocator was
    // given.
    Tags d_tags{allocator()};
};

// The field names of a subscription.
class FieldList : public Sequence<FieldList> {
  public:
    enum {
        e_ATTRIBUTE_ID_FIELDS = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(FieldList)

    std::pmr::vector<std::pmr::string> &fields() { return d_fields; }
    const std::pmr::vector<std::pmr::string> &fields() const { return d_fields; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_fields);
    }

  private:
    // A vector with a polymorphic allocator constructs its strings with that same allocator, so
    // names added with emplace_back() land in the same memory resource without further code.
    std::pmr::vector<std::pmr::string> d_fields{allocator()};
};

// A field name and the id it travels under.
class FieldMapping : public Sequence<FieldMapping> {
  public:
    enum {
        e_ATTRIBUTE_ID_NAME = 0,
        // The position of the attribute called id, not an id that travels. It stays 1 whatever
        // number id() holds.
        e_ATTRIBUTE_ID_ID = 1
    };
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(FieldMapping)

    std::pmr::string &name() { return d_name; }
    std::uint32_t &id() { return d_id; }
    const std::pmr::string &name() const { return d_name; }
    // A const object returns the number by value, while strings and arrays come back by const
    // reference to spare a copy. The value obtained does not follow later changes.
    std::uint32_t id() const { return d_id; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_name, s.d_id);
    }

  private:
    std::pmr::string d_name{allocator()};
    // Without the initializer the integer would start indeterminate, and reading it would be
    // undefined. Nothing here reserves 0, so it does not prove that an id was left unset.
    std::uint32_t d_id = 0;
};

// The field ids a publisher assigned.
class FieldMap : public Sequence<FieldMap> {
  public:
    enum {
        e_ATTRIBUTE_ID_MAPPINGS = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(FieldMap)

    std::pmr::vector<FieldMapping> &mappings() { return d_mappings; }
    const std::pmr::vector<FieldMapping> &mappings() const { return d_mappings; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_mappings);
    }

  private:
    // A plain array in spite of the class name: finding a mapping by name or by id is a scan done
    // by the caller, and nothing here prevents two entries with the same name or the same id.
    std::pmr::vector<FieldMapping> d_mappings{allocator()};
};

// The group ids of a subscription answer.
class Groups : public Sequence<Groups> {
  public:
    enum {
        e_ATTRIBUTE_ID_GROUPS = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(Groups)

    std::pmr::vector<std::uint32_t> &groups() { return d_groups; }
    const std::pmr::vector<std::uint32_t> &groups() const { return d_groups; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_groups);
    }

  private:
    // An empty array is not the same as no groups at all: a subscription answer holds this class
    // in an optional, so it can be null, present and empty, or filled.
    std::pmr::vector<std::uint32_t> d_groups{allocator()};
};

// A model name on its own.
class ModelName : public Sequence<ModelName> {
  public:
    enum {
        e_ATTRIBUTE_ID_MODEL_NAME = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(ModelName)

    std::pmr::string &modelName() { return d_modelName; }
    // The name is wrapped in a sequence of its own, so in an array of ModelName a single name is
    // read in two steps, for example modelNames()[0].modelName().
    const std::pmr::string &modelName() const { return d_modelName; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_modelName);
    }

  private:
    std::pmr::string d_modelName{allocator()};
};

// One model name a publisher announces; both watermarks default to -1.
class ModelNameRegistration : public Sequence<ModelNameRegistration> {
  public:
    enum {
        e_ATTRIBUTE_ID_MODEL_NAME = 0,
        e_ATTRIBUTE_ID_PRIORITY_GROUP = 1,
        e_ATTRIBUTE_ID_THROTTLE_LOW_WATERMARK = 2,
        e_ATTRIBUTE_ID_THROTTLE_HIGH_WATERMARK = 3,
        // A nullable attribute keeps its id when it is null: ids count declarations, not the
        // values that happen to be present.
        e_ATTRIBUTE_ID_PUBLISHER_DISTANCE = 4
    };
    static constexpr int            k_NUM_ATTRIBUTES = 5;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(ModelNameRegistration)

    std::pmr::string &modelName() { return d_modelName; }
    std::int32_t &priorityGroup() { return d_priorityGroup; }
    // The two watermarks are set one at a time and are not compared with each other here, so a
    // caller who depends on their order has to check it.
    std::int32_t &throttleLowWatermark() { return d_throttleLowWatermark; }
    std::int32_t &throttleHighWatermark() { return d_throttleHighWatermark; }
    // Null and 0 are different: reset() takes the distance away, while 0 is a distance that was
    // given. Test has_value() before dereferencing, because reading an empty optional that way is
    // undefined.
    std::optional<std::int32_t> &publisherDistance() { return d_publisherDistance; }
    const std::pmr::string &modelName() const { return d_modelName; }
    std::int32_t priorityGroup() const { return d_priorityGroup; }
    std::int32_t throttleLowWatermark() const { return d_throttleLowWatermark; }
    std::int32_t throttleHighWatermark() const { return d_throttleHighWatermark; }
    const std::optional<std::int32_t> &publisherDistance() const { return d_publisherDistance; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        // Elements 1, 2 and 3 have the same type, so swapping two of them would still compile and
        // would silently exchange, say, the low and the high watermark.
        return std::tie(s.d_modelName, s.d_priorityGroup, s.d_throttleLowWatermark, s.d_throttleHighWatermark, s.d_publisherDistance);
    }

  private:
    std::pmr::string d_modelName{allocator()};
    std::int32_t d_priorityGroup = 0;
    std::int32_t d_throttleLowWatermark = -1;
    std::int32_t d_throttleHighWatermark = -1;
    std::optional<std::int32_t> d_publisherDistance;
};

// The data-rate limits of one model name.
class DataRateLimit : public Sequence<DataRateLimit> {
  public:
    enum {
        e_ATTRIBUTE_ID_MODEL_NAME = 0,
        e_ATTRIBUTE_ID_SUSTAINED_DATA_RATE = 1,
        e_ATTRIBUTE_ID_PEAK_DATA_RATE = 2,
        e_ATTRIBUTE_ID_MAXIMUM_MESSAGE_RATE = 3
    };
    static constexpr int            k_NUM_ATTRIBUTES = 4;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(DataRateLimit)

    std::pmr::string &modelName() { return d_modelName; }
    std::int32_t &sustainedDataRate() { return d_sustainedDataRate; }
    std::int32_t &peakDataRate() { return d_peakDataRate; }
    std::int32_t &maximumMessageRate() { return d_maximumMessageRate; }
    const std::pmr::string &modelName() const { return d_modelName; }
    std::int32_t sustainedDataRate() const { return d_sustainedDataRate; }
    std::int32_t peakDataRate() const { return d_peakDataRate; }
    std::int32_t maximumMessageRate() const { return d_maximumMessageRate; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_modelName, s.d_sustainedDataRate, s.d_peakDataRate, s.d_maximumMessageRate);
    }

  private:
    std::pmr::string d_modelName{allocator()};
    // The three rates are signed 32-bit numbers, up to 2147483647. The class records no unit and
    // does not compare the sustained rate with the peak rate.
    std::int32_t d_sustainedDataRate = 0;
    std::int32_t d_peakDataRate = 0;
    std::int32_t d_maximumMessageRate = 0;
};

// An error report; `retryable` defaults to true.
class Error : public Sequence<Error> {
  public:
    enum {
        e_ATTRIBUTE_ID_CODE = 0,
        e_ATTRIBUTE_ID_DESCRIPTION = 1,
        e_ATTRIBUTE_ID_RETRYABLE = 2
    };
    static constexpr int            k_NUM_ATTRIBUTES = 3;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(Error)

    ErrorCode::Value &code() { return d_code; }
    std::pmr::string &description() { return d_description; }
    bool &retryable() { return d_retryable; }
    ErrorCode::Value code() const { return d_code; }
    const std::pmr::string &description() const { return d_description; }
    bool retryable() const { return d_retryable; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_code, s.d_description, s.d_retryable);
    }

  private:
    // Stored as the enum type, so a plain integer gets in only through a cast. Such a cast can
    // produce a value outside 0 to 3, which code that switches on the enumerators has to expect.
    ErrorCode::Value d_code = ErrorCode::e_UNKNOWN;
    std::pmr::string d_description{allocator()};
    // Whoever reports a permanent failure has to clear this flag explicitly; setting the code
    // alone does not change it.
    bool d_retryable = true;
};

// The feature words of the handshake.
class FeatureList : public Sequence<FeatureList> {
  public:
    enum {
        e_ATTRIBUTE_ID_FEATURES = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(FeatureList)

    std::pmr::vector<std::pmr::string> &features() { return d_features; }
    const std::pmr::vector<std::pmr::string> &features() const { return d_features; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_features);
    }

  private:
    // The same shape as in FieldList, but the classes are separate types, so passing one list
    // where the other is expected does not compile. Words stay in the order given, and duplicates
    // are kept.
    std::pmr::vector<std::pmr::string> d_features{allocator()};
};

// An event about one subscription.
class ModelEvent : public Sequence<ModelEvent> {
  public:
    enum {
        e_ATTRIBUTE_ID_SUBSCRIPTION_ID = 0,
        e_ATTRIBUTE_ID_CODE = 1,
        e_ATTRIBUTE_ID_FLAGS = 2
    };
    static constexpr int            k_NUM_ATTRIBUTES = 3;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(ModelEvent)

    std::uint64_t &subscriptionId() { return d_subscriptionId; }
    ModelEventCode::Value &code() { return d_code; }
    // Null flags and flags of value 0 are separate states. A reader that does not care about the
    // difference can use flags().value_or(0).
    std::optional<std::int32_t> &flags() { return d_flags; }
    std::uint64_t subscriptionId() const { return d_subscriptionId; }
    ModelEventCode::Value code() const { return d_code; }
    const std::optional<std::int32_t> &flags() const { return d_flags; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_subscriptionId, s.d_code, s.d_flags);
    }

  private:
    // Subscription ids are 64 bits wide here and in the subscribe, resubscribe, unsubscribe, recap
    // and update messages; a variable that receives one must be as wide.
    std::uint64_t d_subscriptionId = 0;
    ModelEventCode::Value d_code = ModelEventCode::e_BAD_MODELNAME;
    std::optional<std::int32_t> d_flags;
};

// The model names a publisher announces.
class RegisterModelNames : public Sequence<RegisterModelNames> {
  public:
    enum {
        e_ATTRIBUTE_ID_MODEL_NAMES = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(RegisterModelNames)

    std::pmr::vector<ModelNameRegistration> &modelNames() { return d_modelNames; }
    // Each element brings its own priority group, watermarks and distance, so one message can
    // announce several names with different settings.
    const std::pmr::vector<ModelNameRegistration> &modelNames() const { return d_modelNames; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_modelNames);
    }

  private:
    std::pmr::vector<ModelNameRegistration> d_modelNames{allocator()};
};

// The answer to a registration; the error is a plain text.
class RegisterModelNamesResponse : public Sequence<RegisterModelNamesResponse> {
  public:
    enum {
        e_ATTRIBUTE_ID_REGISTERED_MODEL_NAMES = 0,
        e_ATTRIBUTE_ID_ERROR = 1
    };
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(RegisterModelNamesResponse)

    std::pmr::vector<ModelName> &registeredModelNames() { return d_registeredModelNames; }
    // Null means that no error text was given; an optional holding an empty string counts as
    // present. The text and the list of names are independent, so one answer can carry both.
    std::optional<std::pmr::string> &error() { return d_error; }
    const std::pmr::vector<ModelName> &registeredModelNames() const { return d_registeredModelNames; }
    const std::optional<std::pmr::string> &error() const { return d_error; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_registeredModelNames, s.d_error);
    }

  private:
    std::pmr::vector<ModelName> d_registeredModelNames{allocator()};
    std::optional<std::pmr::string> d_error;
};

// The model names a publisher withdraws.
class UnregisterModelNames : public Sequence<UnregisterModelNames> {
  public:
    enum {
        e_ATTRIBUTE_ID_MODEL_NAMES = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(UnregisterModelNames)

    std::pmr::vector<ModelName> &modelNames() { return d_modelNames; }
    // The elements are bare names and not registrations: a withdrawal says which name goes,
    // without repeating the settings it was announced with.
    const std::pmr::vector<ModelName> &modelNames() const { return d_modelNames; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_modelNames);
    }

  private:
    std::pmr::vector<ModelName> d_modelNames{allocator()};
};

// The answer to an unregistration.
class UnregisterModelNamesResponse : public Sequence<UnregisterModelNamesResponse> {
  public:
    enum {
        e_ATTRIBUTE_ID_UNREGISTERED_MODEL_NAMES = 0,
        e_ATTRIBUTE_ID_ERROR = 1
    };
    // The layout equals that of RegisterModelNamesResponse, but ids, count and table are declared
    // separately, so a change to one answer has to be made in the other by hand if both are to
    // stay alike.
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(UnregisterModelNamesResponse)

    std::pmr::vector<ModelName> &unregisteredModelNames() { return d_unregisteredModelNames; }
    std::optional<std::pmr::string> &error() { return d_error; }
    const std::pmr::vector<ModelName> &unregisteredModelNames() const { return d_unregisteredModelNames; }
    const std::optional<std::pmr::string> &error() const { return d_error; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_unregisteredModelNames, s.d_error);
    }

  private:
    std::pmr::vector<ModelName> d_unregisteredModelNames{allocator()};
    std::optional<std::pmr::string> d_error;
};

// The attribute rows of the subscription requests below: a subscribe reads
// all six, a resubscribe the first five.
extern const kofber::MemberInfo k_SUBSCRIPTION_REQUEST_INFO[6];

// What only a subscribe adds to the attributes of a subscription request
// (KIND 0): the distance, attribute 5.  A resubscribe (KIND 1) adds
// nothing.
template <int KIND>
class SubscriptionRequestExtra {
  protected:
    // The general case adds no elements, so joining its result to the shared fields leaves five
    // references. The parameter has no name because no field is read.
    template <class SELF>
    static std::tuple<> tie(SELF &)
    {
        return std::tuple<>();
    }
};

// A full specialization replaces the general class entirely and therefore brings its own tie(). It
// has to be declared before SubscriptionRequest<0> is instantiated, since that class derives from
// it.
template <>
class SubscriptionRequestExtra<0> {
  public:
    enum {
        // Continues after the shared id 4 and so names the sixth row of the request table. Since
        // the enum exists only in this specialization, Resubscribe::e_ATTRIBUTE_ID_DISTANCE does
        // not compile.
        e_ATTRIBUTE_ID_DISTANCE = 5
    };

    std::optional<std::int32_t> &distance() { return d_distance; }
    const std::optional<std::int32_t> &distance() const { return d_distance; }

  protected:
    // Called from the tie() of SubscriptionRequest with the whole request as s. The distance is
    // reached through that object, so a const request gives a const reference here too.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_distance);
    }

    std::optional<std::int32_t> d_distance;
};

// A subscription request (KIND 0: subscribe) or a change of a
// subscription's fields (KIND 1: resubscribe, no distance): two distinct
// types that share their first five attributes.
template <int KIND>
class SubscriptionRequest : public Sequence<SubscriptionRequest<KIND>>,
                            public SubscriptionRequestExtra<KIND> {
  public:
    using typename Sequence<SubscriptionRequest<KIND>>::allocator_type;
    // These ids hold for both kinds. A sixth shared attribute would take id 5 and push the
    // distance to 6, so this enum, the count, the table and SubscriptionRequestExtra<0> have to
    // change together.
    enum {
        e_ATTRIBUTE_ID_REQUEST_ID = 0,
        e_ATTRIBUTE_ID_SUBSCRIPTION_ID = 1,
        e_ATTRIBUTE_ID_MODEL = 2,
        e_ATTRIBUTE_ID_FIELD_LIST = 3,
        e_ATTRIBUTE_ID_RECAP_REQUEST_ID = 4
    };
    // Five shared attributes plus the extra one: 5 + 1 = 6 for Subscribe, 5 + 0 = 5 for
    // Resubscribe. The lower count keeps a resubscribe away from the last row, the distance, for
    // which it has no field.
    static constexpr int                       k_NUM_ATTRIBUTES = KIND == 0 ? 6 : 5;
    // A pointer to the common table, where most sequences declare an array of their own. Its
    // sizeof is that of a pointer, so the row count has to come from k_NUM_ATTRIBUTES. The address
    // of the table is a constant expression, which is all that constexpr needs here.
    static constexpr const kofber::MemberInfo *k_ATTRIBUTE_INFO = k_SUBSCRIPTION_REQUEST_INFO;

    KOFGEN_SEQUENCE(SubscriptionRequest)

    std::uint32_t &requestId() { return d_requestId; }
    std::uint64_t &subscriptionId() { return d_subscriptionId; }
    Model &model() { return d_model; }
    FieldList &fieldList() { return d_fieldList; }
    // Null says that no recap request id was given, whereas requestId() has a value in any case, 0
    // to begin with.
    std::optional<std::uint32_t> &recapRequestId() { return d_recapRequestId; }
    std::uint32_t requestId() const { return d_requestId; }
    std::uint64_t subscriptionId() const { return d_subscriptionId; }
    const Model &model() const { return d_model; }
    const FieldList &fieldList() const { return d_fieldList; }
    const std::optional<std::uint32_t> &recapRequestId() const { return d_recapRequestId; }

    // The fields in id order: the shared five, then the extra ones.
    template <class SELF>
    static auto tie(SELF &s)
    {
        // tuple_cat joins the tuples without copying a field: for Subscribe, elements 0 to 4 are
        // the shared fields and element 5 is the distance, in line with the ids. The call must
        // name the base class, because this tie() hides the one there and an unqualified call
        // would come back to itself.
        return std::tuple_cat(std::tie(s.d_requestId, s.d_subscriptionId, s.d_model, s.d_fieldList, s.d_recapRequestId),
                              SubscriptionRequestExtra<KIND>::tie(s));
    }

  private:
    std::uint32_t d_requestId = 0;
    std::uint64_t d_subscriptionId = 0;
    // In a template the inherited allocator() needs this-> in front: the base depends on KIND, and
    // an unqualified name is not looked up in a dependent base.
    Model d_model{this->allocator()};
    FieldList d_fieldList{this->allocator()};
    std::optional<std::uint32_t> d_recapRequestId;
};

// Keeps including files from instantiating the class members themselves, so one source file has to
// hold the matching explicit instantiations or linking can fail. The same holds for the line after
// it.
extern template class SubscriptionRequest<0>;
extern template class SubscriptionRequest<1>;
// Both names come from one template yet denote different types, so overloads can tell them apart
// and ControlMessage can list them as separate selections.
typedef SubscriptionRequest<0> Subscribe;
typedef SubscriptionRequest<1> Resubscribe;

// The end of a subscription.
class Unsubscribe : public Sequence<Unsubscribe> {
  public:
    enum {
        e_ATTRIBUTE_ID_SUBSCRIPTION_ID = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(Unsubscribe)

    std::uint64_t &subscriptionId() { return d_subscriptionId; }
    std::uint64_t subscriptionId() const { return d_subscriptionId; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_subscriptionId);
    }

  private:
    // Unlike a subscribe, this message has no request id, so the subscription id is all a receiver
    // has to go on.
    std::uint64_t d_subscriptionId = 0;
};

// A request for a recap of a subscription.
class RecapRequest : public Sequence<RecapRequest> {
  public:
    enum {
        e_ATTRIBUTE_ID_REQUEST_ID = 0,
        e_ATTRIBUTE_ID_SUBSCRIPTION_ID = 1,
        e_ATTRIBUTE_ID_FIELDS = 2,
        e_ATTRIBUTE_ID_BEGIN_SEQ_ID = 3,
        e_ATTRIBUTE_ID_END_SEQ_ID = 4
    };
    static constexpr int            k_NUM_ATTRIBUTES = 5;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(RecapRequest)

    std::uint32_t &requestId() { return d_requestId; }
    std::uint64_t &subscriptionId() { return d_subscriptionId; }
    FieldList &fields() { return d_fields; }
    std::uint64_t &beginSeqId() { return d_beginSeqId; }
    std::uint64_t &endSeqId() { return d_endSeqId; }
    std::uint32_t requestId() const { return d_requestId; }
    std::uint64_t subscriptionId() const { return d_subscriptionId; }
    // The attribute is itself a FieldList, the type a subscription request calls fieldList, so the
    // names are reached as fields().fields().
    const FieldList &fields() const { return d_fields; }
    std::uint64_t beginSeqId() const { return d_beginSeqId; }
    std::uint64_t endSeqId() const { return d_endSeqId; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_requestId, s.d_subscriptionId, s.d_fields, s.d_beginSeqId, s.d_endSeqId);
    }

  private:
    std::uint32_t d_requestId = 0;
    std::uint64_t d_subscriptionId = 0;
    FieldList d_fields{allocator()};
    // Both ends are unsigned and are not put in order here. Subtracting a larger begin from a
    // smaller end wraps: 5 - 7 gives 18446744073709551614, so compare the two before computing a
    // length.
    std::uint64_t d_beginSeqId = 0;
    std::uint64_t d_endSeqId = 0;
};

// A new priority group for a model name.
class SetModelNamePriorityGroup : public Sequence<SetModelNamePriorityGroup> {
  public:
    enum {
        e_ATTRIBUTE_ID_MODEL_NAME = 0,
        e_ATTRIBUTE_ID_PRIORITY_GROUP = 1
    };
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(SetModelNamePriorityGroup)

    std::pmr::string &modelName() { return d_modelName; }
    std::int32_t &priorityGroup() { return d_priorityGroup; }
    const std::pmr::string &modelName() const { return d_modelName; }
    std::int32_t priorityGroup() const { return d_priorityGroup; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_modelName, s.d_priorityGroup);
    }

  private:
    std::pmr::string d_modelName{allocator()};
    // Not nullable: a message in which the group was not set names group 0, the same default as in
    // a registration, and does not mean that the group stays as it was.
    std::int32_t d_priorityGroup = 0;
};

// The load figure of a publisher.
class SetLoad : public Sequence<SetLoad> {
  public:
    enum {
        e_ATTRIBUTE_ID_LOAD = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(SetLoad)

    double &load() { return d_load; }
    double load() const { return d_load; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_load);
    }

  private:
    // A double accepts negative numbers, infinities and NaN as well. NaN is unequal even to
    // itself, so a field-by-field comparison of two such messages would call them different.
    double d_load = 0;
};

// Data-rate limits per model name.
class SetDataRateLimits : public Sequence<SetDataRateLimits> {
  public:
    enum {
        e_ATTRIBUTE_ID_LIMITS = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(SetDataRateLimits)

    std::pmr::vector<DataRateLimit> &limits() { return d_limits; }
    const std::pmr::vector<DataRateLimit> &limits() const { return d_limits; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_limits);
    }

  private:
    // Entries stay in the order given, and the same model name may occur twice; the class does not
    // decide which entry counts then.
    std::pmr::vector<DataRateLimit> d_limits{allocator()};
};

// The answer to a model resolution; its subscription id is 32 bits wide.
class ResolveResponse : public Sequence<ResolveResponse> {
  public:
    enum {
        e_ATTRIBUTE_ID_REQUEST_ID = 0,
        e_ATTRIBUTE_ID_SUBSCRIPTION_ID = 1,
        e_ATTRIBUTE_ID_STATUS = 2,
        e_ATTRIBUTE_ID_RESOLVED_MODEL = 3
    };
    static constexpr int            k_NUM_ATTRIBUTES = 4;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(ResolveResponse)

    std::uint32_t &requestId() { return d_requestId; }
    // Assigning a 64-bit subscription id here drops the upper half: 4294967338, which is
    // 4294967296 + 42, is stored as 42. Check the range before copying an id from one of the other
    // messages.
    std::uint32_t &subscriptionId() { return d_subscriptionId; }
    ResolveStatus::Value &status() { return d_status; }
    Model &resolvedModel() { return d_resolvedModel; }
    std::uint32_t requestId() const { return d_requestId; }
    std::uint32_t subscriptionId() const { return d_subscriptionId; }
    ResolveStatus::Value status() const { return d_status; }
    // The model is not nullable, so an object is there whatever the status says. Look at status()
    // before using it; after a failure the model is empty unless the sender filled it.
    const Model &resolvedModel() const { return d_resolvedModel; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_requestId, s.d_subscriptionId, s.d_status, s.d_resolvedModel);
    }

  private:
    std::uint32_t d_requestId = 0;
    std::uint32_t d_subscriptionId = 0;
    ResolveStatus::Value d_status = ResolveStatus::e_SUCCESS;
    Model d_resolvedModel{allocator()};
};

// A new publisher distance for a model name.
class SetPublisherDistance : public Sequence<SetPublisherDistance> {
  public:
    enum {
        e_ATTRIBUTE_ID_MODEL_NAME = 0,
        e_ATTRIBUTE_ID_PUBLISHER_DISTANCE = 1
    };
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(SetPublisherDistance)

    std::pmr::string &modelName() { return d_modelName; }
    std::int32_t &publisherDistance() { return d_publisherDistance; }
    const std::pmr::string &modelName() const { return d_modelName; }
    std::int32_t publisherDistance() const { return d_publisherDistance; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_modelName, s.d_publisherDistance);
    }

  private:
    std::pmr::string d_modelName{allocator()};
    // A plain integer, where a registration has an optional: this message cannot say that there is
    // no distance, and an unset one is 0.
    std::int32_t d_publisherDistance = 0;
};

// A new distance for a subscription.
class UpdateSubscription : public Sequence<UpdateSubscription> {
  public:
    enum {
        e_ATTRIBUTE_ID_SUBSCRIPTION_ID = 0,
        e_ATTRIBUTE_ID_DISTANCE = 1
    };
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(UpdateSubscription)

    std::uint64_t &subscriptionId() { return d_subscriptionId; }
    // The distance can be null here as it can in a subscribe, so a reader has to handle an update
    // that names a subscription and gives no distance.
    std::optional<std::int32_t> &distance() { return d_distance; }
    std::uint64_t subscriptionId() const { return d_subscriptionId; }
    const std::optional<std::int32_t> &distance() const { return d_distance; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_subscriptionId, s.d_distance);
    }

  private:
    std::uint64_t d_subscriptionId = 0;
    std::optional<std::int32_t> d_distance;
};

// The answer to a subscribe (KIND 0) or a resubscribe (KIND 1): two distinct types with the same attributes.
template <int KIND>
class SubscriptionAnswer : public Sequence<SubscriptionAnswer<KIND>> {
  public:
    using typename Sequence<SubscriptionAnswer<KIND>>::allocator_type;
    enum {
        e_ATTRIBUTE_ID_REQUEST_ID = 0,
        e_ATTRIBUTE_ID_MODEL_ID = 1,
        e_ATTRIBUTE_ID_FIELD_MAP = 2,
        e_ATTRIBUTE_ID_SEQ_ID = 3,
        e_ATTRIBUTE_ID_RECAPPABLE = 4,
        e_ATTRIBUTE_ID_ERROR = 5,
        e_ATTRIBUTE_ID_GROUPS = 6
    };
    static constexpr int            k_NUM_ATTRIBUTES = 7;
    // Here each kind has a table of its own, in contrast to the subscription requests: the two
    // instantiations are separate classes, and a static member belongs to one class.
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    KOFGEN_SEQUENCE(SubscriptionAnswer)

    std::uint32_t &requestId() { return d_requestId; }
    std::uint32_t &modelId() { return d_modelId; }
    FieldMap &fieldMap() { return d_fieldMap; }
    std::uint64_t &seqId() { return d_seqId; }
    bool &recappable() { return d_recappable; }
    // A full Error with code and retry flag, where the registration answers give plain text. Test
    // it before the other fields, which otherwise may just hold their defaults, such as model id 0
    // and recappable false.
    std::optional<Error> &error() { return d_error; }
    std::optional<Groups> &groups() { return d_groups; }
    std::uint32_t requestId() const { return d_requestId; }
    std::uint32_t modelId() const { return d_modelId; }
    const FieldMap &fieldMap() const { return d_fieldMap; }
    std::uint64_t seqId() const { return d_seqId; }
    bool recappable() const { return d_recappable; }
    const std::optional<Error> &error() const { return d_error; }
    const std::optional<Groups> &groups() const { return d_groups; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_requestId, s.d_modelId, s.d_fieldMap, s.d_seqId, s.d_recappable, s.d_error, s.d_groups);
    }

  private:
    std::uint32_t d_requestId = 0;
    std::uint32_t d_modelId = 0;
    FieldMap d_fieldMap{this->allocator()};
    std::uint64_t d_seqId = 0;
    bool d_recappable = false;
    // An optional stores its value inside itself and needs the complete type, so the classes Error
    // and Groups have to stay above this one.
    std::optional<Error> d_error;
    std::optional<Groups> d_groups;
};

extern template class SubscriptionAnswer<0>;
extern template class SubscriptionAnswer<1>;
// KIND changes nothing inside the answer class; its one effect is to make two types, so that an
// answer to a subscribe cannot be passed as an answer to a resubscribe by mistake.
typedef SubscriptionAnswer<0> SubscribeResponse;
typedef SubscriptionAnswer<1> ResubscribeResponse;

// The request to lift the blacklisting of a publisher; no attributes.
class UnblacklistPublisher : public Sequence<UnblacklistPublisher> {
  public:
    // With no attributes there is no table, as C++ has no arrays of length zero, and the pointer
    // is null. A loop from 0 to this count runs zero times and leaves the pointer alone; other
    // uses have to test the count first.
    static constexpr int                       k_NUM_ATTRIBUTES = 0;
    static constexpr const kofber::MemberInfo *k_ATTRIBUTE_INFO = nullptr;

    KOFGEN_SEQUENCE(UnblacklistPublisher)


    // The fields in id order.
    template <class SELF>
    static std::tuple<> tie(SELF &)
    {
        // Two empty tuples compare equal, which suits a message that says nothing beyond its own
        // kind.
        return std::tuple<>();
    }

  private:
};

// A control message: at most one of the selections below (-1: none).
class ControlMessage
: public Choice<ControlMessage,
                FeatureList,
                ModelEvent,
                RegisterModelNames,
                RegisterModelNamesResponse,
                UnregisterModelNames,
                UnregisterModelNamesResponse,
                Subscribe,
                SubscribeResponse,
                Resubscribe,
                ResubscribeResponse,
                Unsubscribe,
                RecapRequest,
                Error,
                std::pmr::string,
                SetModelNamePriorityGroup,
                SetLoad,
                SetDataRateLimits,
                UnblacklistPublisher,
                ResolveResponse,
                SetPublisherDistance,
                UpdateSubscription> {
  public:
    // Each id is the zero-based place of its type in the list given to Choice: FeatureList comes
    // first and has 0, the bare string comes fourteenth and has 13. A type inserted in the middle
    // would renumber those behind it, while one appended at the end would take 21.
    enum {
        e_SELECTION_ID_FEATURE_LIST = 0,
        e_SELECTION_ID_MODEL_EVENT = 1,
        e_SELECTION_ID_REGISTER_MODEL_NAMES = 2,
        e_SELECTION_ID_REGISTER_MODEL_NAMES_RESPONSE = 3,
        e_SELECTION_ID_UNREGISTER_MODEL_NAMES = 4,
        e_SELECTION_ID_UNREGISTER_MODEL_NAMES_RESPONSE = 5,
        e_SELECTION_ID_SUBSCRIBE = 6,
        e_SELECTION_ID_SUBSCRIBE_RESPONSE = 7,
        e_SELECTION_ID_RESUBSCRIBE = 8,
        e_SELECTION_ID_RESUBSCRIBE_RESPONSE = 9,
        e_SELECTION_ID_UNSUBSCRIBE = 10,
        e_SELECTION_ID_RECAP_REQUEST = 11,
        e_SELECTION_ID_ERROR = 12,
        e_SELECTION_ID_STOP_SESSION = 13,
        e_SELECTION_ID_SET_MODEL_NAME_PRIORITY_GROUP = 14,
        e_SELECTION_ID_SET_LOAD = 15,
        e_SELECTION_ID_SET_DATA_RATE_LIMITS = 16,
        e_SELECTION_ID_UNBLACKLIST_PUBLISHER = 17,
        e_SELECTION_ID_RESOLVE_RESPONSE = 18,
        e_SELECTION_ID_SET_PUBLISHER_DISTANCE = 19,
        e_SELECTION_ID_UPDATE_SUBSCRIPTION = 20
    };
    // Ids 0 to 20 make 20 + 1 = 21 rows. The bound is a literal, so it has to be raised by hand
    // together with the type list and the enum.
    static const kofber::MemberInfo k_SELECTION_INFO[21];

    using Choice::Choice;

    // The four methods of a selection repeat its list index as a literal. The listed types all
    // differ, so a wrong index in a make method or an accessor does not compile.
    FeatureList &makeFeatureList() { return make<0>(); }
    // A wrong number here would compile and give a wrong answer, so check it against the enum. On
    // an undefined message, id -1, this and the other tests of its kind return false.
    bool isFeatureListValue() const { return selectionId() == 0; }
    // The wrapper does not test the selection itself. Call it once isFeatureListValue() has
    // returned true or after makeFeatureList().
    FeatureList &featureList() { return selection<0>(); }
    const FeatureList &featureList() const { return selection<0>(); }

    // The reference returned points into the message, which holds one selection at most, so do not
    // go on using it after another make call.
    ModelEvent &makeModelEvent() { return make<1>(); }
    bool isModelEventValue() const { return selectionId() == 1; }
    ModelEvent &modelEvent() { return selection<1>(); }
    const ModelEvent &modelEvent() const { return selection<1>(); }

    RegisterModelNames &makeRegisterModelNames() { return make<2>(); }
    bool isRegisterModelNamesValue() const { return selectionId() == 2; }
    RegisterModelNames &registerModelNames() { return selection<2>(); }
    const RegisterModelNames &registerModelNames() const { return selection<2>(); }

    RegisterModelNamesResponse &makeRegisterModelNamesResponse() { return make<3>(); }
    bool isRegisterModelNamesResponseValue() const { return selectionId() == 3; }
    RegisterModelNamesResponse &registerModelNamesResponse() { return selection<3>(); }
    const RegisterModelNamesResponse &registerModelNamesResponse() const { return selection<3>(); }

    UnregisterModelNames &makeUnregisterModelNames() { return make<4>(); }
    bool isUnregisterModelNamesValue() const { return selectionId() == 4; }
    UnregisterModelNames &unregisterModelNames() { return selection<4>(); }
    const UnregisterModelNames &unregisterModelNames() const { return selection<4>(); }

    UnregisterModelNamesResponse &makeUnregisterModelNamesResponse() { return make<5>(); }
    bool isUnregisterModelNamesResponseValue() const { return selectionId() == 5; }
    UnregisterModelNamesResponse &unregisterModelNamesResponse() { return selection<5>(); }
    const UnregisterModelNamesResponse &unregisterModelNamesResponse() const { return selection<5>(); }

    Subscribe &makeSubscribe() { return make<6>(); }
    bool isSubscribeValue() const { return selectionId() == 6; }
    Subscribe &subscribe() { return selection<6>(); }
    const Subscribe &subscribe() const { return selection<6>(); }

    SubscribeResponse &makeSubscribeResponse() { return make<7>(); }
    bool isSubscribeResponseValue() const { return selectionId() == 7; }
    SubscribeResponse &subscribeResponse() { return selection<7>(); }
    const SubscribeResponse &subscribeResponse() const { return selection<7>(); }

    // Returns the kind without a distance: makeResubscribe().distance() does not compile, while
    // the same call on makeSubscribe() does.
    Resubscribe &makeResubscribe() { return make<8>(); }
    bool isResubscribeValue() const { return selectionId() == 8; }
    Resubscribe &resubscribe() { return selection<8>(); }
    const Resubscribe &resubscribe() const { return selection<8>(); }

    ResubscribeResponse &makeResubscribeResponse() { return make<9>(); }
    bool isResubscribeResponseValue() const { return selectionId() == 9; }
    ResubscribeResponse &resubscribeResponse() { return selection<9>(); }
    const ResubscribeResponse &resubscribeResponse() const { return selection<9>(); }

    Unsubscribe &makeUnsubscribe() { return make<10>(); }
    bool isUnsubscribeValue() const { return selectionId() == 10; }
    Unsubscribe &unsubscribe() { return selection<10>(); }
    const Unsubscribe &unsubscribe() const { return selection<10>(); }

    RecapRequest &makeRecapRequest() { return make<11>(); }
    bool isRecapRequestValue() const { return selectionId() == 11; }
    RecapRequest &recapRequest() { return selection<11>(); }
    const RecapRequest &recapRequest() const { return selection<11>(); }

    Error &makeError() { return make<12>(); }
    // True only for an error sent as a message of its own. A failed subscribe is still a subscribe
    // response, with its error inside, and gives false here.
    bool isErrorValue() const { return selectionId() == 12; }
    Error &error() { return selection<12>(); }
    const Error &error() const { return selection<12>(); }

    // The one selection that is a bare string and not a sequence: it has no attribute ids and no
    // tie(), and the text is assigned directly to the reference returned.
    std::pmr::string &makeStopSession() { return make<13>(); }
    bool isStopSessionValue() const { return selectionId() == 13; }
    std::pmr::string &stopSession() { return selection<13>(); }
    const std::pmr::string &stopSession() const { return selection<13>(); }

    SetModelNamePriorityGroup &makeSetModelNamePriorityGroup() { return make<14>(); }
    bool isSetModelNamePriorityGroupValue() const { return selectionId() == 14; }
    SetModelNamePriorityGroup &setModelNamePriorityGroup() { return selection<14>(); }
    const SetModelNamePriorityGroup &setModelNamePriorityGroup() const { return selection<14>(); }

    SetLoad &makeSetLoad() { return make<15>(); }
    bool isSetLoadValue() const { return selectionId() == 15; }
    SetLoad &setLoad() { return selection<15>(); }
    const SetLoad &setLoad() const { return selection<15>(); }

    SetDataRateLimits &makeSetDataRateLimits() { return make<16>(); }
    bool isSetDataRateLimitsValue() const { return selectionId() == 16; }
    SetDataRateLimits &setDataRateLimits() { return selection<16>(); }
    const SetDataRateLimits &setDataRateLimits() const { return selection<16>(); }

    // Making the selection completes the message, because the object returned has no attributes to
    // fill.
    UnblacklistPublisher &makeUnblacklistPublisher() { return make<17>(); }
    bool isUnblacklistPublisherValue() const { return selectionId() == 17; }
    UnblacklistPublisher &unblacklistPublisher() { return selection<17>(); }
    const UnblacklistPublisher &unblacklistPublisher() const { return selection<17>(); }

    ResolveResponse &makeResolveResponse() { return make<18>(); }
    bool isResolveResponseValue() const { return selectionId() == 18; }
    ResolveResponse &resolveResponse() { return selection<18>(); }
    const ResolveResponse &resolveResponse() const { return selection<18>(); }

    SetPublisherDistance &makeSetPublisherDistance() { return make<19>(); }
    bool isSetPublisherDistanceValue() const { return selectionId() == 19; }
    SetPublisherDistance &setPublisherDistance() { return selection<19>(); }
    const SetPublisherDistance &setPublisherDistance() const { return selection<19>(); }

    // The last selection. Methods for a further one would follow here with index 21, once its type
    // stands at the end of the list.
    UpdateSubscription &makeUpdateSubscription() { return make<20>(); }
    bool isUpdateSubscriptionValue() const { return selectionId() == 20; }
    UpdateSubscription &updateSubscription() { return selection<20>(); }
    const UpdateSubscription &updateSubscription() const { return selection<20>(); }

};

}  // namespace moqmsg

// Attributes store the nested enum, so the traits are attached to Value, while the base is given
// the struct that owns the name table. The specialization stands outside moqmsg because it must be
// declared in a namespace enclosing its template, and it has to be seen before the trait is first
// used for this enum.
template <>
struct kofber::CodecEnumTraits<moqmsg::ErrorCode::Value>
: kofgen::EnumerationTraits<moqmsg::ErrorCode> {};
template <>
struct kofber::CodecEnumTraits<moqmsg::ResolveStatus::Value>
: kofgen::EnumerationTraits<moqmsg::ResolveStatus> {};
// Each of the three enumerations has its own specialization; a further one used as an attribute
// type would need the same.
template <>
struct kofber::CodecEnumTraits<moqmsg::ModelEventCode::Value>
: kofgen::EnumerationTraits<moqmsg::ModelEventCode> {};

#endif
