/*
 * Edits the two scan-engine feature bits of a site configuration, with one checkbox for each. The
 * constructor reads the bits from the config and disables a box whose bit is on both now and in
 * featuresAtOpen. accept writes the boxes back into OptionalConfigFeatures and leaves every other
 * bit untouched. Cancel changes nothing, because the config is written only in accept.
 */
#include "ZEM/Administrator/CScanFeaturesDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ScanEngine/CKRLuaScanConfig.h"
#include "ZEM/Administrator/ZEMAdminControls.h"
#include "ZEM/Administrator/ZEMAdminIcon.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"

namespace {

// The mask of the bits this dialog owns; accept rebuilds only these.
constexpr int32_t kShownBits = OPTIONALFEATURE_DEVICE_TOTALS | OPTIONALFEATURE_ALPHANUMERIC_SERIALS;

QLabel* Text(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFixedWidth(480);  // the wrapped texts set the width; the boxes' texts fit in it
    return label;
}

}  // namespace

CScanFeaturesDlg::CScanFeaturesDlg(ZEMSiteConfig& config, int32_t featuresAtOpen, QWidget* parent)
    : QDialog(parent), mConfig(config) {
    setWindowIcon(ZEMAdminIcon());
    setWindowTitle("Optional Scan Engine Features");
    mpDeviceTotals = Named(
        new QCheckBox("Toshiba devices: Use device-reported totals and retrieve new meters"), "deviceTotals");
    mpAlphanumericSerials =
        Named(new QCheckBox("Konica Minolta devices: Replace serial numbers with alphanumeric\n"
                            "Konica Minolta serial numbers"),
              "alphanumericSerials");
    for (auto [box, bit] :
         {std::pair{mpDeviceTotals, int32_t{OPTIONALFEATURE_DEVICE_TOTALS}},
          std::pair{mpAlphanumericSerials, int32_t{OPTIONALFEATURE_ALPHANUMERIC_SERIALS}}}) {
        // on comes from the current config, which may already differ from featuresAtOpen if the
        // bit was turned on earlier in this session.
        const bool on = (config.OptionalConfigFeatures & bit) != 0;
        box->setChecked(on);
        // Once a site has a feature it keeps it: its devices' totals already follow it.
        box->setEnabled(!(on && (featuresAtOpen & bit) != 0));
    }

    auto* frame = new QGroupBox;
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->addWidget(mpDeviceTotals);
    frameLayout->addWidget(mpAlphanumericSerials);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Named(buttons->button(QDialogButtonBox::Ok), "ok")->setText("OK");
    Named(buttons->button(QDialogButtonBox::Cancel), "cancel")->setText("Cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &CScanFeaturesDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Text("The following options will change how ZEM gathers certain device information."));
    layout->addWidget(
        Text("Enabling these features on existing sites may cause an unexpected increase "
             "in reported device life count totals due to corrections that have been made "
             "to how the scan engine retrieves meters for some manufacturers."));
    layout->addWidget(
        Text("It is recommended that these options be enabled for all sites "
             "to ensure device totals and serial numbers are reported correctly moving forward."));
    layout->addWidget(
        Text("IMPORTANT: These options are permanent once enabled for a given ZEM installation."));
    layout->addWidget(frame);
    layout->addWidget(buttons);
    // The fixed size follows the 480-pixel labels, so the dialog cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool CScanFeaturesDlg::EditFeatures(ZEMSiteConfig& config, int32_t featuresAtOpen, QWidget* parent) {
    CScanFeaturesDlg dialog(config, featuresAtOpen, parent);
    // Only OK returns true, and accept has already written the config by then.
    return dialog.exec() == QDialog::Accepted;
}

void CScanFeaturesDlg::accept() {
    // Bits this dialog does not show (set by the server) stay as they are.
    int32_t features = mConfig.OptionalConfigFeatures & ~kShownBits;
    if (mpDeviceTotals->isChecked()) {
        features |= OPTIONALFEATURE_DEVICE_TOTALS;
    }
    if (mpAlphanumericSerials->isChecked()) {
        features |= OPTIONALFEATURE_ALPHANUMERIC_SERIALS;
    }
    mConfig.OptionalConfigFeatures = features;
    QDialog::accept();
}
