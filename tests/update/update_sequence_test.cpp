#include "TVQSocketCommand/update_sequence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TVQSocketCommand/answer.h"
#include "platform/atomic_delegate.h"
#include "support/captured_log.h"
#include "support/ftp_server.h"
#include "support/main_loop_io.h"
#include "tvq/TVQError.h"
#include "tvq/TVQMainLoop.h"

namespace tvq::command {
namespace {

namespace fs = std::filesystem;
using test::FtpServer;

constexpr std::chrono::seconds kDeadline{30};

// The command channel as the sequence sees it: the requests it sent, each
// answered here by hand.
struct SentRequest {
  std::uint32_t type;
  completion::RequestCompletion completion;
};

// What the update's handler was called with, and how often.
struct UpdateOutcome {
  int calls = 0;
  std::error_code error;
  TVQUpdateResult result;
  std::vector<float> progress;

  std::shared_ptr<UpdateCompletion> completion() {
    return std::make_shared<UpdateCompletion>(UpdateCompletion{
        [this](float value) { progress.push_back(value); },
        completion::OnceHandler<TVQUpdateResult>([this](std::error_code e, TVQUpdateResult r) {
          ++calls;
          error = e;
          result = std::move(r);
        })});
  }
};

class UpdateSequenceTest : public ::testing::Test {
 protected:
  UpdateSequenceTest() {
    fs::create_directories(source);
    std::ofstream(source / "fw.bin", std::ios::binary) << std::string(20000, 'f');
  }
  ~UpdateSequenceTest() override { fs::remove_all(source); }

  DeviceSettings settings() const {
    DeviceSettings settings;
    settings.deviceHost = "127.0.0.1";
    settings.commandPort = 1;
    settings.ftpPort = server.port();
    settings.ftpUser = server.options().user;
    settings.ftpPassword = server.options().password;
    return settings;
  }

  bool waitForRequests(std::size_t count) {
    return mainloop::runUntil([&] { return sent.size() >= count; }, kDeadline);
  }

  // The device's answer as the channel hands it on: decoded, for the request it ends.
  static void answer(SentRequest& request, std::uint8_t type, std::vector<std::uint8_t> body) {
    request.completion.complete({}, decodeAnswer(type, body));
  }

  test::CapturedLog log;
  FtpServer server;
  const fs::path source = server.root().string() + "-source";
  std::vector<SentRequest> sent;
  platform::AtomicDelegate<TVQCommandDelegate> delegate;
  // The sequence alone has no owner to delete.
  platform::DeferredDeletion deletion{[] {}};
  std::unique_ptr<UpdateSequence> sequence = std::make_unique<UpdateSequence>(
      [this](std::uint32_t type, completion::RequestCompletion completion) {
        sent.push_back({type, std::move(completion)});
      },
      delegate, settings(), tvq::test::mainLoopExecutor(), deletion);
};

// The handler ends with the device's verdict, or with why there is none: the
// announcement or the report of the file failed, or the verdict carried no code.
TEST_F(UpdateSequenceTest, TheHandlerEndsWithTheVerdictOrWhyItHasNone) {
  const struct {
    const char* what;
    std::error_code announcementError;
    std::error_code reportError;
    std::vector<std::uint8_t> verdict;
    std::error_code expectedError;
    int expectedCode;
    bool uploads;
  } cases[] = {
      {"a verdict", {}, {}, {7, 1}, {}, 7, true},
      {"the highest verdict", {}, {}, {255}, {}, 255, true},
      {"a verdict without its code", {}, {}, {}, TVQErrc::malformedAnswer, 0, true},
      {"no answer to the report", {}, TVQErrc::noAnswer, {}, TVQErrc::noAnswer, 0, true},
      {"the channel ended after the report",
       {},
       TVQErrc::cancelled,
       {},
       TVQErrc::cancelled,
       0,
       true},
      {"no answer to the announcement",
       TVQErrc::disconnected,
       {},
       {},
       TVQErrc::disconnected,
       0,
       false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    sent.clear();
    UpdateOutcome outcome;
    sequence->start((source / "fw.bin").string(), outcome.completion());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 111u);
    if (item.announcementError) {
      sent[0].completion.fail(item.announcementError);
    } else {
      // The answer to the announcement starts the upload.
      answer(sent[0], 112, {0});
      ASSERT_TRUE(waitForRequests(2));
      EXPECT_EQ(sent[1].type, 113u);
      if (item.reportError) {
        sent[1].completion.fail(item.reportError);
      } else {
        answer(sent[1], 114, item.verdict);
      }
    }
    ASSERT_TRUE(mainloop::runUntil([&] { return outcome.calls > 0; }, kDeadline));
    mainloop::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, item.expectedError) << outcome.error.message();
    EXPECT_EQ(outcome.result.code, item.expectedCode);
    // The device was asked to apply the file exactly when it was uploaded.
    EXPECT_EQ(outcome.result.fileAnnounced, item.uploads);
    EXPECT_EQ(!outcome.progress.empty(), item.uploads);
    EXPECT_EQ(sent.size(), item.uploads ? 2u : 1u);
  }
}

// An update whose owner goes during the upload says that nothing was asked of
// the device.
TEST_F(UpdateSequenceTest, AnUpdateEndedDuringItsUploadAskedNothingOfTheDevice) {
  UpdateOutcome outcome;
  sequence->start((source / "fw.bin").string(), outcome.completion());
  answer(sent[0], 112, {0});
  sequence->shutdown();
  ASSERT_TRUE(mainloop::runUntil([&] { return outcome.calls > 0; }, kDeadline));
  EXPECT_EQ(outcome.error, TVQErrc::cancelled);
  EXPECT_FALSE(outcome.result.fileAnnounced);
  EXPECT_EQ(sent.size(), 1u);
}

// A device may ask for the file unasked; that upload is no one's, and the
// update that asked later hears of its own upload only.
TEST_F(UpdateSequenceTest, AnUnaskedRequestForTheFileDoesNotTakeAnUpdatesHandler) {
  UpdateOutcome outcome;
  sequence->start((source / "fw.bin").string(), outcome.completion());
  sequence->deviceAskedForFile();  // unasked: the announcement is not yet answered
  answer(sent[0], 112, {0});
  ASSERT_TRUE(waitForRequests(3));
  ASSERT_EQ(sent[1].type, 113u);
  ASSERT_EQ(sent[2].type, 113u);
  EXPECT_FALSE(sent[1].completion.isSet());
  answer(sent[1], 114, {1});
  answer(sent[2], 114, {9});
  ASSERT_EQ(outcome.calls, 1);
  EXPECT_FALSE(outcome.error) << outcome.error.message();
  EXPECT_EQ(outcome.result.code, 9);
  // Only the second upload's progress: one rising run.
  EXPECT_EQ(std::count(outcome.progress.begin(), outcome.progress.end(), 1.0f), 1);
}

// Nothing was ever started: an ask finds no file, and nothing reaches the file server.
TEST_F(UpdateSequenceTest, AnAskBeforeAnyUpdateUploadsNothing) {
  sequence->deviceAskedForFile();
  UpdateOutcome noPath;
  sequence->start(std::string(), noPath.completion());
  ASSERT_TRUE(mainloop::runUntil([&] { return noPath.calls > 0; }, kDeadline));
  EXPECT_EQ(noPath.error, TVQErrc::missingArgument);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(server.commandLog().empty());
}

}  // namespace
}  // namespace tvq::command
