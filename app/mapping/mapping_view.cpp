/*
 * The wording of the two NoDataYet messages and the life of a build's store: StoreFor keeps a
 * given pointer as it is, or opens a Storage of its own and closes it in the destructor.
 */
#include "app/mapping/mapping_view.h"

#include "app/store/storage.h"

namespace corvale::mapping {

NoDataYet NoDataYet::no_positions() {
  return NoDataYet(
      "No georeferenced samples found yet. The robot publishes NMEA only while it is awake — record during a "
      "mowing job.");
}

NoDataYet NoDataYet::same_spot(std::int64_t count) {
  return NoDataYet("Recording — " + std::to_string(count) + " position" + (count == 1 ? "" : "s") +
                   " so far, all from the same spot. A docked robot reports where it is parked, which is not yet a "
                   "map. Fetching your yard outline; the rest fills in once it goes to work.");
}

StoreFor::StoreFor(storage::RecordStore* given, const std::filesystem::path& db) : store_(given) {
  if (store_) return;
  std::error_code error;
  // The error-code form does not throw, so a directory or a failed lookup ends in MissingRecording
  // too.
  if (!std::filesystem::is_regular_file(db, error)) throw MissingRecording(db.string() + " does not exist");
  own_ = std::make_unique<storage::Storage>(db, storage::StorageOptions{.flush_timer = false});
  store_ = own_.get();
}

StoreFor::~StoreFor() {
  // A borrowed store leaves own_ null and stays open for its caller.
  if (own_) own_->close();
}

}  // namespace corvale::mapping
