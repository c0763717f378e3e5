#pragma once

#include <QLineEdit>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class CZEMConfig;

// Shared by the administrator's dialogs: naming controls, and reading typed numbers.

// The widget, named for tests and the screenshots (findChild).
template <typename Widget>
Widget* Named(Widget* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// The field's text as a 32-bit integer; none when it is empty, not a number or too large.
std::optional<int32_t> FieldNumber(const QLineEdit* field);

// A number field and its allowed values, both ends included.
struct FieldBounds {
    QLineEdit* field;
    int32_t low;
    int32_t high;
    const char* message;                 // for a value outside
    const char* messageAbove = nullptr;  // for one above high, when it has its own
};

// Checks the fields in order and stops at the first failure: an unreadable number gives the one message
// about invalid values, a value outside its bounds that field's message with the focus on it. The numbers
// of all fields when every one passes.
std::optional<std::vector<int32_t>> CheckedNumbers(CZEMConfig& app, QWidget* owner,
                                                   std::span<const FieldBounds> fields);
