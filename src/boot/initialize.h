// The process's entry and exit: single instance, start-up of every
// process-wide service in a fixed order, the install mode's Begin, shut-down.
#pragma once
#include <string>

#include "platform/win/types.h"

int WinMain(win::HINSTANCE instance, win::HINSTANCE previous, char* command_line, int show);
bool CheckSingleInstance(win::HINSTANCE instance);
bool Initialize(win::HINSTANCE instance);
void Uninitialize();
void EnsureTempDir();
void LoadResources();
bool ExtractResourceToFile(win::HINSTANCE module, unsigned resource_id, const std::u16string& target_path,
                           const std::u16string& type_name);
