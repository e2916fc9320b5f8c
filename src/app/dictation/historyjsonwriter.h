#pragma once

#include <QByteArray>

#include <functional>
#include <string_view>

struct HistorySnapshot;

// Writes history.json: a compact JSON array of the entries in storage order,
// keys in the order of HistoryEntry's fields, absent optional fields left
// out, qualityPass and isPinned always written, dates and durations as the
// shortest text that reads back as the same double.
//
// Our own writer, not a library's: simdjson 3.0.1 only reads, and
// QJsonDocument takes several times longer (bench_transcriptionhistory
// prints both).
namespace HistoryJsonWriter {

// Hands the output to `sink` in chunks of about a megabyte; stops and
// returns false as soon as `sink` does.
bool write(const HistorySnapshot &snapshot, const std::function<bool(std::string_view)> &sink);
QByteArray encode(const HistorySnapshot &snapshot);

} // namespace HistoryJsonWriter
