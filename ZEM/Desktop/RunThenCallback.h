#pragma once

#include <pthread.h>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

// Work off the window's thread, then back on it. The task runs on a thread of its own, named for `top -H`
// and a debugger (at most 15 characters); its result goes to the callback on the thread of context, through
// that thread's event loop. The callback never runs once context is gone. The thread ends by itself; an
// owner whose task uses what it holds waits for the task (Wait) before it lets go of that.
class WindowTask {
  public:
    // What the task's thread and its owner share.
    struct State {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
    };

    WindowTask() = default;
    explicit WindowTask(std::shared_ptr<State> state) : mState(std::move(state)) {}

    bool IsRunning() const {
        if (!mState) {
            return false;
        }
        std::lock_guard<std::mutex> guard(mState->lock);
        return !mState->done;
    }
    // Until the task has returned; its result may still be on its way to the callback.
    void Wait() const {
        if (mState) {
            std::unique_lock<std::mutex> guard(mState->lock);
            mState->ended.wait(guard, [this] { return mState->done; });
        }
    }

  private:
    std::shared_ptr<State> mState;
};

// Task: callable with no arguments. Callback: callable with the task's result, or none for a void task.
template <typename Task, typename Callback>
WindowTask RunThenCallback(const char* threadName, Task task, QObject* context, Callback callback) {
    using Result = std::invoke_result_t<Task&>;
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    auto state = std::make_shared<WindowTask::State>();
    // Lives on context's thread until it has delivered; the task's thread posts to it, never to context.
    auto* relay = new QObject;
    relay->moveToThread(context->thread());
    auto deliver = [relay, guard = QPointer<QObject>(context),
                    callback = std::move(callback)](std::shared_ptr<std::optional<Stored>> result) mutable {
        relay->deleteLater();
        if (!guard) {
            return;
        }
        if constexpr (std::is_void_v<Result>) {
            callback();
        } else {
            callback(std::move(**result));
        }
    };
    std::thread([state, name = std::string(threadName), task = std::move(task), relay,
                 deliver = std::move(deliver)]() mutable {
        pthread_setname_np(pthread_self(), name.c_str());  // only a name that is too long can fail
        auto result = std::make_shared<std::optional<Stored>>();
        {
            Task work = std::move(task);  // what it holds goes before the owner hears of the end
            if constexpr (std::is_void_v<Result>) {
                work();
                result->emplace(true);
            } else {
                result->emplace(work());
            }
        }
        QMetaObject::invokeMethod(
            relay, [deliver = std::move(deliver), result]() mutable { deliver(result); },
            Qt::QueuedConnection);
        {
            std::lock_guard<std::mutex> guard(state->lock);
            state->done = true;
        }
        state->ended.notify_all();
    }).detach();
    return WindowTask(state);
}
