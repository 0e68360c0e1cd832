#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tvqctl {

// JSON whose members keep the order they were added in, as people read them.
using Json = nlohmann::ordered_json;

// What a command found out, once for people and once for scripts: the human
// lines and the named fields of the JSON object are filled side by side.
class Result {
 public:
  // Texts, numbers, flags, lists of texts or any JSON value; a key given
  // again replaces its value.
  Result& field(const std::string& key, Json value);
  // A line for standard output.
  Result& line(std::string text);
  // A line for standard error, such as one name's failure among several.
  Result& note(std::string text);

  // A JSON object.
  const Json& jsonFields() const { return fields_; }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  Json fields_ = Json::object();
  std::vector<std::string> lines_;
  std::vector<std::string> notes_;
};

// The JSON as one line of valid UTF-8: bytes that are no part of well-formed
// UTF-8 (device texts and listed names may hold any) become U+FFFD.
std::string jsonLine(const Json& value);

}  // namespace tvqctl
