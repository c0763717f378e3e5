/*
 * Serves a query's held rows one at a time, as the product's recordset does: stepping or reading
 * with no current row fails with its codes, and a column is found by name without regard to case.
 */
#include "ZEM/Engine/localdevices/CKRRowsRecordset.h"

#include <strings.h>

namespace {

// Codes of failed calls, as the product's recordset reports them.
constexpr uint32_t kItemNotFound = 0x800A0CC1u;
constexpr uint32_t kObjectClosed = 0x800A0E78u;
constexpr uint32_t kNoCurrentRecord = 0x800A0BCDu;
constexpr const char* kSource = "KRData";

}  // namespace

KRDataResult CKRRowsRecordset::MoveNext() {
    if (IsEOF()) {
        return KRDataResult::Failed(kNoCurrentRecord, "Either BOF or EOF is True.", kSource);
    }
    ++mRow;
    return KRDataResult::Ok();
}

KRDataResult CKRRowsRecordset::GetField(const std::string& column, KRFieldValue& value) const {
    if (IsEOF()) {
        // A closed recordset reports kObjectClosed, while an open one past its last row reports
        // kNoCurrentRecord.
        return KRDataResult::Failed(mblnOpen ? kNoCurrentRecord : kObjectClosed,
                                    "There is no current record.", kSource);
    }
    for (size_t i = 0; i < mColumns.size(); ++i) {
        // When column names differ only in case, the first one wins.
        if (strcasecmp(mColumns[i].c_str(), column.c_str()) == 0) {
            value = mRows[mRow][i];
            return KRDataResult::Ok();
        }
    }
    return KRDataResult::Failed(kItemNotFound, "Item cannot be found in the collection: " + column, kSource);
}
