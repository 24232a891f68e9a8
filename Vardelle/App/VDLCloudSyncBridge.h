#pragma once

// Starts the application's sync engine at launch and lets the preferences
// follow and steer it: they read the engine's own VDLCloudStatus, and the
// pane's switch and "sync now" go to the engine. Main thread; once per
// launch.
void vdl_start_cloud_sync();
