/*
 * Records what one pass over the configuration asked for, what value took effect and which values
 * were unusable. Creating a Reading makes it the current one of its thread, and the Config getters
 * then report to it without being handed it. Knows and Nearest answer from those records, so they
 * are of use only after the settings have been read.
 */
#include "config/reading.hpp"

#include <algorithm>

namespace kindrel::config {
namespace {

// One per thread, so readings on different threads do not mix.
thread_local Reading* current = nullptr;

size_t EditDistance(std::string_view a, std::string_view b) {
  // Keeps a single row of the Levenshtein table, with `diagonal` saving the value about to be
  // overwritten. Swapped letters cost two edits: "prot" to "port" gives 2.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string LowerKey(std::string_view key) {
  std::string out(key);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool IsSecretKey(std::string_view key) {
  const std::string k = LowerKey(key);
  if (k.find("authorized_operators") != std::string::npos) return true;
  // Only the last part of the key is judged. Without a dot, rfind gives npos, and npos + 1 wraps
  // to 0, which takes the whole key.
  const std::string_view last = std::string_view(k).substr(k.rfind('.') + 1);
  if (last.find("secret") != std::string_view::npos) return true;
  // Matches a whole word at the end: "access_token" is secret, "tokens" is not. Equality is tested
  // first, so the index before the ending cannot drop below zero.
  for (std::string_view name : {"password", "token", "api_key"})
    if (last == name || (last.ends_with(name) && last[last.size() - name.size() - 1] == '_')) return true;
  return false;
}

std::string Fault::Message() const { return key + " \"" + value + "\" is not " + wanted; }

// Readings nest like a stack: the new one hides the outer one until its destructor puts that back.
// They must therefore end in reverse order, on the thread that created them.
Reading::Reading() : outer_(current) { current = this; }
Reading::~Reading() { current = outer_; }

Reading* Reading::Current() { return current; }

// A later note for the same key replaces the earlier one, whatever its case.
void Reading::Read(std::string_view key, std::string effective) { effective_[LowerKey(key)] = std::move(effective); }

void Reading::ReadSection(std::string_view key) { sections_.insert(LowerKey(key)); }

void Reading::AddFault(std::string_view key, std::string_view value, std::string wanted) {
  // The value of a secret key is replaced before the message is built, so it never enters the
  // stored error.
  const Fault fault{std::string(key), IsSecretKey(key) ? std::string("(hidden)") : std::string(value),
                    std::move(wanted)};
  faults_.emplace_back(ErrorCode::kInvalidArgument, fault.Message());
}

void Reading::AddFault(Error error) { faults_.push_back(std::move(error)); }

std::optional<Error> Reading::FirstFault() const {
  if (faults_.empty()) return std::nullopt;
  return faults_.front();
}

// Gives the first fault added after `count` earlier ones: with a count of 2, the third.
std::optional<Error> Reading::FaultAfter(size_t count) const {
  if (faults_.size() <= count) return std::nullopt;
  return faults_[count];
}

bool Reading::Knows(std::string_view key) const {
  const std::string k = LowerKey(key);
  if (effective_.contains(k)) return true;
  // The dot is required: the section "limits" covers "limits.user" but not "limitsx".
  for (const std::string& section : sections_)
    if (k == section || (k.size() > section.size() && k.starts_with(section) && k[section.size()] == '.')) return true;
  return false;
}

std::string Reading::Nearest(std::string_view key) const {
  const std::string k = LowerKey(key);
  std::string best;
  size_t best_distance = 0;
  auto consider = [&](const std::string& known) {
    const size_t d = EditDistance(k, known);
    // Only a strictly smaller distance replaces the best, so the first candidate wins a tie. With
    // nothing recorded the result is "".
    if (best.empty() || d < best_distance) {
      best = known;
      best_distance = d;
    }
  };
  for (const auto& [known, value] : effective_) consider(known);
  for (const std::string& section : sections_) consider(section);
  return best;
}

}  // namespace kindrel::config
