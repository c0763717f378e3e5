#pragma once

#include <string>
#include <vector>

#include "ZEM/Engine/localdevices/IKRDataObject.h"

// A query's rows held whole, so the record count is known at once, read forward as the product's
// recordset is.
class CKRRowsRecordset : public IKRRecordset {
  public:
    CKRRowsRecordset(std::vector<std::string> columns, std::vector<std::vector<KRFieldValue>> rows)
        : mColumns(std::move(columns)), mRows(std::move(rows)) {}

    long RecordCount() const override { return mblnOpen ? static_cast<long>(mRows.size()) : -1; }
    bool IsEOF() const override { return !mblnOpen || mRow >= mRows.size(); }
    KRDataResult MoveNext() override;
    void Close() override { mblnOpen = false; }
    KRDataResult GetField(const std::string& column, KRFieldValue& value) const override;

    const std::vector<std::string>& Columns() const { return mColumns; }
    const std::vector<std::vector<KRFieldValue>>& Rows() const { return mRows; }

  private:
    std::vector<std::string> mColumns;
    std::vector<std::vector<KRFieldValue>> mRows;
    size_t mRow = 0;
    bool mblnOpen = true;
};
