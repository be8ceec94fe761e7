/*
 * Reads travel preferences from JSON and converts them to the domain record.
 */
#include "interoperability/kindrel-api/server/openapi/model_preferences.hpp"

namespace kindrel::json {
const Table<openapi::Preferences>& Fields<openapi::Preferences>::table() {
  using openapi::Preferences;
  static const Table<Preferences> table{
      Member("smoking", &Preferences::Smoking),
      Member("animals", &Preferences::Animals),
      Member("music", &Preferences::Music),
      Member("isTalker", &Preferences::IsTalker),
      Member("luggageSize", &Preferences::LuggageSize),
  };
  return table;
}
}  // namespace kindrel::json

namespace kindrel::openapi {

internal::Preferences PreferencesRecord(const Preferences& p) {
  // The values are matched by position, so their order must follow the members of
  // internal::Preferences. Swapping two of the flags would still compile and silently exchange
  // their meaning.
  return internal::Preferences{p.Smoking, p.Animals, p.Music, p.IsTalker, p.LuggageSize};
}

}  // namespace kindrel::openapi
