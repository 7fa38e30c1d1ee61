#pragma once

// The online check and the firmware download, for the processor and the update dialog.
#include "Online/FirmwareDownloadController.h"
#include "Online/UpdateServer.h"
#include "Online/VersionQuery.h"
#include "Online/VersionQueryController.h"
