// Starting the store at the end of an installation.
#pragma once

// The store with the configured app's URL (app_id is not empty).
void LaunchMarket();
// The store started plainly, silently, or not at all, as pull-up type says.
void DirectlyLaunchMarket();
