#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tvqctl {

// What a command found out, once for people and once for scripts: the human
// lines and the named fields of the JSON object are filled side by side.
class Result {
 public:
  Result& field(std::string key, const std::string& text);
  Result& field(std::string key, const char* text) {
    return field(std::move(key), std::string(text));
  }
  Result& field(std::string key, std::int64_t number);
  Result& field(std::string key, bool flag);
  Result& field(std::string key, const std::vector<std::string>& texts);
  // A value already written as JSON.
  Result& jsonField(std::string key, std::string json);
  // A line for standard output.
  Result& line(std::string text);
  // A line for standard error, such as one name's failure among several.
  Result& note(std::string text);

  const std::vector<std::pair<std::string, std::string>>& jsonFields() const { return fields_; }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
  std::vector<std::string> lines_;
  std::vector<std::string> notes_;
};

}  // namespace tvqctl
