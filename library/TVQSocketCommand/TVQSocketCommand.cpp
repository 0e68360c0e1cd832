/*
 * Public face of the command channel; each call forwards to one Impl. The constructors build it
 * from optional device settings, an event loop (the main loop unless one is given) and empty
 * seams, so the production transport, clock and upload are used. An Impl built elsewhere can also
 * be adopted. The delegate-form sendCommandType passes an empty completion, so no handler is
 * involved.
 */
#include "tvq/TVQSocketCommand.h"

#include "TVQSocketCommand/socket_command_impl.h"

namespace tvq {

TVQSocketCommand& TVQSocketCommand::defaultSocket() {
  // Never destroyed: nothing of the command channel may run while the process exits.
  static TVQSocketCommand* const manager = new TVQSocketCommand;
  return *manager;
}

TVQSocketCommand::TVQSocketCommand()
    : impl_(std::make_unique<Impl>(std::nullopt, EventLoop::mainloop(), command::ChannelSeams{})) {}

TVQSocketCommand::TVQSocketCommand(DeviceSettings settings)
    : impl_(std::make_unique<Impl>(std::move(settings), EventLoop::mainloop(),
                                   command::ChannelSeams{})) {}

TVQSocketCommand::TVQSocketCommand(DeviceSettings settings, EventLoop loop)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(loop), command::ChannelSeams{})) {
}

// Adopts an Impl built elsewhere; ownership moves into impl_.
TVQSocketCommand::TVQSocketCommand(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TVQSocketCommand::~TVQSocketCommand() = default;

std::shared_ptr<TVQCommandDelegate> TVQSocketCommand::delegate() const { return impl_->delegate(); }

void TVQSocketCommand::setDelegate(std::shared_ptr<TVQCommandDelegate> delegate) {
  impl_->setDelegate(std::move(delegate));
}

TVQSocketCommand& TVQSocketCommand::initWithSocket() {
  impl_->initWithSocket();
  // Returns the object itself so a call can follow in the same expression.
  return *this;
}

void TVQSocketCommand::deinit() { impl_->deinit(); }

void TVQSocketCommand::sendCommandType(std::uint32_t type,
                                       const std::optional<std::string>& datdStr) {
  // The empty braces are an empty completion: only the delegate can hear of this answer.
  impl_->sendCommandType(type, datdStr, {});
}

}  // namespace tvq
