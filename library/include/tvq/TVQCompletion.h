#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tvq/TVQError.h"
#include "tvq/TVQFailureReport.h"

namespace tvq {

// The handler of one request, in the style of Asio's completion handlers: it is
// called exactly once, on the thread of its object's loop (the main loop's
// unless the object was made with another, TVQEventLoop.h), with an empty error and the
// answer, or with the error (see TVQError.h) and a default value. It is never
// called from inside the call that made the request, even when the request is
// refused at once. Return quickly; an exception thrown by a handler is caught
// and logged by the library. A handler may make further requests.
template <typename... Answer>
using TVQHandler = std::function<void(std::error_code error, Answer... answer)>;

// Fraction of a transfer done so far, on the same thread as the request's
// handler (its object's loop); an upload ends at exactly 1.0, before its handler
// is called.
using TVQProgressHandler = std::function<void(float progress)>;

enum class TVQEntryKind { file, folder, link, other };

// One entry of a listing, with what the server's listing line tells of it.
struct TVQFileEntry {
  // The same text as in TVQFileResult::names.
  std::string name;
  TVQEntryKind kind = TVQEntryKind::other;
  // Bytes, where the listing gives them.
  std::optional<std::uint64_t> size;
  // Where the listing gives it, read as UTC. A listing line without a year
  // ("Jan 02 12:34") is taken to be in the latest year that puts it at most
  // six months after the time of the listing, as ls does. Precision is what
  // the line gives: minutes or days.
  std::optional<std::chrono::system_clock::time_point> modified;
};

// What a file request ends with.
struct TVQFileResult {
  // The names of a listing, as UTF-8 texts in the server's order; empty otherwise.
  std::vector<std::string> names;
  // A listing's entries, in the same order as names; empty otherwise.
  std::vector<TVQFileEntry> entries;
  // Set when the error is TVQErrc::ftpFailure.
  std::optional<TVQFailureReport> failure;
  // An upload of a file session (TVQFileSession.h): the bytes of the file as
  // sent, which tell its real size even when it changed since it was listed.
  std::uint64_t uploadedSize = 0;
  // An upload of a file session: the byte it started sending from, which is
  // the size of the temporary file an earlier upload left when it went on
  // from there, and 0 when it sent the file from its start. Set whenever the
  // upload began sending, also when it then failed or was cancelled; empty
  // otherwise. What it sent is the file's bytes from there.
  std::optional<std::uint64_t> resumedFrom;
  // An upload of a file session written under its own name, because the
  // server refuses renames: interrupted, it would have left a part there.
  bool writtenInPlace = false;
};

// What an update ends with.
struct TVQUpdateResult {
  // The device's verdict on the uploaded file, 0 to 255.
  std::int32_t code = 0;
  // Set when the error is TVQErrc::ftpFailure.
  std::optional<TVQFailureReport> failure;
  // Whether the device was told that the whole file is in place (request 113),
  // and so may apply it, whatever the error. False: the update ended before,
  // and nothing was asked of the device.
  bool fileAnnounced = false;
};

}  // namespace tvq
