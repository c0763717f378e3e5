/*
 * Lays out an About dialog on a grid: the icon in column 0 spanning the text rows, the lines in
 * column 1 with the first made bold, an optional spacer row, then the OK button box across both
 * columns. The layout is created on the box, so the widgets end up owned by it.
 */
#include "ZEM/Desktop/AboutBox.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

QPushButton* LayOutAboutBox(QDialog& box, const QIcon& icon, std::initializer_list<QLabel*> lines,
                            const CAboutBoxLook& look) {
    auto* picture = new QLabel;
    picture->setPixmap(icon.pixmap(look.iconSize, look.iconSize));
    picture->setAlignment(Qt::AlignTop);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName("ok");
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);

    auto* layout = new QGridLayout(&box);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setHorizontalSpacing(16);
    layout->setVerticalSpacing(look.lineSpacing);
    const int count = static_cast<int>(lines.size());
    layout->addWidget(picture, 0, 0, count, 1);
    int row = 0;
    for (QLabel* line : lines) {
        if (row == 0) {
            QFont bold = line->font();
            bold.setBold(true);
            line->setFont(bold);
        }
        layout->addWidget(line, row++, 1);
    }
    // With 3 lines and a gap of 10, row 3 gets a minimum height of 10 and the buttons go to row 4;
    // with no gap they sit in row 3.
    if (look.gapAboveButtons > 0) {
        layout->setRowMinimumHeight(row++, look.gapAboveButtons);
    }
    layout->addWidget(buttons, row, 0, 1, 2);
    if (look.minimumTextWidth > 0) {
        layout->setColumnMinimumWidth(1, look.minimumTextWidth);
    }
    // The dialog takes its size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return ok;
}
