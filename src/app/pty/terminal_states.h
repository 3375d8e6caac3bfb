#pragma once
// The managed states of the terminal and statistics commands, registered at
// start-up so those commands' arguments resolve.

#include "app/pty/quarn_process_monitor.h"
#include "app/pty/sys_monitor.h"
#include "app/pty/terminal_manager.h"
