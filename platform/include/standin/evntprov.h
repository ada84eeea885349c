// Stand-in for the event-tracing provider API: registration, provider
// information and event writing. Written from how the layer uses it.
#pragma once

#include "standin/com.h"
#include "standin/win32.h"

#define NTAPI
#define EVNTAPI

using UCHAR = std::uint8_t;

using REGHANDLE = ULONGLONG;
using PREGHANDLE = REGHANDLE*;

struct EVENT_DESCRIPTOR {
    USHORT Id;
    UCHAR Version;
    UCHAR Channel;
    UCHAR Level;
    UCHAR Opcode;
    USHORT Task;
    ULONGLONG Keyword;
};
using PEVENT_DESCRIPTOR = EVENT_DESCRIPTOR*;
using PCEVENT_DESCRIPTOR = const EVENT_DESCRIPTOR*;

// Type overlays Reserved, as in the platform's layout: an anonymous structure
// in an anonymous union, an extension that GCC and clang both accept.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wnested-anon-types"
#endif
struct EVENT_DATA_DESCRIPTOR {
    ULONGLONG Ptr;
    ULONG Size;
    union {
        ULONG Reserved;
        __extension__ struct {
            UCHAR Type;
            UCHAR Reserved1;
            USHORT Reserved2;
        };
    };
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
using PEVENT_DATA_DESCRIPTOR = EVENT_DATA_DESCRIPTOR*;

// Values of EVENT_DATA_DESCRIPTOR::Type; 0 marks plain event data.
#define EVENT_DATA_DESCRIPTOR_TYPE_NONE 0
#define EVENT_DATA_DESCRIPTOR_TYPE_EVENT_METADATA 1
#define EVENT_DATA_DESCRIPTOR_TYPE_PROVIDER_METADATA 2

// Control codes that a session passes to a provider's enable callback.
#define EVENT_CONTROL_CODE_DISABLE_PROVIDER 0
#define EVENT_CONTROL_CODE_ENABLE_PROVIDER 1
#define EVENT_CONTROL_CODE_CAPTURE_STATE 2

// At most this many data descriptors per event.
#define MAX_EVENT_DATA_DESCRIPTORS 128

struct EVENT_FILTER_DESCRIPTOR {
    ULONGLONG Ptr;
    ULONG Size;
    ULONG Type;
};
using PEVENT_FILTER_DESCRIPTOR = EVENT_FILTER_DESCRIPTOR*;

using PENABLECALLBACK = void(NTAPI*)(LPCGUID sourceId, ULONG isEnabled, UCHAR level, ULONGLONG matchAnyKeyword,
                                      ULONGLONG matchAllKeyword, PEVENT_FILTER_DESCRIPTOR filterData,
                                      PVOID callbackContext);

enum EVENT_INFO_CLASS {
    EventProviderBinaryTrackInfo = 0,
    EventProviderSetReserved1 = 1,
    EventProviderSetTraits = 2,
    EventProviderUseDescriptorType = 3,
    MaxEventInfo = 4,
};

#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50L
#endif
#ifndef ERROR_ARITHMETIC_OVERFLOW
#define ERROR_ARITHMETIC_OVERFLOW 534L
#endif

inline void EventDataDescCreate(PEVENT_DATA_DESCRIPTOR eventDataDescriptor, const void* dataPtr, ULONG dataSize) {
    eventDataDescriptor->Ptr = static_cast<ULONGLONG>(reinterpret_cast<ULONG_PTR>(dataPtr));
    eventDataDescriptor->Size = dataSize;
    eventDataDescriptor->Reserved = 0;
}

extern "C" {
STANDIN_API ULONG EVNTAPI EventRegister(LPCGUID providerId, PENABLECALLBACK enableCallback, PVOID callbackContext,
                                        PREGHANDLE regHandle);
STANDIN_API ULONG EVNTAPI EventUnregister(REGHANDLE regHandle);
STANDIN_API ULONG EVNTAPI EventSetInformation(REGHANDLE regHandle, EVENT_INFO_CLASS informationClass,
                                              PVOID eventInformation, ULONG informationLength);
STANDIN_API ULONG EVNTAPI EventWriteTransfer(REGHANDLE regHandle, PCEVENT_DESCRIPTOR eventDescriptor,
                                             LPCGUID activityId, LPCGUID relatedActivityId, ULONG userDataCount,
                                             PEVENT_DATA_DESCRIPTOR userData);
}
