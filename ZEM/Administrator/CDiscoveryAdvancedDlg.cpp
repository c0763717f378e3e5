/*
 * Wraps one CSiteTimeoutsTab over a site record in a dialog with OK, Cancel and a help shortcut.
 * EditSettings runs it modally and reports through Result whether OK got through. accept closes
 * the dialog only when the tab takes the values, so a refused value keeps it open with Result
 * still false.
 */
#include "ZEM/Administrator/CDiscoveryAdvancedDlg.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "ZEM/Administrator/CSiteTimeoutsTab.h"
#include "ZEM/Administrator/CZEMConfig.h"
#include "ZEM/Administrator/ZEMAdminControls.h"
#include "ZEM/Administrator/ZEMAdminIcon.h"

CDiscoveryAdvancedDlg::CDiscoveryAdvancedDlg(CZEMConfig& app, ZEMSiteConfig& config, bool showSNMPv1,
                                             QWidget* parent)
    : QDialog(parent), mApp(app) {
    setWindowIcon(ZEMAdminIcon());
    mpTab = new CSiteTimeoutsTab(app, this);
    mpTab->SetSiteConfig(&config, showSNMPv1);
    setWindowTitle("Advanced Discovery Settings");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Named(buttons->button(QDialogButtonBox::Ok), "ok")->setText("OK");
    Named(buttons->button(QDialogButtonBox::Cancel), "cancel")->setText("Cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &CDiscoveryAdvancedDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this,
            [this] { mApp.mShowHelp(CZEMConfig::kHelpLocalConfiguration); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mpTab);
    layout->addWidget(buttons);
    // A fixed size follows the contents' size hint, so the user can't resize the dialog.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool CDiscoveryAdvancedDlg::EditSettings(CZEMConfig& app, ZEMSiteConfig& config, bool showSNMPv1,
                                         QWidget* parent) {
    CDiscoveryAdvancedDlg dialog(app, config, showSNMPv1, parent);
    dialog.exec();
    // Result stays false after Cancel, after closing the window, or when no OK got through.
    return dialog.Result();
}

void CDiscoveryAdvancedDlg::accept() {
    if (!mpTab->mblnApplyChanges()) {
        return;
    }
    mblnResult = true;
    QDialog::accept();
}
