// Threads that share a large draw or copy with the thread that issued it, as
// a GPU spreads its work over its cores.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace standin {

class WorkerThreads {
public:
    // Called once on every thread that joins a run.
    using Task = void (*)(const void* context);

    // The process's workers: started on first use, stopped and joined when
    // the library unloads or the process exits.
    static WorkerThreads& Get();

    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads();

    // Whether a run would have helpers: a process limited to one core has none.
    bool HasWorkers() const;

    // Runs task(context) on the calling thread and on the workers that join
    // before the calling thread's own call returns, and returns when all of
    // them have returned: the task must share its work out to whoever calls
    // it. While another thread's run is under way, or without workers, the
    // calling thread runs it alone.
    void Run(Task task, const void* context);

private:
    WorkerThreads();
    void Work();

    pid_t _process;        // the process whose threads these are
    std::mutex _runMutex;  // one run at a time
    std::mutex _mutex;
    std::condition_variable _started;
    std::condition_variable _finished;
    Task _task = nullptr;
    const void* _context = nullptr;
    std::uint64_t _run = 0;
    // Workers may join the latest run until the calling thread has done its
    // share; those that joined and have not returned yet.
    bool _joinable = false;
    std::size_t _running = 0;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};

}  // namespace standin
