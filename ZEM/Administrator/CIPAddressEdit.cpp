#include "ZEM/Administrator/CIPAddressEdit.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>

CIPAddressEdit::CIPAddressEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (size_t i = 0; i < mFields.size(); ++i) {
        auto* field = new QLineEdit;
        field->setObjectName(QStringLiteral("octet%1").arg(i));
        field->setMaxLength(3);
        field->setValidator(new QIntValidator(0, 255, field));
        field->setAlignment(Qt::AlignCenter);
        field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 8);
        if (i > 0) {
            layout->addWidget(new QLabel(QStringLiteral(".")));
        }
        layout->addWidget(field);
        mFields[i] = field;
    }
    layout->addStretch(1);
    setFocusProxy(mFields[0]);
}

int CIPAddressEdit::FilledFields() const {
    int filled = 0;
    for (QLineEdit* field : mFields) {
        bool ok = false;
        const int octet = field->text().toInt(&ok);
        if (ok && octet >= 0 && octet <= 255) {
            ++filled;
        }
    }
    return filled;
}

uint32_t CIPAddressEdit::Address() const {
    if (FilledFields() != 4) {
        return 0;
    }
    uint32_t address = 0;
    for (QLineEdit* field : mFields) {
        address = (address << 8) | static_cast<uint32_t>(field->text().toInt());
    }
    return address;
}

void CIPAddressEdit::SetAddress(uint32_t hostOrder) {
    for (size_t i = 0; i < mFields.size(); ++i) {
        mFields[i]->setText(QString::number((hostOrder >> (24 - 8 * i)) & 0xFF));
    }
}

void CIPAddressEdit::Clear() {
    for (QLineEdit* field : mFields) {
        field->clear();
    }
}

void CIPAddressEdit::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    mFields[0]->setFocus();
}
