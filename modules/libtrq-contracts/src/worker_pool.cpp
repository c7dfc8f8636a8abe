#include "libtrq/threads/worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

namespace libtrq::threads {

namespace {

// Longer than the gap between two steps of a batch driven from Python, far shorter than a time
// slice of the system's scheduler: a pool that is not being used sleeps almost at once.
constexpr std::chrono::microseconds kSpinTime{50};

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

template <class Ready>
bool WorkerPool::spinUntil(Ready&& ready) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  while (true) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) {
        return true;
      }
      cpuRelax();
    }
    if (std::chrono::steady_clock::now() >= until) {
      return ready();
    }
    // On a machine with more runnable threads than cores, the thread this one waits for may
    // need this core.
    std::this_thread::yield();
  }
}

WorkerPool::WorkerPool(unsigned threads, const ThreadStarter& start) {
  const unsigned total = std::max(threads, 1U);
  workers_.reserve(total - 1);  // so that adding a started thread cannot fail
  for (unsigned i = 1; i < total; ++i) {
    // A destroyed joinable thread would end the process: the started ones are joined first.
    try {
      workers_.push_back(start([this] { workLoop(); }));
    } catch (const std::system_error& error) {
      stopWorkers();
      throw std::system_error(error.code(), "worker thread " + std::to_string(i + 1) + " of " +
                                                std::to_string(total) + " could not be started");
    } catch (...) {
      stopWorkers();
      throw;
    }
  }
}

WorkerPool::~WorkerPool() { stopWorkers(); }

void WorkerPool::stopWorkers() {
  {
    const MutexLock lock(mutex_);
    stopping_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
}

unsigned WorkerPool::threadsFor(std::size_t count, JobShape shape) const {
  const std::size_t worth = count / std::max<std::size_t>(shape.min_items_per_thread, 1);
  return static_cast<unsigned>(std::clamp<std::size_t>(worth, 1, threads()));
}

void WorkerPool::run(std::size_t count, const Task& task, JobShape shape) {
  const MutexLock one_job(run_mutex_);
  if (count == 0) {
    return;
  }
  const unsigned taking = threadsFor(count, shape);
  if (taking == 1) {
    task(0, count);  // not worth a wake-up
    return;
  }
  bool wake_workers = false;
  {
    const MutexLock lock(mutex_);
    task_ = &task;
    count_ = count;
    chunk_ = shape.chunk;
    taking_ = taking;
    next_ = 0;
    seats_ = taking - 1;
    failure_ = nullptr;
    generation_.fetch_add(1, std::memory_order_release);
    wake_workers = sleeping_workers_ > 0;  // spinning workers see the generation by themselves
  }
  if (wake_workers) {
    wake_.notify_all();
  }
  workOnJob(false);
  // Only chunks in progress are waited for: a worker the machine has not woken yet finds the
  // job done and goes back to sleep, instead of holding the caller up.
  const auto finished = [this] { return outstanding_.load(std::memory_order_acquire) == 0; };
  const bool spun = spinUntil(finished);
  const MutexLock lock(mutex_);
  if (!spun) {
    caller_sleeping_ = true;
    done_.wait(mutex_, finished);
    caller_sleeping_ = false;
  }
  task_ = nullptr;
  if (failure_) {
    std::rethrow_exception(failure_);
  }
}

void WorkerPool::workLoop() {
  std::size_t seen = 0;
  const auto called = [&] {
    return stopping_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen;
  };
  while (true) {
    if (!spinUntil(called)) {
      const MutexLock lock(mutex_);
      ++sleeping_workers_;
      wake_.wait(mutex_, called);
      --sleeping_workers_;
    }
    if (stopping_.load(std::memory_order_acquire)) {
      return;
    }
    seen = generation_.load(std::memory_order_acquire);
    workOnJob(true);
  }
}

void WorkerPool::workOnJob(bool worker) {
  if (worker) {
    const MutexLock lock(mutex_);
    if (seats_ == 0 || next_ >= count_) {
      return;
    }
    --seats_;
  }
  while (true) {
    std::size_t begin = 0;
    std::size_t end = 0;
    const Task* task = nullptr;
    {
      const MutexLock lock(mutex_);
      if (next_ >= count_ || failure_) {
        return;
      }
      begin = next_;
      const std::size_t left = count_ - begin;
      end = begin + std::min(left, chunk_ > 0 ? chunk_ : std::max<std::size_t>(1, left / (2 * std::size_t{taking_})));
      next_ = end;
      task = task_;
      outstanding_.fetch_add(1, std::memory_order_relaxed);
    }
    std::exception_ptr failure;
    try {
      (*task)(begin, end);
    } catch (...) {
      failure = std::current_exception();
    }
    const MutexLock lock(mutex_);
    if (failure && !failure_) {
      failure_ = failure;
    }
    // The release makes the chunk's results visible to a caller that spins on the count.
    if (outstanding_.fetch_sub(1, std::memory_order_acq_rel) == 1 && caller_sleeping_) {
      done_.notify_all();
    }
  }
}

}  // namespace libtrq::threads
