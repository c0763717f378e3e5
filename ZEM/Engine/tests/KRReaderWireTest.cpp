// What the engine takes from the reader process of the desktop database: answers come back as sent, and
// what no genuine reader sends is refused whole.
#include "ZEM/Engine/localdevices/KRReaderWire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZEM/Engine/localdevices/CKRRowsRecordset.h"

namespace {

// An answer of `rows` rows of `columns` fields, each `field` (NULL by default).
std::string Rows(size_t columns, size_t rows, const KRFieldValue& field = KRFieldValue()) {
    // Column names c0, c1 and so on, one per column.
    std::vector<std::string> names;
    for (size_t i = 0; i < columns; ++i) {
        names.push_back("c" + std::to_string(i));
    }
    // Every row repeats the same field in each column, so the answer's size depends only on the
    // three arguments.
    CKRRowsRecordset records(
        names, std::vector<std::vector<KRFieldValue>>(rows, std::vector<KRFieldValue>(columns, field)));
    // Encoded as a successful answer, the way a reader sends rows.
    return KRReaderWire::EncodeAnswer(KRDataResult::Ok(), &records);
}

// By default this allows 1024 bytes per field and 8 << 20, that is 8,388,608 bytes of fields in
// all.
KRQueryLimits Limits(size_t maxRows, size_t maxFieldBytes = 1024, size_t maxResultBytes = 8 << 20) {
    KRQueryLimits limits;
    limits.maxRows = maxRows;
    limits.maxFieldBytes = maxFieldBytes;
    limits.maxResultBytes = maxResultBytes;
    return limits;
}

TEST(KRReaderWire, AnswersAndCommandsArriveAsSent) {
    // Made as text and relabelled as a blob; the NUL and 0xff bytes check that binary content
    // survives intact.
    KRFieldValue blob = KRFieldValue::Text(std::string("\0\xff", 2));
    blob.kind = KRFieldValue::Kind::Blob;
    CKRRowsRecordset sent({"PrinterKey", "Count", "Ratio", "Host", "Raw"},
                          {{KRFieldValue::Text("DESK-1"), KRFieldValue::Integer(-7), KRFieldValue::Real(0.5),
                            KRFieldValue(), blob}});
    KRDataResult result;
    std::unique_ptr<IKRRecordset> records;
    std::string fault;
    // A limit of one row admits exactly the one row sent.
    ASSERT_TRUE(KRReaderWire::DecodeAnswer(KRReaderWire::EncodeAnswer(KRDataResult::Ok(), &sent), Limits(1),
                                           result, records, fault));
    EXPECT_TRUE(result.IsOk());
    ASSERT_TRUE(records);
    EXPECT_EQ(records->RecordCount(), 1);
    KRFieldValue value;
    // Asked for in lowercase though sent as PrinterKey, so column lookup ignores case.
    ASSERT_TRUE(records->GetField("printerkey", value).IsOk());
    EXPECT_EQ(value.text, "DESK-1");
    ASSERT_TRUE(records->GetField("Count", value).IsOk());
    EXPECT_EQ(value.integer, -7);
    ASSERT_TRUE(records->GetField("Ratio", value).IsOk());
    EXPECT_EQ(value.real, 0.5);
    ASSERT_TRUE(records->GetField("Host", value).IsOk());
    EXPECT_EQ(value.kind, KRFieldValue::Kind::Null);
    ASSERT_TRUE(records->GetField("Raw", value).IsOk());
    EXPECT_EQ(value.kind, KRFieldValue::Kind::Blob);
    EXPECT_EQ(value.text, std::string("\0\xff", 2));

    // A failed result travels with no recordset, and its code, description and source must all
    // come back.
    const KRDataResult failed =
        KRDataResult::Failed(0x80040e31u, "The query gave more than 10 rows.", "KRData");
    ASSERT_TRUE(KRReaderWire::DecodeAnswer(KRReaderWire::EncodeAnswer(failed, nullptr), Limits(1), result,
                                           records, fault));
    // records still held the first answer's rows here, so decoding a failure must reset it.
    EXPECT_FALSE(records);
    EXPECT_EQ(result.outcome, failed.outcome);
    EXPECT_EQ(result.code, failed.code);
    EXPECT_EQ(result.description, failed.description);
    EXPECT_EQ(result.source, failed.source);

    // Commands go the other way, engine to reader; the time limit, row limit and SQL must survive
    // the round trip.
    KRReaderWire::Command command;
    command.kind = KRReaderWire::Command::Execute;
    command.limits.timeLimit = std::chrono::milliseconds(1234);
    command.limits.maxRows = 99;
    command.sql = "SELECT 1";
    KRReaderWire::Command received;
    ASSERT_TRUE(KRReaderWire::DecodeCommand(KRReaderWire::EncodeCommand(command), received));
    EXPECT_EQ(received.kind, command.kind);
    EXPECT_EQ(received.limits.timeLimit, command.limits.timeLimit);
    EXPECT_EQ(received.limits.maxRows, 99u);
    EXPECT_EQ(received.sql, "SELECT 1");
}

// A reader that was taken over may send anything: what no genuine one sends is refused before it costs the
// engine more memory than the largest genuine answer does, and the bound it passed is named.
TEST(KRReaderWire, RefusesWhatNoReaderSends) {
    // 13 columns by 2 rows of NULL, the base answer that the malformed cases below cut short,
    // extend or alter.
    const std::string twoRows = Rows(13, 2);
    // Builds a text field of the given number of 'x' bytes.
    const auto text = [](size_t bytes) { return KRFieldValue::Text(std::string(bytes, 'x')); };
    // One byte past the default per-field bound of 1024, to show blobs are held to the same bound
    // as text.
    KRFieldValue longBlob = text(1025);
    longBlob.kind = KRFieldValue::Kind::Blob;
    // For the byte totals, 4 columns by 2 rows of 1024 bytes makes 8192, exactly the bound, and
    // passes; 3 rows make 12288 and are refused. The expected column fault names 32 as the
    // kMaxColumns bound.
    const struct {
        const char* name;
        std::string bytes;
        KRQueryLimits limits;
        std::string fault;  // empty: decoded
    } cases[] = {
        {"the engine's columns", twoRows, Limits(2), ""},
        {"the most columns an answer may have", Rows(KRReaderWire::kMaxColumns, 100), Limits(100), ""},
        // 10,000 rows of 1,099 empty fields: 11 MB of message, 600 MB of fields in the engine.
        {"more columns than any query names", Rows(KRReaderWire::kMaxColumns + 1, 100), Limits(100),
         "33 columns, beyond the 32 any query names"},
        {"more rows than asked for", twoRows, Limits(1), "2 rows, beyond the 1 asked for"},
        {"fields as long as asked for", Rows(13, 2, text(1024)), Limits(2), ""},
        // As a stand-in reader sent it: the engine delivered 20 MB of one printer's model.
        {"a field beyond its bound", Rows(1, 1, text(10000000)), Limits(1),
         "a field of 10000000 bytes, beyond the 1024 asked for"},
        {"a blob beyond its bound", Rows(13, 1, longBlob), Limits(1),
         "a field of 1025 bytes, beyond the 1024 asked for"},
        {"fields as many bytes in all as asked for", Rows(4, 2, text(1024)), Limits(2, 1024, 8192), ""},
        {"fields of more bytes in all than asked for", Rows(4, 3, text(1024)), Limits(3, 1024, 8192),
         "more than the 8192 bytes of fields asked for"},
        {"an error text beyond its bound",
         KRReaderWire::EncodeAnswer(KRDataResult::Error(std::string(10000000, 'x')), nullptr), Limits(1),
         "an error text of 10000000 bytes, beyond the 8192 any reader sends"},
        {"an error source beyond its bound",
         KRReaderWire::EncodeAnswer(KRDataResult::Failed(1, "failed", std::string(8193, 's')), nullptr),
         Limits(1), "an error source of 8193 bytes, beyond the 8192 any reader sends"},
        {"cut short", twoRows.substr(0, twoRows.size() - 1), Limits(2), "out of form"},
        {"with bytes after it", twoRows + '\0', Limits(2), "out of form"},
        {"an unknown outcome", std::string(1, '\x07') + twoRows.substr(1), Limits(2), "out of form"},
        {"a field of an unknown kind", twoRows.substr(0, twoRows.size() - 1) + '\x09', Limits(2),
         "out of form"},
        {"nothing", "", Limits(2), "out of form"},
    };
    // Decoding must succeed exactly when no fault is expected and hand back records exactly then;
    // on refusal it must report the fault text named in the row.
    for (const auto& c : cases) {
        KRDataResult result;
        std::unique_ptr<IKRRecordset> records;
        std::string fault;
        EXPECT_EQ(KRReaderWire::DecodeAnswer(c.bytes, c.limits, result, records, fault), c.fault.empty())
            << c.name;
        EXPECT_EQ(records != nullptr, c.fault.empty()) << c.name;
        if (!c.fault.empty()) {
            EXPECT_EQ(fault, c.fault) << c.name;
        }
    }
}

}  // namespace
