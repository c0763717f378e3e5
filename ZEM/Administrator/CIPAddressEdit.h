#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

class QLineEdit;

// Four fields of 0 to 255 for one IPv4 address; it tells a full address from a partial or an empty one.
class CIPAddressEdit : public QWidget {
    Q_OBJECT

  public:
    explicit CIPAddressEdit(QWidget* parent = nullptr);

    // How many of the four fields hold a number.
    int FilledFields() const;
    // Host order (first octet most significant); 0 unless all four fields are filled.
    uint32_t Address() const;
    void SetAddress(uint32_t hostOrder);
    void Clear();
    QLineEdit* Field(int index) const { return mFields[static_cast<size_t>(index)]; }

  protected:
    void focusInEvent(QFocusEvent* event) override;
    // A dot moves on to the next field.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void mFocusAfter(size_t index);

    std::array<QLineEdit*, 4> mFields{};
};
