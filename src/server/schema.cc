#include "server/schema.h"

#include <algorithm>

#include "json/write.h"

namespace pw::server::schema {

Property String(std::string name, std::string description) {
  return {std::move(name), "string", false, std::move(description), ""};
}

Property AnyObject(std::string name, std::string description) {
  return {std::move(name), "object", false, std::move(description), ",\"additionalProperties\":{}"};
}

Property Nullable(std::string name, std::string type, std::string description) {
  return {std::move(name), std::move(type), true, std::move(description), ""};
}

Property Array(std::string name, std::string description, const std::string& items_json) {
  return {std::move(name), "array", false, std::move(description), ",\"items\":" + items_json};
}

std::string Object(std::vector<Property> properties, const std::vector<std::string>& required) {
  std::sort(properties.begin(), properties.end(), [](const Property& a, const Property& b) { return a.name < b.name; });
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
      out.append(p.nullable ? ":{\"type\":[\"null\"," : ":{\"type\":");
      json::AppendString(out, p.type);
      if (p.nullable) out.push_back(']');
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
