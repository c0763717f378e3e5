// Work off the window's thread and back: the task's thread and name, the callback's thread, and a context
// that is gone before the task ends.
#include <gtest/gtest.h>

#include <pthread.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>

#include "ZEM/Desktop/RunThenCallback.h"
#include "tests/support/QtWaitFor.h"

namespace {

std::string CurrentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

}  // namespace

TEST(RunThenCallbackTest, TaskRunsOnANamedThreadAndTheResultComesBackOnTheContextsThread) {
    QObject context;
    QThread* taskThread = nullptr;
    std::string taskName;
    QThread* callbackThread = nullptr;
    int received = 0;

    WindowTask task = RunThenCallback(
        "zem-test-task",
        [&] {
            taskThread = QThread::currentThread();
            taskName = CurrentThreadName();
            return 42;
        },
        &context,
        [&](int result) {
            callbackThread = QThread::currentThread();
            received = result;
        });

    ASSERT_TRUE(QtWaitFor([&] { return received != 0; }, 10000));
    EXPECT_EQ(received, 42);
    EXPECT_EQ(taskName, "zem-test-task");
    EXPECT_NE(taskThread, QThread::currentThread());
    EXPECT_EQ(callbackThread, QThread::currentThread());
    task.Wait();
    EXPECT_FALSE(task.IsRunning());
}

TEST(RunThenCallbackTest, CallbackNeverRunsOnceTheContextIsGone) {
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    bool called = false;
    auto context = std::make_unique<QObject>();

    WindowTask task = RunThenCallback(
        "zem-test-gone",
        [&] {
            while (!release.load()) {
                QThread::msleep(1);
            }
            ended.store(true);
        },
        context.get(), [&] { called = true; });
    EXPECT_TRUE(task.IsRunning());
    context.reset();
    release.store(true);
    task.Wait();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(called);
    EXPECT_FALSE(task.IsRunning());
}

// Steps of progress from a task's thread while the window's thread is busy with its events: every one
// arrives, on the window's thread, and none once the context is gone.
TEST(RunThenCallbackTest, NoticesFromATaskAllArriveOnTheContextsThread) {
    constexpr int kNotices = 1000;
    auto context = std::make_unique<QObject>();
    int received = 0;
    bool elsewhere = false;
    auto* notices = new WindowNotices(context.get(), [&] {
        elsewhere = elsewhere || QThread::currentThread() != context->thread();
        ++received;
    });
    std::atomic<bool> release{false};
    WindowTask task = RunThenCallback(
        "zem-test-notes",
        [notices, &release] {
            for (int i = 0; i < kNotices; ++i) {
                notices->Post();
            }
            while (!release.load()) {
                QThread::msleep(1);
            }
            notices->Post();  // still on its way when the context goes
        },
        context.get(), [] {});

    ASSERT_TRUE(QtWaitFor([&] { return received == kNotices; }));
    EXPECT_FALSE(elsewhere);
    release.store(true);
    task.Wait();
    context.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(received, kNotices);
}
