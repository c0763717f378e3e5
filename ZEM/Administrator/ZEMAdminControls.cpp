/*
 * Reads whole numbers typed into line edits and checks a list of them against their bounds,
 * showing the first failure through the application's message box. CheckedNumbers reads each field
 * with FieldNumber in turn, so the returned vector lines up with the bounds it was given.
 */
#include "ZEM/Administrator/ZEMAdminControls.h"

#include "ZEM/Administrator/CZEMConfig.h"

std::optional<int32_t> FieldNumber(const QLineEdit* field) {
    bool ok = false;
    // Spaces are trimmed first, so " 42 " reads as 42. toInt leaves ok false for empty text or a
    // value outside int.
    const int value = field->text().trimmed().toInt(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

std::optional<std::vector<int32_t>> CheckedNumbers(CZEMConfig& app, QWidget* owner,
                                                   std::span<const FieldBounds> fields) {
    std::vector<int32_t> values;
    for (const FieldBounds& bounds : fields) {
        const std::optional<int32_t> value = FieldNumber(bounds.field);
        if (!value) {
            app.mShowMessage(owner,
                             "You entered one or more invalid values. Please ensure all numbers are valid.");
            return std::nullopt;
        }
        if (*value < bounds.low || *value > bounds.high) {
            bounds.field->setFocus();
            // Above high with messageAbove set, that text is shown. Below low, or above high with
            // no messageAbove, the general message is shown.
            const bool above = *value > bounds.high && bounds.messageAbove != nullptr;
            app.mShowMessage(owner, above ? bounds.messageAbove : bounds.message);
            return std::nullopt;
        }
        values.push_back(*value);
    }
    return values;
}
