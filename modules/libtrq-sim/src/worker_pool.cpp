#include "worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

namespace libtrq::sim {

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
    const std::lock_guard lock(mutex_);
    stopping_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
}

void WorkerPool::run(std::size_t count, const Task& task) {
  const std::lock_guard one_job(run_mutex_);
  bool wake_workers = false;
  {
    const std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    // Several chunks per thread even out threads that the machine slows down.
    chunk_ = std::max<std::size_t>(1, count / (threads() * 8));
    next_ = 0;
    failure_ = nullptr;
    generation_.fetch_add(1, std::memory_order_release);
    wake_workers = sleeping_workers_ > 0;  // spinning workers see the generation by themselves
  }
  if (wake_workers) {
    wake_.notify_all();
  }
  workOnJob();
  // Only chunks in progress are waited for: a worker the machine has not woken yet finds the
  // job done and goes back to sleep, instead of holding the caller up.
  const auto finished = [this] { return outstanding_.load(std::memory_order_acquire) == 0; };
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!spinUntil(finished)) {
    lock.lock();
    caller_sleeping_ = true;
    done_.wait(lock, finished);
    caller_sleeping_ = false;
  } else {
    lock.lock();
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
      std::unique_lock lock(mutex_);
      ++sleeping_workers_;
      wake_.wait(lock, called);
      --sleeping_workers_;
    }
    if (stopping_.load(std::memory_order_acquire)) {
      return;
    }
    seen = generation_.load(std::memory_order_acquire);
    workOnJob();
  }
}

void WorkerPool::workOnJob() {
  while (true) {
    std::size_t begin = 0;
    std::size_t end = 0;
    {
      const std::lock_guard lock(mutex_);
      if (next_ >= count_ || failure_) {
        return;
      }
      begin = next_;
      end = std::min(count_, begin + chunk_);
      next_ = end;
      outstanding_.fetch_add(1, std::memory_order_relaxed);
    }
    std::exception_ptr failure;
    try {
      (*task_)(begin, end);
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    if (failure && !failure_) {
      failure_ = failure;
    }
    // The release makes the chunk's results visible to a caller that spins on the count.
    if (outstanding_.fetch_sub(1, std::memory_order_acq_rel) == 1 && caller_sleeping_) {
      done_.notify_all();
    }
  }
}

}  // namespace libtrq::sim
