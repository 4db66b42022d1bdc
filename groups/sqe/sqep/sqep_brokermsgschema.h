#ifndef INCLUDED_SQEP_BROKERMSGSCHEMA
#define INCLUDED_SQEP_BROKERMSGSCHEMA

// The types of the message-bus schema that the client carries but never
// builds, sends or reads: a subscription list request, topic entries with
// their binary service header and tag values, and the accept negotiation
// of the broker's side.  Their attribute tables exist like those of the
// other types; the field types follow the formatting modes (decimal:
// integers; text: strings; default: nested types and their arrays).
//
// Thread safety: values; one thread at a time per object.
//
//   sqep_brokermsg::AcceptNegotiation n;
//   n.makeAcceptRequest().pid() = 42;

#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgtype.h>

#include <kofber_memberinfo.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <tuple>
#include <vector>

namespace sqep_brokermsg {

// One tag of a binary service header and its value.
class TagValue : public Sequence<TagValue> {
  public:
    enum {
        e_ATTRIBUTE_ID_TAG_ID = 0,
        e_ATTRIBUTE_ID_DATA   = 1
    };
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(TagValue)

    int &tagId() { return d_tagId; }
    std::int64_t &data() { return d_data; }

    int tagId() const { return d_tagId; }
    std::int64_t data() const { return d_data; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_tagId, s.d_data);
    }

  private:
    int          d_tagId = 0;
    std::int64_t d_data = 0;
};

// The binary header of a topic: service id, tags and version.
class DataServiceHeader : public Sequence<DataServiceHeader> {
  public:
    enum {
        e_ATTRIBUTE_ID_SERVICE_ID    = 0,
        e_ATTRIBUTE_ID_TAGS          = 1,
        e_ATTRIBUTE_ID_MAJOR_VERSION = 2,
        e_ATTRIBUTE_ID_MINOR_VERSION = 3
    };
    static constexpr int            k_NUM_ATTRIBUTES = 4;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(DataServiceHeader)

    int &serviceId() { return d_serviceId; }
    std::pmr::vector<TagValue> &tags() { return d_tags; }
    int &majorVersion() { return d_majorVersion; }
    int &minorVersion() { return d_minorVersion; }

    int serviceId() const { return d_serviceId; }
    const std::pmr::vector<TagValue> &tags() const { return d_tags; }
    int majorVersion() const { return d_majorVersion; }
    int minorVersion() const { return d_minorVersion; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_serviceId, s.d_tags, s.d_majorVersion,
                        s.d_minorVersion);
    }

  private:
    int                        d_serviceId = 0;
    std::pmr::vector<TagValue> d_tags{allocator()};
    int                        d_majorVersion = 0;
    int                        d_minorVersion = 0;
};

// One topic of a subscription list, by its binary header.
using TopicEntry =
    SubscriptionTopic<DataServiceHeader, TypeUtil::k_MODE_DEFAULT>;

// A subscription request by topic entries.
using SubscribeListRequest =
    SubscriptionList<TopicEntry, TypeUtil::k_MODE_DEFAULT>;

// Instantiated in the .cpp.
extern template class SubscriptionTopic<DataServiceHeader,
                                        TypeUtil::k_MODE_DEFAULT>;
extern template class SubscriptionList<TopicEntry, TypeUtil::k_MODE_DEFAULT>;

// What a connecting peer tells the accepting side.
class AcceptRequest : public Sequence<AcceptRequest> {
  public:
    enum {
        e_ATTRIBUTE_ID_PROTOCOL_VERSION = 0,
        e_ATTRIBUTE_ID_APPLICATION_ID   = 1,
        e_ATTRIBUTE_ID_PID              = 2,
        e_ATTRIBUTE_ID_SDK_VERSION      = 3
    };
    static constexpr int            k_NUM_ATTRIBUTES = 4;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(AcceptRequest)

    int &protocolVersion() { return d_protocolVersion; }
    std::pmr::string &applicationId() { return d_applicationId; }
    int &pid() { return d_pid; }
    std::pmr::string &sdkVersion() { return d_sdkVersion; }

    int protocolVersion() const { return d_protocolVersion; }
    const std::pmr::string &applicationId() const { return d_applicationId; }
    int pid() const { return d_pid; }
    const std::pmr::string &sdkVersion() const { return d_sdkVersion; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_protocolVersion, s.d_applicationId, s.d_pid,
                        s.d_sdkVersion);
    }

  private:
    int              d_protocolVersion = 0;
    std::pmr::string d_applicationId{allocator()};
    int              d_pid = 0;
    std::pmr::string d_sdkVersion{allocator()};
};

// The accepting side's negotiation: a request or a connect response.
class AcceptNegotiation
: public Choice<AcceptNegotiation, AcceptRequest, ConnectResponse> {
  public:
    enum {
        e_SELECTION_ID_ACCEPT_REQUEST   = 0,
        e_SELECTION_ID_CONNECT_RESPONSE = 1
    };
    static const kofber::MemberInfo k_SELECTION_INFO[2];

    using Choice::Choice;

    AcceptRequest &makeAcceptRequest() { return make<0>(); }
    bool isAcceptRequestValue() const { return selectionId() == 0; }
    AcceptRequest &acceptRequest() { return selection<0>(); }
    const AcceptRequest &acceptRequest() const { return selection<0>(); }

    ConnectResponse &makeConnectResponse() { return make<1>(); }
    bool isConnectResponseValue() const { return selectionId() == 1; }
    ConnectResponse &connectResponse() { return selection<1>(); }
    const ConnectResponse &connectResponse() const { return selection<1>(); }
};

}  // namespace sqep_brokermsg

#endif
