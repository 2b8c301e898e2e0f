/*
 * Runs one database's journal and its checkpoints. Statements reach the journal through
 * database->changes; when the journal wants a checkpoint it calls Ask, which sets a flag and wakes
 * the background thread, and that thread calls Checkpoint. Checkpoint, Close, Dropped and Move
 * hold maintenance_ while they work, so they never overlap. Once Close or Dropped has set ended_,
 * Checkpoint fails.
 */
#include "storage/durability.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/file_io.h"
#include "log/logger.h"

namespace kelvane::storage {

namespace {

constexpr std::chrono::seconds kFirstRetry{1};
constexpr std::chrono::seconds kLongestRetry{60};

}  // namespace

Durability::Durability(Database* database, const DurabilityOptions& options,
                       JournalPosition position, CheckpointMarker marker)
    : database_(database), marker_(std::move(marker)) {
  journal_ = std::make_unique<Journal>(database, options.sync, options.journal_max_bytes, position,
                                       [this] { Ask(); });
  database->changes = journal_.get();
  // Started last, since the thread's checkpoints use journal_.
  checkpointer_ = std::jthread([this](std::stop_token stop) { CheckpointWhenAsked(stop); });
}

Durability::~Durability() { StopCheckpoints(); }

void Durability::StopCheckpoints() {
  // After one stop the thread is no longer joinable, so the destructor can follow Close
  // harmlessly.
  if (!checkpointer_.joinable()) return;
  checkpointer_.request_stop();
  checkpointer_.join();
}

Status Durability::Checkpoint() {
  MutexLock lock(maintenance_);
  if (ended_) return Failf("database '{}' takes no changes any more", database_->name);
  CheckpointSettings settings;
  settings.step_hook = hook_;
  return RunCheckpoint(*database_, *journal_, &marker_, settings);
}

Status Durability::Close() {
  // Must come before maintenance_ is taken: the join may wait for a checkpoint that needs that
  // same mutex, and would then never return.
  StopCheckpoints();
  MutexLock lock(maintenance_);
  // A repeated Close, or one after Dropped, succeeds without saving, even if the first Close
  // failed.
  if (ended_) return Ok();
  ended_ = true;
  journal_->Close(fmt::format("database '{}' has been closed", database_->name));
  CheckpointSettings settings;
  settings.final = true;
  settings.step_hook = hook_;
  return RunCheckpoint(*database_, *journal_, &marker_, settings);
}

void Durability::Dropped(const std::string& name) {
  StopCheckpoints();
  MutexLock lock(maintenance_);
  ended_ = true;
  journal_->Close(fmt::format("database '{}' has been dropped", name));
}

Status Durability::Move(const std::string& new_name, const std::string& new_path,
                        const std::function<Status(bool* moved)>& move) {
  MutexLock lock(maintenance_);
  bool moved = false;
  Status result = journal_->Move(
      new_name, new_path, [&] { return move(&moved); }, &moved);
  // `moved` decides, not `result`: if the directory moved but a later step failed, the paths in
  // memory must still follow it.
  if (!moved) return result;
  for (const std::shared_ptr<Table>& table : database_->Tables()) {
    WriterLock table_lock(table->mutex());
    const std::string& old_path = table->path();
    // Keeps the last path component: "/data/old/users" moved to "/data/new" becomes
    // "/data/new/users".
    const std::string directory = old_path.substr(old_path.find_last_of('/') + 1);
    table->SetPathUnsafe(JoinPath(new_path, directory));
  }
  database_->SetNameAndPath(new_name, new_path);
  return result;
}

void Durability::SetCheckpointHookForTesting(std::function<void(CheckpointStep)> hook) {
  MutexLock lock(maintenance_);
  hook_ = std::move(hook);
}

void Durability::Ask() {
  {
    MutexLock lock(ask_mutex_);
    asked_ = true;
  }
  asked_changed_.notify_all();
}

void Durability::CheckpointWhenAsked(std::stop_token stop) {
  std::chrono::seconds retry = kFirstRetry;
  MutexLock lock(ask_mutex_);
  while (lock.Wait(asked_changed_, stop,
                   [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(ask_mutex_) { return asked_; })) {
    // Cleared before the checkpoint, so a request arriving while it runs leads to another one. The
    // mutex is released meanwhile so that Ask does not block.
    asked_ = false;
    lock.Unlock();
    Status done = Checkpoint();
    lock.Lock();
    if (done) {
      retry = kFirstRetry;
      continue;
    }
    log::Error("checkpoint failed", {{"name", database_->CurrentName()}, {"error", done.error()}});
    // The reason the journal asked stands (its bound, or refused changes): ask again later.
    lock.WaitFor(asked_changed_, stop, retry, [] { return false; });
    if (stop.stop_requested()) return;
    // Successive failures pause 1, 2, 4, 8, 16, 32 and then 60 seconds. The wait's condition is
    // always false, so new requests do not shorten a pause, but a stop does.
    retry = std::min(2 * retry, kLongestRetry);
    asked_ = true;
  }
}

}  // namespace kelvane::storage
