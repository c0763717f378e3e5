/*
 * Builds the About dialog from three plain-text labels: the product name, the product version from
 * the settings and the script database version as a number. LayOutAboutBox places them beside the
 * admin icon above an OK button.
 */
#include "ZEM/Administrator/CAboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "ZEM/Administrator/CZEMConfig.h"
#include "ZEM/Administrator/ZEMAdminIcon.h"
#include "ZEM/Administrator/ZEMAdminStrings.h"
#include "ZEM/Desktop/AboutBox.h"

namespace zemadmin {

CAboutDlg::CAboutDlg(const CZEMConfig& app, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromStdString(LoadResourceString(5)));
    setWindowIcon(ZEMAdminIcon());

    auto* product = new QLabel("Korvane HVN ZEM");
    // The texts are data: a version read from the settings is never markup.
    mpProductVersion =
        new QLabel(QString::fromStdString(LoadResourceString(1) + " " + app.mstrProductVersion));
    mpProductVersion->setObjectName("productVersion");
    mpProductVersion->setTextFormat(Qt::PlainText);
    mpDATVersion =
        new QLabel(QString::fromStdString(LoadResourceString(4) + " " + std::to_string(app.mintDATVersion)));
    mpDATVersion->setObjectName("datVersion");
    mpDATVersion->setTextFormat(Qt::PlainText);

    // LayOutAboutBox returns the dialog's OK button, whose text is then replaced from the resource
    // strings.
    QPushButton* ok =
        LayOutAboutBox(*this, ZEMAdminIcon(), {product, mpProductVersion, mpDATVersion},
                       {.iconSize = 40, .lineSpacing = 6, .gapAboveButtons = 12, .minimumTextWidth = 220});
    ok->setText(QString::fromStdString(LoadResourceString(1099)));
}

}  // namespace zemadmin
