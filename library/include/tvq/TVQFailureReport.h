#pragma once

#include <map>
#include <string>

namespace tvq {

// What a failed file request reports: a fixed domain, the code -1000 and one
// information entry, "message", holding the text of the failure.
struct TVQFailureReport {
  std::string domain;
  int code = -1000;
  std::map<std::string, std::string> information;
  // The FTP client's failure code (908, 909, 550, ...), 0 when none.
  int failureCode = 0;

  // The "message" entry, or an empty text when there is none.
  std::string message() const {
    auto it = information.find("message");
    return it == information.end() ? std::string() : it->second;
  }
};

}  // namespace tvq
