/*
 * Edits an IPv4 address as four line edits joined by dot labels, each holding up to three digits
 * from 0 to 255. Typing three digits or a dot moves the focus to the next field, and focus
 * entering the widget goes to the first one. Address packs the four fields into one host-order
 * number once all are filled; SetAddress spreads one back.
 */
#include "ZEM/Administrator/CIPAddressEdit.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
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
        // Wide enough for four zeros plus a margin, so three digits always fit.
        field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 8);
        if (i > 0) {
            layout->addWidget(new QLabel(QStringLiteral(".")));
        }
        layout->addWidget(field);
        mFields[i] = field;
        field->installEventFilter(this);
        // Three digits fill a field; typing goes on in the next one.
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            if (text.size() == 3) {
                mFocusAfter(i);
            }
        });
    }
    layout->addStretch(1);
    setFocusProxy(mFields[0]);
}

int CIPAddressEdit::FilledFields() const {
    int filled = 0;
    for (QLineEdit* field : mFields) {
        bool ok = false;
        // An empty field fails toInt and is not counted.
        const int octet = field->text().toInt(&ok);
        if (ok && octet >= 0 && octet <= 255) {
            ++filled;
        }
    }
    return filled;
}

uint32_t CIPAddressEdit::Address() const {
    // A partial address gives 0, the same as 0.0.0.0.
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
        // Field i takes bits 31-24, 23-16, 15-8 and 7-0 in turn, so 0x0A000001 shows as 10.0.0.1.
        mFields[i]->setText(QString::number((hostOrder >> (24 - 8 * i)) & 0xFF));
    }
}

void CIPAddressEdit::Clear() {
    for (QLineEdit* field : mFields) {
        field->clear();
    }
}

void CIPAddressEdit::mFocusAfter(size_t index) {
    // The last field has no next one, so focus stays in the fourth field.
    if (index + 1 < mFields.size()) {
        mFields[index + 1]->setFocus();
        mFields[index + 1]->selectAll();
    }
}

bool CIPAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Period) {
        for (size_t i = 0; i < mFields.size(); ++i) {
            // In an empty field the dot follows an octet that already moved on by itself.
            if (mFields[i] == watched) {
                if (!mFields[i]->text().isEmpty()) {
                    mFocusAfter(i);
                }
                // The dot is consumed in every field, so it never reaches the text.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CIPAddressEdit::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    mFields[0]->setFocus();
}
