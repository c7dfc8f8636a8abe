#include "worker_pool.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace libtrq::sim {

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
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
}

void WorkerPool::run(std::size_t count, const Task& task) {
  const std::lock_guard one_job(run_mutex_);
  {
    const std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    // Several chunks per thread even out threads that the machine slows down.
    chunk_ = std::max<std::size_t>(1, count / (threads() * 8));
    next_ = 0;
    outstanding_ = 0;
    failure_ = nullptr;
    ++generation_;
  }
  wake_.notify_all();
  workOnJob();
  // Only chunks in progress are waited for: a worker the machine has not woken yet finds the
  // job done and goes back to sleep, instead of holding the caller up.
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return outstanding_ == 0; });
  task_ = nullptr;
  if (failure_) {
    std::rethrow_exception(failure_);
  }
}

void WorkerPool::workLoop() {
  std::size_t seen = 0;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) {
        return;
      }
      seen = generation_;
    }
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
      ++outstanding_;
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
    if (--outstanding_ == 0) {
      done_.notify_all();
    }
  }
}

}  // namespace libtrq::sim
