#pragma once

#include <pthread.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <functional>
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

namespace RunThenCallbackDetail {

// Lives on context's thread until it has delivered. The task's thread leaves the result here under the lock
// and posts a plain event; the window's thread takes it under the same lock. So the hand-off is ours to see,
// not only inside Qt's event queue (which ThreadSanitizer cannot see through).
template <typename Stored, typename Deliver>
class Relay : public QObject {
  public:
    explicit Relay(Deliver deliver) : mDeliver(std::move(deliver)) {}

    void Hand(Stored result) {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mResult.emplace(std::move(result));
        }
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

  protected:
    // The event is not looked at: it was built on the task's thread, out of ThreadSanitizer's sight. A
    // result waiting is what tells the hand-off apart from the object's own events (its deletion, at last).
    bool event(QEvent* event) override {
        std::optional<Stored> result;
        {
            std::lock_guard<std::mutex> guard(mLock);
            result.swap(mResult);
        }
        if (!result) {
            return QObject::event(event);
        }
        deleteLater();
        mDeliver(std::move(*result));
        return true;
    }

  private:
    std::mutex mLock;
    std::optional<Stored> mResult;
    Deliver mDeliver;
};

}  // namespace RunThenCallbackDetail

// Word from a task's thread to the window's, as often as the task has it (a step of progress): Post() from
// any thread; the callback runs once for each on the thread of context, never once context is gone (this
// object is its child). The count crosses under this object's lock and at most one event is on its way, as
// in the relay above: the hand-off is ours to see, not only inside Qt's event queue. The owner keeps
// Post() from running into its destruction (it waits for the task).
class WindowNotices : public QObject {
  public:
    WindowNotices(QObject* context, std::function<void()> callback)
        : QObject(context), mCallback(std::move(callback)) {}

    void Post() {
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mPending++ > 0) {
                return;  // the event on its way brings this one too
            }
        }
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

  protected:
    // As in the relay, the event is not looked at: a count waiting tells the hand-off apart.
    bool event(QEvent* event) override {
        int count = 0;
        {
            std::lock_guard<std::mutex> guard(mLock);
            std::swap(count, mPending);
        }
        if (count == 0) {
            return QObject::event(event);
        }
        for (int i = 0; i < count; ++i) {
            mCallback();
        }
        return true;
    }

  private:
    std::mutex mLock;
    int mPending = 0;
    std::function<void()> mCallback;
};

// Task: callable with no arguments. Callback: callable with the task's result, or none for a void task.
template <typename Task, typename Callback>
WindowTask RunThenCallback(const char* threadName, Task task, QObject* context, Callback callback) {
    using Result = std::invoke_result_t<Task&>;
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    auto state = std::make_shared<WindowTask::State>();
    auto deliver = [guard = QPointer<QObject>(context),
                    callback = std::move(callback)](Stored&& result) mutable {
        if (!guard) {
            return;
        }
        if constexpr (std::is_void_v<Result>) {
            callback();
        } else {
            callback(std::move(result));
        }
    };
    auto* relay = new RunThenCallbackDetail::Relay<Stored, decltype(deliver)>(std::move(deliver));
    relay->moveToThread(context->thread());
    std::thread([state, name = std::string(threadName), task = std::move(task), relay]() mutable {
        pthread_setname_np(pthread_self(), name.c_str());  // only a name that is too long can fail
        std::optional<Stored> result;
        {
            Task work = std::move(task);  // what it holds goes before the owner hears of the end
            if constexpr (std::is_void_v<Result>) {
                work();
                result.emplace(true);
            } else {
                result.emplace(work());
            }
        }
        relay->Hand(std::move(*result));
        {
            std::lock_guard<std::mutex> guard(state->lock);
            state->done = true;
        }
        state->ended.notify_all();
    }).detach();
    return WindowTask(state);
}
