#include "TVQSocketCommand/channel_seams.h"

#include "TVQSocketCommand/socket_command_impl.h"

namespace tvq::command {

std::unique_ptr<TVQSocketCommand> makeSocketCommand(DeviceSettings settings, EventLoop loop,
                                                    ChannelSeams seams) {
  return TVQSocketCommand::Impl::makeCommand(std::make_unique<TVQSocketCommand::Impl>(
      std::move(settings), std::move(loop), std::move(seams)));
}

}  // namespace tvq::command
