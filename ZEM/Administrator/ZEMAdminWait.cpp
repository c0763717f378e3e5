/*
 * Marks the window busy, runs the work on its own thread while a local event loop spins, and
 * clears the busy state only after waiting for the task.
 */
#include "ZEM/Administrator/ZEMAdminWait.h"

#include <QEventLoop>

#include "ZEM/Administrator/CZEMConfig.h"
#include "ZEM/Desktop/RunThenCallback.h"

void RunWhileBusy(CZEMConfig& app, QWidget* window, const std::function<void()>& work) {
    app.Prompts().SetBusy(window, true);
    QEventLoop loop;
    WindowTask task = RunThenCallback("zem-admin-wait", work, &loop, [&loop] { loop.quit(); });
    loop.exec();
    task.Wait();
    app.Prompts().SetBusy(window, false);
}
