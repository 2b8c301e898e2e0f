/*
 * Keeps parsed statements in a list ordered by use, with a map from text to list position; lookups
 * reorder the list and insertions evict from its end.
 */
#include "engine/statement_cache.h"

#include <utility>

namespace kelvane::engine {

PreparedStatement* StatementCache::Find(std::string_view text) {
  auto found = by_text_.find(text);
  if (found == by_text_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->prepared.get();
}

void StatementCache::Insert(std::string_view text, std::unique_ptr<PreparedStatement> prepared) {
  // With 65000 bytes held, a 1000-byte text would exceed 65536, so the oldest entries leave until
  // it fits.
  while (!entries_.empty() &&
         (entries_.size() >= kMaxEntries || text_bytes_ + text.size() > kMaxTextBytes)) {
    const Entry& oldest = entries_.back();
    text_bytes_ -= oldest.text.size();
    // Must precede pop_back, which frees the text that the map's key views.
    by_text_.erase(oldest.text);
    entries_.pop_back();
  }
  entries_.push_front(Entry{std::string(text), std::move(prepared)});
  by_text_.emplace(entries_.front().text, entries_.begin());
  text_bytes_ += text.size();
}

void StatementCache::ForgetPlans() {
  for (Entry& entry : entries_) entry.prepared->plan.reset();
}

}  // namespace kelvane::engine
