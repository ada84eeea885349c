// Action sets, actions and their states. The simulated headset has no
// controllers: bindings are accepted and kept to no effect, no action is
// ever active and no interaction profile is ever current.
#include <cstring>

#include "entry_points.h"
#include "pose.h"
#include "runtime.h"

namespace kestrovix_sim {

namespace {

// Compared as whole strings, so a path below one of these, such as one to a button on a hand, does
// not count as top-level.
const char* const kTopLevelUserPaths[] = {"/user/hand/left", "/user/hand/right", "/user/head", "/user/gamepad",
                                          "/user/treadmill"};

// Starting the backward search at index 0 leaves that as the one position tried, so this is a
// prefix test and not a search through the text.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Names of action sets and actions: lower-case letters, digits, '-', '_', '.'.
bool IsWellFormedName(const char* name, size_t capacity) {
    // The terminator is looked for within the fixed array first. Without it the loop below, and
    // the callers' copies into std::string, could run past the end.
    if (std::memchr(name, '\0', capacity) == nullptr || name[0] == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c) {
        // "grab_left" passes, while "Grab" fails on its capital and "grab left" on its space.
        const bool allowed = (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-' || *c == '_' || *c == '.';
        if (!allowed) return false;
    }
    return true;
}

// Any characters will do for the name shown to users; it just has to be terminated inside its
// array and not be empty.
bool IsLocalizedName(const char* name, size_t capacity) {
    return std::memchr(name, '\0', capacity) != nullptr && name[0] != '\0';
}

// Callers check IsValidPath first, so that an unknown path is reported as invalid and a known but
// unsuitable one as unsupported.
bool IsTopLevelUserPath(const InstanceObject& instance, XrPath path) {
    for (const char* topLevel : kTopLevelUserPaths) {
        if (instance.PathString(path) == topLevel) return true;
    }
    return false;
}

// The value comes from the caller's struct and may be any integer, so just the listed types pass.
bool IsActionType(XrActionType type) {
    switch (type) {
        case XR_ACTION_TYPE_BOOLEAN_INPUT:
        case XR_ACTION_TYPE_FLOAT_INPUT:
        case XR_ACTION_TYPE_VECTOR2F_INPUT:
        case XR_ACTION_TYPE_POSE_INPUT:
        case XR_ACTION_TYPE_VIBRATION_OUTPUT:
            return true;
        default:
            return false;
    }
}

// An action knows its set and the set knows its instance, so the lookup takes two steps; null if
// either link is gone.
const InstanceObject* InstanceOfAction(const ActionObject& action) {
    const ActionSetObject* set = State().actionSets.Find(action.actionSet);
    return set == nullptr ? nullptr : State().instances.Find(set->instance);
}

// Null, or one of the paths the action was created with.
XrResult CheckSubactionPath(const ActionObject& action, XrPath path) {
    // The null path means no particular subaction and is accepted even for an action created
    // without any.
    if (path == XR_NULL_PATH) return XR_SUCCESS;
    const InstanceObject* instance = InstanceOfAction(action);
    if (instance == nullptr || !instance->IsValidPath(path)) return XR_ERROR_PATH_INVALID;
    for (XrPath subactionPath : action.subactionPaths) {
        if (subactionPath == path) return XR_SUCCESS;
    }
    // The path exists in the instance but was not named when the action was created, which is a
    // different error from an unknown path.
    return XR_ERROR_PATH_UNSUPPORTED;
}

// The checks shared by every call that names an action of an attached set.
XrResult FindAttachedAction(XrSession session, XrAction action, XrPath subactionPath, const ActionObject*& found) {
    const SessionObject* sessionObject = State().sessions.Find(session);
    // Written before the checks are done, so `found` may be set, or null, on failure; callers use
    // it only after a success.
    found = State().actions.Find(action);
    if (sessionObject == nullptr || found == nullptr) return XR_ERROR_HANDLE_INVALID;
    // Asks this session's own list rather than the set's `attached` flag, which would also be true
    // if only another session had attached the set.
    if (sessionObject->attachedActionSets.count(found->actionSet) == 0) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
    return CheckSubactionPath(*found, subactionPath);
}

// One body for the four state queries. Each passes the struct type it expects and the action type
// that goes with it, and the result is the same inactive state whatever the action.
template <class StateStruct>
XrResult GetInactiveState(XrSession session, const XrActionStateGetInfo* getInfo, StateStruct* state,
                          XrStructureType stateType, XrActionType actionType) {
    if (State().sessions.Find(session) == nullptr) return XR_ERROR_HANDLE_INVALID;
    if (getInfo == nullptr || getInfo->type != XR_TYPE_ACTION_STATE_GET_INFO || state == nullptr ||
        state->type != stateType) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    const ActionObject* action = nullptr;
    if (const XrResult result = FindAttachedAction(session, getInfo->action, getInfo->subactionPath, action);
        XR_FAILED(result)) {
        return result;
    }
    // Comes after the attachment check, so a wrong type on an unattached action is reported as not
    // attached.
    if (action->type != actionType) return XR_ERROR_ACTION_TYPE_MISMATCH;
    // The reset below clears the whole struct, including these two header fields, which belong to
    // the caller: without restoring them the struct would lose its type and its chain of extension
    // structs.
    const XrStructureType type = state->type;
    void* next = state->next;
    *state = StateStruct{};
    state->type = type;
    state->next = next;
    // Together with the reset this reports no input: the value, change flag and time, where the
    // struct has them, are all zero.
    state->isActive = XR_FALSE;
    return XR_SUCCESS;
}

// Shared by applying and stopping feedback, so both refuse the same actions. Only a vibration
// output passes; any input action is a type mismatch.
XrResult CheckHapticAction(XrSession session, const XrHapticActionInfo* info) {
    if (State().sessions.Find(session) == nullptr) return XR_ERROR_HANDLE_INVALID;
    if (info == nullptr || info->type != XR_TYPE_HAPTIC_ACTION_INFO) return XR_ERROR_VALIDATION_FAILURE;
    const ActionObject* action = nullptr;
    if (const XrResult result = FindAttachedAction(session, info->action, info->subactionPath, action);
        XR_FAILED(result)) {
        return result;
    }
    return action->type == XR_ACTION_TYPE_VIBRATION_OUTPUT ? XR_SUCCESS : XR_ERROR_ACTION_TYPE_MISMATCH;
}

}  // namespace

XRAPI_ATTR XrResult XRAPI_CALL CreateActionSet(XrInstance instance, const XrActionSetCreateInfo* createInfo,
                                               XrActionSet* actionSet) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        RuntimeState& state = State();
        // The handle is checked before the structs, so a call with both a bad handle and a bad
        // struct reports the handle.
        if (state.instances.Find(instance) == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (createInfo == nullptr || actionSet == nullptr || createInfo->type != XR_TYPE_ACTION_SET_CREATE_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (!IsWellFormedName(createInfo->actionSetName, XR_MAX_ACTION_SET_NAME_SIZE)) return XR_ERROR_PATH_FORMAT_INVALID;
        if (!IsLocalizedName(createInfo->localizedActionSetName, XR_MAX_LOCALIZED_ACTION_SET_NAME_SIZE)) {
            return XR_ERROR_LOCALIZED_NAME_INVALID;
        }
        const std::string name = createInfo->actionSetName;
        const std::string localizedName = createInfo->localizedActionSetName;
        // Names have to be unique within one instance only; two instances may each have a set
        // called "gameplay". The identifier and the localized name are compared separately, each
        // with its own error.
        for (XrActionSet other : state.actionSets.Select([&](const ActionSetObject& s) { return s.instance == instance; })) {
            const ActionSetObject& existing = *state.actionSets.Find(other);
            if (existing.name == name) return XR_ERROR_NAME_DUPLICATED;
            if (existing.localizedName == localizedName) return XR_ERROR_LOCALIZED_NAME_DUPLICATED;
        }
        // Created after all checks have passed, so a refused call leaves the state as it was.
        auto object = std::make_unique<ActionSetObject>();
        object->instance = instance;
        object->name = name;
        object->localizedName = localizedName;
        *actionSet = state.Add(state.actionSets, std::move(object));
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL DestroyActionSet(XrActionSet actionSet) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        RuntimeState& state = State();
        if (state.actionSets.Find(actionSet) == nullptr) return XR_ERROR_HANDLE_INVALID;
        // The actions refer to the set by handle and have no use without it. Left behind, they
        // could still be found but would no longer lead to an instance.
        for (XrAction action : state.actions.Select([&](const ActionObject& a) { return a.actionSet == actionSet; })) {
            state.actions.Remove(action);
        }
        state.actionSets.Remove(actionSet);
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL CreateAction(XrActionSet actionSet, const XrActionCreateInfo* createInfo,
                                            XrAction* action) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        RuntimeState& state = State();
        const ActionSetObject* set = state.actionSets.Find(actionSet);
        if (set == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (createInfo == nullptr || action == nullptr || createInfo->type != XR_TYPE_ACTION_CREATE_INFO ||
            !IsActionType(createInfo->actionType) ||
            (createInfo->countSubactionPaths != 0 && createInfo->subactionPaths == nullptr)) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        // Attaching freezes a set: from then on no action can be added to it.
        // SuggestInteractionProfileBindings keeps to the same rule.
        if (set->attached) return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
        if (!IsWellFormedName(createInfo->actionName, XR_MAX_ACTION_NAME_SIZE)) return XR_ERROR_PATH_FORMAT_INVALID;
        if (!IsLocalizedName(createInfo->localizedActionName, XR_MAX_LOCALIZED_ACTION_NAME_SIZE)) {
            return XR_ERROR_LOCALIZED_NAME_INVALID;
        }
        // Dereferenced without a check, so this relies on an action set not outliving its
        // instance.
        const InstanceObject& instance = *state.instances.Find(set->instance);
        // Built early because the loop collects the paths in it. On an early return the unique_ptr
        // frees it, and nothing has been added to the state.
        auto object = std::make_unique<ActionObject>();
        for (uint32_t i = 0; i < createInfo->countSubactionPaths; ++i) {
            const XrPath path = createInfo->subactionPaths[i];
            if (!instance.IsValidPath(path)) return XR_ERROR_PATH_INVALID;
            if (!IsTopLevelUserPath(instance, path)) return XR_ERROR_PATH_UNSUPPORTED;
            // A repeated path is an error, not something to merge. The plain scan is enough
            // because the list stays short: only top-level paths get into it.
            for (XrPath earlier : object->subactionPaths) {
                if (earlier == path) return XR_ERROR_VALIDATION_FAILURE;
            }
            object->subactionPaths.push_back(path);
        }
        object->actionSet = actionSet;
        object->name = createInfo->actionName;
        object->localizedName = createInfo->localizedActionName;
        object->type = createInfo->actionType;
        // Uniqueness is per set, so "jump" may exist in two sets but not twice in one.
        for (XrAction other : state.actions.Select([&](const ActionObject& a) { return a.actionSet == actionSet; })) {
            const ActionObject& existing = *state.actions.Find(other);
            if (existing.name == object->name) return XR_ERROR_NAME_DUPLICATED;
            if (existing.localizedName == object->localizedName) return XR_ERROR_LOCALIZED_NAME_DUPLICATED;
        }
        *action = state.Add(state.actions, std::move(object));
        return XR_SUCCESS;
    });
}

// Works for actions of attached sets too. Later calls that name the handle fail in the lookup with
// a handle error.
XRAPI_ATTR XrResult XRAPI_CALL DestroyAction(XrAction action) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (State().actions.Find(action) == nullptr) return XR_ERROR_HANDLE_INVALID;
        State().actions.Remove(action);
        return XR_SUCCESS;
    });
}

// Validates the whole suggestion and then keeps none of it, so a call for the same profile
// replaces nothing and a failure halfway through has nothing to undo.
XRAPI_ATTR XrResult XRAPI_CALL SuggestInteractionProfileBindings(
    XrInstance instance, const XrInteractionProfileSuggestedBinding* suggestedBindings) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        RuntimeState& state = State();
        const InstanceObject* object = state.instances.Find(instance);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (suggestedBindings == nullptr || suggestedBindings->type != XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING ||
            suggestedBindings->countSuggestedBindings == 0 || suggestedBindings->suggestedBindings == nullptr) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (!object->IsValidPath(suggestedBindings->interactionProfile)) return XR_ERROR_PATH_INVALID;
        // Only the prefix is tested. A profile that no device has is accepted as well, as long as
        // its path starts this way.
        if (!StartsWith(object->PathString(suggestedBindings->interactionProfile), "/interaction_profiles/")) {
            return XR_ERROR_PATH_UNSUPPORTED;
        }
        for (uint32_t i = 0; i < suggestedBindings->countSuggestedBindings; ++i) {
            const XrActionSuggestedBinding& binding = suggestedBindings->suggestedBindings[i];
            const ActionObject* action = state.actions.Find(binding.action);
            // Compares object pointers, so an action of another instance is refused just like an
            // unknown handle. A null from InstanceOfAction is caught too, because `object` is
            // known not to be null.
            if (action == nullptr || InstanceOfAction(*action) != object) return XR_ERROR_HANDLE_INVALID;
            // The set can be dereferenced here because InstanceOfAction has just reached the
            // instance through it.
            if (state.actionSets.Find(action->actionSet)->attached) return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
            if (!object->IsValidPath(binding.binding)) return XR_ERROR_PATH_INVALID;
            // A binding has to lie below a user path, but the input it names is not compared with
            // what the profile offers.
            if (!StartsWith(object->PathString(binding.binding), "/user/")) return XR_ERROR_PATH_UNSUPPORTED;
        }
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL AttachSessionActionSets(XrSession session,
                                                       const XrSessionActionSetsAttachInfo* attachInfo) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        RuntimeState& state = State();
        SessionObject* object = state.sessions.Find(session);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (attachInfo == nullptr || attachInfo->type != XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO ||
            attachInfo->countActionSets == 0 || attachInfo->actionSets == nullptr) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        // A session attaches once, and the list being non-empty is the record of that. This is why
        // a count of zero is refused above: it would succeed without leaving a trace.
        if (!object->attachedActionSets.empty()) return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
        // All handles are checked before anything changes. If the third of three sets is bad, the
        // first two stay unattached and the session can try again.
        for (uint32_t i = 0; i < attachInfo->countActionSets; ++i) {
            const ActionSetObject* set = state.actionSets.Find(attachInfo->actionSets[i]);
            if (set == nullptr || set->instance != object->instance) return XR_ERROR_HANDLE_INVALID;
        }
        for (uint32_t i = 0; i < attachInfo->countActionSets; ++i) {
            // The flag on the set stops further changes to its actions, while the session's list
            // decides which actions this session may query. Both have to be set, as different
            // calls read them.
            state.actionSets.Find(attachInfo->actionSets[i])->attached = true;
            object->attachedActionSets.insert(attachInfo->actionSets[i]);
        }
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL GetCurrentInteractionProfile(XrSession session, XrPath topLevelUserPath,
                                                            XrInteractionProfileState* interactionProfile) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        RuntimeState& state = State();
        const SessionObject* object = state.sessions.Find(session);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (interactionProfile == nullptr || interactionProfile->type != XR_TYPE_INTERACTION_PROFILE_STATE) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        // Relies on the session's instance still existing, as the other session calls here do.
        const InstanceObject& instance = *state.instances.Find(object->instance);
        if (!instance.IsValidPath(topLevelUserPath)) return XR_ERROR_PATH_INVALID;
        if (!IsTopLevelUserPath(instance, topLevelUserPath)) return XR_ERROR_PATH_UNSUPPORTED;
        // Tested after the path, so a bad path is reported even before any set is attached.
        if (object->attachedActionSets.empty()) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
        // Success with a null path is the answer for "no profile", so callers must not take
        // success to mean that a controller is there. The struct's type and chain are left alone.
        interactionProfile->interactionProfile = XR_NULL_PATH;
        return XR_SUCCESS;
    });
}

// This and the three queries after it differ only in the pair of types they pass. Both have to
// name the same kind, or valid calls would fail with a validation or mismatch error.
XRAPI_ATTR XrResult XRAPI_CALL GetActionStateBoolean(XrSession session, const XrActionStateGetInfo* getInfo,
                                                     XrActionStateBoolean* state) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        return GetInactiveState(session, getInfo, state, XR_TYPE_ACTION_STATE_BOOLEAN, XR_ACTION_TYPE_BOOLEAN_INPUT);
    });
}

XRAPI_ATTR XrResult XRAPI_CALL GetActionStateFloat(XrSession session, const XrActionStateGetInfo* getInfo,
                                                   XrActionStateFloat* state) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        return GetInactiveState(session, getInfo, state, XR_TYPE_ACTION_STATE_FLOAT, XR_ACTION_TYPE_FLOAT_INPUT);
    });
}

XRAPI_ATTR XrResult XRAPI_CALL GetActionStateVector2f(XrSession session, const XrActionStateGetInfo* getInfo,
                                                      XrActionStateVector2f* state) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        return GetInactiveState(session, getInfo, state, XR_TYPE_ACTION_STATE_VECTOR2F, XR_ACTION_TYPE_VECTOR2F_INPUT);
    });
}

XRAPI_ATTR XrResult XRAPI_CALL GetActionStatePose(XrSession session, const XrActionStateGetInfo* getInfo,
                                                  XrActionStatePose* state) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        return GetInactiveState(session, getInfo, state, XR_TYPE_ACTION_STATE_POSE, XR_ACTION_TYPE_POSE_INPUT);
    });
}

// There is no input to latch, so this checks the request and reports the focus. No state changes,
// and the action queries give the same answers with or without it.
XRAPI_ATTR XrResult XRAPI_CALL SyncActions(XrSession session, const XrActionsSyncInfo* syncInfo) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        RuntimeState& state = State();
        const SessionObject* object = state.sessions.Find(session);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (syncInfo == nullptr || syncInfo->type != XR_TYPE_ACTIONS_SYNC_INFO ||
            (syncInfo->countActiveActionSets != 0 && syncInfo->activeActionSets == nullptr)) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        for (uint32_t i = 0; i < syncInfo->countActiveActionSets; ++i) {
            const XrActiveActionSet& active = syncInfo->activeActionSets[i];
            if (state.actionSets.Find(active.actionSet) == nullptr) return XR_ERROR_HANDLE_INVALID;
            // The set exists but belongs to no attachment of this session, hence the separate
            // error.
            if (object->attachedActionSets.count(active.actionSet) == 0) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
            const InstanceObject& instance = *state.instances.Find(object->instance);
            // Asks only that the path is known to the instance; it is not compared with the
            // subaction paths of the set's actions.
            if (active.subactionPath != XR_NULL_PATH && !instance.IsValidPath(active.subactionPath)) {
                return XR_ERROR_PATH_INVALID;
            }
        }
        // XR_SESSION_NOT_FOCUSED is a success code, so XR_FAILED is false for it and a caller has
        // to compare the value to notice. A bad argument is reported first, whatever the focus.
        return object->state == XR_SESSION_STATE_FOCUSED ? XR_SUCCESS : XR_SESSION_NOT_FOCUSED;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateBoundSourcesForAction(XrSession session,
                                                              const XrBoundSourcesForActionEnumerateInfo* enumerateInfo,
                                                              uint32_t capacity, uint32_t* count, XrPath* sources) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        if (State().sessions.Find(session) == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (enumerateInfo == nullptr || enumerateInfo->type != XR_TYPE_BOUND_SOURCES_FOR_ACTION_ENUMERATE_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        const ActionObject* action = nullptr;
        // The request has no subaction path, and the null path passes that part of the shared
        // check.
        if (const XrResult result = FindAttachedAction(session, enumerateInfo->action, XR_NULL_PATH, action);
            XR_FAILED(result)) {
            return result;
        }
        // No binding is kept, so the list is empty for every action that gets this far.
        return WriteArray(std::vector<XrPath>(), capacity, count, sources);
    });
}

// Every path ends in an error, so the capacity and buffer stay unnamed and `count` is checked for
// null but not written.
XRAPI_ATTR XrResult XRAPI_CALL GetInputSourceLocalizedName(XrSession session,
                                                           const XrInputSourceLocalizedNameGetInfo* getInfo,
                                                           uint32_t /*capacity*/, uint32_t* count, char* /*buffer*/) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        RuntimeState& state = State();
        const SessionObject* object = state.sessions.Find(session);
        if (object == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (getInfo == nullptr || getInfo->type != XR_TYPE_INPUT_SOURCE_LOCALIZED_NAME_GET_INFO ||
            getInfo->whichComponents == 0 || count == nullptr) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        if (!state.instances.Find(object->instance)->IsValidPath(getInfo->sourcePath)) return XR_ERROR_PATH_INVALID;
        if (object->attachedActionSets.empty()) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
        // Bound sources are the only ones with names, and none is ever bound.
        return XR_ERROR_PATH_UNSUPPORTED;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL ApplyHapticFeedback(XrSession session, const XrHapticActionInfo* hapticActionInfo,
                                                   const XrHapticBaseHeader* hapticFeedback) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        // Session, action and type are checked before the effect itself, so a bad action is
        // reported even when the effect is null.
        if (const XrResult result = CheckHapticAction(session, hapticActionInfo); XR_FAILED(result)) return result;
        // Vibration is the one kind of effect accepted. Only the header's type is read, so its
        // duration, frequency and strength are neither checked nor used.
        if (hapticFeedback == nullptr || hapticFeedback->type != XR_TYPE_HAPTIC_VIBRATION) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        return XR_SUCCESS;
    });
}

XRAPI_ATTR XrResult XRAPI_CALL StopHapticFeedback(XrSession session, const XrHapticActionInfo* hapticActionInfo) {
    // Succeeds whether or not feedback was applied before, since no record of it is kept.
    return Guarded([&](std::unique_lock<std::mutex>&) { return CheckHapticAction(session, hapticActionInfo); });
}

XRAPI_ATTR XrResult XRAPI_CALL CreateActionSpace(XrSession session, const XrActionSpaceCreateInfo* createInfo,
                                                 XrSpace* space) {
    return Guarded([&](std::unique_lock<std::mutex>&) {
        RuntimeState& state = State();
        const SessionObject* sessionObject = state.sessions.Find(session);
        if (sessionObject == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (createInfo == nullptr || space == nullptr || createInfo->type != XR_TYPE_ACTION_SPACE_CREATE_INFO) {
            return XR_ERROR_VALIDATION_FAILURE;
        }
        // Looked up directly and not through FindAttachedAction, so a space can be created before
        // the action's set is attached to the session.
        const ActionObject* action = state.actions.Find(createInfo->action);
        if (action == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (action->type != XR_ACTION_TYPE_POSE_INPUT) return XR_ERROR_ACTION_TYPE_MISMATCH;
        // Checked but not stored: the space that results is the same for either hand.
        if (const XrResult result = CheckSubactionPath(*action, createInfo->subactionPath); XR_FAILED(result)) {
            return result;
        }
        // Checked last of the inputs, before the pose is kept for later use of the space.
        if (!IsValidPose(createInfo->poseInActionSpace)) return XR_ERROR_POSE_INVALID;
        auto object = std::make_unique<SpaceObject>();
        object->session = session;
        // The flag is what marks the space as driven by an action. The action's handle is not
        // kept, so the space cannot be traced back to it.
        object->isActionSpace = true;
        object->poseInSpace = createInfo->poseInActionSpace;
        *space = state.Add(state.spaces, std::move(object));
        return XR_SUCCESS;
    });
}

}  // namespace kestrovix_sim
