// zemadmin: the administrator's window program.
#include <QApplication>

#include "ZEM/Administrator/CZEMConfig.h"
#include "ZEM/Administrator/ZEMAdminIcon.h"

// QApplication must exist before the icon is painted and before CZEMConfig builds windows. Main's
// result becomes the exit code.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("zemadmin");
    QApplication::setWindowIcon(ZEMAdminIcon());
    CZEMConfig app;
    return app.Main();
}
