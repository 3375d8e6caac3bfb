#pragma once
// The file plugin's copies between two folders of this machine, made in the
// page's steps (plugins_fs_copy.cpp); they run on the plugin's worker.

#include <cstdint>
#include <memory>

#include "shell/fs_resources.h"
#include "shell/serial_worker.h"
#include "shell/shell_core.h"

namespace quarn::shell {

void copy_ops(ShellCore& core, std::shared_ptr<FsResources> res, SerialWorker* worker);

// On the worker: ends the copy `rid` names, which leaves nothing behind;
// false when no copy has that number.
bool close_copy(FsResources& res, std::uint32_t rid);

}  // namespace quarn::shell
