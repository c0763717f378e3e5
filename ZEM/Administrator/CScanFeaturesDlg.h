#pragma once

#include <QDialog>

#include <cstdint>

class QCheckBox;
class ZEMSiteConfig;

// "Optional Scan Engine Features": the two feature bits the device scripts read. A bit that was on when
// the file was loaded cannot be turned off here; bits the dialog does not show are kept.
class CScanFeaturesDlg : public QDialog {
    Q_OBJECT

  public:
    // featuresAtOpen: the OptionalConfigFeatures the file held when it was loaded.
    CScanFeaturesDlg(ZEMSiteConfig& config, int32_t featuresAtOpen, QWidget* parent = nullptr);

    // Runs the dialog over the parent; true when it ended with OK.
    static bool EditFeatures(ZEMSiteConfig& config, int32_t featuresAtOpen, QWidget* parent);

  public slots:
    void accept() override;

  private:
    ZEMSiteConfig& mConfig;
    QCheckBox* mpDeviceTotals = nullptr;
    QCheckBox* mpAlphanumericSerials = nullptr;
};
