// The security attributes of every named object of the channel: for the
// creating user only (the store runs as the same user). Made once per process;
// when a step fails its line is printed and objects get default security.
#pragma once
#include "platform/win/files.h"

namespace ipc {

win::SECURITY_ATTRIBUTES* owner_only_security_attributes();

}  // namespace ipc
