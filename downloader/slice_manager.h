// Owns the slices of one download, the temporary file and the resume index.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "downloader/options.h"
#include "downloader/slice.h"
#include "downloader/target_file.h"

namespace segdl {

// Where an index is written first, before it is renamed over the index.
inline std::string index_side_path_for(const std::string& index_file_path) { return index_file_path + ".new"; }

class SliceManager : public std::enable_shared_from_this<SliceManager> {
 public:
  SliceManager(Options* options, std::string redirect_url);
  virtual ~SliceManager();

  Result create_slices(bool accept_ranges);
  std::shared_ptr<Slice> find_slice_by_status(SliceStatus status);
  std::int64_t downloaded_bytes();
  void log_slices();

  // Resume index (beside the target).
  std::string index_file_path() const;
  std::string index_side_path() const { return index_side_path_for(index_file_path_); }
  bool write_index_file();
  Result restore_from_index(std::int64_t file_size, const std::string& content_md5);

  // Completion.
  Result finalize_download(bool check_hash, CURLM* multi);
  Result verify_all_slices(bool check_hash);

  // Empties the slice list (each slice holds its manager) and drops the file.
  void clear();

  Options* options() const { return options_; }
  std::shared_ptr<TargetFile> target_file() const { return target_file_; }
  const std::string& redirect_url() const { return redirect_url_; }
  std::int64_t file_size() const { return file_size_; }
  void set_file_size(std::int64_t size) { file_size_ = size; }
  const std::string& content_md5() const { return content_md5_; }
  void set_content_md5(const std::string& md5) { content_md5_ = md5; }
  std::list<std::shared_ptr<Slice>>& slices() { return slices_; }

 private:
  void drop_unchecked_download();
  // Deletes the index and a side file that a process killed between writing
  // it and renaming it left behind. False when the index stays.
  bool remove_index_files();

  std::string redirect_url_;
  std::int64_t file_size_ = 0;
  std::string content_md5_;
  std::string index_file_path_;
  std::list<std::shared_ptr<Slice>> slices_;
  std::shared_ptr<TargetFile> target_file_;
  Options* options_;
};

// The temporary file of a target: the target path with ".segdl" appended.
std::string temp_file_path_for(const std::string& target_file_path);
// The resume index of a target: its file name with ".segindex" appended, beside it.
std::string index_file_path_for(const std::string& target_file_path);

}  // namespace segdl
