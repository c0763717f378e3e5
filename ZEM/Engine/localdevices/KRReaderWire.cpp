/*
 * Turns the commands the engine sends to the reader process, and the answers that come back, into
 * flat byte strings and back again. The strings hold fixed-width integers in the machine's own
 * byte order and length-prefixed texts. Writer appends to one growing string that Take hands out.
 * Reader walks a borrowed string with a cursor. A single read that would pass the end fails
 * without moving the cursor. Each decoder reads fields in the order its encoder wrote them, and it
 * refuses bytes left over after the last field.
 */
#include "ZEM/Engine/localdevices/KRReaderWire.h"

#include <cstring>
#include <vector>

#include "ZEM/Engine/localdevices/CKRRowsRecordset.h"

namespace KRReaderWire {

namespace {

class Writer {
  public:
    void U8(uint8_t value) { mBytes.push_back(static_cast<char>(value)); }
    void U32(uint32_t value) { Raw(&value, sizeof value); }
    void U64(uint64_t value) { Raw(&value, sizeof value); }
    void I64(int64_t value) { Raw(&value, sizeof value); }
    void Real(double value) { Raw(&value, sizeof value); }
    void Text(const std::string& text) {
        U32(static_cast<uint32_t>(text.size()));
        mBytes += text;
    }
    // Call this last: the buffer is moved out, so the Writer no longer holds what was written.
    std::string Take() { return std::move(mBytes); }

  private:
    void Raw(const void* value, size_t size) { mBytes.append(static_cast<const char*>(value), size); }
    std::string mBytes;
};

class Reader {
  public:
    // Only a reference is kept, so the string must outlive the Reader.
    explicit Reader(const std::string& bytes) : mBytes(bytes) {}
    bool U8(uint8_t& value) { return Raw(&value, sizeof value); }
    bool U32(uint32_t& value) { return Raw(&value, sizeof value); }
    bool U64(uint64_t& value) { return Raw(&value, sizeof value); }
    bool I64(int64_t& value) { return Raw(&value, sizeof value); }
    bool Real(double& value) { return Raw(&value, sizeof value); }
    bool Text(std::string& text) {
        uint32_t size = 0;
        return U32(size) && Bytes(size, text);
    }
    bool Bytes(uint32_t size, std::string& text) {
        // mAt never passes the string's size, so this subtraction cannot wrap, and no mAt + size
        // sum can overflow. On failure nothing is copied and the cursor stays put.
        if (size > mBytes.size() - mAt) {
            return false;
        }
        text.assign(mBytes, mAt, size);
        mAt += size;
        return true;
    }
    // The decoders use this to refuse a message with bytes beyond its last field.
    bool AtEnd() const { return mAt == mBytes.size(); }
    size_t Left() const { return mBytes.size() - mAt; }

  private:
    bool Raw(void* value, size_t size) {
        if (size > mBytes.size() - mAt) {
            return false;
        }
        std::memcpy(value, mBytes.data() + mAt, size);
        mAt += size;
        return true;
    }
    const std::string& mBytes;
    size_t mAt = 0;
};

// Writes the kind byte, then that kind's payload: 8 bytes for an integer or a real, a
// length-prefixed text for text or blob, and nothing for Null or any other kind. GetField reads
// back the same shape.
void PutField(Writer& out, const KRFieldValue& value) {
    out.U8(static_cast<uint8_t>(value.kind));
    switch (value.kind) {
        case KRFieldValue::Kind::Integer:
            out.I64(value.integer);
            break;
        case KRFieldValue::Kind::Real:
            out.Real(value.real);
            break;
        case KRFieldValue::Kind::Text:
        case KRFieldValue::Kind::Blob:
            out.Text(value.text);
            break;
        default:
            break;
    }
}

// A field; a text or blob longer than maxBytes is refused before it is copied, with the fault said.
bool GetField(Reader& in, KRFieldValue& value, size_t maxBytes, std::string& fault) {
    uint8_t kind = 0;
    if (!in.U8(kind)) {
        return false;
    }
    // Cleared first so a reused value keeps no earlier text. For numbers the text stays empty,
    // which DecodeAnswer relies on when it sums sizes.
    value = KRFieldValue();
    value.kind = static_cast<KRFieldValue::Kind>(kind);
    uint32_t size = 0;
    switch (value.kind) {
        case KRFieldValue::Kind::Null:
            return true;
        case KRFieldValue::Kind::Integer:
            return in.I64(value.integer);
        case KRFieldValue::Kind::Real:
            return in.Real(value.real);
        case KRFieldValue::Kind::Text:
        case KRFieldValue::Kind::Blob:
            if (!in.U32(size)) {
                return false;
            }
            // Checked before Bytes, so an announced length of gigabytes never allocates anything.
            if (size > maxBytes) {
                fault = "a field of " + std::to_string(size) + " bytes, beyond the " +
                        std::to_string(maxBytes) + " asked for";
                return false;
            }
            return in.Bytes(size, value.text);
        default:
            // An unknown kind byte leaves the caller's generic fault in place.
            return false;
    }
}

// An error text or column name; one longer than kMaxTextBytes is refused before it is copied.
bool GetText(Reader& in, std::string& text, const char* what, std::string& fault) {
    uint32_t size = 0;
    if (!in.U32(size)) {
        return false;
    }
    if (size > kMaxTextBytes) {
        fault = std::string(what) + " of " + std::to_string(size) + " bytes, beyond the " +
                std::to_string(kMaxTextBytes) + " any reader sends";
        return false;
    }
    return in.Bytes(size, text);
}

}  // namespace

std::string EncodeCommand(const Command& command) {
    Writer out;
    out.U8(static_cast<uint8_t>(command.kind));
    out.U8(command.flag ? 1 : 0);
    out.I64(command.limits.timeLimit.count());
    out.U64(command.limits.maxRows);
    out.U64(command.limits.maxFieldBytes);
    out.U64(command.limits.maxResultBytes);
    out.I64(command.limits.maxHeapBytes);
    out.Text(command.sql);
    return out.Take();
}

bool DecodeCommand(const std::string& bytes, Command& command) {
    Reader in(bytes);
    uint8_t kind = 0;
    uint8_t flag = 0;
    int64_t timeLimit = 0;
    uint64_t maxRows = 0, maxFieldBytes = 0, maxResultBytes = 0;
    // Read into locals, so the kind byte can be checked before it is cast to the enum.
    if (!in.U8(kind) || !in.U8(flag) || !in.I64(timeLimit) || !in.U64(maxRows) || !in.U64(maxFieldBytes) ||
        !in.U64(maxResultBytes) || !in.I64(command.limits.maxHeapBytes) || !in.Text(command.sql) ||
        !in.AtEnd()) {
        return false;
    }
    // Only the three kind letters are accepted; any other byte, such as 'X', refuses the message.
    if (kind != Command::OpenConnection && kind != Command::OpenDatabase && kind != Command::Execute) {
        return false;
    }
    command.kind = static_cast<Command::Kind>(kind);
    command.flag = flag != 0;
    command.limits.timeLimit = std::chrono::milliseconds(timeLimit);
    command.limits.maxRows = maxRows;
    command.limits.maxFieldBytes = maxFieldBytes;
    command.limits.maxResultBytes = maxResultBytes;
    // A pointer cannot cross to another process, so a decoded command never carries a cancel
    // token.
    command.limits.cancel = nullptr;
    return true;
}

std::string EncodeAnswer(const KRDataResult& result, const IKRRecordset* records) {
    Writer out;
    out.U8(static_cast<uint8_t>(result.outcome));
    out.U32(result.code);
    out.Text(result.description);
    out.Text(result.source);
    // Rows are sent only for a CKRRowsRecordset. Any other recordset, or a null one, goes as the
    // no-rows flag 0.
    const auto* rows = dynamic_cast<const CKRRowsRecordset*>(records);
    out.U8(rows ? 1 : 0);
    if (rows) {
        out.U32(static_cast<uint32_t>(rows->Columns().size()));
        for (const std::string& column : rows->Columns()) {
            out.Text(column);
        }
        out.U32(static_cast<uint32_t>(rows->Rows().size()));
        // A row carries no width of its own. The decoder reads exactly columnCount fields per row,
        // so each row must hold one field per column.
        for (const std::vector<KRFieldValue>& row : rows->Rows()) {
            for (const KRFieldValue& value : row) {
                PutField(out, value);
            }
        }
    }
    return out.Take();
}

bool DecodeAnswer(const std::string& bytes, const KRQueryLimits& limits, KRDataResult& result,
                  std::unique_ptr<IKRRecordset>& records, std::string& fault) {
    records.reset();
    // This is the fault for any malformed byte; the specific checks below replace it with a
    // precise one.
    fault = "out of form";
    Reader in(bytes);
    uint8_t outcome = 0;
    uint8_t hasRows = 0;
    // CallFailed is treated as the highest outcome, so any larger byte is refused before the cast.
    if (!in.U8(outcome) || outcome > static_cast<uint8_t>(KRDataResult::Outcome::CallFailed) ||
        !in.U32(result.code) || !GetText(in, result.description, "an error text", fault) ||
        !GetText(in, result.source, "an error source", fault) || !in.U8(hasRows)) {
        return false;
    }
    result.outcome = static_cast<KRDataResult::Outcome>(outcome);
    if (hasRows == 0) {
        return in.AtEnd();
    }
    uint32_t columnCount = 0;
    // Every column and field takes at least one byte: a count beyond what is left is a foreign message.
    if (!in.U32(columnCount) || columnCount > in.Left()) {
        return false;
    }
    if (columnCount > kMaxColumns) {
        fault = std::to_string(columnCount) + " columns, beyond the " + std::to_string(kMaxColumns) +
                " any query names";
        return false;
    }
    std::vector<std::string> columns(columnCount);
    for (std::string& column : columns) {
        if (!GetText(in, column, "a column name", fault)) {
            return false;
        }
    }
    uint32_t rowCount = 0;
    // Each field takes at least its kind byte, so rows times columns cannot exceed the bytes left.
    // With 100 bytes left and 13 columns, at most 7 rows pass. With no columns, only maxRows
    // bounds the count.
    if (!in.U32(rowCount) || (columnCount > 0 && rowCount > in.Left() / columnCount)) {
        return false;
    }
    if (rowCount > limits.maxRows) {
        fault =
            std::to_string(rowCount) + " rows, beyond the " + std::to_string(limits.maxRows) + " asked for";
        return false;
    }
    // Allocated only after both counts are bounded by the bytes left and the limits.
    std::vector<std::vector<KRFieldValue>> rows(rowCount, std::vector<KRFieldValue>(columnCount));
    uint64_t held = 0;
    for (std::vector<KRFieldValue>& row : rows) {
        for (KRFieldValue& value : row) {
            if (!GetField(in, value, limits.maxFieldBytes, fault)) {
                return false;
            }
            // Only text and blob bytes are counted.
            held += value.text.size();
        }
        // Checked once per row, so decoding stops at the end of the first row whose running total
        // passes the limit. With maxResultBytes 1000 and rows of 600 text bytes each, the second
        // row (1200) ends it.
        if (held > limits.maxResultBytes) {
            fault = "more than the " + std::to_string(limits.maxResultBytes) + " bytes of fields asked for";
            return false;
        }
    }
    if (!in.AtEnd()) {
        return false;
    }
    records = std::make_unique<CKRRowsRecordset>(std::move(columns), std::move(rows));
    return true;
}

// Both ends must share this byte order, since PrefixSize copies the same 4 bytes back unchanged.
std::string Prefix(size_t size) {
    const auto value = static_cast<uint32_t>(size);
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

uint32_t PrefixSize(const char (&prefix)[4]) {
    uint32_t value = 0;
    // memcpy reads the four chars without assuming they are aligned for a uint32_t.
    std::memcpy(&value, prefix, sizeof value);
    return value;
}

}  // namespace KRReaderWire
