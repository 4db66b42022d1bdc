#ifndef INCLUDED_SQEP_BROKERMSGCONTROL
#define INCLUDED_SQEP_BROKERMSGCONTROL

// The message-bus messages of voting groups, acknowledgements, advisories
// and client commands: a client offers itself in a voting group of a
// service, withdraws or asks for the known peers, and the broker answers;
// the broker acknowledges an acknowledged publish and the client
// acknowledges persistent data; the broker reports publish errors,
// watermarks, limits, slow consumption and lost data; and it asks the
// client to dump messages into its log.  Sequences and choices of
// sqep_brokermsgtype.h: fields by id, defaults, `reset`, allocator-keeping
// copies, the codec walk and `print`.  Time fields ending in "ms" are
// milliseconds.
//
// Thread safety: values; one thread at a time per object.
//
//   sqep_brokermsg::ElectRequest r;
//   r.makeAvailable().groupName() = "g";   // serviceMajor 1, ...

#include <sqep_brokermsgenum.h>
#include <sqep_brokermsgerrorinfo.h>
#include <sqep_brokermsgtype.h>

#include <kofber_memberinfo.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <tuple>
#include <vector>

namespace sqep_brokermsg {

// Join a voting group as a candidate.
class ElectAvailableRequest : public Sequence<ElectAvailableRequest> {
  public:
    enum {
        e_ATTRIBUTE_ID_REQUEST_ID          = 0,
        e_ATTRIBUTE_ID_GROUP_NAME          = 1,
        e_ATTRIBUTE_ID_PRIORITY            = 2,
        e_ATTRIBUTE_ID_SERVICE_NAME        = 3,
        e_ATTRIBUTE_ID_SERVICE_MAJOR       = 4,
        e_ATTRIBUTE_ID_MAX_FAILOVER_TIMEMS = 5,
        e_ATTRIBUTE_ID_PUBLISH_PERIODMS    = 6,
        e_ATTRIBUTE_ID_INITIAL_DELAYMS     = 7
    };
    static constexpr int            k_NUM_ATTRIBUTES = 8;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(ElectAvailableRequest)

    int &requestId() { return d_requestId; }
    std::pmr::string &groupName() { return d_groupName; }
    int &priority() { return d_priority; }
    std::pmr::string &serviceName() { return d_serviceName; }
    int &serviceMajor() { return d_serviceMajor; }
    int &maxFailoverTimems() { return d_maxFailoverTimems; }
    int &publishPeriodms() { return d_publishPeriodms; }
    int &initialDelayms() { return d_initialDelayms; }

    int requestId() const { return d_requestId; }
    const std::pmr::string &groupName() const { return d_groupName; }
    int priority() const { return d_priority; }
    const std::pmr::string &serviceName() const { return d_serviceName; }
    int serviceMajor() const { return d_serviceMajor; }
    int maxFailoverTimems() const { return d_maxFailoverTimems; }
    int publishPeriodms() const { return d_publishPeriodms; }
    int initialDelayms() const { return d_initialDelayms; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_requestId, s.d_groupName, s.d_priority,
                        s.d_serviceName, s.d_serviceMajor,
                        s.d_maxFailoverTimems, s.d_publishPeriodms,
                        s.d_initialDelayms);
    }

  private:
    int              d_requestId = 0;
    std::pmr::string d_groupName{allocator()};
    int              d_priority = 0;
    std::pmr::string d_serviceName{allocator()};
    int              d_serviceMajor = 1;
    int              d_maxFailoverTimems = 10000;
    int              d_publishPeriodms = 3000;
    int              d_initialDelayms = 10000;
};

// Leave a voting group.
class ElectUnavailableRequest : public Sequence<ElectUnavailableRequest> {
  public:
    enum {
        e_ATTRIBUTE_ID_REQUEST_ID    = 0,
        e_ATTRIBUTE_ID_GROUP_NAME    = 1,
        e_ATTRIBUTE_ID_URGENCY       = 2,
        e_ATTRIBUTE_ID_SERVICE_NAME  = 3,
        e_ATTRIBUTE_ID_SERVICE_MAJOR = 4
    };
    static constexpr int            k_NUM_ATTRIBUTES = 5;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(ElectUnavailableRequest)

    int &requestId() { return d_requestId; }
    std::pmr::string &groupName() { return d_groupName; }
    Urgency::Value &urgency() { return d_urgency; }
    std::pmr::string &serviceName() { return d_serviceName; }
    int &serviceMajor() { return d_serviceMajor; }

    int requestId() const { return d_requestId; }
    const std::pmr::string &groupName() const { return d_groupName; }
    Urgency::Value urgency() const { return d_urgency; }
    const std::pmr::string &serviceName() const { return d_serviceName; }
    int serviceMajor() const { return d_serviceMajor; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_requestId, s.d_groupName, s.d_urgency,
                        s.d_serviceName, s.d_serviceMajor);
    }

  private:
    int              d_requestId = 0;
    std::pmr::string d_groupName{allocator()};
    Urgency::Value   d_urgency = Urgency::e_WHEN_POSSIBLE;
    std::pmr::string d_serviceName{allocator()};
    int              d_serviceMajor = 1;
};

// Ask for the peers of a voting group.
class ElectKnownPeersRequest : public Sequence<ElectKnownPeersRequest> {
  public:
    enum {
        e_ATTRIBUTE_ID_REQUEST_ID    = 0,
        e_ATTRIBUTE_ID_GROUP_NAME    = 1,
        e_ATTRIBUTE_ID_SERVICE_NAME  = 2,
        e_ATTRIBUTE_ID_SERVICE_MAJOR = 3
    };
    static constexpr int            k_NUM_ATTRIBUTES = 4;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(ElectKnownPeersRequest)

    int &requestId() { return d_requestId; }
    std::pmr::string &groupName() { return d_groupName; }
    std::pmr::string &serviceName() { return d_serviceName; }
    int &serviceMajor() { return d_serviceMajor; }

    int requestId() const { return d_requestId; }
    const std::pmr::string &groupName() const { return d_groupName; }
    const std::pmr::string &serviceName() const { return d_serviceName; }
    int serviceMajor() const { return d_serviceMajor; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_requestId, s.d_groupName, s.d_serviceName,
                        s.d_serviceMajor);
    }

  private:
    int              d_requestId = 0;
    std::pmr::string d_groupName{allocator()};
    std::pmr::string d_serviceName{allocator()};
    int              d_serviceMajor = 1;
};

// The body of ELECT_REQ.
class ElectRequest
: public Choice<ElectRequest, ElectAvailableRequest, ElectUnavailableRequest,
                ElectKnownPeersRequest> {
  public:
    enum {
        e_SELECTION_ID_AVAILABLE   = 0,
        e_SELECTION_ID_UNAVAILABLE = 1,
        e_SELECTION_ID_KNOWN_PEERS = 2
    };
    static const kofber::MemberInfo k_SELECTION_INFO[3];

    using Choice::Choice;

    ElectAvailableRequest &makeAvailable() { return make<0>(); }
    bool isAvailableValue() const { return selectionId() == 0; }
    ElectAvailableRequest &available() { return selection<0>(); }
    const ElectAvailableRequest &available() const { return selection<0>(); }

    ElectUnavailableRequest &makeUnavailable() { return make<1>(); }
    bool isUnavailableValue() const { return selectionId() == 1; }
    ElectUnavailableRequest &unavailable() { return selection<1>(); }
    const ElectUnavailableRequest &unavailable() const
    {
        return selection<1>();
    }

    ElectKnownPeersRequest &makeKnownPeers() { return make<2>(); }
    bool isKnownPeersValue() const { return selectionId() == 2; }
    ElectKnownPeersRequest &knownPeers() { return selection<2>(); }
    const ElectKnownPeersRequest &knownPeers() const { return selection<2>(); }
};

// The answer to an `available` request.
class ElectAvailableResponse : public Sequence<ElectAvailableResponse> {
  public:
    enum {
        e_ATTRIBUTE_ID_REQUEST_ID    = 0,
        e_ATTRIBUTE_ID_GROUP_NAME    = 1,
        e_ATTRIBUTE_ID_STATUS        = 2,
        e_ATTRIBUTE_ID_SERVICE_NAME  = 3,
        e_ATTRIBUTE_ID_SERVICE_MAJOR = 4
    };
    static constexpr int            k_NUM_ATTRIBUTES = 5;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(ElectAvailableResponse)

    int &requestId() { return d_requestId; }
    std::pmr::string &groupName() { return d_groupName; }
    ErrorInfo &status() { return d_status; }
    std::pmr::string &serviceName() { return d_serviceName; }
    int &serviceMajor() { return d_serviceMajor; }

    int requestId() const { return d_requestId; }
    const std::pmr::string &groupName() const { return d_groupName; }
    const ErrorInfo &status() const { return d_status; }
    const std::pmr::string &serviceName() const { return d_serviceName; }
    int serviceMajor() const { return d_serviceMajor; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_requestId, s.d_groupName, s.d_status,
                        s.d_serviceName, s.d_serviceMajor);
    }

  private:
    int              d_requestId = 0;
    std::pmr::string d_groupName{allocator()};
    ErrorInfo        d_status{allocator()};
    std::pmr::string d_serviceName{allocator()};
    int              d_serviceMajor = 1;
};

// This client became the active member of a voting group, or stopped being it
// (no `requestId`).  `ElectActive` and `ElectInactive` are two distinct types
// with these fields.
template <int SELECTION_ID>
class ElectGroupState : public Sequence<ElectGroupState<SELECTION_ID>> {
  public:
    enum {
        e_ATTRIBUTE_ID_GROUP_NAME    = 0,
        e_ATTRIBUTE_ID_SERVICE_NAME  = 1,
        e_ATTRIBUTE_ID_SERVICE_MAJOR = 2
    };
    static constexpr int            k_NUM_ATTRIBUTES = 3;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(ElectGroupState)

    std::pmr::string &groupName() { return d_groupName; }
    std::pmr::string &serviceName() { return d_serviceName; }
    int &serviceMajor() { return d_serviceMajor; }

    const std::pmr::string &groupName() const { return d_groupName; }
    const std::pmr::string &serviceName() const { return d_serviceName; }
    int serviceMajor() const { return d_serviceMajor; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_groupName, s.d_serviceName, s.d_serviceMajor);
    }

  private:
    std::pmr::string d_groupName{this->allocator()};
    std::pmr::string d_serviceName{this->allocator()};
    int              d_serviceMajor = 1;
};

// The `active` alternative of `ElectResponse`.
using ElectActive = ElectGroupState<1>;

// The `inactive` alternative of `ElectResponse`.
using ElectInactive = ElectGroupState<2>;

// Instantiated, with their tables, in the .cpp.
extern template class ElectGroupState<1>;
extern template class ElectGroupState<2>;

// The answer to a `knownPeers` request; `status` comes first.
class ElectKnownPeersResponse : public Sequence<ElectKnownPeersResponse> {
  public:
    enum {
        e_ATTRIBUTE_ID_STATUS        = 0,
        e_ATTRIBUTE_ID_REQUEST_ID    = 1,
        e_ATTRIBUTE_ID_GROUP_NAME    = 2,
        e_ATTRIBUTE_ID_SERVICE_NAME  = 3,
        e_ATTRIBUTE_ID_SERVICE_MAJOR = 4,
        e_ATTRIBUTE_ID_COUNT         = 5
    };
    static constexpr int            k_NUM_ATTRIBUTES = 6;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(ElectKnownPeersResponse)

    ErrorInfo &status() { return d_status; }
    int &requestId() { return d_requestId; }
    std::pmr::string &groupName() { return d_groupName; }
    std::pmr::string &serviceName() { return d_serviceName; }
    int &serviceMajor() { return d_serviceMajor; }
    int &count() { return d_count; }

    const ErrorInfo &status() const { return d_status; }
    int requestId() const { return d_requestId; }
    const std::pmr::string &groupName() const { return d_groupName; }
    const std::pmr::string &serviceName() const { return d_serviceName; }
    int serviceMajor() const { return d_serviceMajor; }
    int count() const { return d_count; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_status, s.d_requestId, s.d_groupName,
                        s.d_serviceName, s.d_serviceMajor, s.d_count);
    }

  private:
    ErrorInfo        d_status{allocator()};
    int              d_requestId = 0;
    std::pmr::string d_groupName{allocator()};
    std::pmr::string d_serviceName{allocator()};
    int              d_serviceMajor = 1;
    int              d_count = 0;
};

// The body of ELECT_RSP.
class ElectResponse
: public Choice<ElectResponse, ElectAvailableResponse, ElectActive,
                ElectInactive, ErrorInfo, ElectKnownPeersResponse> {
  public:
    enum {
        e_SELECTION_ID_AVAILABLE   = 0,
        e_SELECTION_ID_ACTIVE      = 1,
        e_SELECTION_ID_INACTIVE    = 2,
        e_SELECTION_ID_ERROR       = 3,
        e_SELECTION_ID_KNOWN_PEERS = 4
    };
    static const kofber::MemberInfo k_SELECTION_INFO[5];

    using Choice::Choice;

    ElectAvailableResponse &makeAvailable() { return make<0>(); }
    bool isAvailableValue() const { return selectionId() == 0; }
    ElectAvailableResponse &available() { return selection<0>(); }
    const ElectAvailableResponse &available() const { return selection<0>(); }

    ElectActive &makeActive() { return make<1>(); }
    bool isActiveValue() const { return selectionId() == 1; }
    ElectActive &active() { return selection<1>(); }
    const ElectActive &active() const { return selection<1>(); }

    ElectInactive &makeInactive() { return make<2>(); }
    bool isInactiveValue() const { return selectionId() == 2; }
    ElectInactive &inactive() { return selection<2>(); }
    const ElectInactive &inactive() const { return selection<2>(); }

    ErrorInfo &makeError() { return make<3>(); }
    bool isErrorValue() const { return selectionId() == 3; }
    ErrorInfo &error() { return selection<3>(); }
    const ErrorInfo &error() const { return selection<3>(); }

    ElectKnownPeersResponse &makeKnownPeers() { return make<4>(); }
    bool isKnownPeersValue() const { return selectionId() == 4; }
    ElectKnownPeersResponse &knownPeers() { return selection<4>(); }
    const ElectKnownPeersResponse &knownPeers() const
    {
        return selection<4>();
    }
};

// The body of ACKED_PUBLISH_RSP: the acknowledgement id that the client put
// into its ACKED_PUBLISH_REQ packet.
class AckedPublishResponse : public Sequence<AckedPublishResponse> {
  public:
    enum {
        e_ATTRIBUTE_ID_ACK_ID = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(AckedPublishResponse)

    int &ackId() { return d_ackId; }

    int ackId() const { return d_ackId; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_ackId);
    }

  private:
    int d_ackId = 0;
};

// The body of MESSAGE_ACK: the sequence number of persistent subscription data
// and the number of messages acknowledged.
class MessageAck : public Sequence<MessageAck> {
  public:
    enum {
        e_ATTRIBUTE_ID_SEQ_NO    = 0,
        e_ATTRIBUTE_ID_MSG_COUNT = 1
    };
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(MessageAck)

    std::int64_t &seqNo() { return d_seqNo; }
    int &msgCount() { return d_msgCount; }

    std::int64_t seqNo() const { return d_seqNo; }
    int msgCount() const { return d_msgCount; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_seqNo, s.d_msgCount);
    }

  private:
    std::int64_t d_seqNo = 0;
    int          d_msgCount = 0;
};

// A publish request failed.
class PublishError : public Sequence<PublishError> {
  public:
    enum {
        e_ATTRIBUTE_ID_REQUEST_ID = 0,
        e_ATTRIBUTE_ID_RESULT     = 1
    };
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(PublishError)

    int &requestId() { return d_requestId; }
    ErrorInfo &result() { return d_result; }

    int requestId() const { return d_requestId; }
    const ErrorInfo &result() const { return d_result; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_requestId, s.d_result);
    }

  private:
    int       d_requestId = 0;
    ErrorInfo d_result{allocator()};
};

// A notification of an advisory that holds only a result.
// `ClientStatusError`, `PublishLowWatermarkReached`,
// `PublishHighWatermarkReached`, `PublishHardLimitReached`,
// `SlowConsumerDataLost` and `DeprecatedSdk` are distinct types with this
// field, named by their selection id in `AdvisoryNotification`.
template <int SELECTION_ID>
class ResultNotification : public Sequence<ResultNotification<SELECTION_ID>> {
  public:
    enum {
        e_ATTRIBUTE_ID_RESULT = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(ResultNotification)

    ErrorInfo &result() { return d_result; }

    const ErrorInfo &result() const { return d_result; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_result);
    }

  private:
    ErrorInfo d_result{this->allocator()};
};

// An error in the client's status.
using ClientStatusError = ResultNotification<1>;

// Publishing fell back below the low watermark.
using PublishLowWatermarkReached = ResultNotification<2>;

// Publishing reached the high watermark.
using PublishHighWatermarkReached = ResultNotification<3>;

// Publishing reached the hard limit.
using PublishHardLimitReached = ResultNotification<4>;

// Data was lost because the client reads too slowly.
using SlowConsumerDataLost = ResultNotification<5>;

// The client library is deprecated.
using DeprecatedSdk = ResultNotification<6>;

// Instantiated, with their tables, in the .cpp.
extern template class ResultNotification<1>;
extern template class ResultNotification<2>;
extern template class ResultNotification<3>;
extern template class ResultNotification<4>;
extern template class ResultNotification<5>;
extern template class ResultNotification<6>;

// The broker shuts a slow consumer down: seconds until the session reconnects.
class SlowConsumerShutdown : public Sequence<SlowConsumerShutdown> {
  public:
    enum {
        e_ATTRIBUTE_ID_RECONNECT_TIME_INTERVAL = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(SlowConsumerShutdown)

    int &reconnectTimeInterval() { return d_reconnectTimeInterval; }

    int reconnectTimeInterval() const { return d_reconnectTimeInterval; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_reconnectTimeInterval);
    }

  private:
    int d_reconnectTimeInterval = 0;
};

// Messages were lost: how many.
class DataLost : public Sequence<DataLost> {
  public:
    enum {
        e_ATTRIBUTE_ID_MSG_COUNT = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(DataLost)

    int &msgCount() { return d_msgCount; }

    int msgCount() const { return d_msgCount; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_msgCount);
    }

  private:
    int d_msgCount = 0;
};

// One notification of an advisory.
class AdvisoryNotification
: public Choice<AdvisoryNotification, PublishError, ClientStatusError,
                PublishLowWatermarkReached, PublishHighWatermarkReached,
                PublishHardLimitReached, SlowConsumerDataLost, DeprecatedSdk,
                SlowConsumerShutdown, DataLost> {
  public:
    enum {
        e_SELECTION_ID_PUBLISH_ERROR                  = 0,
        e_SELECTION_ID_CLIENT_STATUS_ERROR            = 1,
        e_SELECTION_ID_PUBLISH_LOW_WATERMARK_REACHED  = 2,
        e_SELECTION_ID_PUBLISH_HIGH_WATERMARK_REACHED = 3,
        e_SELECTION_ID_PUBLISH_HARD_LIMIT_REACHED     = 4,
        e_SELECTION_ID_SLOW_CONSUMER_DATA_LOST        = 5,
        e_SELECTION_ID_DEPRECATED_SDK                 = 6,
        e_SELECTION_ID_SLOW_CONSUMER_SHUTDOWN         = 7,
        e_SELECTION_ID_DATA_LOST                      = 8
    };
    static const kofber::MemberInfo k_SELECTION_INFO[9];

    using Choice::Choice;

    PublishError &makePublishError() { return make<0>(); }
    bool isPublishErrorValue() const { return selectionId() == 0; }
    PublishError &publishError() { return selection<0>(); }
    const PublishError &publishError() const { return selection<0>(); }

    ClientStatusError &makeClientStatusError() { return make<1>(); }
    bool isClientStatusErrorValue() const { return selectionId() == 1; }
    ClientStatusError &clientStatusError() { return selection<1>(); }
    const ClientStatusError &clientStatusError() const
    {
        return selection<1>();
    }

    PublishLowWatermarkReached &makePublishLowWatermarkReached()
    {
        return make<2>();
    }
    bool isPublishLowWatermarkReachedValue() const
    {
        return selectionId() == 2;
    }
    PublishLowWatermarkReached &publishLowWatermarkReached()
    {
        return selection<2>();
    }
    const PublishLowWatermarkReached &publishLowWatermarkReached() const
    {
        return selection<2>();
    }

    PublishHighWatermarkReached &makePublishHighWatermarkReached()
    {
        return make<3>();
    }
    bool isPublishHighWatermarkReachedValue() const
    {
        return selectionId() == 3;
    }
    PublishHighWatermarkReached &publishHighWatermarkReached()
    {
        return selection<3>();
    }
    const PublishHighWatermarkReached &publishHighWatermarkReached() const
    {
        return selection<3>();
    }

    PublishHardLimitReached &makePublishHardLimitReached()
    {
        return make<4>();
    }
    bool isPublishHardLimitReachedValue() const { return selectionId() == 4; }
    PublishHardLimitReached &publishHardLimitReached()
    {
        return selection<4>();
    }
    const PublishHardLimitReached &publishHardLimitReached() const
    {
        return selection<4>();
    }

    SlowConsumerDataLost &makeSlowConsumerDataLost() { return make<5>(); }
    bool isSlowConsumerDataLostValue() const { return selectionId() == 5; }
    SlowConsumerDataLost &slowConsumerDataLost() { return selection<5>(); }
    const SlowConsumerDataLost &slowConsumerDataLost() const
    {
        return selection<5>();
    }

    DeprecatedSdk &makeDeprecatedSdk() { return make<6>(); }
    bool isDeprecatedSdkValue() const { return selectionId() == 6; }
    DeprecatedSdk &deprecatedSdk() { return selection<6>(); }
    const DeprecatedSdk &deprecatedSdk() const { return selection<6>(); }

    SlowConsumerShutdown &makeSlowConsumerShutdown() { return make<7>(); }
    bool isSlowConsumerShutdownValue() const { return selectionId() == 7; }
    SlowConsumerShutdown &slowConsumerShutdown() { return selection<7>(); }
    const SlowConsumerShutdown &slowConsumerShutdown() const
    {
        return selection<7>();
    }

    DataLost &makeDataLost() { return make<8>(); }
    bool isDataLostValue() const { return selectionId() == 8; }
    DataLost &dataLost() { return selection<8>(); }
    const DataLost &dataLost() const { return selection<8>(); }
};

// The body of ERROR_ADVISORY: its notifications in order.
class ErrorAdvisory : public Sequence<ErrorAdvisory> {
  public:
    enum {
        e_ATTRIBUTE_ID_NOTIFICATIONS     = 0,
        e_ATTRIBUTE_ID_DUMP_TO_STD_OUT   = 1,
        e_ATTRIBUTE_ID_ERROR_DESCRIPTION = 2
    };
    static constexpr int            k_NUM_ATTRIBUTES = 3;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(ErrorAdvisory)

    std::pmr::vector<AdvisoryNotification> &notifications()
    {
        return d_notifications;
    }
    bool &dumpToStdOut() { return d_dumpToStdOut; }
    std::pmr::string &errorDescription() { return d_errorDescription; }

    const std::pmr::vector<AdvisoryNotification> &notifications() const
    {
        return d_notifications;
    }
    bool dumpToStdOut() const { return d_dumpToStdOut; }
    const std::pmr::string &errorDescription() const
    {
        return d_errorDescription;
    }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_notifications, s.d_dumpToStdOut,
                        s.d_errorDescription);
    }

  private:
    std::pmr::vector<AdvisoryNotification> d_notifications{allocator()};
    bool                                   d_dumpToStdOut = false;
    std::pmr::string                       d_errorDescription{allocator()};
};

// A request to dump messages into the client's log; `dumpActionValue` is the
// count or the seconds of MESSAGE_COUNT and TIME_IN_SECONDS.
class DebugMessage : public Sequence<DebugMessage> {
  public:
    enum {
        e_ATTRIBUTE_ID_GUID              = 0,
        e_ATTRIBUTE_ID_MSG_TYPE_TO_DUMP  = 1,
        e_ATTRIBUTE_ID_DUMP_ACTION_TYPE  = 2,
        e_ATTRIBUTE_ID_DUMP_ACTION_VALUE = 3
    };
    static constexpr int            k_NUM_ATTRIBUTES = 4;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(DebugMessage)

    int &guid() { return d_guid; }
    DumpMessageType::Value &msgTypeToDump() { return d_msgTypeToDump; }
    DumpActionType::Value &dumpActionType() { return d_dumpActionType; }
    int &dumpActionValue() { return d_dumpActionValue; }

    int guid() const { return d_guid; }
    DumpMessageType::Value msgTypeToDump() const { return d_msgTypeToDump; }
    DumpActionType::Value dumpActionType() const { return d_dumpActionType; }
    int dumpActionValue() const { return d_dumpActionValue; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_guid, s.d_msgTypeToDump, s.d_dumpActionType,
                        s.d_dumpActionValue);
    }

  private:
    int                    d_guid = 0;
    DumpMessageType::Value d_msgTypeToDump =
        DumpMessageType::e_PUBLISHED_MESSAGES;
    DumpActionType::Value  d_dumpActionType = DumpActionType::e_ON;
    int                    d_dumpActionValue = 0;
};

// The body of packet type 14.
class ClientCommand : public Choice<ClientCommand, DebugMessage> {
  public:
    enum {
        e_SELECTION_ID_DEBUG_MESSAGE = 0
    };
    static const kofber::MemberInfo k_SELECTION_INFO[1];

    using Choice::Choice;

    DebugMessage &makeDebugMessage() { return make<0>(); }
    bool isDebugMessageValue() const { return selectionId() == 0; }
    DebugMessage &debugMessage() { return selection<0>(); }
    const DebugMessage &debugMessage() const { return selection<0>(); }
};

}  // namespace sqep_brokermsg

#endif
