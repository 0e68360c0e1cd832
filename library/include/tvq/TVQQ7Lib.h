#pragma once

// Everything an app needs: the command channel, the file manager, the settings,
// the main loop and the log.
#include "tvq/TVQCardNames.h"
#include "tvq/TVQCommandDelegate.h"
#include "tvq/TVQCompletion.h"
#include "tvq/TVQDeviceRules.h"
#include "tvq/TVQDeviceSettings.h"
#include "tvq/TVQError.h"
#include "tvq/TVQEventLoop.h"
#include "tvq/TVQFailureReport.h"
#include "tvq/TVQFileDelegate.h"
#include "tvq/TVQFileManager.h"
#include "tvq/TVQFileSession.h"
#include "tvq/TVQLog.h"
#include "tvq/TVQMainLoop.h"
#include "tvq/TVQSocketCommand.h"
#include "tvq/TVQSync.h"
#include "tvq/TVQSyncLocalTree.h"
#include "tvq/TVQSyncPlan.h"
#include "tvq/TVQSyncRemoteTree.h"
#include "tvq/TVQVersion.h"
