/*
 * Converts between GeoJSON text and Feature objects. Decoding walks the geometry recursively and
 * flattens its coordinates into one list of positions, which the centre is computed from.
 * Flattening loses the nesting, so geometries other than points also keep their JSON text, and
 * encoding prefers that text over the list. The first malformed part ends decoding with an error,
 * and no partly filled Feature is returned.
 */
#include "internal/feature.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <limits>

#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace kindrel::internal {
namespace {

Error GeoError(std::string text) { return Error::Internal("geojson: " + std::move(text)); }

// Collects every position of a geometry's coordinates, at any nesting depth.
Result<void> CollectPositions(const boost::json::value& v, std::vector<std::array<double, 2>>& out, int depth) {
  // Bounds the recursion on nested input. The outermost array is depth 0, so a polygon's positions
  // sit at depth 2 and nine levels are accepted in all.
  if (depth > 8) return std::unexpected(GeoError("coordinates nested too deeply"));
  if (!v.is_array()) return std::unexpected(GeoError("coordinates must be arrays"));
  const auto& a = v.get_array();
  // The first element decides: a number makes this array a position, anything else a list to
  // descend into. An empty array falls through to the loop and adds nothing.
  if (!a.empty() && a[0].is_number()) {
    if (a.size() < 2) return std::unexpected(GeoError("a position needs two numbers"));
    std::array<double, 2> p{};
    // Numbers past the second are checked but not stored: [1, 2, 3] gives {1, 2}.
    for (size_t i = 0; i < a.size(); ++i) {
      if (!a[i].is_number()) return std::unexpected(GeoError("a position holds numbers only"));
      if (i < 2) p[i] = a[i].to_number<double>();
    }
    out.push_back(p);
    return {};
  }
  for (const auto& e : a)
    if (auto r = CollectPositions(e, out, depth + 1); !r) return r;
  return {};
}

Result<void> ReadGeometry(const boost::json::value& g, Feature& f, int depth) {
  // Leaves geometry_type empty, which EncodeFeature writes back as a null geometry.
  if (g.is_null()) return {};
  if (!g.is_object()) return std::unexpected(GeoError("geometry must be an object"));
  const auto& o = g.get_object();
  const auto* type = o.if_contains("type");
  if (type == nullptr || !type->is_string()) return std::unexpected(GeoError("geometry without a type"));
  // Only the outermost type is recorded; members of a collection add their positions without
  // replacing "GeometryCollection".
  if (depth == 0) f.geometry_type = std::string(type->get_string());
  if (type->get_string() == "GeometryCollection") {
    const auto* gs = o.if_contains("geometries");
    if (gs == nullptr || gs->is_null()) return {};
    if (!gs->is_array()) return std::unexpected(GeoError("geometries must be an array"));
    for (const auto& e : gs->get_array())
      if (auto r = ReadGeometry(e, f, depth + 1); !r) return r;
    return {};
  }
  const auto* coords = o.if_contains("coordinates");
  if (coords == nullptr || coords->is_null()) return {};
  return CollectPositions(*coords, f.positions, 0);
}

// Address returns a reference, so the empty text must outlive the call.
const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

}  // namespace

std::array<double, 2> Feature::Center() const {
  if (positions.empty()) return {0, 0};
  if (geometry_type == "Point") return positions.front();
  // Starting from opposite infinities lets the first position set all four bounds. Positions {1,
  // 10}, {3, 20} and {2, 12} give bounds 1 to 3 and 10 to 20, so the centre is {2, 15}.
  double lo0 = std::numeric_limits<double>::infinity(), hi0 = -lo0, lo1 = lo0, hi1 = -lo0;
  for (const auto& p : positions) {
    lo0 = std::min(lo0, p[0]);
    hi0 = std::max(hi0, p[0]);
    lo1 = std::min(lo1, p[1]);
    hi1 = std::max(hi1, p[1]);
  }
  return {(lo0 + hi0) / 2, (lo1 + hi1) / 2};
}

const std::string& Feature::Address() const { return name ? *name : EmptyText(); }

FeaturePtr NewPoint(double lat, double lon, std::string address) {
  auto f = std::make_shared<Feature>();
  f->geometry_type = "Point";
  f->positions.push_back({lat, lon});
  f->has_properties = true;
  f->name = std::move(address);
  return f;
}

FeaturePtr NewPointWithoutProperties(double lat, double lon) {
  auto f = std::make_shared<Feature>();
  f->geometry_type = "Point";
  f->positions.push_back({lat, lon});
  return f;
}

Result<std::string> EncodeFeature(const Feature* feature) {
  if (feature == nullptr) return std::string("null");
  json::Writer w;
  w.BeginObject().Key("type").String("Feature").Key("geometry");
  // The kept text comes first because the flat positions cannot restore rings or collection
  // members.
  if (feature->geometry_json) {
    w.Raw(*feature->geometry_json);
  } else if (feature->geometry_type.empty()) {
    w.Null();
  } else {
    w.BeginObject().Key("type").String(feature->geometry_type).Key("coordinates");
    if (feature->IsPoint()) {
      w.BeginArray().Double(feature->positions[0][0]).Double(feature->positions[0][1]).EndArray();
    } else {
      // For decoded features this branch is reached only by a "Point" that does not hold exactly
      // one position; with none it writes an empty array.
      w.BeginArray();
      for (const auto& p : feature->positions) w.BeginArray().Double(p[0]).Double(p[1]).EndArray();
      w.EndArray();
    }
    w.EndObject();
  }
  w.Key("properties");
  if (feature->has_properties) {
    w.BeginObject();
    if (feature->name) w.Key("name").String(*feature->name);
    w.EndObject();
  } else {
    w.Null();
  }
  if (feature->id_json) w.Key("id").Raw(*feature->id_json);
  if (feature->bbox) {
    w.Key("bbox").BeginArray();
    for (double d : *feature->bbox) w.Double(d);
    w.EndArray();
  }
  w.EndObject();
  return std::move(w).Finish();
}

Result<FeaturePtr> DecodeFeature(std::string_view text) {
  // Declared before the parsed value that uses its storage, so it is destroyed after it. The
  // Feature copies out what it keeps.
  json::ScratchMemory scratch;
  auto v = json::ParseOne(text, scratch.storage());
  if (!v) return std::unexpected(v.error());
  // A null pointer here is a success, distinct from the error returned for other values that are
  // not objects.
  if (v->is_null()) return FeaturePtr();
  if (!v->is_object()) return std::unexpected(GeoError("not a feature"));
  const auto& o = v->get_object();
  const auto* type = o.if_contains("type");
  if (type == nullptr || !type->is_string() || type->get_string() != "Feature")
    return std::unexpected(GeoError("not a feature"));
  auto f = std::make_shared<Feature>();
  if (const auto* g = o.if_contains("geometry")) {
    if (auto r = ReadGeometry(*g, *f, 0); !r) return std::unexpected(r.error());
    // Must follow ReadGeometry, which sets geometry_type. Points are left out and written again
    // from their position.
    if (!g->is_null() && f->geometry_type != "Point") f->geometry_json = boost::json::serialize(*g);
  }
  if (const auto* p = o.if_contains("properties"); p != nullptr && !p->is_null()) {
    if (!p->is_object()) return std::unexpected(GeoError("properties must be an object"));
    // Set even without a usable name, so an empty object is written back as {} and not as null.
    f->has_properties = true;
    if (const auto* n = p->get_object().if_contains("name"); n != nullptr && n->is_string())
      f->name = std::string(n->get_string());
  }
  // Kept as JSON text so that its kind survives: the string "7" keeps its quotes and the number 7
  // has none.
  if (const auto* id = o.if_contains("id"); id != nullptr && !id->is_null()) f->id_json = boost::json::serialize(*id);
  if (const auto* b = o.if_contains("bbox"); b != nullptr && !b->is_null()) {
    if (!b->is_array()) return std::unexpected(GeoError("bbox must be an array"));
    std::vector<double> box;
    for (const auto& e : b->get_array()) {
      if (!e.is_number()) return std::unexpected(GeoError("bbox holds numbers only"));
      box.push_back(e.to_number<double>());
    }
    f->bbox = std::move(box);
  }
  return FeaturePtr(std::move(f));
}

}  // namespace kindrel::internal
