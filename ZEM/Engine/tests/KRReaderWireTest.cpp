// What the engine takes from the reader process of the desktop database: answers come back as sent, and
// what no genuine reader sends is refused whole.
#include "ZEM/Engine/localdevices/KRReaderWire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZEM/Engine/localdevices/CKRRowsRecordset.h"

namespace {

// An answer of `rows` rows of `columns` empty fields.
std::string NullRows(size_t columns, size_t rows) {
    std::vector<std::string> names;
    for (size_t i = 0; i < columns; ++i) {
        names.push_back("c" + std::to_string(i));
    }
    CKRRowsRecordset records(
        names, std::vector<std::vector<KRFieldValue>>(rows, std::vector<KRFieldValue>(columns)));
    return KRReaderWire::EncodeAnswer(KRDataResult::Ok(), &records);
}

TEST(KRReaderWire, AnswersAndCommandsArriveAsSent) {
    KRFieldValue blob = KRFieldValue::Text(std::string("\0\xff", 2));
    blob.kind = KRFieldValue::Kind::Blob;
    CKRRowsRecordset sent({"PrinterKey", "Count", "Ratio", "Host", "Raw"},
                          {{KRFieldValue::Text("DESK-1"), KRFieldValue::Integer(-7), KRFieldValue::Real(0.5),
                            KRFieldValue(), blob}});
    KRDataResult result;
    std::unique_ptr<IKRRecordset> records;
    ASSERT_TRUE(KRReaderWire::DecodeAnswer(KRReaderWire::EncodeAnswer(KRDataResult::Ok(), &sent), 1, result,
                                           records));
    EXPECT_TRUE(result.IsOk());
    ASSERT_TRUE(records);
    EXPECT_EQ(records->RecordCount(), 1);
    KRFieldValue value;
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

    const KRDataResult failed =
        KRDataResult::Failed(0x80040e31u, "The query gave more than 10 rows.", "KRData");
    ASSERT_TRUE(KRReaderWire::DecodeAnswer(KRReaderWire::EncodeAnswer(failed, nullptr), 1, result, records));
    EXPECT_FALSE(records);
    EXPECT_EQ(result.outcome, failed.outcome);
    EXPECT_EQ(result.code, failed.code);
    EXPECT_EQ(result.description, failed.description);
    EXPECT_EQ(result.source, failed.source);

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
// engine more memory than the largest genuine answer does.
TEST(KRReaderWire, RefusesWhatNoReaderSends) {
    const std::string twoRows = NullRows(13, 2);
    const struct {
        const char* name;
        std::string bytes;
        size_t maxRows;
        bool decoded;
    } cases[] = {
        {"the engine's columns", twoRows, 2, true},
        {"the most columns an answer may have", NullRows(KRReaderWire::kMaxColumns, 100), 100, true},
        // 10,000 rows of 1,099 empty fields: 11 MB of message, 600 MB of fields in the engine.
        {"more columns than any query names", NullRows(KRReaderWire::kMaxColumns + 1, 100), 100, false},
        {"more rows than asked for", twoRows, 1, false},
        {"cut short", twoRows.substr(0, twoRows.size() - 1), 2, false},
        {"with bytes after it", twoRows + '\0', 2, false},
        {"an unknown outcome", std::string(1, '\x07') + twoRows.substr(1), 2, false},
        {"a field of an unknown kind", twoRows.substr(0, twoRows.size() - 1) + '\x09', 2, false},
        {"nothing", "", 2, false},
    };
    for (const auto& c : cases) {
        KRDataResult result;
        std::unique_ptr<IKRRecordset> records;
        EXPECT_EQ(KRReaderWire::DecodeAnswer(c.bytes, c.maxRows, result, records), c.decoded) << c.name;
        EXPECT_EQ(records != nullptr, c.decoded) << c.name;
    }
}

}  // namespace
