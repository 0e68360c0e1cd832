#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>

#include "TVQSocketCommand/update_upload.h"
#include "tvq/TVQDeviceSettings.h"

namespace tvq::command {

// The update's upload over the command object's own FTP client, bound to the
// server and login of `settings`.
std::unique_ptr<UpdateUpload> makeFtpUpdateUpload(const DeviceSettings& settings,
                                                  const asio::any_io_executor& loop,
                                                  UpdateUploadEvents& events);

}  // namespace tvq::command
