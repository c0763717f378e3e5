#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Work off the window's thread, then back on it. The task runs on a thread of its own, named for `top -H`
// and a debugger (at most 15 characters); its result goes to the callback on the thread of context, through
// that thread's event loop. The callback never runs once context is gone. The thread object deletes itself
// after the task; a task that uses what its owner holds is waited for by that owner (Wait) before it lets go.
class WindowTask {
  public:
    WindowTask() = default;
    explicit WindowTask(QThread* thread) : mpThread(thread) {}

    // Call on the thread that started the task.
    bool IsRunning() const { return mpThread && !mpThread->isFinished(); }
    void Wait() {
        if (mpThread) {
            mpThread->wait();
        }
    }

  private:
    QPointer<QThread> mpThread;
};

// Task: callable with no arguments. Callback: callable with the task's result, or none for a void task.
template <typename Task, typename Callback>
WindowTask RunThenCallback(const char* threadName, Task task, QObject* context, Callback callback) {
    using Result = std::invoke_result_t<Task&>;
    QThread* thread = nullptr;
    if constexpr (std::is_void_v<Result>) {
        thread = QThread::create(std::move(task));
        QObject::connect(thread, &QThread::finished, context, std::move(callback));
    } else {
        auto result = std::make_shared<std::optional<Result>>();
        thread = QThread::create([task = std::move(task), result]() mutable { result->emplace(task()); });
        QObject::connect(
            thread, &QThread::finished, context,
            [result, callback = std::move(callback)]() mutable { callback(std::move(**result)); });
    }
    thread->setObjectName(QString::fromUtf8(threadName));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return WindowTask(thread);
}
