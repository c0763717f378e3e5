#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

#include "ScanEngine/IScanProgress.h"
#include "ZEM/Desktop/RunThenCallback.h"

class CDeviceWalker;
class CIPAddressEdit;
class CZEMConfig;
class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class ZEMSiteConfig;

// The Device Walk Tool: walks one device's MIB, from the start or from an OID, into its walk file in the
// Walks folder. The probe and the walk run beside the event loop, so the window stays responsive; Cancel
// stops the walk at the next value and closes the dialog once the walk has ended.
class CMIBWalkDlg : public QDialog, public IScanProgress {
    Q_OBJECT

  public:
    static constexpr int kMaxStartOid = 255;

    // config: the caller's record; the walks read it and it is not saved. presetAddress: IPv4, first octet
    // in the most significant byte; 0 none.
    CMIBWalkDlg(CZEMConfig& app, ZEMSiteConfig& config, uint32_t presetAddress = 0,
                QWidget* parent = nullptr);
    ~CMIBWalkDlg() override;

    // Runs the dialog modally; returns when it has ended.
    static int DoModal(CZEMConfig& app, ZEMSiteConfig& config, uint32_t presetAddress, QWidget* parent);

    void mEnableControls(bool enable);
    void mSetControlTexts();
    // A value was walked: steps the bar (from any thread).
    void ScanProgress(const std::string& address, int progress, const std::string& text, int value) override;
    bool IsWalking() const { return mblnWalking; }
    // Where the agents answer; 161 unless a test says otherwise.
    void mSetSNMPPort(uint16_t port) { mPort = port; }

  public slots:
    void OnCancel();

  protected:
    // Escape and the close box act as Cancel.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void OnWalk();
    void OnAdvanced();
    void OnHelp();
    void OnFromStartCheck(bool checked);
    void mBuildControls();
    void mStepProgress();
    void mWalkDone(int result);

    CZEMConfig& mApp;
    ZEMSiteConfig& mConfig;
    CIPAddressEdit* mpAddress = nullptr;
    QRadioButton* mpFromStart = nullptr;
    QRadioButton* mpFromOid = nullptr;
    QLineEdit* mpStart = nullptr;
    QCheckBox* mpStop = nullptr;
    QProgressBar* mpProgress = nullptr;
    QPushButton* mpAdvanced = nullptr;
    QPushButton* mpWalk = nullptr;
    QPushButton* mpCancel = nullptr;
    std::unique_ptr<CDeviceWalker> mpWalker;
    WindowTask mWalkTask;
    WindowNotices* mpSteps = nullptr;  // the walk thread's steps, to the window's thread
    bool mblnWalking = false;
    bool mblnCloseAfterWalk = false;
    uint16_t mPort = 161;
};
