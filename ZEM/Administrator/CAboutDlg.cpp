#include "ZEM/Administrator/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "ZEM/Administrator/CZEMConfig.h"
#include "ZEM/Administrator/ZEMAdminIcon.h"
#include "ZEM/Administrator/ZEMAdminStrings.h"

namespace zemadmin {

CAboutDlg::CAboutDlg(const CZEMConfig& app, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromStdString(LoadResourceString(5)));
    setWindowIcon(ZEMAdminIcon());

    auto* icon = new QLabel;
    icon->setPixmap(ZEMAdminIcon().pixmap(40, 40));
    icon->setAlignment(Qt::AlignTop);
    auto* product = new QLabel("Korvane HVN ZEM");
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    // The texts are data: a version read from the settings is never markup.
    mpProductVersion =
        new QLabel(QString::fromStdString(LoadResourceString(1) + " " + app.mstrProductVersion));
    mpProductVersion->setObjectName("productVersion");
    mpProductVersion->setTextFormat(Qt::PlainText);
    mpDATVersion =
        new QLabel(QString::fromStdString(LoadResourceString(4) + " " + std::to_string(app.mintDATVersion)));
    mpDATVersion->setObjectName("datVersion");
    mpDATVersion->setTextFormat(Qt::PlainText);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(QString::fromStdString(LoadResourceString(1099)));
    ok->setObjectName("ok");
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setHorizontalSpacing(16);
    layout->setVerticalSpacing(6);
    layout->addWidget(icon, 0, 0, 3, 1);
    layout->addWidget(product, 0, 1);
    layout->addWidget(mpProductVersion, 1, 1);
    layout->addWidget(mpDATVersion, 2, 1);
    layout->setRowMinimumHeight(3, 12);
    layout->addWidget(buttons, 4, 0, 1, 2);
    layout->setColumnMinimumWidth(1, 220);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace zemadmin
