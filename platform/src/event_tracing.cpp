// Event tracing: provider registrations, the sessions that enable them, and
// the events they write.
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "standin/evntprov.h"
#include "standin/tracing_control.h"

namespace {

// One EventRegister call. A provider may be registered several times, each with its own handle and
// callback; the traits stay empty until EventSetInformation supplies them.
struct Registration {
    REGHANDLE handle;
    GUID provider;
    PENABLECALLBACK callback;
    PVOID context;
    std::vector<std::uint8_t> traits;
};

// What a session asked of a provider, at most one entry per provider. It is kept so that a
// provider registering later can still be enabled with the same level and keywords.
struct SessionRequest {
    GUID provider;
    UCHAR level;
    ULONGLONG matchAnyKeyword;
    ULONGLONG matchAllKeyword;
};

// The registry lock covers registrations, sessions and the next handle; the events lock covers
// only the events. A callback that writes an event takes the second while its thread holds the
// first, so code holding the events lock must never ask for the registry lock.
struct TracingState {
    // Recursive: an enable callback may write events or set information.
    std::recursive_mutex registryMutex;
    std::vector<Registration> registrations;
    std::vector<SessionRequest> enabledSessions;
    // Starts at 1 and only counts up, so 0 is never handed out and the handle of an unregistered
    // provider does not come to mean another one.
    REGHANDLE nextHandle = 1;

    std::mutex eventsMutex;
    std::vector<standin::tracing::WrittenEvent> events;
    std::atomic<bool> keepEvents{true};
    std::atomic<std::uint64_t> writtenCount{0};
};

// Never destroyed: modules unregister from their own teardown, which may run
// after this library's static objects would have been destroyed.
TracingState& State() {
    static TracingState* state = new TracingState();
    return *state;
}

// Limit for the summed data blocks of one event, in bytes: two blocks of 40000 make 80000 and are
// refused, though each would fit alone.
constexpr std::size_t kMaxEventSize = 65535;

// The pointer goes into a vector, so it holds only under the registry lock and until the next
// registration or removal.
Registration* FindRegistration(TracingState& state, REGHANDLE handle) {
    for (Registration& registration : state.registrations) {
        if (registration.handle == handle) return &registration;
    }
    return nullptr;
}

SessionRequest* FindSession(TracingState& state, const GUID& provider) {
    for (SessionRequest& session : state.enabledSessions) {
        if (session.provider == provider) return &session;
    }
    return nullptr;
}

// Well-formed traits: a 16-bit total size equal to their length, then a
// zero-terminated name.
bool AreValidTraits(const std::uint8_t* traits, ULONG length) {
    // Two size bytes and the name's terminator make 3 the minimum, and testing it first makes the
    // reads below valid. With the name `Abc` the length is 2 + 3 + 1 = 6, stored low byte first as
    // 6, 0. More bytes may follow the name's terminator.
    if (length < 3) return false;
    const ULONG declaredSize = static_cast<ULONG>(traits[0] | (traits[1] << 8));
    return declaredSize == length && std::memchr(traits + 2, 0, length - 2) != nullptr;
}

}  // namespace

extern "C" {

STANDIN_API ULONG EVNTAPI EventRegister(LPCGUID providerId, PENABLECALLBACK enableCallback, PVOID callbackContext,
                                        PREGHANDLE regHandle) {
    if (providerId == nullptr || regHandle == nullptr) return ERROR_INVALID_PARAMETER;
    TracingState& state = State();
    std::lock_guard<std::recursive_mutex> lock(state.registryMutex);
    const REGHANDLE handle = state.nextHandle++;
    // Recorded, and the handle stored for the caller, before the callback below runs, so the
    // callback can already write events with it.
    state.registrations.push_back({handle, *providerId, enableCallback, callbackContext, {}});
    *regHandle = handle;
    // A session that already listens enables the provider as it registers.
    if (const SessionRequest* session = FindSession(state, *providerId); session != nullptr && enableCallback) {
        // Called with the registry lock held, which the recursive mutex lets the callback take
        // again. The session's values are passed by value, so the callback may change the
        // sessions.
        enableCallback(providerId, EVENT_CONTROL_CODE_ENABLE_PROVIDER, session->level, session->matchAnyKeyword,
                       session->matchAllKeyword, nullptr, callbackContext);
    }
    return ERROR_SUCCESS;
}

STANDIN_API ULONG EVNTAPI EventUnregister(REGHANDLE regHandle) {
    TracingState& state = State();
    // Holding the lock waits out a callback in progress, so none runs after
    // this returns.
    std::lock_guard<std::recursive_mutex> lock(state.registryMutex);
    for (auto it = state.registrations.begin(); it != state.registrations.end(); ++it) {
        if (it->handle == regHandle) {
            state.registrations.erase(it);
            return ERROR_SUCCESS;
        }
    }
    // Also the answer to unregistering the same handle twice.
    return ERROR_INVALID_HANDLE;
}

STANDIN_API ULONG EVNTAPI EventSetInformation(REGHANDLE regHandle, EVENT_INFO_CLASS informationClass,
                                              PVOID eventInformation, ULONG informationLength) {
    TracingState& state = State();
    std::lock_guard<std::recursive_mutex> lock(state.registryMutex);
    Registration* registration = FindRegistration(state, regHandle);
    if (registration == nullptr) return ERROR_INVALID_HANDLE;
    if (informationClass != EventProviderSetTraits) return ERROR_NOT_SUPPORTED;
    const auto* traits = static_cast<const std::uint8_t*>(eventInformation);
    // The null test has to come first, as AreValidTraits reads the bytes.
    if (traits == nullptr || !AreValidTraits(traits, informationLength)) return ERROR_INVALID_PARAMETER;
    // Takes a copy, so the caller's buffer may go away. It replaces earlier traits as a whole,
    // while a refused call leaves them as they were.
    registration->traits.assign(traits, traits + informationLength);
    return ERROR_SUCCESS;
}

STANDIN_API ULONG EVNTAPI EventWriteTransfer(REGHANDLE regHandle, PCEVENT_DESCRIPTOR eventDescriptor,
                                             LPCGUID activityId, LPCGUID relatedActivityId, ULONG userDataCount,
                                             PEVENT_DATA_DESCRIPTOR userData) {
    if (eventDescriptor == nullptr || (userDataCount != 0 && userData == nullptr)) return ERROR_INVALID_PARAMETER;
    if (userDataCount > MAX_EVENT_DATA_DESCRIPTORS) return ERROR_INVALID_PARAMETER;
    std::size_t totalSize = 0;
    for (ULONG i = 0; i < userDataCount; ++i) {
        // An empty block may have a null pointer; only a block with bytes needs an address.
        if (userData[i].Size != 0 && userData[i].Ptr == 0) return ERROR_INVALID_PARAMETER;
        totalSize += userData[i].Size;
    }
    if (totalSize > kMaxEventSize) return ERROR_ARITHMETIC_OVERFLOW;

    TracingState& state = State();
    GUID provider;
    {
        // Held just long enough to copy the provider's id, so building and storing the event below
        // does not keep this lock.
        std::lock_guard<std::recursive_mutex> lock(state.registryMutex);
        const Registration* registration = FindRegistration(state, regHandle);
        if (registration == nullptr) return ERROR_INVALID_HANDLE;
        provider = registration->provider;
    }
    // Counted before the test for keeping, so the count goes on rising while events are being
    // dropped. Relaxed order is enough because no other data is published through the counter or
    // the flag.
    state.writtenCount.fetch_add(1, std::memory_order_relaxed);
    if (!state.keepEvents.load(std::memory_order_relaxed)) return ERROR_SUCCESS;

    // No session is consulted: an event is kept even if nobody has enabled its provider.
    standin::tracing::WrittenEvent event{provider, *eventDescriptor, std::nullopt, std::nullopt, {}};
    if (activityId != nullptr) event.activityId = *activityId;
    if (relatedActivityId != nullptr) event.relatedActivityId = *relatedActivityId;
    for (ULONG i = 0; i < userDataCount; ++i) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(userData[i].Ptr));
        // Copies the bytes, since the caller's memory need not last beyond this call. The address
        // is kept beside them only as a number and must not be followed later.
        event.data.push_back({userData[i].Type, userData[i].Ptr, {bytes, bytes + userData[i].Size}});
    }
    // Taken after the event is complete, so writers wait for each other only during the append.
    std::lock_guard<std::mutex> lock(state.eventsMutex);
    state.events.push_back(std::move(event));
    return ERROR_SUCCESS;
}

}  // extern "C"

namespace standin::tracing {

// Remembers or forgets the session first and then calls the provider's callbacks, so one that
// registers the provider again meets the new state. Any other control code changes no session and
// is only passed on.
void ControlProvider(const GUID& provider, ULONG controlCode, UCHAR level, ULONGLONG matchAnyKeyword,
                     ULONGLONG matchAllKeyword) {
    TracingState& state = State();
    std::lock_guard<std::recursive_mutex> lock(state.registryMutex);
    SessionRequest* session = FindSession(state, provider);
    if (controlCode == EVENT_CONTROL_CODE_ENABLE_PROVIDER) {
        if (session == nullptr) {
            state.enabledSessions.push_back({provider, level, matchAnyKeyword, matchAllKeyword});
        } else {
            *session = {provider, level, matchAnyKeyword, matchAllKeyword};
        }
    } else if (controlCode == EVENT_CONTROL_CODE_DISABLE_PROVIDER && session != nullptr) {
        // The pointer's distance from the start of the vector gives the index that erase needs as
        // an iterator.
        state.enabledSessions.erase(state.enabledSessions.begin() + (session - state.enabledSessions.data()));
    }
    // Copied first: a callback may register or unregister.
    const std::vector<Registration> registrations = state.registrations;
    for (const Registration& registration : registrations) {
        if (registration.provider == provider && registration.callback != nullptr) {
            registration.callback(&provider, controlCode, level, matchAnyKeyword, matchAllKeyword, nullptr,
                                  registration.context);
        }
    }
}

// Returns copies, so the list remains usable after the lock is gone, but later changes do not show
// in it.
std::vector<RegisteredProvider> RegisteredProviders() {
    TracingState& state = State();
    std::lock_guard<std::recursive_mutex> lock(state.registryMutex);
    std::vector<RegisteredProvider> providers;
    for (const Registration& registration : state.registrations) {
        providers.push_back({registration.provider, registration.traits});
    }
    return providers;
}

std::vector<WrittenEvent> TakeWrittenEvents() {
    TracingState& state = State();
    std::lock_guard<std::mutex> lock(state.eventsMutex);
    // Leaves an empty vector behind, so each event is handed out once.
    return std::exchange(state.events, {});
}

// Turning this off affects later writes only; events already stored wait for TakeWrittenEvents.
void KeepWrittenEvents(bool keep) { State().keepEvents.store(keep, std::memory_order_relaxed); }

std::uint64_t WrittenEventCount() { return State().writtenCount.load(std::memory_order_relaxed); }

}  // namespace standin::tracing
