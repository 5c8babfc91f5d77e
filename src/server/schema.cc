#include "server/schema.h"

#include <algorithm>

#include "json/write.h"

namespace pw::server::schema {

Property String(std::string name, std::string description) {
  return {std::move(name), "\"string\"", std::move(description), ""};
}

Property AnyObject(std::string name, std::string description) {
  return {std::move(name), "\"object\"", std::move(description), ",\"additionalProperties\":{}"};
}

Property Nullable(std::string name, std::string type, std::string description) {
  return {std::move(name), "[\"null\",\"" + type + "\"]", std::move(description), ""};
}

Property Array(std::string name, std::string description, std::string items_json) {
  return {std::move(name), "\"array\"", std::move(description), ",\"items\":" + items_json};
}

std::string Object(std::vector<Property> properties, const std::vector<std::string>& required) {
  std::sort(properties.begin(), properties.end(),
            [](const Property& a, const Property& b) { return a.name < b.name; });
  std::string out = "{\"type\":\"object\"";
  if (!required.empty()) {
    out.append(",\"required\":[");
    for (size_t i = 0; i < required.size(); ++i) {
      if (i > 0) out.push_back(',');
      json::AppendString(out, required[i]);
    }
    out.push_back(']');
  }
  if (!properties.empty()) {
    out.append(",\"properties\":{");
    for (size_t i = 0; i < properties.size(); ++i) {
      const Property& p = properties[i];
      if (i > 0) out.push_back(',');
      json::AppendString(out, p.name);
      out.append(":{\"type\":");
      out.append(p.type_json);
      if (!p.description.empty()) {
        out.append(",\"description\":");
        json::AppendString(out, p.description);
      }
      out.append(p.tail_json);
      out.push_back('}');
    }
    out.push_back('}');
  }
  out.append(",\"additionalProperties\":{\"not\":{}}}");
  return out;
}

}  // namespace pw::server::schema
