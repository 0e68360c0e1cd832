#pragma once

#include <memory>

#include "TVQSocketCommand/channel_clock.h"
#include "TVQSocketCommand/transport.h"
#include "TVQSocketCommand/update_upload.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq::command {

// A field left empty takes the production one: TCP, the steady clock, on the
// loop's reactor; the update file over FTP.
struct ChannelSeams {
  TransportFactory transport;
  std::shared_ptr<ChannelClock> clock;
  UpdateUploadFactory upload;
};
// A command object over the given transport, clock and upload (the simulation's way in).
std::unique_ptr<TVQSocketCommand> makeSocketCommand(DeviceSettings settings, EventLoop loop,
                                                    ChannelSeams seams);

}  // namespace tvq::command
