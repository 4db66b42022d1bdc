/*
 * Declares the value types whose fields are reached through reference accessors and, for generic
 * code, through a static tie() that lists them in id order. A ConnectResponse may hold a
 * PersistentState, which in turn holds vectors of PersistentService and TopicSubscription, so the
 * types are declared from the inside out. In a sequence with fields, the enum, the attribute
 * count, the info table and tie() describe the same list and must change together. Disconnect
 * works by alternative index instead, and its index is -1 until one of the make methods has run.
 */
#ifndef INCLUDED_SQEP_BROKERMSGCONNECT
#define INCLUDED_SQEP_BROKERMSGCONNECT

// The message-bus messages of connection set-up, persistence and shutdown:
// the connect request that the client sends first on every connection, the
// broker's connect response (limits, version, and for a persistent session
// what the broker still holds), and the disconnect request.  Sequences and
// a choice of sqep_brokermsgtype.h: fields by id, defaults, `reset`,
// allocator-keeping copies, the codec walk and `print`.
//
// Thread safety: values; one thread at a time per object.
//
//   sqep_brokermsg::Disconnect d;
//   d.makeDisconnectRequest();
//   std::cout << d;  // [ disconnectRequest =  ]

#include <sqep_brokermsgerrorinfo.h>
#include <sqep_brokermsgservice.h>
#include <sqep_brokermsgtype.h>

#include <kofber_memberinfo.h>

#include <memory_resource>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace sqep_brokermsg {

// The body of CONNECT_REQ, the first packet that the client sends on a new
// connection.
class ConnectRequest : public Sequence<ConnectRequest> {
  public:
    // Each id is both the index of the row in k_ATTRIBUTE_INFO and the position in tie().
    // Reordering the enum alone would still compile, yet the ids would then point at other fields.
    enum {
        e_ATTRIBUTE_ID_PROTOCOL_VERSION   = 0,
        e_ATTRIBUTE_ID_SDK_VERSION        = 1,
        e_ATTRIBUTE_ID_APPLICATION_ID     = 2,
        e_ATTRIBUTE_ID_PROCESS_NAME       = 3,
        e_ATTRIBUTE_ID_PID                = 4,
        e_ATTRIBUTE_ID_HOST_NAME          = 5,
        e_ATTRIBUTE_ID_HOST_NUMBER        = 6,
        e_ATTRIBUTE_ID_SERIAL_NUMBER      = 7,
        e_ATTRIBUTE_ID_PERSISTENCE_POLICY = 8,
        e_ATTRIBUTE_ID_MAX_UNACKED_MSG    = 9,
        e_ATTRIBUTE_ID_ECHO_PUBLISHED_MSG = 10,
        e_ATTRIBUTE_ID_IS_THROTTLED       = 11
    };
    // This count sizes the table below, so a table with more rows than this does not compile. It
    // has to equal the number of references that tie() returns, here 12.
    static constexpr int            k_NUM_ATTRIBUTES = 12;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(ConnectRequest)

    int &protocolVersion() { return d_protocolVersion; }
    // The non-const accessors hand out the member itself, so a caller sets a field by assignment,
    // as in `request.pid() = 7`. Nothing is checked on the way in, and a negative or empty value
    // is stored as given.
    std::pmr::string &sdkVersion() { return d_sdkVersion; }
    std::pmr::string &applicationId() { return d_applicationId; }
    std::pmr::string &processName() { return d_processName; }
    int &pid() { return d_pid; }
    std::pmr::string &hostName() { return d_hostName; }
    int &hostNumber() { return d_hostNumber; }
    int &serialNumber() { return d_serialNumber; }
    std::pmr::string &persistencePolicy() { return d_persistencePolicy; }
    int &maxUnackedMsg() { return d_maxUnackedMsg; }
    bool &echoPublishedMsg() { return d_echoPublishedMsg; }
    bool &isThrottled() { return d_isThrottled; }

    // On a const object the ints and bools come back by value and the strings by reference. A
    // string reference is valid only while the request lives, and it shows later changes to the
    // field.
    int protocolVersion() const { return d_protocolVersion; }
    const std::pmr::string &sdkVersion() const { return d_sdkVersion; }
    const std::pmr::string &applicationId() const { return d_applicationId; }
    const std::pmr::string &processName() const { return d_processName; }
    int pid() const { return d_pid; }
    const std::pmr::string &hostName() const { return d_hostName; }
    int hostNumber() const { return d_hostNumber; }
    int serialNumber() const { return d_serialNumber; }
    const std::pmr::string &persistencePolicy() const
    {
        return d_persistencePolicy;
    }
    int maxUnackedMsg() const { return d_maxUnackedMsg; }
    bool echoPublishedMsg() const { return d_echoPublishedMsg; }
    bool isThrottled() const { return d_isThrottled; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        // SELF is deduced as const for a const object, so this one body yields either writable or
        // read-only references. The tuple holds references and no copies, so it must not outlive
        // `s`, and assigning to an element of it changes the message.
        return std::tie(s.d_protocolVersion, s.d_sdkVersion, s.d_applicationId,
                        s.d_processName, s.d_pid, s.d_hostName, s.d_hostNumber,
                        s.d_serialNumber, s.d_persistencePolicy,
                        s.d_maxUnackedMsg, s.d_echoPublishedMsg,
                        s.d_isThrottled);
    }

  private:
    int              d_protocolVersion = 0;
    // The allocator is passed explicitly because a pmr string built without one takes the default
    // memory resource. Any string or vector field added here needs the same initialiser to share
    // the memory resource of its message.
    std::pmr::string d_sdkVersion{allocator()};
    std::pmr::string d_applicationId{allocator()};
    std::pmr::string d_processName{allocator()};
    int              d_pid = 0;
    std::pmr::string d_hostName{allocator()};
    int              d_hostNumber = 0;
    int              d_serialNumber = 0;
    std::pmr::string d_persistencePolicy{allocator()};
    // The one numeric field of this request whose default is not zero. A reset request goes back
    // to 1536, so 0 appears here only if someone has stored it.
    int              d_maxUnackedMsg = 1536;
    bool             d_echoPublishedMsg = false;
    bool             d_isThrottled = false;
};

// One service that a persistent session had opened, with its intents.
class PersistentService : public Sequence<PersistentService> {
  public:
    // Id 0 is the nested description and ids 1 to 4 are bools. As the four bools share a type,
    // swapping two of them in tie() would compile and silently exchange their meaning.
    enum {
        e_ATTRIBUTE_ID_SERVICE_DESCRIPTION = 0,
        e_ATTRIBUTE_ID_PUBLISH_INTENT      = 1,
        e_ATTRIBUTE_ID_SUBSCRIBE_INTENT    = 2,
        e_ATTRIBUTE_ID_ELECT_INTENT        = 3,
        e_ATTRIBUTE_ID_IS_ELECTOR_ONLY     = 4
    };
    static constexpr int            k_NUM_ATTRIBUTES = 5;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(PersistentService)

    ServiceDescription &serviceDescription() { return d_serviceDescription; }
    bool &publishIntent() { return d_publishIntent; }
    bool &subscribeIntent() { return d_subscribeIntent; }
    bool &electIntent() { return d_electIntent; }
    bool &isElectorOnly() { return d_isElectorOnly; }

    const ServiceDescription &serviceDescription() const
    {
        return d_serviceDescription;
    }
    bool publishIntent() const { return d_publishIntent; }
    bool subscribeIntent() const { return d_subscribeIntent; }
    bool electIntent() const { return d_electIntent; }
    bool isElectorOnly() const { return d_isElectorOnly; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_serviceDescription, s.d_publishIntent,
                        s.d_subscribeIntent, s.d_electIntent,
                        s.d_isElectorOnly);
    }

  private:
    // The nested message receives the allocator too, so that its own contents can come from the
    // same memory resource as the enclosing service.
    ServiceDescription d_serviceDescription{allocator()};
    bool               d_publishIntent = false;
    bool               d_subscribeIntent = false;
    bool               d_electIntent = false;
    bool               d_isElectorOnly = false;
};

// What the broker still holds for a persistent session.
class PersistentState : public Sequence<PersistentState> {
  public:
    // Both fields are vectors, and an empty vector is an ordinary value that prints as `[ ]`.
    enum {
        e_ATTRIBUTE_ID_SERVICES      = 0,
        e_ATTRIBUTE_ID_SUBSCRIPTIONS = 1
    };
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(PersistentState)

    std::pmr::vector<PersistentService> &services() { return d_services; }
    // Resizing the vector through this reference may move its elements, so a reference to a single
    // entry should not be kept across a call that makes the vector grow.
    std::pmr::vector<TopicSubscription> &subscriptions()
    {
        return d_subscriptions;
    }

    const std::pmr::vector<PersistentService> &services() const
    {
        return d_services;
    }
    const std::pmr::vector<TopicSubscription> &subscriptions() const
    {
        return d_subscriptions;
    }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_services, s.d_subscriptions);
    }

  private:
    // The two vectors are independent: nothing in this class ties an entry of one to an entry of
    // the other, or keeps duplicates out.
    std::pmr::vector<PersistentService> d_services{allocator()};
    std::pmr::vector<TopicSubscription> d_subscriptions{allocator()};
};

// The body of CONNECT_RSP: the result (anything but SUCCESS refuses the
// connection), the limits, the persistent state and the broker's version.
class ConnectResponse : public Sequence<ConnectResponse> {
  public:
    enum {
        e_ATTRIBUTE_ID_RESULT           = 0,
        e_ATTRIBUTE_ID_PROTOCOL_VERSION = 1,
        e_ATTRIBUTE_ID_MAX_MESSAGE_RATE = 2,
        e_ATTRIBUTE_ID_MAX_DATA_RATE    = 3,
        e_ATTRIBUTE_ID_MAX_PACKET_SIZE  = 4,
        e_ATTRIBUTE_ID_PERSISTENT_STATE = 5,
        e_ATTRIBUTE_ID_BROKER_VERSION   = 6
    };
    // Counts optional fields as well, since an unset optional still occupies its id: tie() returns
    // seven references whether or not ids 1 and 5 hold a value.
    static constexpr int            k_NUM_ATTRIBUTES = 7;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(ConnectResponse)

    ErrorInfo &result() { return d_result; }
    std::optional<int> &protocolVersion() { return d_protocolVersion; }
    double &maxMessageRate() { return d_maxMessageRate; }
    double &maxDataRate() { return d_maxDataRate; }
    int &maxPacketSize() { return d_maxPacketSize; }
    // Callers fill the state with emplace() on the returned optional and drop it with reset() on
    // the optional, which leaves the rest of the response alone. Test has_value() before
    // dereferencing, because reading through an empty optional is undefined behaviour.
    std::optional<PersistentState> &persistentState()
    {
        return d_persistentState;
    }
    std::pmr::string &brokerVersion() { return d_brokerVersion; }

    const ErrorInfo &result() const { return d_result; }
    const std::optional<int> &protocolVersion() const
    {
        return d_protocolVersion;
    }
    double maxMessageRate() const { return d_maxMessageRate; }
    double maxDataRate() const { return d_maxDataRate; }
    int maxPacketSize() const { return d_maxPacketSize; }
    const std::optional<PersistentState> &persistentState() const
    {
        return d_persistentState;
    }
    const std::pmr::string &brokerVersion() const { return d_brokerVersion; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_result, s.d_protocolVersion, s.d_maxMessageRate,
                        s.d_maxDataRate, s.d_maxPacketSize,
                        s.d_persistentState, s.d_brokerVersion);
    }

  private:
    ErrorInfo                      d_result{allocator()};
    // Optional here, while the request has a plain int that starts at 0. An unset version
    // therefore stays distinguishable from version 0.
    std::optional<int>             d_protocolVersion;
    double                         d_maxMessageRate = 0.0;
    double                         d_maxDataRate = 0.0;
    int                            d_maxPacketSize = 0;
    // The optional stores its value in place, so PersistentState must be a complete type by this
    // point. An unset state and a state with two empty vectors are different values: the first
    // prints as NULL, the second as `[ services = [ ] subscriptions = [ ] ]`.
    std::optional<PersistentState> d_persistentState;
    // Starts with text rather than empty, so reading "1.0.0" does not prove that anyone has set
    // the field.
    std::pmr::string               d_brokerVersion{"1.0.0", allocator()};
};

// The empty alternatives of `Disconnect`: two distinct types, told apart
// by the selection that holds them.
template <int SELECTION_ID>
class DisconnectAlternative
: public Sequence<DisconnectAlternative<SELECTION_ID>> {
  public:
    static constexpr int                       k_NUM_ATTRIBUTES = 0;
    // C++ has no arrays of length zero, so a null pointer takes the place of the table. Code that
    // walks the rows must go by the count of 0 and not dereference the pointer.
    static constexpr const kofber::MemberInfo *k_ATTRIBUTE_INFO = nullptr;

    SQEP_BROKERMSG_SEQUENCE(DisconnectAlternative)

    // The fields in id order.
    template <class SELF>
    static std::tuple<> tie(SELF &)
    {
        // With no fields there is nothing to refer to, so the parameter stays unnamed and the
        // tuple is empty. Two objects of the same alternative thus have no field in which they
        // could differ.
        return std::tuple<>();
    }
};

// The request alternative of `Disconnect`.
using DisconnectRequest = DisconnectAlternative<0>;

// The response alternative of `Disconnect`.
using DisconnectResponse = DisconnectAlternative<1>;

// The body of DISCONNECT_REQ: the client selects `disconnectRequest`.
class Disconnect
: public Choice<Disconnect, DisconnectRequest, DisconnectResponse> {
  public:
    // These values must follow the order of the alternatives in the Choice base, because the
    // methods below use the bare indexes 0 and 1 for the same purpose.
    enum {
        e_SELECTION_ID_DISCONNECT_REQUEST  = 0,
        e_SELECTION_ID_DISCONNECT_RESPONSE = 1
    };
    static const kofber::MemberInfo k_SELECTION_INFO[2];

    using Choice::Choice;

    // Selects alternative 0 and returns it. After a later makeDisconnectResponse() the selection
    // is 1, and the reference returned here should no longer be used.
    DisconnectRequest &makeDisconnectRequest() { return make<0>(); }
    // Compares the current index, so on a fresh object, where selectionId() is -1, both this test
    // and isDisconnectResponseValue() are false.
    bool isDisconnectRequestValue() const { return selectionId() == 0; }
    // Goes straight to alternative 0 without looking at the selection first, so callers establish
    // it beforehand with makeDisconnectRequest() or isDisconnectRequestValue().
    DisconnectRequest &disconnectRequest() { return selection<0>(); }
    const DisconnectRequest &disconnectRequest() const
    {
        return selection<0>();
    }

    DisconnectResponse &makeDisconnectResponse() { return make<1>(); }
    bool isDisconnectResponseValue() const { return selectionId() == 1; }
    DisconnectResponse &disconnectResponse() { return selection<1>(); }
    const DisconnectResponse &disconnectResponse() const
    {
        return selection<1>();
    }
};

}  // namespace sqep_brokermsg

#endif
