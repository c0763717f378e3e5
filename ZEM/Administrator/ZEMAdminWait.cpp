#include "ZEM/Administrator/ZEMAdminWait.h"

#include <QEventLoop>

#include <thread>

#include "ZEM/Administrator/CZEMConfig.h"

void RunWhileBusy(CZEMConfig& app, QWidget* window, const std::function<void()>& work) {
    app.Prompts().SetBusy(window, true);
    QEventLoop loop;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    app.Prompts().SetBusy(window, false);
}
