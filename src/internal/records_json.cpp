/*
 * Turns preferences, cars and availability slots into the JSON text of their columns and back. The
 * encoders write member by member through json::Writer, while the decoders hand the text to
 * json::DecodeLenient; the tables pair each JSON name with the struct member it belongs to. The
 * encoders do not consult those tables, so a name is spelled in two places, and both must change
 * together or stored text stops matching what is read.
 */
#include "internal/records_json.hpp"

#include "support/json_writer.hpp"

namespace kindrel::json {
using namespace kindrel::internal;

const Table<Preferences>& Fields<Preferences>::table() {
  // Built once, on the first call, even when threads race to it, and kept until the program ends,
  // so the returned reference stays valid.
  static const Table<Preferences> t = {
      Member("smoking", &Preferences::Smoking),
      Member("animals", &Preferences::Animals),
      Member("music", &Preferences::Music),
      Member("is_talker", &Preferences::Is_talker),
      Member("luggage_size", &Preferences::Luggage_size),
  };
  return t;
}
const Table<Car>& Fields<Car>::table() {
  static const Table<Car> t = {Member("model", &Car::Model), Member("brand", &Car::Brand)};
  return t;
}
const Table<RegularAvailabilities>& Fields<RegularAvailabilities>::table() {
  static const Table<RegularAvailabilities> t = {
      Member("dayOfWeek", &RegularAvailabilities::DayOfWeek),
      Member("startTime", &RegularAvailabilities::StartTime),
      Member("endTime", &RegularAvailabilities::EndTime),
  };
  return t;
}
const Table<PunctualAvailabilities>& Fields<PunctualAvailabilities>::table() {
  static const Table<PunctualAvailabilities> t = {
      Member("date", &PunctualAvailabilities::Date),
      Member("startTime", &PunctualAvailabilities::StartTime),
      Member("endTime", &PunctualAvailabilities::EndTime),
  };
  return t;
}

}  // namespace kindrel::json

namespace kindrel::internal {

// What is left out equals the struct's own default: smoking with a luggage size of 2 gives
// {"smoking":true,"luggage_size":2}, and untouched preferences give {}.
std::string EncodePreferences(const Preferences& p) {
  json::Writer w;
  w.BeginObject()
      .BoolIfTrue("smoking", p.Smoking)
      .BoolIfTrue("animals", p.Animals)
      .BoolIfTrue("music", p.Music)
      .BoolIfTrue("is_talker", p.Is_talker)
      .IntIfNotZero("luggage_size", p.Luggage_size)
      .EndObject();
  return w.text();
}

std::string EncodeCar(const Car& c) {
  json::Writer w;
  w.BeginObject().StringIfNotEmpty("model", c.Model).StringIfNotEmpty("brand", c.Brand).EndObject();
  return w.text();
}

std::string EncodeRegularAvailabilities(const std::vector<RegularAvailabilities>& slots) {
  // Without this return an empty list would come out as [] instead of null.
  if (slots.empty()) return "null";
  json::Writer w;
  w.BeginArray();
  for (const auto& s : slots)
    w.BeginObject()
        .Key("dayOfWeek")
        .String(s.DayOfWeek)
        .Key("startTime")
        .String(s.StartTime)
        .Key("endTime")
        .String(s.EndTime)
        .EndObject();
  w.EndArray();
  return w.text();
}

// Unlike in the preferences, a zero date or an empty time is still written, so each slot keeps its
// three members.
std::string EncodePunctualAvailabilities(const std::vector<PunctualAvailabilities>& slots) {
  if (slots.empty()) return "null";
  json::Writer w;
  w.BeginArray();
  for (const auto& s : slots)
    w.BeginObject()
        .Key("date")
        .Int(s.Date)
        .Key("startTime")
        .String(s.StartTime)
        .Key("endTime")
        .String(s.EndTime)
        .EndObject();
  w.EndArray();
  return w.text();
}

Result<Preferences> DecodePreferences(std::string_view text) { return json::DecodeLenient<Preferences>(text); }
Result<Car> DecodeCar(std::string_view text) { return json::DecodeLenient<Car>(text); }
Result<std::vector<RegularAvailabilities>> DecodeRegularAvailabilities(std::string_view text) {
  return json::DecodeLenient<std::vector<RegularAvailabilities>>(text);
}
Result<std::vector<PunctualAvailabilities>> DecodePunctualAvailabilities(std::string_view text) {
  return json::DecodeLenient<std::vector<PunctualAvailabilities>>(text);
}

}  // namespace kindrel::internal
