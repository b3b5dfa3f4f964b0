#include "app/printing/printer_jobs.h"

#include <exception>

#include "log.h"

namespace mercavo {
namespace {

// Runs one of a job's functions; nothing it throws may stop the queue.
void runGuarded(const std::function<void()>& step) {
    try {
        if (step) step();
    } catch (const std::exception& e) {
        logf("impresora: error en un trabajo: {}", e.what());
    } catch (...) {
        logf("impresora: error desconocido en un trabajo");
    }
}

}  // namespace

PrinterJobs::PrinterJobs() : thread_([this] { run(); }) {}

PrinterJobs::~PrinterJobs() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PrinterJobs::submit(Job job) {
    {
        std::lock_guard lock(mu_);
        if (!stopping_ && jobs_.size() < kCapacity) {
            jobs_.push_back({Clock::now() + kMaxWait, std::move(job)});
            wake_.notify_one();
            return;
        }
    }
    runGuarded(job.skipped);
}

void PrinterJobs::run() {
    std::unique_lock lock(mu_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, nothing left
        Waiting next = std::move(jobs_.front());
        jobs_.pop_front();
        const bool send = !stopping_ && Clock::now() <= next.deadline;
        // The printer is talked to without the lock, so that requests can queue meanwhile.
        lock.unlock();
        runGuarded(send ? next.job.send : next.job.skipped);
        lock.lock();
    }
}

}  // namespace mercavo
