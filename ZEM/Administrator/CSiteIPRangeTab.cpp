/*
 * Edits the scan ranges of one site configuration. The list widget mirrors ScanRanges with one row
 * per range in the same order, and each row number is used as an index into both. SetSiteConfig
 * must be called first; without a config the buttons change nothing. Add appends to both the
 * vector and the list, Remove erases from both, and the move buttons reorder the vector and
 * rebuild the list. The buttons' enabled state follows the selection through mUpdateButtons.
 */
#include "ZEM/Administrator/CSiteIPRangeTab.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ZEM/Administrator/CIPAddressEdit.h"
#include "ZEM/Administrator/CZEMConfig.h"
#include "ZEM/Administrator/ZEMAdminControls.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"

namespace {

// Formats a row as "from to to", without the mask.
std::string RangeLine(const ZEMSiteConfigIPRange& range) {
    return ZEMSiteConfigIPRange::FormatAddress(range.From) + " to " +
           ZEMSiteConfigIPRange::FormatAddress(range.To);
}

// A mask is its network's leading ones followed only by zeros.
bool IsContiguousMask(uint32_t mask) {
    const uint32_t hostBits = ~mask;
    return (hostBits & (hostBits + 1)) == 0;
}

}  // namespace

CSiteIPRangeTab::CSiteIPRangeTab(CZEMConfig& app, QWidget* parent) : QWidget(parent), mApp(app) {
    mpFrom = Named(new CIPAddressEdit, "rangeFrom");
    mpTo = Named(new CIPAddressEdit, "rangeTo");
    mpMask = Named(new CIPAddressEdit, "rangeMask");
    mpList = Named(new QListWidget, "rangeList");
    // With single selection, one row index identifies one range.
    mpList->setSelectionMode(QAbstractItemView::SingleSelection);
    mpList->setSortingEnabled(false);
    mpAdd = Named(new QPushButton("Add"), "add");
    mpRemove = Named(new QPushButton("Remove"), "remove");
    mpMoveUp = Named(new QPushButton("Move Up"), "moveUp");
    mpMoveDown = Named(new QPushButton("Move Down"), "moveDown");
    for (QPushButton* button : {mpAdd, mpRemove, mpMoveUp, mpMoveDown}) {
        button->setAutoDefault(false);
    }
    // Nothing is selected at the start, so the buttons that need a row begin disabled.
    mpRemove->setEnabled(false);
    mpMoveUp->setEnabled(false);
    mpMoveDown->setEnabled(false);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Named(new QLabel("Range:"), "rangeLabel"), 0, 0);
    layout->addWidget(mpFrom, 0, 1);
    layout->addWidget(Named(new QLabel("to"), "toLabel"), 0, 2);
    layout->addWidget(mpTo, 0, 3);
    layout->addWidget(Named(new QLabel("Network Mask:"), "maskLabel"), 1, 0);
    layout->addWidget(mpMask, 1, 1);
    layout->addWidget(mpAdd, 1, 3, Qt::AlignRight);
    layout->addWidget(Named(new QLabel("Selected ranges:"), "listLabel"), 2, 0, 1, 4);
    layout->addWidget(mpList, 3, 0, 1, 4);
    auto* side = new QVBoxLayout;
    side->addWidget(mpRemove);
    side->addWidget(mpMoveUp);
    side->addWidget(mpMoveDown);
    side->addStretch(1);
    layout->addLayout(side, 3, 4);

    connect(mpAdd, &QPushButton::clicked, this, &CSiteIPRangeTab::OnAdd);
    connect(mpRemove, &QPushButton::clicked, this, &CSiteIPRangeTab::OnRemove);
    connect(mpMoveUp, &QPushButton::clicked, this, &CSiteIPRangeTab::OnMoveUp);
    connect(mpMoveDown, &QPushButton::clicked, this, &CSiteIPRangeTab::OnMoveDown);
    // Both signals are watched because the current row and the selection can change independently;
    // clearSelection, for example, leaves the current row in place.
    connect(mpList, &QListWidget::currentRowChanged, this, [this](int) { mUpdateButtons(); });
    connect(mpList, &QListWidget::itemSelectionChanged, this, &CSiteIPRangeTab::mUpdateButtons);
    // The tab itself can take focus, and focusInEvent passes it on to the From field.
    setFocusPolicy(Qt::StrongFocus);
}

void CSiteIPRangeTab::SetSiteConfig(ZEMSiteConfig* config) {
    mpConfig = config;
    // Passing -1 leaves no row selected after a new config is loaded.
    mRefreshList(-1);
}

void CSiteIPRangeTab::mRefreshList(int select) {
    mpList->clear();
    if (mpConfig == nullptr) {
        mUpdateButtons();
        return;
    }
    for (const ZEMSiteConfigIPRange& range : mpConfig->ScanRanges) {
        mpList->addItem(QString::fromStdString(RangeLine(range)));
    }
    // A select equal to the count, one past the end, is pulled back to the last row, so 3 rows and
    // select 3 give row 2. Other out-of-range values select nothing.
    if (mpList->count() > 0 && select == mpList->count()) {
        select = mpList->count() - 1;
    }
    if (select >= 0 && select < mpList->count()) {
        mpList->setCurrentRow(select);
    } else {
        mpList->setCurrentRow(-1);
        mpList->clearSelection();
    }
    mUpdateButtons();
}

void CSiteIPRangeTab::mUpdateButtons() {
    // The current row counts only while something is selected, because it can remain after the
    // selection is cleared.
    const int row = mpList->selectedItems().isEmpty() ? -1 : mpList->currentRow();
    mpRemove->setEnabled(row >= 0);
    mpMoveUp->setEnabled(row > 0);
    // Move Up needs a row above and Move Down a row below; with 3 rows, selecting row 0 enables
    // only Remove and Move Down.
    mpMoveDown->setEnabled(row >= 0 && row < mpList->count() - 1);
}

bool CSiteIPRangeTab::mblnValidateRange(uint32_t from, uint32_t to, uint32_t mask) {
    const char* refusal = nullptr;
    // A zero address is taken to mean an empty or invalid field, and the first failing check is
    // the one shown.
    if (from == 0) {
        refusal = "You must enter a valid From IP address";
    } else if (to == 0) {
        refusal = "You must enter a valid To IP address";
    } else if (mask == 0 || !IsContiguousMask(mask)) {
        refusal = "You must enter a valid network mask";
    } else if (from > to) {
        refusal = "You must enter a From address that is less than the To address";
    }
    if (refusal != nullptr) {
        mApp.mShowMessage(this, refusal);
        return false;
    }
    return true;
}

void CSiteIPRangeTab::OnAdd() {
    const uint32_t from = mpFrom->Address();
    const uint32_t mask = mpMask->Address();
    const int toFields = mpTo->FilledFields();
    // An empty To field makes a one-address range from the From address to itself.
    const uint32_t to = toFields == 0 ? from : mpTo->Address();
    if (mpConfig != nullptr && mblnValidateRange(from, to, mask)) {
        const ZEMSiteConfigIPRange range(from, to, mask);
        // An overlapping range is left out without a word; the typed addresses stay.
        if (!mpConfig->mblnRangeOverlaps(range)) {
            // The vector and the list both gain the new range at the end, which keeps their row
            // numbers aligned.
            mpConfig->ScanRanges.push_back(range);
            mpList->addItem(
                QString::fromStdString(RangeLine(range) + " / " + ZEMSiteConfigIPRange::FormatAddress(mask)));
            mpFrom->Clear();
            mpTo->Clear();
            mpMask->Clear();
            mUpdateButtons();
        }
    }
    // Focus returns to From whether or not the range was added.
    mpFrom->setFocus();
}

void CSiteIPRangeTab::OnRemove() {
    const int row = mpList->selectedItems().isEmpty() ? -1 : mpList->currentRow();
    // The row is also checked against the vector, because it is used as an index into ScanRanges.
    if (mpConfig == nullptr || row < 0 || row >= static_cast<int>(mpConfig->ScanRanges.size())) {
        return;
    }
    mpConfig->ScanRanges.erase(mpConfig->ScanRanges.begin() + row);
    // takeItem hands the row over to the caller, so it is deleted here.
    delete mpList->takeItem(row);
    mpList->setCurrentRow(-1);
    mpList->clearSelection();
    mUpdateButtons();
}

void CSiteIPRangeTab::OnMoveUp() {
    mMove(-1);
}

void CSiteIPRangeTab::OnMoveDown() {
    mMove(1);
}

void CSiteIPRangeTab::mMove(int offset) {
    const int row = mpList->selectedItems().isEmpty() ? -1 : mpList->currentRow();
    const int target = row + offset;
    if (mpConfig == nullptr || row < 0 || target < 0 ||
        target >= static_cast<int>(mpConfig->ScanRanges.size())) {
        return;
    }
    auto& ranges = mpConfig->ScanRanges;
    // For example, moving row 2 up gives target 1: the range is copied, erased at 2 and inserted
    // at 1, and the rebuilt list selects row 1 so repeated clicks keep moving the same range. The
    // copy is taken before erase, which would invalidate a reference.
    const ZEMSiteConfigIPRange moved = ranges[static_cast<size_t>(row)];
    ranges.erase(ranges.begin() + row);
    ranges.insert(ranges.begin() + target, moved);
    mRefreshList(target);
}

void CSiteIPRangeTab::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Focus goes on to the From field so that typing starts there.
    mpFrom->setFocus();
}
