#include "query/access_path.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace kelvane::query {

namespace {

using value::Cell;

std::atomic<bool> access_paths_enabled{true};

// Numbers below this magnitude are exact in double precision, so equality by value is equality
// of one integer, or of one float.
constexpr double kExactBound = 9007199254740992.0;  // 2^53

// The keys under which the rows equal to `target` are indexed, whatever their kind; nullopt
// when they cannot all be named.
std::optional<std::vector<Cell>> ProbesFor(const Cell& target) {
  switch (target.kind()) {
    case value::CellKind::kInt: {
      const std::int64_t number = target.AsInt();
      if (std::fabs(static_cast<double>(number)) >= kExactBound) return std::nullopt;
      return std::vector<Cell>{target, Cell::Float(static_cast<double>(number))};
    }
    case value::CellKind::kFloat: {
      const double number = target.AsFloat();
      if (std::isnan(number)) return std::vector<Cell>{};  // equal to nothing
      if (std::fabs(number) >= kExactBound) return std::nullopt;
      std::vector<Cell> probes = {target};
      if (number == std::trunc(number))
        probes.push_back(Cell::Int(static_cast<std::int64_t>(number)));
      return probes;
    }
    case value::CellKind::kText:
    case value::CellKind::kBool:
    case value::CellKind::kNull:
      return std::vector<Cell>{target};
    default:
      return std::nullopt;
  }
}

// A comparison that can stand for its rows: its index (a unique one, or else one CREATE INDEX
// made) and the keys to look up there.
struct Lookup {
  const storage::Index* index = nullptr;
  const storage::NonUniqueIndex* created = nullptr;
  std::vector<Cell> probes;
};

constexpr std::size_t kImpossible = std::numeric_limits<std::size_t>::max();

}  // namespace

void SetAccessPathsEnabled(bool enabled) { access_paths_enabled.store(enabled); }

bool AccessPathsEnabled() { return access_paths_enabled.load(); }

std::optional<std::vector<storage::RowId>> FindCandidates(const BoundCondition& condition,
                                                          const storage::Table& table,
                                                          std::uint32_t side) {
  if (!AccessPathsEnabled()) return std::nullopt;
  const std::vector<BoundCondition::Step>& steps = condition.steps();
  if (steps.empty()) return std::nullopt;

  std::vector<std::optional<Lookup>> lookups(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const BoundCondition::Step& step = steps[i];
    if (step.negated) continue;
    // An equality with a constant, or IN a list of constants, on one column.
    const BoundName* name = nullptr;
    std::vector<const Cell*> targets;
    if (step.test == nullptr) {
      if (step.op != value::CompareOp::kEqual) continue;
      name = &step.name;
      targets.push_back(&step.target);
    } else if (step.test->kind() == BoundTest::Kind::kIn) {
      name = step.test->operand().name();
      for (const BoundExpression& item : step.test->others()) targets.push_back(item.constant());
    } else {
      continue;
    }
    const SlotRef* source = name == nullptr ? nullptr : name->single();
    if (source == nullptr || source->side != side) continue;
    const storage::Index* index = nullptr;
    for (const storage::Index& candidate : table.IndexesUnsafe()) {
      if (candidate.slot == source->slot) index = &candidate;
    }
    const storage::NonUniqueIndex* created =
        index == nullptr ? table.FindCreatedIndexUnsafe(source->slot) : nullptr;
    if (index == nullptr && created == nullptr) continue;
    std::vector<Cell> probes;
    bool covered = true;
    for (const Cell* target : targets) {
      // A missing item equals nothing; a name in the list cannot be looked up.
      if (target == nullptr) {
        covered = false;
        break;
      }
      if (target->is_absent()) continue;
      std::optional<std::vector<Cell>> found = ProbesFor(*target);
      if (!found) {
        covered = false;
        break;
      }
      probes.insert(probes.end(), found->begin(), found->end());
    }
    if (!covered) continue;
    lookups[i] = Lookup{index, created, std::move(probes)};
  }

  // cost[i]: the fewest lookups that cover every way from comparison i to "true"; each way
  // either passes an indexed comparison as true, or needs the ways on from both of its
  // outcomes covered. Comparisons only point forward, so a pass from the end settles them all.
  auto cost_of = [&](const std::vector<std::size_t>& cost, std::size_t target) -> std::size_t {
    if (target == Condition::kAnswerFalse) return 0;
    if (target == Condition::kAnswerTrue) return kImpossible;
    return cost[target];
  };
  auto add = [](std::size_t a, std::size_t b) {
    return a == kImpossible || b == kImpossible ? kImpossible : a + b;
  };
  std::vector<std::size_t> cost(steps.size(), kImpossible);
  std::vector<bool> use_self(steps.size(), false);
  for (std::size_t i = steps.size(); i-- > 0;) {
    const std::size_t if_false = cost_of(cost, steps[i].on_false);
    const std::size_t through = add(cost_of(cost, steps[i].on_true), if_false);
    cost[i] = through;
    if (lookups[i]) {
      const std::size_t self = add(lookups[i]->probes.size(), if_false);
      if (self <= through) {
        cost[i] = self;
        use_self[i] = true;
      }
    }
  }
  if (cost[0] == kImpossible) return std::nullopt;

  std::vector<storage::RowId> ids;
  std::vector<bool> visited(steps.size(), false);
  std::vector<std::size_t> pending = {0};
  auto follow = [&](std::size_t target) {
    if (target < steps.size() && !visited[target]) pending.push_back(target);
  };
  while (!pending.empty()) {
    const std::size_t i = pending.back();
    pending.pop_back();
    if (visited[i]) continue;
    visited[i] = true;
    if (use_self[i]) {
      const Lookup& lookup = *lookups[i];
      for (const Cell& probe : lookup.probes) {
        if (lookup.index == nullptr) {
          lookup.created->ForEachMatch(probe, [&](storage::RowId id) { ids.push_back(id); });
        } else if (const std::optional<storage::RowId> id =
                       lookup.index->keys.Find(lookup.index->keys.KeyOf(probe))) {
          ids.push_back(*id);
        }
      }
    } else {
      follow(steps[i].on_true);
    }
    follow(steps[i].on_false);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace kelvane::query
