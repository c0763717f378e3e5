#pragma once

#include <QIcon>

#include <initializer_list>

class QDialog;
class QLabel;
class QPushButton;

// The About boxes of the window programs: the program's icon at the left, the lines beside it (the first in
// bold), OK below. Each program gives its own sizes, so its box keeps its look.
struct CAboutBoxLook {
    int iconSize = 32;
    int lineSpacing = 8;
    int gapAboveButtons = 0;   // an empty row of that height between the lines and OK; 0: none
    int minimumTextWidth = 0;  // 0: as wide as the lines
};

// Lays out box, which takes the widgets; answers the OK button (named "ok", the default, accepting the box).
QPushButton* LayOutAboutBox(QDialog& box, const QIcon& icon, std::initializer_list<QLabel*> lines,
                            const CAboutBoxLook& look);
