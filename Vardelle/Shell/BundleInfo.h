#pragma once

#include "Platform/Foundation/Value.h"

// The application's information dictionary: "CFBundleIdentifier",
// "CFBundleVersion", "CFBundleShortVersionString", "CFBundleName".
plat::ValueMap main_bundle_info();
