// zemlogview: shows the log files of the ZEM programs. It runs with the rights of the user who starts it and
// takes no arguments.
#include <QApplication>

#include "ZEM/LogViewer/CLogViewerFrame.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    CLogViewerFrame frame;
    frame.show();
    return application.exec();
}
