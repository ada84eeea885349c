#include "worker_threads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace standin {

namespace {

// Work gains little from more: a draw's rows are shared with the thread that
// issued it, and copies are bound by memory.
constexpr std::size_t kMaxWorkers = 3;

std::size_t AvailableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    return sched_getaffinity(0, sizeof(cores), &cores) == 0 ? static_cast<std::size_t>(CPU_COUNT(&cores)) : 1;
}

}  // namespace

WorkerThreads& WorkerThreads::Get() {
    static WorkerThreads workers;
    return workers;
}

WorkerThreads::WorkerThreads() : _process(getpid()) {
    const std::size_t count = std::min(kMaxWorkers, AvailableCores() - 1);
    try {
        for (std::size_t i = 0; i < count; ++i) _threads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // Fewer workers then: the draw still runs, on the threads there are.
    }
}

WorkerThreads::~WorkerThreads() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _started.notify_all();
    // A forked child has the object but not the threads.
    const bool ownProcess = getpid() == _process;
    for (std::thread& thread : _threads) {
        if (ownProcess) {
            thread.join();
        } else {
            thread.detach();
        }
    }
}

bool WorkerThreads::HasWorkers() const { return !_threads.empty() && getpid() == _process; }

void WorkerThreads::Run(Task task, const void* context) {
    std::unique_lock<std::mutex> run(_runMutex, std::try_to_lock);
    if (!run.owns_lock() || !HasWorkers()) {
        task(context);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _task = task;
        _context = context;
        _joinable = true;
        ++_run;
    }
    _started.notify_all();
    task(context);
    // The calling thread has done what was left: a worker that has not
    // joined by now, because the machine had no core for it, is not waited
    // for, and skips the run.
    std::unique_lock<std::mutex> lock(_mutex);
    _joinable = false;
    _finished.wait(lock, [this] { return _running == 0; });
}

void WorkerThreads::Work() {
    std::uint64_t done = 0;
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _started.wait(lock, [&] { return _stopping || _run != done; });
        if (_stopping) return;
        done = _run;
        if (!_joinable) continue;
        ++_running;
        const Task task = _task;
        const void* context = _context;
        lock.unlock();
        task(context);
        lock.lock();
        if (--_running == 0) _finished.notify_one();
    }
}

}  // namespace standin
