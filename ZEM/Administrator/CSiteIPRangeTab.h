#pragma once

#include <QWidget>

#include <cstdint>

class CIPAddressEdit;
class CZEMConfig;
class QListWidget;
class QPushButton;
class ZEMSiteConfig;

// The editor of a site's address ranges, placed inside the local site configuration dialog. It edits the
// record's range list in place: every Add, Remove and move is in the record at once.
class CSiteIPRangeTab : public QWidget {
    Q_OBJECT

  public:
    explicit CSiteIPRangeTab(CZEMConfig& app, QWidget* parent = nullptr);

    // None empties the list.
    void SetSiteConfig(ZEMSiteConfig* config);
    // Refills the list from the record; an index equal to the line count selects the last line, -1 none.
    void mRefreshList(int select);
    void mUpdateButtons();
    // The first refusal is shown; true when the range may be added.
    bool mblnValidateRange(uint32_t from, uint32_t to, uint32_t mask);

  protected:
    void focusInEvent(QFocusEvent* event) override;

  private:
    void OnAdd();
    void OnRemove();
    void OnMoveUp();
    void OnMoveDown();
    void mMove(int offset);

    CZEMConfig& mApp;
    ZEMSiteConfig* mpConfig = nullptr;
    CIPAddressEdit* mpFrom = nullptr;
    CIPAddressEdit* mpTo = nullptr;
    CIPAddressEdit* mpMask = nullptr;
    QListWidget* mpList = nullptr;
    QPushButton* mpAdd = nullptr;
    QPushButton* mpRemove = nullptr;
    QPushButton* mpMoveUp = nullptr;
    QPushButton* mpMoveDown = nullptr;
};
