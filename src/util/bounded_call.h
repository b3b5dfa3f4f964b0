#pragma once
// A blocking call that cannot be cancelled (the system's host name lookup), given a bound.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace mercavo {

// Runs `call` on a thread of its own and waits for it at most `limit`: its result (or what it
// threw), or nullopt when it did not finish in time. The thread is then left to finish on its own
// and its result is dropped, so `call` must own everything it touches.
template <class T>
std::optional<T> callWithin(std::chrono::steady_clock::duration limit, std::function<T()> call) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(call));
    std::future<T> result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return result.get();
}

}  // namespace mercavo
