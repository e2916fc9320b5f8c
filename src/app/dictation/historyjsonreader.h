#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

class HistoryRecords;

// Reads history.json with simdjson's On-Demand parser, strictly: JSON as RFC
// 8259 defines it (UTF-8 throughout, no trailing commas, no comments, nothing
// after the array), every entry to the schema of TranscriptionHistory. One
// unreadable entry makes the whole file unreadable; `problem` then says where,
// never quoting the texts.
namespace HistoryJsonReader {

// Maps the file and reads it into `records` (left empty on failure).
bool readFile(const QString &path, HistoryRecords *records, QString *problem);
// The same for bytes in memory.
bool read(const QByteArray &bytes, HistoryRecords *records, QString *problem);

} // namespace HistoryJsonReader
