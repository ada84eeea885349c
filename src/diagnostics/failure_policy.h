// One policy for failures that may persist, such as a device that cannot
// share textures or a mapping refused at every frame: a failure costs one
// attempt and is reported once per run of failures; a new attempt comes when
// the caller sees something change, or after a pause that doubles from one
// second up to a minute; the first success after failures says so once.
#pragma once

#include <chrono>

#include "diagnostics/check.h"

namespace layer_Kestrovix {

// When the next attempt at something that failed may come.
class RetrySchedule {
public:
    using Clock = std::chrono::steady_clock;

    bool IsFailing() const { return _pause.count() > 0; }
    // True unless the pause after a failure is still running.
    bool MayAttempt(Clock::time_point now) const { return !IsFailing() || now >= _nextAttempt; }
    void Failed(Clock::time_point now);
    void Succeeded() { _pause = std::chrono::seconds(0); }
    // Something changed: the next attempt may come at once.
    void Restart() { _nextAttempt = Clock::time_point(); }

    static constexpr std::chrono::seconds kFirstPause{1};
    static constexpr std::chrono::seconds kLongestPause{60};

private:
    Clock::time_point _nextAttempt;
    std::chrono::seconds _pause{0};
};

// What the log says of one kind of work that may fail again and again: the
// first failed call of a run, and the first success after the run.
class FailureReport {
public:
    // `work` completes "... succeeded after N failed attempts".
    explicit FailureReport(const char* work) : _work(work) {}

    // Whether a failed call is to be logged: only the run's first one is.
    bool IsReporting() const { return !_reported; }
    // The caller logged a failed call.
    void Reported() { _reported = true; }
    // An attempt at the work failed.
    void Failed() { ++_failedAttempts; }
    void Succeeded() {
        if (_failedAttempts > 0) ReportRecovery();
        _reported = false;
    }

private:
    void ReportRecovery();

    const char* _work;
    bool _reported = false;
    unsigned _failedAttempts = 0;
};

}  // namespace layer_Kestrovix

// CHECK_DX for work under a FailureReport: only the first failed call of a
// run reaches the log.
#define CHECK_DX_REPORTED(report, call)                                      \
    do {                                                                     \
        const HRESULT checkDxResult = (call);                                \
        if (FAILED(checkDxResult) && (report).IsReporting()) {               \
            ::layer_Kestrovix::LogDxFailure(checkDxResult, #call);           \
            (report).Reported();                                             \
        }                                                                    \
    } while (false)
