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
// than limits.maxResultBytes of them in all, or more columns than kMaxColumns.
bool DecodeAnswer(const std::string& bytes, const KRQueryLimits& limits, KRDataResult& result,
                  std::unique_ptr<IKRRecordset>& records, std::string& fault);

// The length prefix of a message of `size` bytes, and the size it announces.
std::string Prefix(size_t size);
uint32_t PrefixSize(const char (&prefix)[4]);

}  // namespace KRReaderWire
