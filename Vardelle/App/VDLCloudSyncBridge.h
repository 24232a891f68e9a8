#pragma once

// Starts the application's sync engine at launch and lets the preferences
// follow and steer it: the engine's status is copied into the preferences'
// VDLCloudStatus on every change, and the pane's switch and "sync now" go to
// the engine. Main thread; once per launch.
void vdl_start_cloud_sync();
