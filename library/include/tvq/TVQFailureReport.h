#pragma once

#include <map>
#include <string>

namespace tvq {

// What a failed file request reports: a fixed domain, the code -1000 and one
// information entry, "message", holding the text of the failure; and the code
// that selected that text.
struct TVQFailureReport {
  std::string domain;
  int code = -1000;
  std::map<std::string, std::string> information;
  // The FTP client's failure code: a reply code of the server (550, ...), one
  // of the client's own (908, 909, ...), or 0 when none is known, such as for a
  // refused connection. Lets an app tell failures apart without their texts.
  int failureCode = 0;
  // The server's own reply that ended the request, as it sent it, such as
  // "553 Could not create file."; empty when no reply of the server did.
  std::string serverReply;
  // What went wrong when no reply of the server tells it, such as "connection
  // refused by 192.168.1.20:21"; empty otherwise.
  std::string cause;

  // The "message" entry, or an empty text when there is none.
  std::string message() const {
    auto it = information.find("message");
    return it == information.end() ? std::string() : it->second;
  }
};

}  // namespace tvq
