#include "result.h"

#include "json_text.h"

namespace tvqctl {

Result& Result::field(std::string key, const std::string& text) {
  return jsonField(std::move(key), jsonString(text));
}

Result& Result::field(std::string key, std::int64_t number) {
  return jsonField(std::move(key), std::to_string(number));
}

Result& Result::field(std::string key, bool flag) {
  return jsonField(std::move(key), flag ? "true" : "false");
}

// Built by appending: GCC 12 misreads `"," + std::string` as overlapping copies
// (-Wrestrict) when optimising.
Result& Result::field(std::string key, const std::vector<std::string>& texts) {
  std::string list = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) list += ',';
    list += jsonString(texts[i]);
  }
  list += ']';
  return jsonField(std::move(key), std::move(list));
}

Result& Result::jsonField(std::string key, std::string json) {
  fields_.emplace_back(std::move(key), std::move(json));
  return *this;
}

Result& Result::line(std::string text) {
  lines_.push_back(std::move(text));
  return *this;
}

Result& Result::note(std::string text) {
  notes_.push_back(std::move(text));
  return *this;
}

}  // namespace tvqctl
