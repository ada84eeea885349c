// KESTROVIX_SIM_LEFT_EYE_FILE and KESTROVIX_SIM_LEFT_EYE_FRAME (see
// runtime.cpp): the runtime's own left eye of one frame, saved for a test to
// hold beside what a layer made of the same frame.
#pragma once

#include "runtime.h"

namespace kestrovix_sim {

// At the end of the frame asked for, saves the left eye of the frame's first
// projection layer; says on stderr why when it cannot.
void SaveLeftEye(SessionObject& session, const XrFrameEndInfo& frameEndInfo);

// Waits, for up to a minute, until the saved file is removed.
void WaitUntilLeftEyeRemoved();

}  // namespace kestrovix_sim
