#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace kindrel::internal {

// A GeoJSON Feature. Points hold the latitude first, then the longitude (rows already stored carry
// this order). Features read back may carry other geometries; only points are ever built.
struct Feature {
  std::string geometry_type;                     // "Point" for every feature the service builds; "" without geometry
  std::vector<std::array<double, 2>> positions;  // every position of the geometry, in text order
  bool has_properties = false;
  std::optional<std::string> name;           // the "name" property when it is a string
  std::optional<std::string> id_json;        // "id" as read, when present
  std::optional<std::vector<double>> bbox;   // "bbox" as read, when present
  std::optional<std::string> geometry_json;  // the geometry as read, written back unchanged

  bool IsPoint() const { return geometry_type == "Point" && positions.size() == 1; }
  // For a point the point itself; for other geometries the centre of their bounding box.
  std::array<double, 2> Center() const;
  double Lat() const { return Center()[0]; }
  double Lon() const { return Center()[1]; }
  // The address text: the "name" property, or "" when there is none.
  const std::string& Address() const;
};

using FeaturePtr = std::shared_ptr<const Feature>;

// A point Feature with properties {"name": address}.
FeaturePtr NewPoint(double lat, double lon, std::string address);
// A point Feature without properties.
FeaturePtr NewPointWithoutProperties(double lat, double lon);

// GeoJSON text of a Feature: "type", "geometry", "properties" (null when absent), then "id" and
// "bbox" only when present. A null pointer gives "null". A non-finite coordinate is an error.
Result<std::string> EncodeFeature(const Feature* feature);
// Reads a Feature; the JSON null gives a null pointer.
Result<FeaturePtr> DecodeFeature(std::string_view text);

}  // namespace kindrel::internal
