/*
 * The three builders set or append and return *this, so calls chain.
 */
#include "result.h"

namespace tvqctl {

Result& Result::field(const std::string& key, Json value) {
  fields_[key] = std::move(value);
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

// Indent -1 gives one line; the replace handler substitutes invalid UTF-8 instead of throwing.
std::string jsonLine(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tvqctl
