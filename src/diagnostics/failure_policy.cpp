/*
 * Holds the less frequent steps of the failure policy: lengthening the pause and logging a
 * recovery.
 */
#include "diagnostics/failure_policy.h"

#include <algorithm>

#include "diagnostics/log.h"

namespace layer_Kestrovix {

void RetrySchedule::Failed(Clock::time_point now) {
    // Successive failures wait 1, 2, 4, 8, 16, 32 and then 60 seconds, as 64 exceeds the limit.
    _pause = IsFailing() ? std::min(_pause * 2, kLongestPause) : kFirstPause;
    _nextAttempt = now + _pause;
}

void FailureReport::ReportRecovery() {
    Log("%s succeeded after %u failed attempts\n", _work, _failedAttempts);
    _failedAttempts = 0;
}

}  // namespace layer_Kestrovix
