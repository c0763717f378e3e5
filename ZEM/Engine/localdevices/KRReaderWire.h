#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ZEM/Engine/localdevices/IKRDataObject.h"

// What the engine and the reader process of the desktop database say to each other: each message is its
// length (4 bytes) followed by its bytes. The engine sends one command at a time and the reader answers
// each with the call's result and, for a query, its rows. Every decoder checks each length against what is
// left, so a torn or foreign message is refused, never read past.
namespace KRReaderWire {

// A message longer than this is no command.
constexpr size_t kMaxCommandBytes = 1 << 20;
// The engine's queries name 13 columns. A rowset of more is no answer: each field, a byte of the message,
// takes some 56 bytes of the engine's memory, so the message's length alone does not bound it.
constexpr size_t kMaxColumns = 32;
// An error text, its source or a column name longer than this is no reader's: SQLite's texts and the
// engine's column names are short, and each ends up in a log line.
constexpr size_t kMaxTextBytes = 8192;

struct Command {
    enum Kind : char { OpenConnection = 'C', OpenDatabase = 'D', Execute = 'Q' };
    Kind kind = OpenConnection;
    bool flag = false;     // wait while busy (OpenConnection), create (OpenDatabase)
    KRQueryLimits limits;  // of a query; no stop: the engine's stop ends the reader
    std::string sql;
};

std::string EncodeCommand(const Command& command);
bool DecodeCommand(const std::string& bytes, Command& command);

// The call's result and, when given, the rows of its recordset.
std::string EncodeAnswer(const KRDataResult& result, const IKRRecordset* records);
// False, with what was wrong (a clause after "answered"), when the bytes are no answer or hold more than the
// query asked for: more rows than limits.maxRows, a text or blob of more than limits.maxFieldBytes, more
// than limits.maxResultBytes of them in all, more columns than kMaxColumns, or an error text or column name
// of more than kMaxTextBytes.
bool DecodeAnswer(const std::string& bytes, const KRQueryLimits& limits, KRDataResult& result,
                  std::unique_ptr<IKRRecordset>& records, std::string& fault);

// The length prefix of a message of `size` bytes, and the size it announces.
std::string Prefix(size_t size);
uint32_t PrefixSize(const char (&prefix)[4]);

}  // namespace KRReaderWire
