#include "result.h"

#include "json_text.h"

namespace tvqctl {

Result& Result::field(std::string key, const std::string& text) {
  fields_.emplace_back(std::move(key), jsonString(text));
  return *this;
}

Result& Result::field(std::string key, std::int64_t number) {
  fields_.emplace_back(std::move(key), std::to_string(number));
  return *this;
}

Result& Result::field(std::string key, bool flag) {
  fields_.emplace_back(std::move(key), flag ? "true" : "false");
  return *this;
}

Result& Result::field(std::string key, const std::vector<std::string>& texts) {
  std::string list = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) list += (i == 0 ? "" : ",") + jsonString(texts[i]);
  fields_.emplace_back(std::move(key), list + "]");
  return *this;
}

Result& Result::line(std::string text) {
  lines_.push_back(std::move(text));
  return *this;
}

}  // namespace tvqctl
