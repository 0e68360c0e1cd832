#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tvq/TVQFailureReport.h"

namespace tvq {

// The app's receiver of a file manager's results. Set only the callbacks you
// need: an empty one counts as not implemented and is skipped. Callbacks run on
// the thread of the file manager's loop (TVQEventLoop.h); return quickly. No callback names its
// request: each file manager runs its requests one at a time, in the order they were made.
struct TVQFileDelegate {
  // The names in the media folder, in the server's order, as UTF-8 texts.
  std::function<void(const std::vector<std::string>& names)> didCompleteListRequest;
  std::function<void()> didCompleteCreateDirectoryRequest;
  std::function<void()> didCompleteDeleteRequest;
  // Fraction of the running request done; an upload ends at exactly 1.0.
  std::function<void(float progress)> didCompleteProgress;
  std::function<void()> didCompleteUploadRequest;
  // Only downloads cause it, and no operation of the file manager makes one.
  std::function<void(const std::string& path, const TVQFailureReport& error)>
      didFailWritingFileAtPath;
  std::function<void(const TVQFailureReport& error)> didFailRequestError;
};

}  // namespace tvq
