#pragma once

#include <memory>

#include "TVQSocketCommand/channel_clock.h"
#include "TVQSocketCommand/transport.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQSocketCommand.h"

namespace tvq::command {

// Either field left empty takes the production one: TCP, or the steady clock, on the loop's
// reactor.
struct ChannelSeams {
  TransportFactory transport;
  std::shared_ptr<ChannelClock> clock;
};
// A command object over the given transport and clock (the simulation's way in).
std::unique_ptr<TVQSocketCommand> makeSocketCommand(DeviceSettings settings, EventLoop loop,
                                                    ChannelSeams seams);

}  // namespace tvq::command
