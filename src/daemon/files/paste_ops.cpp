// WriteTempFile: pasted images kept as files in the user's private
// temporary folder, the newest PASTE_FILES_KEPT of them.
#include <algorithm>
#include <atomic>
#include <cctype>

#include "common/base64.h"
#include "daemon/files/file_ops.h"
#include "json/utf8.h"
#include "platform/file_access.h"
#include "platform/private_temp.h"
#include "platform/process_id.h"

namespace quarn::daemon::files {
using protocol::errors::FileFailure;
using protocol::errors::file_failure;

namespace {

// Used both to name new files and to find old ones when pruning, so the two must agree.
constexpr std::string_view kPastePrefix = "quarn-paste-";

// At most 8 ASCII letters and digits of the wanted extension, lower-cased.
std::string clean_extension(std::string_view ext) {
  // ".JPEG" gives "jpeg", "tar.gz" gives "targz", and an extension with nothing usable gives
  // "png".
  std::string out;
  for (char c : ext) {
    if (out.size() == 8) break;
    // The cast matters because isalnum is undefined for negative char values; the 0x80 test drops
    // letters that a locale might add.
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out.empty() ? "png" : out;
}

void prune_paste_files(const std::string& folder) {
  auto files = platform::own_files_with_prefix(folder, kPastePrefix);
  // Files whose names are not valid UTF-8 are neither counted nor removed.
  std::erase_if(files, [](const platform::OwnFile& f) { return !json::is_valid_utf8(f.name); });
  if (files.size() <= PASTE_FILES_KEPT) return;
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return a.modified_ns < b.modified_ns; });
  // With the oldest first, 23 files and a limit of 20 remove indexes 0 to 2.
  for (std::size_t i = 0; i + PASTE_FILES_KEPT < files.size(); ++i) platform::remove_own_file(folder, files[i].name);
}

}  // namespace

Answer<protocol::WriteTempFileReply> respond(const protocol::WriteTempFile& request) {
  // Decoding comes before anything else, so a bad body uses up no number and writes no file.
  auto data = base64_decode(request.dataB64);
  if (!data) return file_failure(FileFailure::base64_decode, request.id, data.error());
  const std::string ext = clean_extension(request.ext);

  // The process-wide number of the pasted files, first value 0.
  static std::atomic<std::uint64_t> counter{0};
  // The atomic increment gives two threads pasting at once different numbers, and the process id
  // in the name separates running processes. Process 412's first PNG is "quarn-paste-412-0.png".
  const std::uint64_t n = counter.fetch_add(1);

  auto folder = platform::private_temp_folder();
  if (!folder) return file_failure(FileFailure::temp_write, request.id, folder.error());
  const std::string name =
      std::string(kPastePrefix) + std::to_string(platform::current_pid()) + "-" + std::to_string(n) + "." + ext;
  const std::string path = *folder + "/" + name;
  if (auto written = platform::write_private_file(path, *data); !written)
    return file_failure(FileFailure::temp_write, request.id, platform::error_text(written.error()));
  // Pruning follows a successful write, so the new file counts toward the limit and a failed write
  // removes nothing old.
  prune_paste_files(*folder);
  return protocol::WriteTempFileReply{request.id, path};
}

}  // namespace quarn::daemon::files
