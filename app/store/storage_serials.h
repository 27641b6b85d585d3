// How the recording stores an absent serial, by table: `samples`, `sessions`, `maps` and
// `alerts` keep null (matched with the null-safe IS), the summary and zone tables keep
// the empty text. Used by the store's own statements; pure, safe from any thread.
#pragma once

#include "app/store/sqlite_row.h"
#include "app/store/storage_types.h"

namespace corvale::storage {

// Null for an absent or empty serial, else the serial.
inline sqlite::Value null_serial(const Serial& serial) {
  return serial && !serial->empty() ? sqlite::Value(*serial) : sqlite::Value();
}

// The empty text for an absent serial, else the serial.
inline sqlite::Value text_serial(const Serial& serial) { return sqlite::Value(serial.value_or("")); }

// Whether a read filters by serial: only when one is given and not empty.
inline bool names_robot(const Serial& serial) { return serial && !serial->empty(); }

}  // namespace corvale::storage
