#pragma once
// The ticket printer's jobs, in one line. Receipts, test tickets and drawer pulses wait here for
// one thread of their own that sends them in order: a printer that is off or slow holds that
// thread, never a request worker, so the counter keeps answering; and two jobs never mix their
// bytes on the printer.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace mercavo {

class PrinterJobs {
public:
    using Clock = std::chrono::steady_clock;

    // A job that could not start within this time (the jobs before it are stuck on a printer that
    // does not answer) is not sent at all: a receipt, or a drawer, that comes out long after the
    // sale would only confuse the counter.
    static constexpr std::chrono::seconds kMaxWait{10};
    // Jobs waiting at most; one more is skipped at once.
    static constexpr std::size_t kCapacity = 64;
    // The reason a skipped job gives the user.
    static constexpr const char* kBusy = "la impresora sigue ocupada con trabajos anteriores";

    struct Job {
        std::function<void()> send;     // on the jobs' thread: talks to the printer
        std::function<void()> skipped;  // instead of send, when the job was not sent
    };

    PrinterJobs();
    // Skips the jobs still waiting, lets the one being sent finish, and stops the thread.
    ~PrinterJobs();
    PrinterJobs(const PrinterJobs&) = delete;
    PrinterJobs& operator=(const PrinterJobs&) = delete;

    // Puts the job behind the others. Exactly one of its two functions runs: `send` on the jobs'
    // thread, or `skipped` (on that thread, or on the caller's when kCapacity jobs are waiting).
    // What either throws is logged and goes no further.
    void submit(Job job);

private:
    struct Waiting {
        Clock::time_point deadline;
        Job job;
    };
    void run();

    std::mutex mu_;  // guards jobs_ and stopping_
    std::condition_variable wake_;
    std::deque<Waiting> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace mercavo
