// Input schemas as the client receives them, written the way they are
// inferred from the argument records: "type" first, then "description",
// "items", "required", "properties" (in name order), "additionalProperties".
#pragma once

#include <string>
#include <vector>

namespace pw::server::schema {

// A property's schema. `type` is its JSON Schema type name ("string"); a
// nullable one is written ["null","<type>"]. `tail_json` holds the members
// after the description (",\"items\":..." or ",\"additionalProperties\":{}").
struct Property {
  std::string name;
  std::string type;
  bool nullable = false;
  std::string description;  // empty: no description member
  std::string tail_json;
};

Property String(std::string name, std::string description);
Property AnyObject(std::string name, std::string description);
Property Nullable(std::string name, std::string type, std::string description);
Property Array(std::string name, std::string description, const std::string& items_json);

// An object schema that refuses other members: {"type":"object",...,
// "additionalProperties":{"not":{}}}.
std::string Object(std::vector<Property> properties, const std::vector<std::string>& required);

}  // namespace pw::server::schema
