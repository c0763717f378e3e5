#pragma once

#include <QDialog>

#include <cstdint>

class CSiteIPRangeTab;
class CZEMConfig;
class QCheckBox;
class QLineEdit;
class QRadioButton;
class ZEMSiteConfig;

// "Local Site Configuration": edits ZEMConfig.xml for a site that runs on its local file. OK checks the
// fields and writes the whole record back; Cancel leaves the file as it was.
class CLocalSiteConfigDlg : public QDialog {
    Q_OBJECT

  public:
    // config: the record being edited, loaded from the folder; featuresAtOpen: its OptionalConfigFeatures
    // as loaded.
    CLocalSiteConfigDlg(CZEMConfig& app, ZEMSiteConfig& config, int32_t featuresAtOpen,
                        QWidget* parent = nullptr);

    // The whole edit: loads the file without touching the settings store, gives it the site id, runs the
    // dialog. A file that is in use or cannot be read is not opened: a message says so. True.
    static bool EditConfiguration(CZEMConfig& app, int32_t siteId, QWidget* parent);

    // Checks the fields and, when all pass, stores them in the record (or the one given); the first refusal
    // is shown.
    bool mblnApplyChanges();
    bool mblnApplyChanges(ZEMSiteConfig& record);
    CSiteIPRangeTab* RangeTab() const { return mpRangeTab; }

  public slots:
    // Stores the fields and saves the file; a refusal or a failed save keeps the dialog open.
    void accept() override;

  private:
    void OnAdvanced();
    void OnFeatures();
    void OnScanRangeChanged();
    void mShowRecord();

    CZEMConfig& mApp;
    ZEMSiteConfig& mConfig;
    int32_t mintFeaturesAtOpen = 0;
    QLineEdit* mpFullScan = nullptr;
    QLineEdit* mpQuickScan = nullptr;
    QLineEdit* mpSNMPPort = nullptr;
    QCheckBox* mpPingDevices = nullptr;
    QCheckBox* mpLocalDevices = nullptr;
    QRadioButton* mpDefaultRange = nullptr;
    QRadioButton* mpCustomRange = nullptr;
    CSiteIPRangeTab* mpRangeTab = nullptr;
};
