#pragma once

#include <chrono>

namespace tvq::platform {

// The limits of one FTP client, chosen by whoever creates it.
struct FtpClientOptions {
  // How long a request's control connection may take to open and log in.
  std::chrono::milliseconds openLimit{30000};
  // How long the server may take to confirm an upload (its 226) once every byte
  // has gone out. libcurl itself gives up after 60 s, so longer values act as 60 s.
  std::chrono::milliseconds uploadConfirmLimit{60000};
  // How long the server may take to make the data connection of a listing or an
  // upload once it has been offered.
  std::chrono::milliseconds dataConnectionLimit{30000};
  // How long a data connection, once it has begun to move data, may move
  // nothing at all before the request fails as timed out.
  std::chrono::milliseconds stalledDataLimit{30000};
  // How long any other reply of the server may take once logged in.
  std::chrono::seconds serverReplyLimit{60};
  // How long the client's thread stays once it has nothing to do. Long enough to
  // span the gaps between the requests of one burst (the next one is queued a
  // loop turn after the last ended), short enough that a client left alone soon
  // gives its thread back; starting a thread again costs far less than the
  // login that follows it.
  std::chrono::milliseconds idleThreadLimit{2000};
};

}  // namespace tvq::platform
